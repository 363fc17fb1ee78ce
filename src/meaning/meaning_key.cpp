// The key of a text: what is left of a WKT text once the differences PROJ
// does not see are taken out, so that the writings of one system by
// different tools (and the catalogue's copies in older writings) meet under
// one key. Taken out: blanks outside quotes, the letter case of keywords
// and of the names of methods and parameters (PROJ takes them without it),
// the order of a node's parameters (PROJ takes them by name), the bracket
// kind, and digits of a number beyond the twelfth (PROJ's comparisons allow
// far more than 1e-12 of relative difference). The case of every other
// name is kept: PROJ looks a system's or datum's name up in its registries
// as written, and "british_national_grid" is another name to it, with
// another confidence and its own words for the system. What cannot be read
// as nested nodes has no key.
#include "meaning.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Nodes nest this deep at most in any real text; a deeper one has no key,
// so the reading never goes deeper than this on the stack.
constexpr int deepest = 32;

struct node {
    std::string head;           // a keyword, a quoted text or a number, normalized
    std::vector<node> children; // what its brackets hold
    bool bracketed = false;
};

class reader {
  public:
    explicit reader(std::string_view text) : text_(text) {}

    // One element and everything after it; false on anything else.
    bool whole(node &out)
    {
        if (!element(out, 0, false))
            return false;
        skip_blanks();
        return at_ == text_.size();
    }

  private:
    void skip_blanks()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\f' || text_[at_] == '\v'))
            at_++;
    }

    static void append_folded(std::string &out, char c, bool fold)
    {
        unsigned char u = static_cast<unsigned char>(c);
        if (fold && u >= 'A' && u <= 'Z')
            out += static_cast<char>(u - 'A' + 'a');
        else if (u < 0x20 || u == 0x7f || c == '\\') {
            // Control bytes (a tab, a line end) are spelled out: a key is
            // one field of one line.
            const char *hex = "0123456789abcdef";
            out += '\\';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else
            out += c;
    }

    bool quoted(std::string &out, bool fold)
    {
        out += '"';
        for (at_++; at_ < text_.size(); at_++) {
            if (text_[at_] == '"') {
                // WKT doubles a quote inside a quoted text.
                if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
                    out += "\"\"";
                    at_++;
                    continue;
                }
                at_++;
                out += '"';
                return true;
            }
            append_folded(out, text_[at_], fold);
        }
        return false;
    }

    bool bare(std::string &out)
    {
        size_t start = at_;
        while (at_ < text_.size() && std::string_view("[](),\" \t\n\r\f\v").find(text_[at_]) == std::string_view::npos)
            at_++;
        if (at_ == start)
            return false;
        std::string_view token = text_.substr(start, at_ - start);
        double v = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
        if (ec == std::errc() && end == token.data() + token.size() && std::isfinite(v)) {
            if (v == 0)
                v = 0; // -0 is 0 to PROJ
            char digits[64];
            auto written = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 12);
            out.append(digits, written.ptr);
            return true;
        }
        for (char c : token)
            append_folded(out, c, true);
        return true;
    }

    // fold: a quoted text here is a name PROJ takes in any letter case.
    bool element(node &out, int depth, bool fold)
    {
        if (depth > deepest)
            return false;
        skip_blanks();
        if (at_ >= text_.size())
            return false;
        if (!(text_[at_] == '"' ? quoted(out.head, fold) : bare(out.head)))
            return false;
        skip_blanks();
        if (at_ >= text_.size() || (text_[at_] != '[' && text_[at_] != '('))
            return true;
        out.bracketed = true;
        at_++;
        bool method_words = out.head == "parameter" || out.head == "projection" || out.head == "method";
        for (;;) {
            out.children.emplace_back();
            if (!element(out.children.back(), depth + 1, method_words))
                return false;
            skip_blanks();
            if (at_ >= text_.size())
                return false;
            char c = text_[at_++];
            if (c == ']' || c == ')')
                return true;
            if (c != ',')
                return false;
        }
    }

    std::string_view text_;
    size_t at_ = 0;
};

void write(const node &n, std::string &out)
{
    out += n.head;
    if (!n.bracketed)
        return;
    std::vector<std::string> parts;
    parts.reserve(n.children.size());
    for (const node &child : n.children) {
        parts.emplace_back();
        write(child, parts.back());
    }
    // A run of parameters is one set of named values, in any order.
    for (size_t i = 0; i < parts.size();) {
        size_t j = i;
        while (j < parts.size() && n.children[j].head == "parameter")
            j++;
        std::sort(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.begin() + static_cast<std::ptrdiff_t>(j));
        i = j == i ? i + 1 : j;
    }
    out += '[';
    for (size_t i = 0; i < parts.size(); i++) {
        if (i > 0)
            out += ',';
        out += parts[i];
    }
    out += ']';
}

} // namespace

std::string meaning_key(std::string_view text)
{
    node root;
    if (!reader(text).whole(root) || !root.bracketed)
        return {};
    std::string key;
    write(root, key);
    return key;
}
