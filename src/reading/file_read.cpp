// Plain reads: one file at a time, each with one open, positioned reads and
// a close. Every file a batch did not read is read here, and this read
// decides how the file fails: so a missing file, a directory or a pipe is
// reported the same either way.
#include "file_read.h"

#include "zip_archive.h"

#include "headers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// One read of this size takes an attribute table's header whole unless it
// has more than 126 fields.
static constexpr size_t block = 4096;

size_t first_read_size(int file)
{
    switch (file) {
    case file_shp:
    case file_shx:
        return shape_header_size;
    case file_dbf:
        return block;
    default:
        return projection_read_size;
    }
}

size_t member_read_size(int file)
{
    return file == file_dbf ? dbf_fixed_header_size : first_read_size(file);
}

size_t extended_read_size(int file, std::span<const unsigned char> first)
{
    if (file != file_dbf || first.size() < block)
        return 0;
    size_t end = dbf_header_extent(first);
    return end > first.size() ? end : 0;
}

static ssize_t pread_retrying(int fd, unsigned char *to, size_t n, off_t at)
{
    ssize_t got;
    do
        got = ::pread(fd, to, n, at);
    while (got < 0 && errno == EINTR);
    return got;
}

unsigned char *file_bytes::make_room(size_t n)
{
    if (n > capacity) {
        auto larger = std::make_unique_for_overwrite<unsigned char[]>(n);
        if (size > 0)
            std::memcpy(larger.get(), room.get(), size);
        room = std::move(larger);
        capacity = n;
    }
    return room.get();
}

bool sized_file(int file)
{
    return file == file_shp || file == file_shx || file == file_dbf;
}

int64_t declared_size(int file, std::span<const unsigned char> first)
{
    if (file == file_dbf)
        return static_cast<int64_t>(dbf_table_size(first));
    byte_source s{first, 0};
    return shape_file_size(read_shape_header(s, host_is_little_endian()));
}

int64_t end_byte_to_read(int file, file_bytes &b)
{
    if (file != file_dbf || b.file_size < 0 || static_cast<uint64_t>(b.file_size) != dbf_table_size(b.view()) + 1)
        return -1;
    auto last = static_cast<size_t>(b.file_size - 1);
    if (last >= b.size)
        return b.file_size - 1;
    b.end_byte = b.room[last];
    return -1;
}

int read_start(const std::string &path, int file, file_bytes &out)
{
    out.size = 0;
    out.file_size = -1;
    out.end_byte = -1;
    // O_NONBLOCK keeps a FIFO in place of a file from hanging the open, and
    // a device from hanging a read; a regular file ignores it. Reads are
    // positioned, so a pipe or socket fails at once with ESPIPE and a
    // directory with EISDIR: what cannot be read as a file counts as a file
    // that cannot be opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    size_t want = first_read_size(file);
    ssize_t got = pread_retrying(fd, out.make_room(want), want, 0);
    if (got < 0) {
        int error = errno;
        ::close(fd);
        return error;
    }
    // A file gives less than asked only at its end, so a short read needs
    // no second read to confirm it.
    out.size = static_cast<size_t>(got);
    if (size_t end = extended_read_size(file, out.view())) {
        // A read error this far in ends the file there, as a short file would.
        got = pread_retrying(fd, out.make_room(end) + block, end - block, block);
        out.size = block + static_cast<size_t>(std::max<ssize_t>(got, 0));
    }
    // The descriptor is open already: its size costs one call, and only a
    // regular file has one that means its bytes.
    struct stat info;
    if (sized_file(file) && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        out.file_size = info.st_size;
    if (int64_t at = end_byte_to_read(file, out); at >= 0) {
        unsigned char last;
        if (pread_retrying(fd, &last, 1, at) == 1)
            out.end_byte = last;
    }
    ::close(fd);
    return 0;
}

void spell(file_read &f, int k)
{
    f.spelling = k;
    f.path.assign(f.set->base).append(spelling(*f.set, f.file, k));
}

void first_spelling(file_read &f)
{
    if (f.set)
        spell(f, 0);
}

void name_missing(file_read &f)
{
    f.error = ENOENT;
    f.bytes.size = 0;
    f.bytes.file_size = -1;
    f.bytes.end_byte = -1;
    if (f.set)
        f.path.assign(f.set->base).append(lower_spelling(f.file));
}

failure missing_file_failure(const file_read &f)
{
    failure why = file_open_failure(f.path, ENOENT);
    if (!f.set)
        return why;
    if (f.set->url && !f.set->archive_size) {
        // A set at a URL is asked for under one spelling, or under those its
        // bucket's listing holds.
        if (f.set->listed) {
            for (int k = 0; const char *suffix = spelling(*f.set, f.file, k); k++)
                why.tried.push_back(f.set->base + suffix + " (not in the bucket's listing)");
        } else {
            why.tried.push_back(f.set->base + spelling(*f.set, f.file, url_spelling(*f.set, f.file)) +
                                " (no such object: HTTP 404)");
        }
        return why;
    }
    std::string reason = f.set->archive_size ? "no such member in the archive" : std::strerror(ENOENT);
    for (int k = 0; const char *suffix = spelling(*f.set, f.file, k); k++)
        why.tried.push_back(f.set->base + suffix + " (" + reason + ")");
    return why;
}

bool next_spelling(file_read &f)
{
    if (!f.set || !spelling(*f.set, f.file, f.spelling + 1))
        return false;
    spell(f, f.spelling + 1);
    return true;
}

// A set in an archive is read from the archive alone: a file beside the
// archive is no part of it.
// How far an attribute table's header runs, from its fixed part.
static size_t dbf_extent(std::string_view first)
{
    return dbf_header_extent({reinterpret_cast<const unsigned char *>(first.data()), first.size()});
}

static void read_member_spellings(archive_shelf &archives, file_read &f)
{
    const set_name &set = *f.set;
    std::string archive = set.base.substr(0, set.archive_size), bytes;
    first_spelling(f);
    do {
        std::string member = f.path.substr(set.archive_size + 1);
        // An attribute table's fixed header says how far its header runs:
        // inflated that far and no further, in one pass.
        uint64_t size = 0;
        result<bool> found = archives.read_member(archive, member, member_read_size(f.file), bytes,
                                                  f.file == file_dbf ? dbf_extent : nullptr, &size);
        if (!found) {
            f.failed = std::move(found.error());
            f.error = EIO;
            return;
        }
        if (*found) {
            f.error = 0;
            std::memcpy(f.bytes.make_room(bytes.size()), bytes.data(), bytes.size());
            f.bytes.size = bytes.size();
            // A member's size is the directory's. Its last byte is not
            // read past the bytes inflated already: that would inflate the
            // member whole.
            f.bytes.file_size = sized_file(f.file) ? static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX)) : -1;
            f.bytes.end_byte = -1;
            end_byte_to_read(f.file, f.bytes);
            return;
        }
    } while (next_spelling(f));
    name_missing(f);
}

