// A zip archive is read from its end: the end record says where the central
// directory lies and how many members it lists; the directory is read as a
// stream, a window at a time, and only the members of shapefile sets are
// kept, so an archive of a million documents costs the run no more memory
// than one of ten. A member is read from its local header on, its data
// stored or deflated; zlib, which inflates, is loaded when a deflated
// member is first read.
//
//   end record        "PK\5\6", entries (offset 10, 2 bytes), directory size
//                     (12, 4) and offset (16, 4), comment length (20, 2)
//   Zip64 locator     "PK\6\7", 20 bytes before the end record: the offset of
//                     the Zip64 end record (8, 8), whose entries (32, 8),
//                     directory size (40, 8) and offset (48, 8) stand where
//                     the end record holds 0xFFFF or 0xFFFFFFFF
//   directory entry   "PK\1\2", flags (8, 2), method (10, 2), CRC (16, 4),
//                     compressed size (20, 4), size (24, 4), name length
//                     (28, 2), extra length (30, 2), comment length (32, 2),
//                     local header offset (42, 4), then name, extra, comment
//   local header      "PK\3\4", name length (26, 2), extra length (28, 2),
//                     then name, extra and the member's data
//
// All fields are little-endian.
#include "zip_archive.h"

#include "dynamic_library.h"
#include "front.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <span>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

namespace {

#define PELVORN_Z_FUNCTIONS(X) X(inflateInit2_) X(inflate) X(inflateReset) X(inflateEnd)

struct z_api {
#define PELVORN_Z_POINTER(name) decltype(&::name) name = nullptr;
    PELVORN_Z_FUNCTIONS(PELVORN_Z_POINTER)
#undef PELVORN_Z_POINTER
};

z_api z;

fault load_zlib()
{
    static dynamic_library lib;
    static bool loaded = false, tried = false;
    if (!tried) {
        tried = true;
        bool all = lib.open("libz.so.1");
#define PELVORN_Z_RESOLVE(name) all = all && lib.resolve(#name, z.name);
        PELVORN_Z_FUNCTIONS(PELVORN_Z_RESOLVE)
#undef PELVORN_Z_RESOLVE
        loaded = all;
    }
    if (loaded)
        return {};
    return failure{failure_kind::run, "Cannot load zlib to read zip archives: " + lib.why() + ".", {}, {}, false};
}

uint64_t le(const unsigned char *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

uint64_t le(const std::string &b, size_t at, size_t n)
{
    return le(reinterpret_cast<const unsigned char *>(b.data()) + at, n);
}

constexpr size_t end_record_size = 22, most_comment = 65535, locator_size = 20, zip64_end_size = 56,
                 entry_size = 46, local_header_size = 30;
constexpr uint32_t zip64_mark32 = 0xFFFFFFFF;
constexpr uint16_t zip64_mark16 = 0xFFFF;
constexpr uint16_t flag_encrypted = 1;
constexpr uint16_t method_stored = 0, method_deflated = 8;

// The CRC-32 of zip (and of zlib), for a member read whole.
uint32_t crc32_of(std::string_view bytes)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes)
        c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// A member of a shapefile set, as the central directory describes it.
struct member_entry {
    std::string name;
    uint64_t local_offset = 0; // of its local header
    uint64_t compressed = 0;   // bytes of its data in the archive
    uint64_t size = 0;         // bytes once inflated
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t flags = 0;
};

// An archive as read so far: its end bytes and the members of its sets.
struct archive_file {
    std::string path;
    int fd = -1;                        // -1 once every byte needed is in tail
    std::unique_ptr<object_source> source; // in place of fd, an archive elsewhere
    mutable fault source_failed;        // why the source last could not be read
    uint64_t size = 0;
    std::string tail;                   // the file's last bytes, from tail_at on
    uint64_t tail_at = 0;
    std::vector<member_entry> members;  // in byte order of their names
    ~archive_file()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The archives a shelf holds open. Each member read looks its archive up,
// so the archives are found by path, and what bounds them is counted as
// they come and go.
class held_archives {
  public:
    /// Returns the archive of path, made the most recently used; or null.
    archive_file *find(const std::string &path)
    {
        auto at = index_.find(path);
        if (at == index_.end())
            return nullptr;
        list_.splice(list_.begin(), list_, at->second);
        return &list_.front();
    }
    /// Returns a new archive of path, the most recently used, to be filled
    /// in and then counted (count) or taken back (drop_newest).
    archive_file &add(const std::string &path)
    {
        list_.emplace_front();
        list_.front().path = path;
        index_[path] = list_.begin();
        return list_.front();
    }
    void count(const archive_file &a)
    {
        bytes_ += a.tail.size();
        open_ += a.fd >= 0;
    }
    void drop_newest() { drop(list_.begin(), false); }
    /// Lets go of the least recently used while there are more than most,
    /// more than most_open hold a descriptor, or their tails hold more
    /// than most_bytes; the newest stays.
    void bound(size_t most, size_t most_open, size_t most_bytes)
    {
        while (list_.size() > 1 && (list_.size() > most || open_ > most_open || bytes_ > most_bytes))
            drop(std::prev(list_.end()), true);
    }
    void clear()
    {
        list_.clear();
        index_.clear();
        bytes_ = open_ = 0;
    }

