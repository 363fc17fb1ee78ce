// Options come in any order before -f; -f and its file names always come
// last, and whatever follows -f is a file name, however it looks. Values are
// taken verbatim, even when they begin with a hyphen. With a list file (-l)
// the -f part may be left out.
#include "front.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

static bool same(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

// Returns the field that holds the value of a value-taking option, or null.
// The password is parked in argv like the others until the parse is done.
static const char **value_field(options &opt, const char *arg, const char *&password)
{
    if (same(arg, "-o"))
        return &opt.operation;
    if (same(arg, "-D"))
        return &opt.database;
    if (same(arg, "-s"))
        return &opt.server;
    if (same(arg, "-u"))
        return &opt.user;
    if (same(arg, "-p"))
        return &password;
    if (same(arg, "-l"))
        return &opt.list;
    if (same(arg, "-a"))
        return &opt.accept;
    return nullptr;
}

// Returns the field of a switch that takes no value, or null.
static bool *flag_field(options &opt, const char *arg)
{
    if (same(arg, "-j"))
        return &opt.json;
    if (same(arg, "-y"))
        return &opt.answer_yes;
    if (same(arg, "-m"))
        return &opt.by_meaning;
    if (same(arg, "-r"))
        return &opt.trees;
    if (same(arg, "-g"))
        return &opt.groups;
    if (same(arg, "-k"))
        return &opt.keep_going;
    return nullptr;
}

// A password in argv can be read by every user of the machine through ps and
// /proc for as long as the process runs: it is copied into the run state and
// its bytes in argv cleared. The file list is found first, since a password
// may itself read "-f".
static void take_password(options &opt, const char *password, int argc, char **argv)
{
    if (!password)
        return;
    opt.password.given = true;
    opt.password.text = password;
    for (int i = 1; i < argc; i++) {
        if (argv[i] == password) {
            std::memset(argv[i], 0, std::strlen(argv[i]));
            break;
        }
    }
}

// Switches that stand alone: the version banner and the help.
static bool stands_alone(const char *arg)
{
    return same(arg, "-V") || same(arg, "--version") || same(arg, "-h") || same(arg, "--help");
}

// A switch of the program's own, with or without a value.
static bool is_switch(const char *arg)
{
    for (const char *known : {"-o", "-D", "-s", "-u", "-p", "-l", "-a", "-j", "-y", "-m", "-r", "-g", "-k", "-f"})
        if (same(arg, known))
            return true;
    return stands_alone(arg);
}

result<command_line_asks> parse_command_line(options &opt, int argc, char **argv)
{
    // The long forms GNU tools take, alone.
    if (argc == 2 && (same(argv[1], "-V") || same(argv[1], "--version")))
        return command_line_asks::version;
    if (argc == 2 && (same(argv[1], "--help") || same(argv[1], "-h")))
        return command_line_asks::help;
    if (argc == 1)
        return usage_failure();

    const char *password = nullptr;
    int i = 1;
    while (i < argc) {
        bool has_next = i + 1 < argc;
        const char **field = value_field(opt, argv[i], password);
        bool *flag = flag_field(opt, argv[i]);
        if (field && has_next) {
            if (*field)
                return usage_mistake("Switch '%s' is given twice.", argv[i]);
            *field = argv[i + 1];
            i += 2;
        } else if (field) {
            return usage_mistake("Switch '%s' needs a value after it.", argv[i]);
        } else if (flag) {
            if (*flag)
                return usage_mistake("Switch '%s' is given twice.", argv[i]);
            *flag = true;
            i++;
        } else if (same(argv[i], "-f") && has_next) {
            opt.files_given = true;
            break;
        } else if (same(argv[i], "-f")) {
            return usage_mistake("-f needs at least one set name after it.");
        } else if (stands_alone(argv[i])) {
            return usage_mistake("%s stands alone.", argv[i]);
        } else {
            return usage_mistake("Unknown switch '%s'.", argv[i]);
        }
    }

    // Switches after -f are set names: where the command line falls short,
    // the user may have meant one of them as a switch.
    const char *late = nullptr;
    for (int k = i + 1; k < argc && !late; k++)
        if (is_switch(argv[k]))
            late = argv[k];
    if (!opt.operation) {
        if (late)
            return usage_mistake("The sets follow -f, which comes last.");
        return usage_mistake("No operation: -o info, check or create.");
    }
    std::string after_f = late ? std::string("\nThe sets follow -f, which comes last: ") + late +
                                     " after it names a set."
                               : std::string();
    bool any_database_option = opt.database || opt.server || opt.user || password;
    // Sets are named after -f, in a list file, or both.
    bool sets_named = opt.files_given || opt.list;
    if (same(opt.operation, "info")) {
        if (!sets_named)
            return usage_mistake("No sets named: give them after -f, or in a list with -l.");
        if (any_database_option)
            return usage_mistake("info reads no catalogue: -D, -s, -u and -p are for check and create.");
    } else if (same(opt.operation, "check") || same(opt.operation, "create")) {
        if (!opt.database)
            return usage_mistake("%s needs a catalogue: -D FILE, or -D DATABASE -s SERVER.%s", opt.operation,
                        after_f.c_str());
        if (!sets_named)
            return usage_mistake("No sets named: give them after -f, or in a list with -l.");
    } else {
        return failure{failure_kind::run,
                       "Invalid value for command line switch '-o'.\nThe operations are info, check and create.",
                       {}, {}, false};
    }
    if (opt.accept) {
        char *end = nullptr;
        errno = 0;
        long percent = std::strtol(opt.accept, &end, 10);
        if (!*opt.accept || *end || errno || percent < 1 || percent > 100)
            return usage_mistake("Switch '-a' takes a confidence from 1 to 100 per cent, not '%s'.", opt.accept);
        if (!opt.by_meaning)
            return usage_mistake("-a takes PROJ's candidates, which only -m asks for.");
        opt.accept_from = static_cast<int>(percent);
    }
    // Without -p, libpq's own sources give the password (PGPASSWORD,
    // ~/.pgpass, a service file) or, on a terminal, the user types it.
    if (password && !opt.user)
        return usage_mistake("-p needs -u: the user whose password it is.%s", after_f.c_str());

    // An option value may itself be "-f"; the file list starts after the
    // first "-f" among all arguments, whatever role that one played.
    int first = 0;
    while (first < argc && !same(argv[first], "-f"))
        first++;
    opt.files = opt.files_given ? argv + std::min(first + 1, argc) : argv + argc;
    opt.file_count = static_cast<int>(argv + argc - opt.files);
    take_password(opt, password, argc, argv);
    return command_line_asks::run;
}
