// What both backends and the front build their outcomes and values with.
#include "backend.h"

#include <charconv>

namespace sqlrt {

outcome succeeded()
{
    return {};
}

// Leaves the outcome's status alone, so detail and hint entries can follow the first without
// changing the result.
void add_entry(outcome &o, int code, const std::string &sql_state, const std::string &message)
{
    // The cut counts bytes: a 300-byte message keeps its first 255.
    o.entries.push_back({code, sql_state, message.substr(0, message_size)});
}

outcome failed(int code, const std::string &sql_state, const std::string &message)
{
    outcome o;
    o.status = code;
    add_entry(o, code, sql_state, message);
    return o;
}

bool parse_int64(std::string_view text, int64_t &out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be a number: "12a" returns false, yet out already holds 12.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parse_double(std::string_view text, double &out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Unlike strtod, this ignores the locale, so the decimal mark is always a point.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace sqlrt