// A code page is a word or a number ("UTF-8", "ANSI 1252", "65001").
static constexpr size_t code_page_most = 64;

void read_members_ahead(archive_shelf &archives, const std::vector<const set_name *> &sets)
{
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, size_t>>>> by_archive;
    for (const set_name *set : sets) {
        std::string archive = set->base.substr(0, set->archive_size);
        std::string member = set->base.substr(set->archive_size + 1);
        if (by_archive.empty() || by_archive.back().first != archive)
            by_archive.emplace_back(archive, std::vector<std::pair<std::string, size_t>>());
        auto &members = by_archive.back().second;
        for (int f = 0; f < set_file_count; f++)
            for (int k = 0; const char *suffix = spelling(*set, f, k); k++)
                members.emplace_back(member + suffix, member_read_size(f));
        for (const char *suffix : {".cpg", ".CPG"})
            members.emplace_back(member + suffix, code_page_most);
    }
    for (const auto &[archive, members] : by_archive)
        archives.read_ahead(archive, members);
}

std::string read_code_page(archive_shelf &archives, const std::string &base, size_t archive_size)
{
    constexpr size_t most = code_page_most;
    std::string text;
    for (const char *suffix : {".cpg", ".CPG"}) {
        // An object elsewhere (a set at a URL) is read through the shelf.
        if (!archive_size) {
            result<bool> object = archives.read_object(base + suffix, most, text);
            if (object && *object)
                break;
            text.clear();
            if (!object)
                continue;
        }
        if (archive_size) {
            std::string archive = base.substr(0, archive_size);
            result<bool> found = archives.read_member(archive, base.substr(archive_size + 1) + suffix, most, text);
            if (found && *found)
                break;
            text.clear();
            continue;
        }
        file_bytes bytes;
        if (read_start(base + suffix, file_prj, bytes) == 0) {
            text.assign(reinterpret_cast<const char *>(bytes.view().data()), std::min(bytes.size, most));
            break;
        }
    }
    // Some writers pad the word with NULs to a fixed size ("UTF-8\0\0\0"):
    // they are blanks too, and the set of blanks is spelled with its length
    // so that the NUL counts.
    constexpr std::string_view blanks(" \t\r\n\0", 5);
    size_t from = text.find_first_not_of(blanks), to = text.find_last_not_of(blanks);
    return from == std::string::npos ? std::string() : text.substr(from, to - from + 1);
}

void read_spellings(archive_shelf &archives, file_read &f)
{
    f.failed.reset();
    if (f.set && f.set->archive_size) {
        read_member_spellings(archives, f);
        return;
    }
    first_spelling(f);
    do
        f.error = read_start(f.path, f.file, f.bytes);
    while (f.error == ENOENT && next_spelling(f));
    if (f.error == ENOENT)
        name_missing(f);
}


bool archive_may_hold(archive_shelf &archives, const std::string &archive, const std::string &member)
{
    std::string none;
    result<bool> found = archives.read_member(archive, member, 0, none);
    return !found || *found;
}
