// The program's own words about itself: the usage text, the help and the
// version banner.
#include "front.h"

// The synopsis is the program's own text, byte for byte; the switches it
// does not name follow, made from the table of switches. Made when it is
// shown, which a run does once at most.
static std::string usage_text()
{
    return std::string("Usage:\n\npelvorn -o info -f <filename ... > \n\n"
                       "pelvorn -o { check | create } \n"
                       "        -D <database> [ -s <server> ] [ -u <username> -p <password> ] \n"
                       "        -f <filename ... > \n\n"
                       "pelvorn -V\n\n"
                       "Before -f, any operation also takes:\n") +
           switch_usage_lines() +
           "\n-u without -p takes the password from PGPASSWORD, ~/.pgpass or a service\n"
           "file, or asks for it on the terminal. -h or --help shows this text.";
}

failure usage_failure()
{
    return failure{failure_kind::run, usage_text(), {}, {}, false};
}

failure usage_mistake(const char *fmt, ...)
{
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    append_vformat(text, fmt, ap);
    va_end(ap);
    return failure{failure_kind::run, text + "\n\n" + usage_text(), {}, {}, false};
}

void print_help()
{
    print_message("%s", usage_text().c_str());
}

void print_version()
{
    print_message("Spatial Corvanta Module %s utility, version %s", program_name, PELVORN_VERSION);
    print_message("Built %s with %s", PELVORN_BUILD_TIME, PELVORN_TOOLKIT);
}
