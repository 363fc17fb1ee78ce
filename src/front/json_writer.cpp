// JSON text built in one place: the writer knows where it stands in the
// nesting, so no caller tracks its own commas, and every string and number
// goes through the same escaping.
#include "front.h"

#include <charconv>
#include <cmath>

void append_json_string(std::string &out, std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    while (!bytes.empty()) {
        // Most text is printable ASCII that stands as it is: a run of it
        // goes in with one append.
        size_t plain = 0;
        while (plain < bytes.size()) {
            auto b = static_cast<unsigned char>(bytes[plain]);
            if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\')
                break;
            plain++;
        }
        if (plain > 0) {
            out.append(bytes.data(), plain);
            bytes.remove_prefix(plain);
            continue;
        }
        auto c = static_cast<unsigned char>(bytes[0]);
        size_t n = utf8_sequence(bytes);
        if (n == 0) {
            out += "\\udc";
            out += hex[c >> 4];
            out += hex[c & 15];
            n = 1;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out.append(bytes.data(), n);
        }
        bytes.remove_prefix(n);
    }
    out += '"';
}

void append_json_number(std::string &out, double v)
{
    if (std::isnan(v)) {
        out += "\"NaN\"";
    } else if (std::isinf(v)) {
        out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, end);
    }
}

json_writer &json_writer::begin(char open)
{
    place();
    out_ += open;
    open_.push_back(open);
    first_ = true;
    return *this;
}

json_writer &json_writer::object()
{
    return begin('{');
}

json_writer &json_writer::array()
{
    return begin('[');
}

json_writer &json_writer::end()
{
    out_ += open_.back() == '{' ? '}' : ']';
    open_.pop_back();
    first_ = false;
    after_key_ = false;
    return *this;
}

json_writer &json_writer::key(std::string_view name)
{
    place();
    // A key is a name of the program's own, plain ASCII (the schema says
    // which): it needs no escapes, and an object has dozens of them.
    out_ += '"';
    out_.append(name);
    out_ += "\":";
    after_key_ = true;
    return *this;
}

void json_writer::place()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_)
        out_ += ',';
    first_ = false;
}

json_writer &json_writer::string(std::string_view value)
{
    place();
    append_json_string(out_, value);
    return *this;
}

json_writer &json_writer::number(long long value)
{
    place();
    append_decimal(out_, value);
    return *this;
}

json_writer &json_writer::real(double value)
{
    place();
    append_json_number(out_, value);
    return *this;
}

json_writer &json_writer::boolean(bool value)
{
    place();
    out_ += value ? "true" : "false";
    return *this;
}

json_writer &json_writer::null()
{
    place();
    out_ += "null";
    return *this;
}

json_writer &json_writer::string_or_null(const std::string *value)
{
    return value ? string(*value) : null();
}

void json_writer::flush()
{
    write_json_output(out_);
    out_.clear();
}

void json_writer::line()
{
    out_ += '\n';
    flush();
    first_ = true;
}