  private:
    void drop(std::list<archive_file>::iterator at, bool counted)
    {
        if (counted) {
            bytes_ -= at->tail.size();
            open_ -= at->fd >= 0;
        }
        index_.erase(at->path);
        list_.erase(at);
    }
    std::list<archive_file> list_; // the most recently used first
    std::unordered_map<std::string, std::list<archive_file>::iterator> index_;
    size_t bytes_ = 0; // of the counted archives' tails
    size_t open_ = 0;  // counted archives that hold a descriptor
};
constexpr size_t most_held = 128;            // archives, twice a batch of sets
constexpr size_t most_held_bytes = 16 << 20; // bytes of their tails in all

// Reads n bytes at offset into room, from the tail in memory or the file;
// false when the file holds fewer.
bool read_into(const archive_file &a, uint64_t offset, size_t n, unsigned char *room)
{
    if (offset > a.size || n > a.size - offset)
        return false;
    if (offset >= a.tail_at) {
        std::memcpy(room, a.tail.data() + (offset - a.tail_at), n);
        return true;
    }
    if (a.source) {
        a.source_failed = a.source->read(offset, n, room);
        return !a.source_failed;
    }
    if (a.fd < 0)
        return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(a.fd, room + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Reads n bytes at offset of the archive into out; false when the file
// holds fewer.
bool read_at(const archive_file &a, uint64_t offset, size_t n, std::string &out)
{
    if (offset > a.size || n > a.size - offset)
        return false;
    out.resize(n);
    return read_into(a, offset, n, reinterpret_cast<unsigned char *>(out.data()));
}

failure archive_failure(const std::string &archive, const std::string &why)
{
    return input_failure("Archive " + archive + " cannot be read: " + why + ".", archive);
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

// The extension of a set's file, in lower case, or empty.
std::string set_extension(const std::string &name)
{
    if (name.size() <= 4 || name.back() == '/')
        return {};
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".shp" || ext == ".shx" || ext == ".dbf" || ext == ".prj" ? ext : std::string();
}

// Where the central directory lies and how many members it lists.
struct directory_place {
    uint64_t entries = 0, size = 0, offset = 0;
    uint64_t ends_at = 0; // where the records after it begin
};

// Finds the end record in the archive's tail (and the Zip64 end record it
// points to).
result<directory_place> find_directory(archive_file &a)
{
    for (size_t at = a.tail.size() >= end_record_size ? a.tail.size() - end_record_size + 1 : 0; at-- > 0;) {
        if (a.tail.compare(at, 4, "PK\x05\x06") != 0)
            continue;
        directory_place d;
        d.entries = le(a.tail, at + 10, 2);
        d.size = le(a.tail, at + 12, 4);
        d.offset = le(a.tail, at + 16, 4);
        d.ends_at = a.tail_at + at;
        if (le(a.tail, at + 4, 2) != 0 || le(a.tail, at + 6, 2) != 0)
            return archive_failure(a.path, "it is split over several disks");
        if (d.entries == zip64_mark16 || d.size == zip64_mark32 || d.offset == zip64_mark32) {
            std::string record;
            uint64_t locator = d.ends_at >= locator_size ? d.ends_at - locator_size : 0;
            if (d.ends_at < locator_size || !read_at(a, locator, locator_size, record) ||
                record.compare(0, 4, "PK\x06\x07") != 0)
                return archive_failure(a.path, "its Zip64 end record is missing");
            uint64_t zip64_at = le(record, 8, 8);
            if (zip64_at > locator || !read_at(a, zip64_at, zip64_end_size, record) ||
                record.compare(0, 4, "PK\x06\x06") != 0)
                return archive_failure(a.path, "its Zip64 end record is missing");
            d.entries = le(record, 32, 8);
            d.size = le(record, 40, 8);
            d.offset = le(record, 48, 8);
            d.ends_at = zip64_at;
        }
        if (d.offset > d.ends_at || d.size > d.ends_at - d.offset)
            return archive_failure(a.path, "its directory lies outside it");
        return d;
    }
    // A file that starts as an archive does but has no end record is one
    // cut short; anything else is no archive at all.
    std::string start;
    if (read_at(a, 0, 4, start) && start == "PK\x03\x04")
        return archive_failure(a.path, "its end record is missing: the archive is cut short");
    return archive_failure(a.path, "Not a zip archive");
}

// The Zip64 extra field gives, in this order, each of size, compressed size
// and local header offset whose 32-bit field holds the mark.
void read_zip64_extra(const unsigned char *extra, size_t n, member_entry &e, bool size, bool compressed, bool offset)
{
    for (size_t at = 0; at + 4 <= n;) {
        uint64_t id = le(extra + at, 2), length = le(extra + at + 2, 2);
        if (at + 4 + length > n)
            return;
        if (id == 1) {
            const unsigned char *p = extra + at + 4, *end = p + length;
            for (auto [wanted, field] : {std::pair{size, &e.size}, {compressed, &e.compressed}, {offset, &e.local_offset}})
                if (wanted && p + 8 <= end) {
                    *field = le(p, 8);
                    p += 8;
                }
            return;
        }
        at += 4 + length;
    }
}

// Reads the directory a window at a time and keeps the members of sets.
fault read_directory(archive_file &a, const directory_place &d)
{
    if (d.entries > most_members)
        return input_failure("Archive " + a.path + " declares " + std::to_string(d.entries) + " members, more than the " +
                                 std::to_string(most_members) + " an archive may hold: nothing in it is read.",
                             a.path);
    constexpr size_t window = 1 << 16;
    std::string buffer, more;
    size_t at = 0;                   // the next entry's place in buffer
    uint64_t next_read = d.offset;   // the first byte of the directory not yet in buffer
    uint64_t end = d.offset + d.size;
    // Makes n bytes from at available in buffer.
    auto need = [&](size_t n) {
        if (buffer.size() - at >= n)
            return true;
        buffer.erase(0, at);
        at = 0;
        while (buffer.size() < n && next_read < end) {
            size_t take = static_cast<size_t>(std::min<uint64_t>(std::max(window, n - buffer.size()), end - next_read));
            if (!read_at(a, next_read, take, more))
                return false;
            buffer += more;
            next_read += take;
        }
        return buffer.size() >= n;
    };
    uint64_t count = 0;
    for (; count < d.entries; count++) {
        if (!need(entry_size) || buffer.compare(at, 4, "PK\x01\x02") != 0)
            return archive_failure(a.path, "its directory is damaged");
        const auto *p = reinterpret_cast<const unsigned char *>(buffer.data() + at);
        size_t name_size = le(p + 28, 2), extra_size = le(p + 30, 2), comment_size = le(p + 32, 2);
        size_t whole = entry_size + name_size + extra_size + comment_size;
        if (!need(whole))
            return archive_failure(a.path, "its directory is damaged");
        p = reinterpret_cast<const unsigned char *>(buffer.data() + at);
        std::string name(buffer, at + entry_size, name_size);
        if (!valid_utf8(name))
            return input_failure("Archive " + a.path + " holds a member whose name is not UTF-8 (entry " +
                                     std::to_string(count) + "): nothing in it is read.",
                                 a.path);
        if (leads_out(name))
            return input_failure("Archive " + a.path + " holds a member named outside it (" + name +
                                     "): nothing in it is read.",
                                 a.path);
        if (!set_extension(name).empty()) {
            member_entry e;
            e.flags = static_cast<uint16_t>(le(p + 8, 2));
            e.method = static_cast<uint16_t>(le(p + 10, 2));
            e.crc = static_cast<uint32_t>(le(p + 16, 4));
            e.compressed = le(p + 20, 4);
            e.size = le(p + 24, 4);
            e.local_offset = le(p + 42, 4);
            read_zip64_extra(p + entry_size + name_size, extra_size, e, e.size == zip64_mark32,
                             e.compressed == zip64_mark32, e.local_offset == zip64_mark32);
            e.name = std::move(name);
            a.members.push_back(std::move(e));
        }
        at += whole;
    }
    std::sort(a.members.begin(), a.members.end(),
              [](const member_entry &x, const member_entry &y) { return x.name < y.name; });
    // Two members of one name: which one a reader takes differs from tool
    // to tool, so neither is taken.
    auto twice = std::adjacent_find(a.members.begin(), a.members.end(),
                                    [](const member_entry &x, const member_entry &y) { return x.name == y.name; });
    if (twice != a.members.end())
        return input_failure("Archive " + a.path + " holds two members named " + twice->name +
                                 ": nothing in it is read.",
                             a.path);
    return {};
}

// Archives held open that hold a descriptor each, within the process's
// descriptor limit.
size_t most_held_open()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return most_held;
    // Descriptors stay free for the sets' own files and a catalogue.
    constexpr rlim_t kept_free = 16;
    rlim_t spare = limit.rlim_cur > kept_free ? (limit.rlim_cur - kept_free) / 2 : 0;
    return static_cast<size_t>(std::clamp<rlim_t>(spare, 1, most_held));
}

// Bytes read from an archive, reused from member to member; never
// cleared, since only what was read into it is used.
struct input_room {
    std::unique_ptr<unsigned char[]> bytes;
    size_t capacity = 0;
    unsigned char *make(size_t n)
    {
        if (n > capacity) {
            bytes.reset(new unsigned char[n]);
            capacity = n;
        }
        return bytes.get();
    }
};

// One inflate stream a shelf, reset for each member: setting one up
// costs more than the few hundred bytes a member's headers inflate to.
struct inflater {
    z_stream s{};
    bool ready = false;
    ~inflater()
    {
        if (ready)
            z.inflateEnd(&s);
    }
};

} // namespace

struct archive_shelf::state {
    held_archives held;
    object_opener opener;    // archives that are no local files
    input_room member_input; // what is read of a member: its local header, then its data
    inflater in;
    size_t most_open = 0;    // archives held that may hold a descriptor; 0: not asked yet
};

namespace {

void let_go_beyond_bounds(archive_shelf::state &shelf)
{
    if (shelf.most_open == 0)
        shelf.most_open = most_held_open();
    shelf.held.bound(most_held, shelf.most_open, most_held_bytes);
}

// Bytes read from an archive's end: enough for its end record and, in a
// small archive, its directory; a long comment takes a second read.
constexpr size_t first_tail = 8192;

result<archive_file *> open_archive(archive_shelf::state &shelf, const std::string &path)
{
    held_archives &held = shelf.held;
    if (archive_file *known = held.find(path))
        return known;
    archive_file &a = held.add(path);
    auto give_up = [&](failure f) {
        // A fetch that failed says why in its own words.
        if (a.source_failed)
            f = std::move(*a.source_failed);
        held.drop_newest();
        return result<archive_file *>(std::move(f));
    };
    if (shelf.opener) {
        result<std::unique_ptr<object_source>> source = shelf.opener(path);
        if (!source)
            return give_up(source.error());
        a.source = std::move(*source);
    }
    if (a.source) {
        a.size = a.source->size();
    } else {
        a.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (a.fd < 0 || ::fstat(a.fd, &st) != 0)
            return give_up(archive_failure(path, std::strerror(errno)));
        if (!S_ISREG(st.st_mode))
            return give_up(archive_failure(path, "Not a zip archive"));
        a.size = static_cast<uint64_t>(st.st_size);
    }
    auto read_tail = [&](size_t n) {
        a.tail_at = a.size;
        a.tail.clear();
        uint64_t from = a.size - std::min<uint64_t>(a.size, n);
        if (!read_at(a, from, static_cast<size_t>(a.size - from), a.tail))
            return false;
        a.tail_at = from;
        return true;
    };
    if (!read_tail(first_tail))
        return give_up(archive_failure(path, std::strerror(errno ? errno : EIO)));
    result<directory_place> place = find_directory(a);
    if (!place && a.tail_at > 0) {
        if (!read_tail(end_record_size + most_comment + locator_size))
            return give_up(archive_failure(path, std::strerror(errno ? errno : EIO)));
        place = find_directory(a);
    }
    if (!place)
        return give_up(place.error());
    if (fault f = read_directory(a, *place))
        return give_up(*f);
    // A small archive is in memory whole: its descriptor is let go.
    if (a.tail_at == 0) {
        if (a.fd >= 0)
            ::close(a.fd);
        a.fd = -1;
        a.source.reset();
    }
    held.count(a);
    let_go_beyond_bounds(shelf);
    return &a;
}

// The bytes of the first read of a member, from its local header on: the
// header, the names after it (those of the directory's entry) and the
// first bytes of the data, as much as want bytes seldom need more of.
size_t first_read_of(const archive_file &a, const member_entry &m, size_t want)
{
    size_t first_data = m.method == method_stored ? want : std::max<size_t>(2 * want + 512, 1024);
    size_t ask = local_header_size + m.name.size() + 64 + first_data;
    return static_cast<size_t>(std::min<uint64_t>(ask, a.size - std::min(a.size, m.local_offset)));
}

const member_entry *find_member(const archive_file &a, const std::string &member)
{
    auto found = std::lower_bound(a.members.begin(), a.members.end(), member,
                                  [](const member_entry &m, const std::string &name) { return m.name < name; });
    return found == a.members.end() || found->name != member ? nullptr : &*found;
}

failure member_failure(const archive_file &a, const member_entry &m, const std::string &why)
{
    // Bytes that could not be fetched are no fault of the archive's.
    if (a.source_failed) {
        failure f = std::move(*a.source_failed);
        a.source_failed.reset();
        return f;
    }
    return input_failure("Archive member " + a.path + "/" + m.name + " cannot be read: " + why + ".",
                         a.path + "/" + m.name);
}

// Inflates the member's data from data_at until want bytes are out (then,
// with extent, as far as extent says of them) or the member ends.
fault inflate_member(archive_shelf::state &shelf, const archive_file &a, const member_entry &m, uint64_t data_at,
                     std::span<unsigned char> first, size_t want, size_t (*extent)(std::string_view),
                     std::string &out, bool &ended)
{
    if (fault f = load_zlib())
        return f;
    inflater &in = shelf.in;
    z_stream &s = in.s;
    int rc = in.ready ? z.inflateReset(&s) : z.inflateInit2_(&s, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof s));
    if (rc != Z_OK)
        return member_failure(a, m, "zlib cannot be set up");
    in.ready = true;
    out.resize(want);
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = static_cast<uInt>(want);
    // The data read with the local header goes in first.
    s.next_in = first.data();
    s.avail_in = static_cast<uInt>(first.size());
    uint64_t taken = first.size();
    ended = false;
    // Headers compress well: want bytes of output seldom need more than want
    // bytes of input; more is read only when it does.
    size_t chunk = std::max<size_t>(want + 1024, 4096);
    bool extended = !extent;
    for (;;) {
        while (s.avail_out > 0 && rc != Z_STREAM_END) {
            if (s.avail_in == 0) {
                if (taken == m.compressed)
                    break;
                size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, m.compressed - taken));
                unsigned char *room = shelf.member_input.make(n);
                if (!read_into(a, data_at + taken, n, room))
                    return member_failure(a, m, "its data is cut short");
                taken += n;
                s.next_in = room;
                s.avail_in = static_cast<uInt>(n);
            }
            rc = z.inflate(&s, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                std::string why = s.msg ? std::string("its data is damaged (") + s.msg + ")" : "its data is damaged";
                return member_failure(a, m, why);
            }
        }
        size_t have = want - s.avail_out;
        ended = rc == Z_STREAM_END;
        if (extended || ended || s.avail_out > 0) {
            out.resize(have);
            break;
        }
        // The first bytes say how far the member is wanted: on from there.
        extended = true;
        size_t whole = extent(out);
        if (whole <= want)
            break;
        out.resize(whole);
        s.next_out = reinterpret_cast<Bytef *>(out.data()) + have;
        s.avail_out = static_cast<uInt>(whole - have);
        chunk = std::max<size_t>(whole - have + 1024, 4096);
        want = whole;
    }
    if (!ended && s.avail_out > 0)
        return member_failure(a, m, "its data is cut short");
    return {};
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

static bool is_file(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

size_t archive_prefix(const std::string &path)
{
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (has_zip_suffix(std::string_view(path).substr(0, slash)) && is_file(path.substr(0, slash)))
            return slash;
    return 0;
}

bool is_archive(const std::string &path)
{
    return has_zip_suffix(path) && is_file(path);
}

archive_shelf::archive_shelf() : s_(std::make_unique<state>()) {}

archive_shelf::~archive_shelf() = default;

void archive_shelf::open_objects_with(object_opener opener)
{
    s_->opener = std::move(opener);
}

void archive_shelf::read_ahead(const std::string &archive, const std::vector<std::pair<std::string, size_t>> &members)
{
    result<archive_file *> opened = open_archive(*s_, archive);
    if (!opened || !(*opened)->source)
        return;
    archive_file &a = **opened;
    std::vector<std::pair<uint64_t, size_t>> ranges;
    for (const auto &[name, want] : members)
        if (const member_entry *m = find_member(a, name); m && m->local_offset < a.tail_at)
            ranges.emplace_back(m->local_offset, first_read_of(a, *m, want));
    a.source->prefetch(ranges);
}

result<bool> archive_shelf::read_object(const std::string &path, size_t n, std::string &out)
{
    out.clear();
    if (!s_->opener)
        return false;
    result<std::unique_ptr<object_source>> source = s_->opener(path);
    if (!source)
        return source.error();
    if (!*source)
        return false;
    out.resize(static_cast<size_t>(std::min<uint64_t>(n, (*source)->size())));
    if (fault f = (*source)->read(0, out.size(), reinterpret_cast<unsigned char *>(out.data())))
        return *f;
    return true;
}

result<std::vector<archive_set>> archive_shelf::sets(const std::string &archive)
{
    result<archive_file *> a = open_archive(*s_, archive);
    if (!a)
        return a.error();
    std::vector<archive_set> sets;
    for (const member_entry &m : (*a)->members)
        if (set_extension(m.name) == ".shp")
            sets.push_back({m.name.substr(0, m.name.size() - 4), m.name.substr(m.name.size() - 4)});
    // Two spellings of one set's main file make one set, under the first
    // in byte order (upper case), which the stable sort keeps first.
    auto by_base = [](const archive_set &x, const archive_set &y) { return x.member_base < y.member_base; };
    std::stable_sort(sets.begin(), sets.end(), by_base);
    sets.erase(std::unique(sets.begin(), sets.end(),
                           [](const archive_set &x, const archive_set &y) { return x.member_base == y.member_base; }),
               sets.end());
    if (sets.empty())
        return input_failure("No shapefile sets in archive " + archive + ".", archive);
    return sets;
}

result<bool> archive_shelf::read_member(const std::string &archive, const std::string &member, size_t want,
                                        std::string &out, size_t (*extent)(std::string_view first), uint64_t *size)
{
    out.clear();
    result<archive_file *> opened = open_archive(*s_, archive);
    if (!opened)
        return opened.error();
    const archive_file &a = **opened;
    const member_entry *found = find_member(a, member);
    if (!found)
        return false;
    const member_entry &m = *found;
    if (size)
        *size = m.size;
    if (m.flags & flag_encrypted)
        return member_failure(a, m, "it is encrypted");
    if (m.local_offset > a.size)
        return member_failure(a, m, "its local header is missing");
    size_t got = first_read_of(a, m, want);
    unsigned char *header = s_->member_input.make(got);
    if (got < local_header_size || !read_into(a, m.local_offset, got, header) ||
        std::memcmp(header, "PK\x03\x04", 4) != 0)
        return member_failure(a, m, "its local header is missing");
    size_t data_in = local_header_size + le(header + 26, 2) + le(header + 28, 2);
    uint64_t data_at = m.local_offset + data_in;
    std::span<unsigned char> first;
    if (data_in < got)
        first = {header + data_in, static_cast<size_t>(std::min<uint64_t>(got - data_in, m.compressed))};
    bool ended = false;
    if (m.method == method_stored) {
        // Stored data is the member itself: the bytes read with the header
        // first, then what a further read brings.
        auto take = [&](size_t n) {
            size_t have = out.size();
            if (n <= have)
                return true;
            out.resize(n);
            auto *to = reinterpret_cast<unsigned char *>(out.data());
            if (have < first.size()) {
                size_t copied = std::min(first.size(), n) - have;
                std::memcpy(to + have, first.data() + have, copied);
                have += copied;
            }
            return have == n || read_into(a, data_at + have, n - have, to + have);
        };
        size_t n = static_cast<size_t>(std::min<uint64_t>(want, m.size));
        if (!take(n))
            return member_failure(a, m, "its data is cut short");
        if (extent && n == want)
            if (!take(static_cast<size_t>(std::min<uint64_t>(extent(out), m.size))))
                return member_failure(a, m, "its data is cut short");
        ended = out.size() == m.size;
    } else if (m.method == method_deflated) {
        if (fault f = inflate_member(*s_, a, m, data_at, first, want, extent, out, ended))
            return *f;
    } else {
        return member_failure(a, m, "its compression method " + std::to_string(m.method) +
                                        " is not read here (stored and deflated are)");
    }
    // Read to its end, a member must be what the directory says it is.
    if (ended && (out.size() != m.size || crc32_of(out) != m.crc))
        return member_failure(a, m, "its data fails its checksum");
    return true;
}
