// Code pages named and code pages seen. Writers spell a .cpg many ways; the
// numbers here are those of Windows and ICU (65001 for UTF-8, 2859x for
// ISO 8859-x). A guess from bytes is only a guess: it tells a loader which
// conversion to try, never what the text is.
#include "code_page.h"

#include <algorithm>
#include <cctype>
#include <charconv>

int language_driver_code_page(int id)
{
    static const struct {
        unsigned char id;
        short code_page;
    } drivers[] = {
        {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x08, 865},  {0x09, 437},  {0x0A, 850},  {0x0B, 437},
        {0x0D, 437},  {0x0E, 850},  {0x0F, 437},  {0x10, 850},  {0x11, 437},  {0x12, 850},  {0x13, 932},
        {0x14, 850},  {0x15, 437},  {0x16, 850},  {0x17, 865},  {0x18, 437},  {0x19, 437},  {0x1A, 850},
        {0x1B, 437},  {0x1C, 863},  {0x1D, 850},  {0x1F, 852},  {0x22, 852},  {0x23, 852},  {0x24, 860},
        {0x25, 850},  {0x26, 866},  {0x37, 850},  {0x40, 852},  {0x4D, 936},  {0x4E, 949},  {0x4F, 950},
        {0x50, 874},  {0x57, 1252}, {0x58, 1252}, {0x59, 1252}, {0x64, 852},  {0x65, 866},  {0x66, 865},
        {0x67, 861},  {0x6A, 737},  {0x6B, 857},  {0x6C, 863},  {0x78, 950},  {0x79, 949},  {0x7A, 936},
        {0x7B, 932},  {0x7C, 874},  {0x86, 737},  {0x87, 852},  {0x88, 857},  {0xC8, 1250}, {0xC9, 1251},
        {0xCA, 1254}, {0xCB, 1253}, {0xCC, 1257},
    };
    for (const auto &d : drivers)
        if (d.id == id)
            return d.code_page;
    return 0;
}

