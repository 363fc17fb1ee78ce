// What both backends and the front build their outcomes and values with.
#include "backend.h"

#include <charconv>

namespace sqlrt {

outcome succeeded()
{
    return {};
}

// Leaves o.status alone, so further entries add detail without changing the outcome's code.
void add_entry(outcome &o, int code, const std::string &sql_state, const std::string &message)
{
    o.entries.push_back({code, sql_state, message.substr(0, message_size)});
}

// The code goes into both the status and the first entry. It must be negative, or
// outcome::failed() will not see a failure.
outcome failed(int code, const std::string &sql_state, const std::string &message)
{
    outcome o;
    o.status = code;
    add_entry(o, code, sql_state, message);
    return o;
}

// The whole text must be the number: "12a" returns false although out already holds 12, so out
// counts only on true. Leading spaces and a plus sign are refused too.
bool parse_int64(std::string_view text, int64_t &out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// std::from_chars ignores the locale, so the decimal mark is a point everywhere.
bool parse_double(std::string_view text, double &out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A database without a bulk copy refuses to start one.
outcome backend::copy_begin(const std::string &)
{
    return failed(err_unsupported, "0A000", "this kind of database takes no copy");
}

outcome backend::copy_put(std::string_view)
{
    return failed(err_other, "HY010", "no copy is under way");
}

outcome backend::copy_end(const char *)
{
    return failed(err_other, "HY010", "no copy is under way");
}

} // namespace sqlrt
