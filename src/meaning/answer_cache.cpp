// The file is a first line that says what it is, the signature of the PROJ
// and registries its answers came from, then one record an answer:
//
//   u32 length, the record's body, u64 FNV-1a of the body
//
// all numbers little-endian. A body is a kind byte (1 identification, 2
// comparison, 3 place), the kind of system PROJ read the question's text
// as, then the question and the answer, texts as u32 length and bytes. A
// file is taken whole or not at all: any record that does not read back
// exactly (a torn write, a flipped byte, a field too long for its record,
// an answer of another kind of system than its text) makes the whole file
// no cache, which the next save replaces. Answers come only from the run's
// own PROJ, never from another version's file: the signature is in the
// file's name and checked inside.
//
// The checksum finds damage, not forgery: anyone can recompute it. What
// keeps another user's answers out is where they are read from: a folder
// and files the user running the program owns and no one else may write,
// each checked on the descriptor it is read through, as ssh treats its
// own files.
#include "answer_cache.h"

#include "front.h"
#include "known_meanings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::string_view first_line = "pelvorn PROJ answers 4\n";

// The most bytes a cache file holds: some thousands of texts. Past it the
// oldest answers are let go when the file is written.
constexpr size_t most_bytes = 16u << 20;

enum : uint8_t { kind_identification = 1, kind_comparison = 2, kind_place = 3 };

uint64_t fnv1a(std::string_view bytes)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

