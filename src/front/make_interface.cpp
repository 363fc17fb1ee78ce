// Makes the parts of the shell completion and of the manual that name the
// switches, from the program's table of switches, at build time:
//   make_interface completion TEMPLATE OUT
//   make_interface manual TEMPLATE OUT
// Each @NAME@ of its own in the template is replaced; every other @...@ is
// left for the install, which fills in the paths of its prefix.
#include "switches.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// A switch's name as roff prints it: a hyphen that is a minus sign.
std::string roff_name(const char *name)
{
    std::string out;
    for (const char *p = name; *p; p++)
        out += *p == '-' ? std::string("\\-") : std::string(1, *p);
    return out;
}

// The switch's heading line in the manual: its name, and its value.
std::string manual_heading(const switch_spec &s)
{
    const char *value = s.manual_value ? s.manual_value : s.value;
    std::string out = value ? ".BI " : ".B ";
    out += roff_name(s.name);
    if (value)
        out.append(" \" ").append(value).append("\"");
    out += '\n';
    return out;
}

std::string manual_options()
{
    std::string out;
    bool shared = false; // the entry before shares this one's text
    for (const switch_spec &s : program_switches()) {
        out += shared ? ".TQ\n" : ".TP\n";
        out += manual_heading(s);
        if (s.long_name)
            out.append(".TQ\n.B ").append(roff_name(s.long_name)).append("\n");
        shared = !s.manual;
        if (s.manual)
            out.append(s.manual).append("\n");
    }
    out.pop_back();
    return out;
}

// The switches the usage lists after its synopsis, as the manual's
// synopsis gives optional arguments.
std::string synopsis_switches()
{
    std::string out;
    for (const switch_spec &s : program_switches()) {
        if (!s.usage)
            continue;
        const char *value = s.manual_value ? s.manual_value : s.value;
        out.append(".RB [ ").append(roff_name(s.name));
        if (value)
            out.append("\n.IR ").append(value);
        out += " ]\n";
    }
    out.pop_back();
    return out;
}

// The names of the switches that take kind of value, joined by sep.
template <typename P> std::string names_where(P wanted, const char *sep, bool long_names = false)
{
    std::string out;
    for (const switch_spec &s : program_switches()) {
        if (!wanted(s))
            continue;
        if (!out.empty())
            out += sep;
        out += s.name;
        if (long_names && s.long_name)
            out.append(sep).append(s.long_name);
    }
    return out;
}


// A bracket pattern of the one-letter switches that take a value, which the
// completion uses to tell a value "-f" from the switch.
bool value_pattern(std::string &out)
{
    out = "-[";
    for (const switch_spec &s : program_switches()) {
        if (!takes_value(s))
            continue;
        if (s.name[0] != '-' || !s.name[1] || s.name[2])
            return false;
        out += s.name[1];
    }
    out += "]";
    return true;
}

std::map<std::string, std::string> completion_fields()
{
    std::map<std::string, std::string> f;
    std::string pattern;
    f["VALUE_SWITCHES"] = value_pattern(pattern) ? pattern : std::string();
    f["FILES_SWITCH"] = names_where([](const switch_spec &s) { return s.takes == switch_takes::files; }, "|");
    f["OPERATION_SWITCHES"] = names_where([](const switch_spec &s) { return s.completes == value_completion::operations; }, "|");
    f["FILE_SWITCHES"] = names_where([](const switch_spec &s) { return takes_value(s) && s.completes == value_completion::files; }, "|");
    f["OTHER_VALUE_SWITCHES"] = names_where([](const switch_spec &s) { return takes_value(s) && s.completes == value_completion::nothing; }, "|");
    f["FIRST_SWITCHES"] = names_where(
        [](const switch_spec &s) { return s.takes == switch_takes::operation || s.takes == switch_takes::alone; }, " ",
        true);
    f["SWITCHES"] = names_where([](const switch_spec &s) { return s.takes != switch_takes::alone; }, " ");
    std::string ops;
    for (const char *name : operation_names())
        ops.append(ops.empty() ? "" : " ").append(name);
    f["OPERATIONS"] = ops;
    return f;
}

// Replaces each @NAME@ of fields in text; returns false when one is not
// there or a field could not be made (it is empty).
bool fill(std::string &text, const std::map<std::string, std::string> &fields)
{
    for (const auto &[name, value] : fields) {
        if (value.empty())
            return false;
        std::string marker = std::string("@").append(name).append("@");
        size_t at = text.find(marker);
        if (at == std::string::npos)
            return false;
        for (; at != std::string::npos; at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_interface completion|manual TEMPLATE OUT\n");
        return 2;
    }
    std::string kind = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (!in) {
        std::fprintf(stderr, "make_interface: cannot read %s\n", argv[2]);
        return 1;
    }
    bool made = false;
    if (kind == "completion")
        made = fill(text, completion_fields());
    else if (kind == "manual")
        made = fill(text, {{"SYNOPSIS_SWITCHES", synopsis_switches()}, {"OPTIONS", manual_options()}});
    if (!made) {
        std::fprintf(stderr, "make_interface: %s: a field of the template is missing or cannot be made\n", argv[2]);
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_interface: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
