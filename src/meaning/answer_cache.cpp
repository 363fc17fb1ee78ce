// The file is a first line that says what it is, the signature of the PROJ
// and registries its answers came from, then one record an answer:
//
//   u32 length, the record's body, u64 FNV-1a of the body
//
// all numbers little-endian. A body is a kind byte (1 identification, 2
// comparison, 3 place), then the question and the answer, texts as u32
// length and bytes. A file is taken whole or not at all: any record that
// does not read back exactly (a torn write, a flipped byte, a field too
// long for its record) makes the whole file no cache, which the next save
// replaces. Answers come only from the run's own PROJ, never from another
// version's file: the signature is in the file's name and checked inside.
#include "answer_cache.h"

#include "known_meanings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::string_view first_line = "pelvorn PROJ answers 1\n";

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

std::string identification_body(const std::string &text, const identified_record &r)
{
    std::string b(1, static_cast<char>(kind_identification));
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

std::string comparison_body(const std::string &reference, const std::string &text, bool same)
{
    std::string b(1, static_cast<char>(kind_comparison));
    put_text(b, reference);
    put_text(b, text);
    b += static_cast<char>(same ? 1 : 0);
    return b;
}

std::string place_body(const std::string &text, const std::string &entry, const double box[4],
                       const place_record &p)
{
    std::string b(1, static_cast<char>(kind_place));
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

// What a cache holds, by question.
struct answers {
    std::unordered_map<std::string, identified_record> identifications;
    std::unordered_map<std::string, bool> comparisons;
    std::unordered_map<std::string, place_record> places;
    std::vector<std::pair<std::string, std::string>> bodies; // key and body, in the file's order
};

// Reads one body into held; false when it does not read back exactly.
bool read_body(std::string_view body, answers &held)
{
    fields f(body.substr(body.empty() ? 0 : 1));
    if (body.empty())
        return false;
    std::string key;
    switch (static_cast<uint8_t>(body[0])) {
    case kind_identification: {
        std::string text(f.text());
        identified_record r;
        uint32_t count = static_cast<uint32_t>(f.number(4));
        if (count > static_cast<uint32_t>(most_candidates))
            return false;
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
            return false;
        key = identification_key(text);
        held.identifications[key] = r;
        break;
    }
    case kind_comparison: {
        std::string reference(f.text()), text(f.text());
        uint64_t same = f.number(1);
        if (!f.done() || same > 1)
            return false;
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
            return false;
        key = place_key(text, entry, box_bytes(box));
        held.places[key] = p;
        break;
    }
    default:
        return false;
    }
    held.bodies.emplace_back(std::move(key), std::string(body));
    return true;
}

// Reads the file at path; a file that is not a whole cache of signature
// gives none.
answers read_cache(const std::string &path, const std::string &signature)
{
    answers held;
    std::string bytes = read_regular_file(path, most_bytes * 2);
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
        if (sum.number(8) != fnv1a(body) || !read_body(body, held))
            return {};
        rest.remove_prefix(4 + size + 8);
    }
    return held;
}

std::string cache_path;   // empty: no cache asked for
std::string cache_signature;
answers cache;
std::vector<std::pair<std::string, std::string>> added; // key and body of this run's answers
std::unordered_set<std::string> added_keys;

void add(std::string key, std::string body)
{
    if (cache_path.empty() || !added_keys.insert(key).second)
        return;
    added.emplace_back(std::move(key), std::move(body));
}

// Writes bytes to a new file beside path and puts it in path's place.
void replace_file(const std::string &path, const std::string &bytes)
{
    std::string part = path + "." + std::to_string(::getpid()) + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
    if (!whole || std::rename(part.c_str(), path.c_str()) != 0)
        std::remove(part.c_str());
}

} // namespace

// The signature of the PROJ a folder's caches were last made with, under
// the key that says where its databases lie: reading the signature from
// PROJ opens its database, which costs a run more than the cache saves.
constexpr std::string_view signature_first_line = "pelvorn PROJ signature 1\n";

static std::string signature_path()
{
    const char *folder = std::getenv("PELVORN_CACHE_DIR");
    return folder && *folder ? std::string(folder) + "/proj-signature" : std::string();
}

std::string remembered_signature(const std::string &key)
{
    std::string path = signature_path();
    if (path.empty())
        return {};
    std::string bytes = read_regular_file(path, 1 << 16);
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

void remember_signature(const std::string &key, const std::string &signature)
{
    std::string path = signature_path();
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::string body;
    put_text(body, key);
    put_text(body, signature);
    std::string bytes(signature_first_line);
    bytes += body;
    put_u64(bytes, fnv1a(body));
    replace_file(path, bytes);
}

std::string answer_cache_path(const std::string &folder, const std::string &signature)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proj-answers-%016llx", static_cast<unsigned long long>(fnv1a(signature)));
    return folder + name;
}

void open_answer_cache(const std::string &signature)
{
    const char *folder = std::getenv("PELVORN_CACHE_DIR");
    if (!folder || !*folder)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    cache_signature = signature;
    cache_path = answer_cache_path(folder, signature);
    cache = read_cache(cache_path, signature);
}

std::optional<identified_record> cached_identification(const std::string &text)
{
    auto at = cache.identifications.find(identification_key(text));
    if (at == cache.identifications.end())
        return std::nullopt;
    return at->second;
}

std::optional<bool> cached_comparison(const std::string &reference, const std::string &text)
{
    auto at = cache.comparisons.find(comparison_key(reference, text));
    if (at == cache.comparisons.end())
        return std::nullopt;
    return at->second;
}

std::optional<place_record> cached_place(const std::string &text, const std::string &entry, const double box[4])
{
    auto at = cache.places.find(place_key(text, entry, box_bytes(box)));
    if (at == cache.places.end())
        return std::nullopt;
    return at->second;
}

void cache_identification(const std::string &text, const identified_record &r)
{
    add(identification_key(text), identification_body(text, r));
}

void cache_comparison(const std::string &reference, const std::string &text, bool same)
{
    add(comparison_key(reference, text), comparison_body(reference, text, same));
}

void cache_place(const std::string &text, const std::string &entry, const double box[4], const place_record &p)
{
    add(place_key(text, entry, box_bytes(box)), place_body(text, entry, box, p));
}

void save_answer_cache()
{
    if (cache_path.empty() || added.empty())
        return;
    // What another run saved since this one read the file is kept too.
    answers now = read_cache(cache_path, cache_signature);
    std::string bytes(first_line);
    put_text(bytes, cache_signature);
    auto append = [&](const std::string &body) {
        if (bytes.size() + body.size() + 12 > most_bytes)
            return false;
        put_u32(bytes, static_cast<uint32_t>(body.size()));
        bytes += body;
        put_u64(bytes, fnv1a(body));
        return true;
    };
    for (auto at = added.rbegin(); at != added.rend(); ++at)
        if (!append(at->second))
            break;
    for (const auto &[key, body] : now.bodies)
        if (!added_keys.count(key) && !append(body))
            break;
    replace_file(cache_path, bytes);
    added.clear();
    added_keys.clear();
}
