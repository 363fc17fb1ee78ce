// libzip through dlopen, as PROJ and libpq are: it offers what this needs,
// random access to a member by name through the archive's central
// directory, and a member read as a stream that inflates only as far as it
// is read (libarchive reads an archive front to back; minizip has no
// member lookup that does not walk the directory itself).
#include "zip_archive.h"

#include "dynamic_library.h"
#include "front.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <list>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

#define PELVORN_ZIP_FUNCTIONS(X)                                                                   \
    X(zip_open) X(zip_close) X(zip_discard) X(zip_get_num_entries) X(zip_get_name)                 \
    X(zip_name_locate) X(zip_fopen_index) X(zip_fread) X(zip_fclose) X(zip_error_init_with_code)   \
    X(zip_error_strerror) X(zip_error_fini) X(zip_file_strerror) X(zip_strerror)                   \
    X(zip_source_buffer_create) X(zip_open_from_source) X(zip_source_free) X(zip_error_init)

struct zip_api {
#define PELVORN_ZIP_POINTER(name) decltype(&::name) name = nullptr;
    PELVORN_ZIP_FUNCTIONS(PELVORN_ZIP_POINTER)
#undef PELVORN_ZIP_POINTER
};

zip_api api;

// The archives held open: a batch of sets is named (its archives listed)
// before it is read, so the archives of a batch are held between the two.
struct open_archive_entry {
    std::string path;
    zip_t *z = nullptr;
    std::string bytes; // a small archive's whole bytes, which z reads from
};
std::list<open_archive_entry> held; // the most recently used first
constexpr size_t most_held = 128;             // archives, twice a batch of sets
constexpr size_t most_held_bytes = 16 << 20;  // bytes of small archives held in all
size_t held_bytes = 0;

void let_go(std::list<open_archive_entry>::iterator at)
{
    api.zip_discard(at->z);
    held_bytes -= at->bytes.size();
    held.erase(at);
}

// An archive up to this size is read whole with one read and parsed in
// memory: most archives of shapefiles hold a set or a few, and libzip's own
// reading of a file costs a seek and a read for each of its structures.
constexpr size_t read_whole_up_to = 1 << 20;

// What opening a path as an archive found: whether it is a file, and its
// bytes when it is small enough to read whole (then libzip parses them in
// memory; a larger archive is left to libzip to read).
struct first_look {
    std::string path;
    bool file = false;
    bool whole = false;
    std::string bytes;
};
first_look last_look; // of the last path looked at, kept for its open

// One open, a look at what it is and, for a small file, one read: the
// look that decides whether a name is an archive is the read of it too. The
// open does not wait, so a pipe named like an archive is no hang.
first_look &look_at(const std::string &path)
{
    if (last_look.path == path && !path.empty())
        return last_look;
    last_look = first_look();
    last_look.path = path;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return last_look;
    struct stat st;
    last_look.file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (last_look.file && st.st_size >= 0 && static_cast<size_t>(st.st_size) <= read_whole_up_to) {
        std::string &bytes = last_look.bytes;
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        last_look.whole = got == bytes.size();
    }
    ::close(fd);
    return last_look;
}

void load_zip()
{
    static bool loaded = false;
    if (loaded)
        return;
    // libzip turns each member's DOS time into a time_t through mktime,
    // which, with TZ unset, looks at /etc/localtime again on every call:
    // naming that file is the same local time without the look.
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 1);
    static dynamic_library lib;
    bool all = lib.open("libzip.so.4");
#define PELVORN_ZIP_RESOLVE(name) all = all && lib.resolve(#name, api.name);
    PELVORN_ZIP_FUNCTIONS(PELVORN_ZIP_RESOLVE)
#undef PELVORN_ZIP_RESOLVE
    if (!all)
        fatal_error("Cannot load libzip to read zip archives: %s.", lib.why().c_str());
    loaded = true;
    std::atexit(close_archive);
}

bool ends_in_zip(const std::string &path, size_t end)
{
    return has_zip_suffix(std::string_view(path).substr(0, end));
}