void put_u32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_u64(std::string &out, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_real(std::string &out, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_u64(out, bits);
}

void put_text(std::string &out, std::string_view text)
{
    put_u32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// Reads a body's fields in order; any field that runs past the end fails
// it, and every later read fails too.
class fields {
  public:
    explicit fields(std::string_view bytes) : rest_(bytes) {}
    bool ok() const { return ok_; }
    bool done() const { return ok_ && rest_.empty(); }

    uint64_t number(int size)
    {
        if (!take(static_cast<size_t>(size)))
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < size; i++)
            v |= static_cast<uint64_t>(static_cast<unsigned char>(taken_[static_cast<size_t>(i)])) << (8 * i);
        return v;
    }
    double real()
    {
        uint64_t bits = number(8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string_view text()
    {
        uint32_t size = static_cast<uint32_t>(number(4));
        return take(size) ? taken_ : std::string_view();
    }
    // A text into a record's field of N bytes, which holds N - 1 and the end.
    template <size_t N> void text_into(char (&to)[N])
    {
        std::string_view t = text();
        if (t.size() >= N || t.find('\0') != std::string_view::npos) {
            ok_ = false;
            return;
        }
        std::memcpy(to, t.data(), t.size());
        to[t.size()] = '\0';
    }

  private:
    bool take(size_t n)
    {
        if (!ok_ || rest_.size() < n) {
            ok_ = false;
            return false;
        }
        taken_ = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return true;
    }
    std::string_view rest_, taken_;
    bool ok_ = true;
};

std::string box_bytes(const double box[4])
{
    std::string out;
    for (int i = 0; i < 4; i++)
        put_real(out, box[i]);
    return out;
}

// A question's key: its kind's letter, then its parts, NUL between them.
std::string key_of(char kind, std::initializer_list<std::string_view> parts)
{
    std::string key(1, kind);
    bool first = true;
    for (std::string_view p : parts) {
        if (!first)
            key += '\0';
        key.append(p);
        first = false;
    }
    return key;
}

std::string identification_key(std::string_view text)
{
    return key_of('i', {text});
}

std::string comparison_key(std::string_view reference, std::string_view text)
{
    return key_of('c', {reference, text});
}

std::string place_key(std::string_view text, std::string_view entry, std::string_view box)
{
    return key_of('p', {text, entry, box});
}

// A body's first two bytes: what it answers, and the kind of system its
// text was read as.
std::string body_head(uint8_t answers, crs_kind kind)
{
    std::string b(1, static_cast<char>(answers));
    b += static_cast<char>(kind);
    return b;
}

std::string identification_body(const std::string &text, const identified_record &r, crs_kind kind)
{
    std::string b = body_head(kind_identification, kind);
    put_text(b, text);
    put_u32(b, static_cast<uint32_t>(r.count));
    put_text(b, r.own_name);
    put_text(b, r.own_datum);
    for (int i = 0; i < r.count; i++) {
        put_text(b, r.auth_name[i]);
        put_text(b, r.code[i]);
        put_u32(b, static_cast<uint32_t>(r.confidence[i]));
        put_text(b, r.name[i]);
        put_text(b, r.datum[i]);
    }
    return b;
}

std::string comparison_body(const std::string &reference, const std::string &text, bool same, crs_kind kind)
{
    std::string b = body_head(kind_comparison, kind);
    put_text(b, reference);
    put_text(b, text);
    b += static_cast<char>(same ? 1 : 0);
    return b;
}

std::string place_body(const std::string &text, const std::string &entry, const double box[4],
                       const place_record &p, crs_kind kind)
{
    std::string b = body_head(kind_place, kind);
    put_text(b, text);
    put_text(b, entry);
    b += box_bytes(box);
    put_u32(b, static_cast<uint32_t>(p.geographic));
    put_u32(b, static_cast<uint32_t>(p.lonlat_known));
    for (double v : p.lonlat)
        put_real(b, v);
    put_u32(b, static_cast<uint32_t>(p.area_known));
    for (double v : p.area)
        put_real(b, v);
    put_text(b, p.area_name);
    return b;
}


// How a file read back.
enum class reading { whole, damaged, wrong_kind };

// An answer may be kept for text when PROJ read text as the kind of system
// its first keyword says; where PROJ read no system, when it answers
// nothing (no candidate, not the same, no place).
bool kind_fits(crs_kind kind, std::string_view text, bool answers_nothing)
{
    return kind == crs_kind::none ? answers_nothing : kind == kind_of_text(text);
}

bool identification_fits(std::string_view text, const identified_record &r, crs_kind kind)
{
    return kind_fits(kind, text, r.count == 0);
}

// That two systems are the same holds only for two of one kind.
bool comparison_fits(std::string_view reference, std::string_view text, bool same, crs_kind kind)
{
    return kind_fits(kind, text, !same) && (!same || kind_fits(kind, reference, false));
}

bool place_fits(std::string_view text, const place_record &p, crs_kind kind)
{
    return kind_fits(kind, text, !p.geographic && !p.lonlat_known && !p.area_known && !p.area_name[0]);
}

// Reads one body into held: damaged when it does not read back exactly,
// wrong_kind when it answers for a kind of system that is not its text's.
reading read_body(std::string_view body, answers &held)
{
    if (body.size() < 2 || static_cast<uint8_t>(body[1]) > static_cast<uint8_t>(crs_kind::other))
        return reading::damaged;
    const crs_kind kind = static_cast<crs_kind>(body[1]);
    fields f(body.substr(2));
    std::string key;
    bool fits = false;
    switch (static_cast<uint8_t>(body[0])) {
    case kind_identification: {
        std::string text(f.text());
        identified_record r;
        uint32_t count = static_cast<uint32_t>(f.number(4));
        if (count > static_cast<uint32_t>(most_candidates))
            return reading::damaged;
        r.count = static_cast<int>(count);
        f.text_into(r.own_name);
        f.text_into(r.own_datum);
        for (int i = 0; i < r.count; i++) {
            f.text_into(r.auth_name[i]);
            f.text_into(r.code[i]);
            r.confidence[i] = static_cast<int32_t>(static_cast<uint32_t>(f.number(4)));
            f.text_into(r.name[i]);
            f.text_into(r.datum[i]);
        }
        if (!f.done())
            return reading::damaged;
        fits = identification_fits(text, r, kind);
        key = identification_key(text);
        held.identifications[key] = r;
        break;
    }
    case kind_comparison: {
        std::string reference(f.text()), text(f.text());
        uint64_t same = f.number(1);
        if (!f.done() || same > 1)
            return reading::damaged;
        fits = comparison_fits(reference, text, same == 1, kind);
        key = comparison_key(reference, text);
        held.comparisons[key] = same == 1;
        break;
    }
    case kind_place: {
        std::string text(f.text()), entry(f.text());
        double box[4];
        for (double &v : box)
            v = f.real();
        place_record p;
        p.geographic = static_cast<int32_t>(f.number(4));
        p.lonlat_known = static_cast<int32_t>(f.number(4));
        for (double &v : p.lonlat)
            v = f.real();
        p.area_known = static_cast<int32_t>(f.number(4));
        for (double &v : p.area)
            v = f.real();
        f.text_into(p.area_name);
        if (!f.done())
            return reading::damaged;
        fits = place_fits(text, p, kind);
        key = place_key(text, entry, box_bytes(box));
        held.places[key] = p;
        break;
    }
    default:
        return reading::damaged;
    }
    if (!fits)
        return reading::wrong_kind;
    held.bodies.emplace_back(std::move(key), std::string(body));
    return reading::whole;
}

} // namespace

// Says, once a run for each path, why the cache at path is not used.
void cache_folder::say_ignored(const std::string &path, const std::string &why)
{
    if (!told_.insert(path).second)
        return;
    (void)flush_output();
    clear_progress();
    std::string line = "Ignoring the cache " + path + ": " + why + ".\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

namespace {

// Why what st describes is no part of a cache to read, or empty: the
// user's own, and writable by no one else.
std::string distrust(const struct stat &st, bool folder)
{
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return folder ? "it is not a folder" : "it is not a regular file";
    if (st.st_uid != ::geteuid())
        return "it is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & S_IWOTH)
        return "it is writable by others";
    if (st.st_mode & S_IWGRP)
        return "it is writable by its group";
    return {};
}

// Why open failed, in words.
std::string open_error(int error)
{
    return error == ELOOP ? "it is a symbolic link" : error == ENOTDIR ? "it is not a folder" : std::strerror(error);
}

} // namespace

// Opens the folder at path, made when missing (with its parents); -1 when
// it cannot be had or is not to be trusted, which is said. A folder made
// here is the user's alone whatever the umask, so the next run takes it.
int cache_folder::open_folder(const std::string &path)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        std::error_code ignored;
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent, ignored);
        made = ::mkdir(path.c_str(), 0700) == 0;
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        // A link to a folder fails as no folder: it is named for what it is.
        int error = errno;
        struct stat link;
        if (error == ENOTDIR && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            error = ELOOP;
        say_ignored(path, open_error(error));
        return -1;
    }
    struct stat st;
    std::string why = ::fstat(fd, &st) != 0 ? std::strerror(errno) : distrust(st, true);
    if (made && why.empty() && ::fchmod(fd, 0700) != 0)
        why = std::strerror(errno);
    if (!why.empty()) {
        say_ignored(path, why);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The folder is opened once while the variable says the same.
int cache_folder::fd()
{
    const char *named = std::getenv("PELVORN_CACHE_DIR");
    std::string path = named ? named : "";
    if (!opened_ || path != path_) {
        close();
        path_ = path;
        opened_ = true;
        fd_ = path.empty() ? -1 : open_folder(path);
    }
    return fd_;
}

void cache_folder::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

// The bytes of the file name in the folder, at most most of them; none
// when it is not there (silently), or is not the user's own, writable by
// no one else (said).
std::string read_own_file(cache_folder &folder, const std::string &name, size_t most)
{
    int dir = folder.fd();
    if (dir < 0)
        return {};
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            folder.say_ignored(folder.path_of(name), open_error(errno));
        return {};
    }
    struct stat st;
    std::string why = ::fstat(fd, &st) != 0 ? std::strerror(errno) : distrust(st, false);
    std::string bytes;
    if (why.empty())
        bytes = read_regular_descriptor(fd, most);
    else
        folder.say_ignored(folder.path_of(name), why);
    ::close(fd);
    return bytes;
}

// Reads the file name; a file that is not a whole cache of signature gives
// none, and one that holds an answer of the wrong kind is said.
answers read_cache(cache_folder &folder, const std::string &name, const std::string &signature)
{
    answers held;
    std::string bytes = read_own_file(folder, name, most_bytes * 2);
    std::string head = std::string(first_line);
    put_text(head, signature);
    if (bytes.compare(0, head.size(), head) != 0)
        return held;
    std::string_view rest(bytes);
    rest.remove_prefix(head.size());
    while (!rest.empty()) {
        fields f(rest);
        uint32_t size = static_cast<uint32_t>(f.number(4));
        if (!f.ok() || rest.size() < 4 + static_cast<size_t>(size) + 8)
            return {};
        std::string_view body = rest.substr(4, size);
        fields sum(rest.substr(4 + size, 8));
        if (sum.number(8) != fnv1a(body))
            return {};
        reading r = read_body(body, held);
        if (r == reading::wrong_kind)
            folder.say_ignored(folder.path_of(name), "it holds an answer for another kind of system than its text's");
        if (r != reading::whole)
            return {};
        rest.remove_prefix(4 + size + 8);
    }
    return held;
}

// Writes bytes to a new file in the folder and puts it in the place of
// the file name.
void replace_file(cache_folder &folder, const std::string &name, const std::string &bytes)
{
    int dir = folder.fd();
    if (dir < 0)
        return;
    std::string part = name + "." + std::to_string(::getpid()) + ".part";
    int fd = ::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool whole = done == bytes.size();
    whole = ::close(fd) == 0 && whole;
    if (!whole || ::renameat(dir, part.c_str(), dir, name.c_str()) != 0)
        ::unlinkat(dir, part.c_str(), 0);
}

} // namespace

// The signature of the PROJ a folder's caches were last made with, under
// the key that says where its databases lie: reading the signature from
// PROJ opens its database, which costs a run more than the cache saves.
constexpr std::string_view signature_first_line = "pelvorn PROJ signature 1\n";

constexpr const char *signature_name = "proj-signature";

namespace {

constexpr std::string_view blanks = " \t\r\n";

std::string upper(std::string_view text)
{
    std::string up(text);
    for (char &c : up)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up;
}

// The keyword text opens with, in capitals, and where its bracket stands;
// empty when text opens with no keyword and bracket.
std::string opening_keyword(std::string_view text, size_t &bracket)
{
    size_t at = text.find_first_not_of(blanks);
    if (at == std::string_view::npos)
        return {};
    size_t end = at;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        end++;
    bracket = text.find_first_not_of(blanks, end);
    if (end == at || bracket == std::string_view::npos || (text[bracket] != '[' && text[bracket] != '('))
        return {};
    return upper(text.substr(at, end - at));
}

} // namespace

// Only the opening keyword is read: the kind of a system is its first word
// in every version of WKT, but for a bound system (its source's) and a
// geodetic one of WKT 2 (geographic with an ellipsoidal coordinate system).
crs_kind kind_of_text(std::string_view text)
{
    size_t bracket = 0;
    std::string word = opening_keyword(text, bracket);
    static constexpr std::pair<std::string_view, crs_kind> words[] = {
        {"GEOGCS", crs_kind::geographic},     {"GEOGCRS", crs_kind::geographic},
        {"GEOGRAPHICCRS", crs_kind::geographic}, {"GEOCCS", crs_kind::geocentric},
        {"PROJCS", crs_kind::projected},      {"PROJCRS", crs_kind::projected},
        {"PROJECTEDCRS", crs_kind::projected}, {"COMPD_CS", crs_kind::compound},
        {"COMPOUNDCRS", crs_kind::compound},  {"VERT_CS", crs_kind::vertical},
        {"VERTCRS", crs_kind::vertical},      {"VERTICALCRS", crs_kind::vertical},
        {"LOCAL_CS", crs_kind::engineering},  {"ENGCRS", crs_kind::engineering},
        {"ENGINEERINGCRS", crs_kind::engineering},
    };
    for (const auto &[name, kind] : words)
        if (word == name)
            return kind;
    if (word == "GEODCRS" || word == "GEODETICCRS")
        return upper(text.substr(bracket)).find("ELLIPSOIDAL") != std::string::npos ? crs_kind::geographic
                                                                                     : crs_kind::geocentric;
    if (word != "BOUNDCRS")
        return crs_kind::none;
    size_t source = upper(text.substr(bracket)).find("SOURCECRS");
    size_t open = source == std::string::npos ? source : text.find_first_not_of(blanks, bracket + source + 9);
    if (open == std::string_view::npos || (text[open] != '[' && text[open] != '('))
        return crs_kind::none;
    std::string_view within = text.substr(open + 1);
    // A bound system's source is never bound itself: PROJ reads none.
    size_t inner = 0;
    if (opening_keyword(within, inner) == "BOUNDCRS")
        return crs_kind::other;
    return kind_of_text(within);
}

std::string answer_cache::remembered_signature(const std::string &key)
{
    std::string bytes = read_own_file(folder_, signature_name, 1 << 16);
    if (bytes.size() < signature_first_line.size() + 8 ||
        bytes.compare(0, signature_first_line.size(), signature_first_line) != 0)
        return {};
    std::string_view body(bytes);
    body.remove_prefix(signature_first_line.size());
    body.remove_suffix(8);
    fields check(std::string_view(bytes).substr(bytes.size() - 8));
    if (check.number(8) != fnv1a(body))
        return {};
    fields read(body);
    std::string remembered_key(read.text());
    std::string signature(read.text());
    if (!read.done() || remembered_key != key)
        return {};
    return signature;
}

void answer_cache::remember_signature(const std::string &key, const std::string &signature)
{
    std::string body;
    put_text(body, key);
    put_text(body, signature);
    std::string bytes(signature_first_line);
    bytes += body;
    put_u64(bytes, fnv1a(body));
    replace_file(folder_, signature_name, bytes);
}

std::string answer_cache_name(const std::string &signature)
{
    char name[64];
    std::snprintf(name, sizeof name, "proj-answers-%016llx", static_cast<unsigned long long>(fnv1a(signature)));
    return name;
}

void answer_cache::open(const std::string &signature)
{
    if (folder_.fd() < 0)
        return;
    signature_ = signature;
    name_ = answer_cache_name(signature);
    cache_ = read_cache(folder_, name_, signature);
}

void answer_cache::add(std::string key, std::string body)
{
    if (name_.empty() || !added_keys_.insert(key).second)
        return;
    added_.emplace_back(std::move(key), std::move(body));
}

std::optional<identified_record> answer_cache::cached_identification(const std::string &text) const
{
    auto at = cache_.identifications.find(identification_key(text));
    if (at == cache_.identifications.end())
        return std::nullopt;
    return at->second;
}

std::optional<bool> answer_cache::cached_comparison(const std::string &reference, const std::string &text) const
{
    auto at = cache_.comparisons.find(comparison_key(reference, text));
    if (at == cache_.comparisons.end())
        return std::nullopt;
    return at->second;
}

std::optional<place_record> answer_cache::cached_place(const std::string &text, const std::string &entry,
                                                       const double box[4]) const
{
    auto at = cache_.places.find(place_key(text, entry, box_bytes(box)));
    if (at == cache_.places.end())
        return std::nullopt;
    return at->second;
}

// An answer of another kind than its text's first keyword says is not
// kept: it would make the whole file read back as no cache.
void answer_cache::cache_identification(const std::string &text, const identified_record &r, crs_kind kind)
{
    if (identification_fits(text, r, kind))
        add(identification_key(text), identification_body(text, r, kind));
}

void answer_cache::cache_comparison(const std::string &reference, const std::string &text, bool same, crs_kind kind)
{
    if (comparison_fits(reference, text, same, kind))
        add(comparison_key(reference, text), comparison_body(reference, text, same, kind));
}

void answer_cache::cache_place(const std::string &text, const std::string &entry, const double box[4],
                               const place_record &p, crs_kind kind)
{
    if (place_fits(text, p, kind))
        add(place_key(text, entry, box_bytes(box)), place_body(text, entry, box, p, kind));
}

void answer_cache::save()
{
    if (name_.empty() || added_.empty())
        return;
    // What another run saved since this one read the file is kept too.
    answers now = read_cache(folder_, name_, signature_);
    std::string bytes(first_line);
    put_text(bytes, signature_);
    auto append = [&](const std::string &body) {
        if (bytes.size() + body.size() + 12 > most_bytes)
            return false;
        put_u32(bytes, static_cast<uint32_t>(body.size()));
        bytes += body;
        put_u64(bytes, fnv1a(body));
        return true;
    };
    for (auto at = added_.rbegin(); at != added_.rend(); ++at)
        if (!append(at->second))
            break;
    for (const auto &[key, body] : now.bodies)
        if (!added_keys_.count(key) && !append(body))
            break;
    replace_file(folder_, name_, bytes);
    added_.clear();
    added_keys_.clear();
}