namespace {

// The number the text is, whole, or 0.
int number_of(std::string_view digits)
{
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc() && end == digits.data() + digits.size() && n > 0 ? n : 0;
}

bool starts(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

int cpg_code_page(std::string_view cpg)
{
    // Letter case, blanks, hyphens and underscores aside: "ANSI 1252",
    // "iso_8859-1" and "UTF8" as writers spell them.
    std::string s;
    for (char c : cpg)
        if (std::isalnum(static_cast<unsigned char>(c)))
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string_view v = s;
    if (v == "UTF8" || v == "65001")
        return 65001;
    if (v == "LATIN1")
        return 28591;
    for (std::string_view iso : {"ISO8859", "8859"})
        if (starts(v, iso) && v.size() == iso.size() + 1 && v.back() >= '1' && v.back() <= '9')
            return 28590 + (v.back() - '0');
    // ESRI's 88591 .. 88599.
    if (v.size() == 5 && starts(v, "8859") && v.back() >= '1' && v.back() <= '9')
        return 28590 + (v.back() - '0');
    for (std::string_view prefix : {"ANSI", "OEM", "CP", "WINDOWS", "IBM", ""})
        if (starts(v, prefix) && v.size() > prefix.size()) {
            int n = number_of(v.substr(prefix.size()));
            if (n > 0 && n < 65536)
                return n;
        }
    return 0;
}

std::string code_page_name(int code_page)
{
    if (code_page == 65001)
        return "UTF-8";
    if (code_page > 28590 && code_page < 28600)
        return "ISO-8859-" + std::to_string(code_page - 28590);
    return "CP" + std::to_string(code_page);
}

bool code_pages_disagree(int cpg, int driver)
{
    auto plain = [](int cp) { return cp == 28591 ? 1252 : cp; };
    return cpg != 0 && driver != 0 && plain(cpg) != plain(driver);
}

uint64_t sampled_extent(const dbf_header &h)
{
    uint64_t header = static_cast<uint16_t>(h.header_length), record = static_cast<uint16_t>(h.record_length);
    uint64_t records = static_cast<uint64_t>(std::clamp(h.record_count, 0, sampled_records));
    return header + records * record;
}

namespace {

// The length of the valid UTF-8 sequence at the start of bytes: 0 for none
// (an overlong form, a surrogate, past U+10FFFF, a stray continuation),
// and bytes.size() + 1 for a sequence that the end of bytes cuts off.
size_t utf8_sequence(std::span<const unsigned char> bytes)
{
    unsigned char b = bytes[0];
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || (n == 2 && b < 0xC2) || (n == 4 && b > 0xF4))
        return 0;
    for (size_t i = 1; i < n; i++) {
        if (i == bytes.size())
            return bytes.size() + 1;
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        // The second byte bounds what the first begins: no overlong form,
        // no surrogate, nothing past U+10FFFF.
        if (i == 1 && ((b == 0xE0 && bytes[1] < 0xA0) || (b == 0xED && bytes[1] > 0x9F) ||
                       (b == 0xF0 && bytes[1] < 0x90) || (b == 0xF4 && bytes[1] > 0x8F)))
            return 0;
    }
    return n;
}

bool valid_utf8(std::span<const unsigned char> field)
{
    for (size_t at = 0; at < field.size();) {
        size_t n = utf8_sequence(field.subspan(at));
        if (n == 0)
            return false;
        if (n > field.size() - at)
            return true; // cut off by the field's width
        at += n;
    }
    return true;
}

// Lower-case accented letters, which names hold most: CP850's lie at 0x81
// to 0xA4 (and its ã at 0xC6), where ISO 8859-1 has controls and signs;
// ISO 8859-1's and CP1252's lie at 0xE0 to 0xFF.
bool cp850_lower_case(unsigned char b)
{
    return (b >= 0x81 && b <= 0x8D) || b == 0x91 || (b >= 0x93 && b <= 0x98) || (b >= 0xA0 && b <= 0xA4) ||
           b == 0xC6;
}

bool latin1_lower_case(unsigned char b)
{
    return b >= 0xE0 && b != 0xF7;
}

} // namespace

text_encoding_guess guess_text_encoding(const dbf_header &h, std::span<const unsigned char> dbf)
{
    text_encoding_guess g;
    uint64_t header = static_cast<uint16_t>(h.header_length), record = static_cast<uint16_t>(h.record_length);
    if (record == 0)
        return g;
    size_t cp850_letters = 0, latin1_letters = 0, low = 0;
    for (int32_t r = 0; r < std::min(h.record_count, sampled_records); r++) {
        uint64_t start = header + static_cast<uint64_t>(r) * record;
        if (start + record > dbf.size())
            break;
        std::span<const unsigned char> rec = dbf.subspan(static_cast<size_t>(start), static_cast<size_t>(record));
        g.records++;
        // The deletion flag, then the fields in their order, as far as the
        // record's length goes.
        uint64_t at = 1;
        for (size_t f = 0; f < h.ftyp.size() && f < h.flen.size() && at < record; f++) {
            uint64_t width = std::min<uint64_t>(static_cast<uint64_t>(h.flen[f]), record - at);
            std::span<const unsigned char> field = rec.subspan(static_cast<size_t>(at), static_cast<size_t>(width));
            at += width;
            if (h.ftyp[f] != 'C')
                continue;
            for (unsigned char b : field) {
                if (b < 0x80)
                    continue;
                g.high_bytes++;
                cp850_letters += cp850_lower_case(b);
                latin1_letters += latin1_lower_case(b);
                low += b <= 0x9F;
            }
            if (g.utf8 && !valid_utf8(field))
                g.utf8 = false;
        }
    }
    if (!g.utf8)
        g.code_page = cp850_letters > latin1_letters ? 850 : low > 0 ? 1252 : 28591;
    return g;
}
