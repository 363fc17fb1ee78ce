// JSON text built in one place: the writer knows where it stands in the
// nesting, so no caller tracks its own commas, and every string and number
// goes through the same escaping.
#include "front.h"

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
