// Text made for output: printf-style formatting that never truncates,
// numbers written as printf would write them but faster, and the UTF-8
// sequences that escaping and JSON both look for.
#include "front.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

// Formats straight into spare room at the end of out and formats a second
// time only when the text did not fit: reports and rows are formatted once.
void append_vformat(std::string &out, const char *fmt, va_list ap)
{
    size_t old = out.size();
    size_t first_try = std::max<size_t>(out.capacity() - old, 512);
    out.resize(old + first_try);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(out.data() + old, first_try, fmt, ap);
    if (n < 0) {
        out.resize(old);
    } else if (static_cast<size_t>(n) < first_try) {
        out.resize(old + static_cast<size_t>(n));
    } else {
        out.resize(old + static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data() + old, static_cast<size_t>(n) + 1, fmt, again);
        out.resize(old + static_cast<size_t>(n));
    }
    va_end(again);
}

void append_format(std::string &out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    append_vformat(out, fmt, ap);
    va_end(ap);
}

void append_fixed(std::string &out, double v)
{
    // The longest "%f" text: sign, 309 integer digits, point, six decimals.
    char buf[328];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (ec == std::errc())
        out.append(buf, end);
    else
        append_format(out, "%f", v);
}

void append_decimal(std::string &out, long long v)
{
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

std::string string_format(const char *fmt, ...)
{
    std::string out;
    va_list ap;
    va_start(ap, fmt);
    append_vformat(out, fmt, ap);
    va_end(ap);
    return out;
}

size_t utf8_sequence(std::string_view s)
{
    if (s.empty())
        return 0;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
             : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (n == 0 || n > s.size())
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) ||
        (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))
        return 0;
    return n;
}

std::string grouped_number(long long n)
{
    std::string digits = std::to_string(n);
    size_t first = digits[0] == '-' ? 1 : 0;
    for (size_t at = digits.size(); at > first + 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}
