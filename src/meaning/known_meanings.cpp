// The table is a text file: a first line naming the PROJ and registries it
// was made with, then one line per key, in byte order of the keys, holding
// all that PROJ answered for a text of the key, as a worker reports it:
//
//   KEY <tab> NAME <tab> DATUM [<tab> AUTH <tab> CODE <tab> CONFIDENCE
//                                <tab> NAME <tab> DATUM]...
//
// the text's own system and datum names, then PROJ's first candidates in
// its order (none: not identified). A run's answer from the table is then
// the one PROJ would give, names and all, not only the entry it takes.
// It is used only by a run whose PROJ and registries are the ones it was
// made with: with others, PROJ's own answers could differ from the table's.
// Where it is found: the file PELVORN_MEANINGS names (empty: none), else
// share/pelvorn/meanings.tsv beside the installed program, else the one the
// build made.
#include "known_meanings.h"

#include "proj_answers.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A table of the first kind held codes without names: it is no table now,
// and PROJ answers.
constexpr std::string_view first_words = "pelvorn known meanings 2\t";

std::string_view key_of(std::string_view line)
{
    return line.substr(0, line.find('\t'));
}

std::string program_folder()
{
    std::string path(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::vector<std::string> places()
{
    if (const char *named = std::getenv("PELVORN_MEANINGS"))
        return {named};
    std::vector<std::string> found;
    std::string folder = program_folder();
    if (!folder.empty())
        found.push_back(folder + "/../share/pelvorn/meanings.tsv");
    found.push_back(PELVORN_BUILD_MEANINGS);
    return found;
}

} // namespace

// The table is a regular file: anything else (a FIFO that no one writes
// to, a device without end) would hang the run or never end, and is taken
// as no table.
std::string read_regular_file(const std::string &path, size_t most)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string bytes = read_regular_descriptor(fd, most);
    ::close(fd);
    return bytes;
}

std::string read_regular_descriptor(int fd, size_t most)
{
    struct stat st;
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= most) {
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes.append(buf, static_cast<size_t>(n));
            if (bytes.size() > most) {
                bytes.clear();
                break;
            }
        }
    }
    return bytes;
}

void known_meanings::open(const std::string &signature)
{
    file_.unmap();
    body_ = {};
    for (const std::string &path : places()) {
        if (path.empty() || !file_.map(path))
            continue;
        std::string_view bytes = file_.bytes();
        size_t end = bytes.find('\n');
        if (end == std::string_view::npos || bytes.substr(0, end) != std::string(first_words) + signature) {
            file_.unmap(); // made with another PROJ: PROJ answers itself
            return;
        }
        body_ = bytes.substr(end + 1);
        // A table that is not in key order cannot be searched: none. One
        // pass over the mapped bytes, no copy.
        std::string_view rest = body_, previous;
        while (!rest.empty()) {
            size_t line_end = rest.find('\n');
            std::string_view key = key_of(rest.substr(0, line_end));
            if (key < previous) {
                file_.unmap();
                body_ = {};
                return;
            }
            previous = key;
            rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 1);
        }
        return;
    }
}

// The first line of the body whose key is not below key: a binary search over
// byte offsets, each probe taken back to the start of its line.
std::string_view known_meanings::line_at_or_after(std::string_view key) const
{
    size_t lo = 0, hi = body_.size(); // line starts; the answer lies in [lo, hi]
    auto line_end = [this](size_t from) {
        size_t e = body_.find('\n', from);
        return e == std::string_view::npos ? body_.size() : e;
    };
    while (lo < hi) {
        size_t start = lo + (hi - lo) / 2;
        while (start > lo && body_[start - 1] != '\n')
            start--;
        size_t end = line_end(start);
        if (key_of(body_.substr(start, end - start)) < key)
            lo = end == body_.size() ? end : end + 1;
        else
            hi = start;
    }
    return lo < body_.size() ? body_.substr(lo, line_end(lo) - lo) : std::string_view();
}