bool is_file(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

zip_t *open_archive(const std::string &archive)
{
    for (auto at = held.begin(); at != held.end(); ++at)
        if (at->path == archive) {
            held.splice(held.begin(), held, at);
            return at->z;
        }
    load_zip();
    held.emplace_front();
    open_archive_entry &e = held.front();
    e.path = archive;
    zip_error_t error;
    api.zip_error_init(&error);
    first_look &look = look_at(archive);
    bool whole = look.whole;
    if (whole) {
        e.bytes = std::move(look.bytes);
        last_look = first_look();
    }
    if (whole) {
        zip_source_t *source = api.zip_source_buffer_create(e.bytes.data(), e.bytes.size(), 0, &error);
        if (source) {
            e.z = api.zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!e.z)
                api.zip_source_free(source);
        }
    } else {
        e.bytes.clear();
        int code = 0;
        e.z = api.zip_open(archive.c_str(), ZIP_RDONLY, &code);
        if (!e.z)
            api.zip_error_init_with_code(&error, code);
    }
    if (!e.z) {
        std::string why = api.zip_error_strerror(&error);
        api.zip_error_fini(&error);
        held.pop_front();
        fatal_error("Archive %s cannot be read: %s.", archive.c_str(), why.c_str());
    }
    api.zip_error_fini(&error);
    held_bytes += e.bytes.size();
    while (held.size() > most_held || (held_bytes > most_held_bytes && held.size() > 1))
        let_go(std::prev(held.end()));
    return e.z;
}

bool valid_utf8(std::string_view s)
{
    for (size_t n; !s.empty(); s.remove_prefix(n))
        if ((n = utf8_sequence(s)) == 0)
            return false;
    return true;
}

// A name that would lead out of the archive's own tree, were it extracted.
bool leads_out(const std::string &name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
        return true;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("/\\", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

} // namespace

bool has_zip_suffix(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string_view ext = name.substr(name.size() - 4);
    return std::equal(ext.begin(), ext.end(), ".zip",
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

size_t archive_prefix(const std::string &path)
{
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (ends_in_zip(path, slash) && is_file(path.substr(0, slash)))
            return slash;
    return 0;
}

bool is_archive(const std::string &path)
{
    return ends_in_zip(path, path.size()) && look_at(path).file;
}

std::vector<archive_set> archive_sets(const std::string &archive)
{
    zip_t *z = open_archive(archive);
    zip_int64_t count = api.zip_get_num_entries(z, 0);
    std::vector<std::string> mains;
    for (zip_int64_t i = 0; i < count; i++) {
        const char *raw = api.zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw)
            fatal_error("Archive %s cannot be read: %s.", archive.c_str(), api.zip_strerror(z));
        std::string name = raw;
        if (!valid_utf8(name))
            fatal_error("Archive %s holds a member whose name is not UTF-8 (entry %lld): nothing in it is read.",
                        archive.c_str(), static_cast<long long>(i));
        if (leads_out(name))
            fatal_error("Archive %s holds a member named outside it (%s): nothing in it is read.",
                        archive.c_str(), name.c_str());
        if (name.size() > 4 && name.back() != '/') {
            std::string ext = name.substr(name.size() - 4);
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            if (ext == ".shp")
                mains.push_back(name);
        }
    }
    std::sort(mains.begin(), mains.end());
    std::vector<archive_set> sets;
    for (const std::string &m : mains) {
        std::string base = m.substr(0, m.size() - 4);
        // Two spellings of one set's main file make one set.
        if (!sets.empty() && sets.back().member_base == base)
            continue;
        sets.push_back({base, m.substr(m.size() - 4)});
    }
    if (sets.empty())
        fatal_error("No shapefile sets in archive %s.", archive.c_str());
    return sets;
}

int read_member(const std::string &archive, const std::string &member, size_t want, std::string &out)
{
    zip_t *z = open_archive(archive);
    out.clear();
    zip_int64_t index = api.zip_name_locate(z, member.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0)
        return ENOENT;
    zip_file_t *f = api.zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
    if (!f)
        fatal_error("Archive member %s/%s cannot be read: %s.", archive.c_str(), member.c_str(), api.zip_strerror(z));
    out.resize(want);
    size_t got = 0;
    while (got < want) {
        zip_int64_t n = api.zip_fread(f, out.data() + got, want - got);
        if (n < 0) {
            std::string why = api.zip_file_strerror(f);
            api.zip_fclose(f);
            fatal_error("Archive member %s/%s cannot be read: %s.", archive.c_str(), member.c_str(), why.c_str());
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    api.zip_fclose(f);
    return 0;
}

void close_archive()
{
    while (!held.empty())
        let_go(held.begin());
}
