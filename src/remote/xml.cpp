// The XML reader. S3's answers are machine-written and small, so one pass
// over the text with a stack of open elements is enough; what matters is
// that every escape is decoded exactly and that anything unexpected is an
// error rather than a guess.
#include "xml.h"

#include <cstdint>

namespace remote {

namespace {

// Bytes from 0x80 up pass, so a name in UTF-8 is taken whole without being decoded. The unsigned
// copy is needed because plain char may be signed, and such bytes would then compare as negative.
bool name_char(char c)
{
    auto u = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || u >= 0x80;
}

// Does no range check of its own: decode_reference must have refused surrogates and anything past
// U+10FFFF. For U+20AC the three-byte branch gives 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that is
// E2 82 AC.
void append_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the reference whose text (between '&' and ';') is ref into out;
// false for an unknown name or a number that is no character of XML.
bool decode_reference(std::string_view ref, std::string &out)
{
    static constexpr std::pair<std::string_view, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto &[name, c] : named)
        if (ref == name) {
            out += c;
            return true;
        }
    if (ref.size() < 2 || ref[0] != '#')
        return false;
    // Only a lower-case x marks hexadecimal; with "#X41" the X is read as a decimal digit and
    // refused.
    bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    // Eight digits at most keep cp from wrapping: FFFFFFFF just fits 32 bits, so an oversized
    // number reaches the range check below intact. Leading zeros count towards the eight.
    if (digits.empty() || digits.size() > 8)
        return false;
    uint32_t cp = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
        if (d < 0)
            return false;
        cp = cp * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
    }
    // The characters XML 1.0 allows: no NUL, no other C0 control but tab,
    // line feed and carriage return, no surrogate, nothing past U+10FFFF.
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed)
        return false;
    append_utf8(out, cp);
    return true;
}

} // namespace

// Elements are reported as they end, so children come before their parent. An error found late in
// the text comes after on has already run for the elements that ended before it, so a caller must
// not take those calls as proof of a well-formed document.
std::optional<std::string> walk_xml(std::string_view xml, const xml_element &on)
{
    // The two stacks are pushed and popped together: texts[n] gathers the own text of open[n].
    // Text after a child resumes its parent's entry, so <a>x<b/>y</a> reports "xy" for a.
    std::vector<std::string> open;
    std::vector<std::string> texts;
    bool seen_root = false;
    size_t i = 0;
    auto starts = [&](std::string_view s) { return xml.substr(i).starts_with(s); };
    while (i < xml.size()) {
        if (xml[i] != '<') {
            size_t end = xml.find('<', i);
            if (end == std::string_view::npos)
                end = xml.size();
            std::string_view raw = xml.substr(i, end - i);
            // Outside the root only white space passes; references are not decoded here, so even
            // one that stands for a space is refused.
            if (open.empty()) {
                if (raw.find_first_not_of(" \t\r\n") != std::string_view::npos)
                    return "text outside the root element";
            } else {
                std::string &text = texts.back();
                for (size_t k = 0; k < raw.size(); k++) {
                    if (raw[k] != '&') {
                        text += raw[k];
                        continue;
                    }
                    // The search stays within raw, so a reference cannot reach past the next '<'.
                    // For "&amp;" at k = 0, semi is 4 and the name is the three characters from 1;
                    // k then moves to 4 and the loop steps past the semicolon.
                    size_t semi = raw.find(';', k);
                    if (semi == std::string_view::npos || !decode_reference(raw.substr(k + 1, semi - k - 1), text))
                        return "a malformed entity or character reference";
                    k = semi;
                }
            }
            i = end;
            continue;
        }
        if (starts("<?")) {
            size_t end = xml.find("?>", i);
            if (end == std::string_view::npos)
                return "an unterminated declaration";
            i = end + 2;
        } else if (starts("<!--")) {
            // Starting after the four opening characters keeps their dashes from serving as the
            // end, as they would in "<!-->".
            size_t end = xml.find("-->", i + 4);
            if (end == std::string_view::npos)
                return "an unterminated comment";
            i = end + 3;
        } else if (starts("<![CDATA[")) {
            size_t end = xml.find("]]>", i + 9);
            if (end == std::string_view::npos || open.empty())
                return "a misplaced or unterminated CDATA section";
            // CDATA is copied as it stands: an '&' in it is plain text and is not decoded.
            texts.back() += xml.substr(i + 9, end - i - 9);
            i = end + 3;
        } else if (starts("<!")) {
            // Comments and CDATA also begin with "<!", so this test must come after theirs.
            return "a document type declaration";
        } else if (starts("</")) {
            size_t b = i + 2, e = b;
            while (e < xml.size() && name_char(xml[e]))
                e++;
            size_t close = xml.find_first_not_of(" \t\r\n", e);
            // The empty check comes first because back() on an empty vector is undefined.
            if (open.empty() || xml.substr(b, e - b) != open.back() || close == std::string_view::npos ||
                xml[close] != '>')
                return "an end tag that closes no open element";
            // Called before the pops, so the path still ends with the element being closed.
            on(open, texts.back());
            open.pop_back();
            texts.pop_back();
            i = close + 1;
        } else {
            size_t b = i + 1, e = b;
            while (e < xml.size() && name_char(xml[e]))
                e++;
            if (e == b)
                return "a malformed tag";
            if (open.empty() && seen_root)
                return "a second root element";
            // Attributes are skipped: S3 puts only namespaces there. A '>'
            // inside a quoted value must not end the tag.
            size_t k = e;
            char quote = 0;
            while (k < xml.size() && (quote || xml[k] != '>')) {
                if (quote && xml[k] == quote)
                    quote = 0;
                else if (!quote && (xml[k] == '"' || xml[k] == '\''))
                    quote = xml[k];
                else if (!quote && xml[k] == '<')
                    return "a malformed tag";
                k++;
            }
            if (k == xml.size())
                return "an unterminated tag";
            seen_root = true;
            open.emplace_back(xml.substr(b, e - b));
            texts.emplace_back();
            // The name is not empty, so k - 1 is never before its first character. In "<a/>" the
            // name stops at the slash and k is at '>'.
            if (xml[k - 1] == '/') {
                on(open, texts.back());
                open.pop_back();
                texts.pop_back();
            }
            i = k + 1;
        }
    }
    if (!open.empty())
        return "an element left open at the end";
    if (!seen_root)
        return "no element";
    return std::nullopt;
}

} // namespace remote