namespace {

// A field as the record holds it: false when it would not fit (a line no
// worker could have written).
template <size_t N> bool put_field(char (&to)[N], std::string_view from)
{
    if (from.size() >= N)
        return false;
    std::memcpy(to, from.data(), from.size());
    to[from.size()] = '\0';
    return true;
}

// A name fit for a field of a line, and as a record holds it: one with a
// tab or line end would tear the line, one too long would not come back
// as PROJ's.
bool fits_a_field(const std::string &name, size_t most)
{
    return name.size() < most && name.find_first_of("\t\n\r") == std::string::npos;
}

} // namespace

std::optional<identification> known_meanings::find(std::string_view key) const
{
    if (key.empty())
        return std::nullopt;
    std::string_view line = line_at_or_after(key);
    if (line.empty() || key_of(line) != key)
        return std::nullopt;
    if (line.size() == key.size())
        return std::nullopt;
    std::string_view rest = line.substr(key.size() + 1);
    bool more = true;
    auto next = [&rest, &more](std::string_view &field) {
        if (!more)
            return false;
        size_t tab = rest.find('\t');
        field = rest.substr(0, tab);
        more = tab != std::string_view::npos;
        if (more)
            rest.remove_prefix(tab + 1);
        return true;
    };
    identified_record r;
    std::string_view name, datum;
    if (!next(name) || !next(datum) || !put_field(r.own_name, name) || !put_field(r.own_datum, datum))
        return std::nullopt;
    std::string_view auth, code, confidence;
    while (next(auth)) {
        if (r.count == most_candidates || !next(code) || !next(confidence) || !next(name) || !next(datum))
            return std::nullopt;
        int *percent = &r.confidence[r.count];
        auto [end, ec] = std::from_chars(confidence.data(), confidence.data() + confidence.size(), *percent);
        if (ec != std::errc() || end != confidence.data() + confidence.size() || auth.empty() || code.empty() ||
            !put_field(r.auth_name[r.count], auth) || !put_field(r.code[r.count], code) ||
            !put_field(r.name[r.count], name) || !put_field(r.datum[r.count], datum))
            return std::nullopt;
        r.count++;
    }
    return identification_of(r);
}

size_t write_known_meanings(const std::string &path, const std::string &signature,
                            const std::vector<std::pair<std::string, identification>> &texts)
{
    // A key whose texts PROJ identified differently is left out: the
    // table answers only where PROJ answers the same for every writing.
    // So is one whose answer a line cannot hold as a worker's record does.
    std::map<std::string, std::string> answers;
    std::map<std::string, bool> left_out;
    for (const auto &[key, id] : texts) {
        if (key.empty())
            continue;
        using record = identified_record;
        bool fits = fits_a_field(id.name, sizeof record::own_name) &&
                    fits_a_field(id.datum, sizeof record::own_datum) && id.candidates.size() <= most_candidates;
        std::string answer = id.name + '\t' + id.datum;
        for (const candidate &c : id.candidates) {
            fits = fits && !c.auth_name.empty() && fits_a_field(c.auth_name, sizeof record::auth_name[0]) &&
                   !c.code.empty() && fits_a_field(c.code, sizeof record::code[0]) &&
                   fits_a_field(c.name, sizeof record::name[0]) && fits_a_field(c.datum, sizeof record::datum[0]);
            answer += '\t' + c.auth_name + '\t' + c.code + '\t' + std::to_string(c.confidence) + '\t' + c.name +
                      '\t' + c.datum;
        }
        auto [at, fresh] = answers.emplace(key, answer);
        if (!fits || (!fresh && at->second != answer))
            left_out[key] = true;
    }
    std::string temporary = path + ".part";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << first_words << signature << '\n';
    for (const auto &[key, answer] : answers)
        if (!left_out.count(key))
            out << key << '\t' << answer << '\n';
    out.close();
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return SIZE_MAX;
    }
    return left_out.size();
}
