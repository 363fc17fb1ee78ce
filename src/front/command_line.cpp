// Options come in any order before -f; -f and its file names always come
// last, and whatever follows -f is a file name, however it looks. Values are
// taken verbatim, even when they begin with a hyphen.
#include "front.h"

#include <cstring>

static bool same(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

// Returns the field that holds the value of a value-taking option, or null.
static const char **value_field(run_state &st, const char *arg)
{
    if (same(arg, "-o"))
        return &st.operation;
    if (same(arg, "-D"))
        return &st.database;
    if (same(arg, "-s"))
        return &st.server;
    if (same(arg, "-u"))
        return &st.user;
    if (same(arg, "-p"))
        return &st.password;
    return nullptr;
}

void parse_command_line(run_state &st, int argc, char **argv)
{
    if (argc == 2 && same(argv[1], "-V"))
        print_version();

    int i = 1;
    while (i < argc) {
        bool has_next = i + 1 < argc;
        const char **field = value_field(st, argv[i]);
        if (field && has_next) {
            if (*field)
                print_usage();
            *field = argv[i + 1];
            i += 2;
        } else if (same(argv[i], "-f") && has_next) {
            st.files_given = true;
            break;
        } else {
            print_usage();
        }
    }

    if (!st.operation)
        print_usage();
    bool any_database_option = st.database || st.server || st.user || st.password;
    if (same(st.operation, "info")) {
        if (!st.files_given || any_database_option)
            print_usage();
    } else if (same(st.operation, "check") || same(st.operation, "create")) {
        if (!st.files_given || !st.database)
            print_usage();
    } else {
        fatal_error("Invalid value for command line switch '%s'.", "-o");
    }
    if ((st.user == nullptr) != (st.password == nullptr))
        print_usage();
}
