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
#include <sys/stat.h>
#include <vector>

static bool same(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

// A password in argv can be read by every user of the machine through ps and
// /proc for as long as the process runs: it is copied into the run state and
// its bytes in argv cleared. The file list is found first, since a password
// may itself read "-f".
static void take_password(secret &out, const char *password, int argc, char **argv)
{
    if (!password)
        return;
    out.given = true;
    out.text = password;
    for (int i = 1; i < argc; i++) {
        if (argv[i] == password) {
            std::memset(argv[i], 0, std::strlen(argv[i]));
            break;
        }
    }
}

result<command_line_asks> parse_command_line(options &opt, secret &taken_password, int argc, char **argv)
{
    // The long forms GNU tools take, alone.
    if (argc == 2)
        if (const switch_spec *s = find_switch(argv[1]); s && s->takes == switch_takes::alone)
            return s->asks;
    if (argc == 1)
        return usage_failure();

    // The value each switch was given, by its place in the table; the
    // password is parked in argv like the others until the parse is done.
    std::span<const switch_spec> table = program_switches();
    std::vector<const char *> given(table.size(), nullptr);
    auto value_of = [&](switch_takes takes) -> const char * {
        for (size_t k = 0; k < table.size(); k++)
            if (table[k].takes == takes)
                return given[k];
        return nullptr;
    };
    int i = 1;
    while (i < argc) {
        const switch_spec *s = find_switch(argv[i]);
        // A word that is no switch at all is most often a set named without
        // the -f before it.
        if (!s && argv[i][0] != '-' && argv[i][0] != '\0')
            return usage_mistake("Unknown switch '%s'.\nSets are named after -f, which comes last: -f %s.", argv[i],
                                 argv[i]);
        if (!s)
            return usage_mistake("Unknown switch '%s'.", argv[i]);
        bool has_next = i + 1 < argc;
        const char *&value = given[static_cast<size_t>(s - table.data())];
        switch (s->takes) {
        case switch_takes::flag:
            if (opt.*(s->flag))
                return usage_mistake("Switch '%s' is given twice.", argv[i]);
            opt.*(s->flag) = true;
            i++;
            continue;
        case switch_takes::text:
        case switch_takes::operation:
        case switch_takes::password:
            if (!has_next)
                return usage_mistake("Switch '%s' needs a value after it.", argv[i]);
            if (value)
                return usage_mistake("Switch '%s' is given twice.", argv[i]);
            value = argv[i + 1];
            if (s->text)
                opt.*(s->text) = value;
            i += 2;
            continue;
        case switch_takes::files:
            if (!has_next)
                return usage_mistake("-f needs at least one set name after it.");
            opt.files_given = true;
            break;
        case switch_takes::alone:
            return usage_mistake("%s stands alone.", argv[i]);
        }
        break;
    }

    // Switches after -f are set names: where the command line falls short,
    // the user may have meant one of them as a switch.
    const char *late = nullptr;
    for (int k = i + 1; k < argc && !late; k++)
        if (find_switch(argv[k]))
            late = argv[k];
    const char *operation = value_of(switch_takes::operation);
    const char *password = value_of(switch_takes::password);
    if (!operation) {
        if (late)
            return usage_mistake("The sets follow -f, which comes last.");
        return usage_mistake("No operation: -o info, check or create.");
    }
    std::span<const char *const> names = operation_names();
    for (size_t k = 0; k < names.size(); k++)
        if (same(operation, names[k]))
            opt.operation = static_cast<operation_kind>(k + 1);
    std::string after_f = late ? std::string("\nThe sets follow -f, which comes last: ") + late +
                                     " after it names a set."
                               : std::string();
    bool any_database_option = opt.database || opt.server || opt.user || password;
    // Sets are named after -f, in a list file, or both.
    bool sets_named = opt.files_given || opt.list;
    if (opt.operation == operation_kind::info) {
        if (!sets_named)
            return usage_mistake("No sets named: give them after -f, or in a list with -l.");
        if (any_database_option)
            return usage_mistake("info reads no catalogue: -D, -s, -u and -p are for check and create.");
    } else if (opt.operation == operation_kind::load) {
        if (!opt.database)
            return usage_mistake("load needs a target: -D FILE.gpkg (made when it does not exist), or -D DATABASE "
                                 "-s SERVER.%s",
                                 after_f.c_str());
        if (!sets_named)
            return usage_mistake("No sets named: give them after -f, or in a list with -l.");
        // A load answers every system the sets are in, as the groups of
        // -g and -m answer them, and goes on past each set it cannot load.
        opt.groups = opt.by_meaning = opt.keep_going = true;
    } else if (opt.operation != operation_kind::none) {
        if (!opt.database)
            return usage_mistake("%s needs a catalogue: -D FILE, or -D DATABASE -s SERVER.%s",
                                 operation_name(opt.operation), after_f.c_str());
        if (!sets_named)
            return usage_mistake("No sets named: give them after -f, or in a list with -l.");
    } else {
        return failure{failure_kind::run,
                       "Invalid value for command line switch '-o'.\nThe operations are info, check and create.",
                       {}, {}, false};
    }
    if (opt.brief && opt.json)
        return usage_mistake("-b is a view of the text reports, which -j replaces.");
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
    if (opt.threads) {
        char *end = nullptr;
        errno = 0;
        long n = std::strtol(opt.threads, &end, 10);
        if (opt.operation != operation_kind::load)
            return usage_mistake("-T is for load: how many sets are loaded at once.");
        if (!*opt.threads || *end || errno || n < 1 || n > 64)
            return usage_mistake("Switch '-T' takes a number of loads from 1 to 64, not '%s'.", opt.threads);
        opt.load_threads = static_cast<int>(n);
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
    take_password(taken_password, password, argc, argv);
    // With a libpq service named in the environment, a -D without -s that
    // names no file is a database of the service's server, as with -s.
    const char *service = std::getenv("PGSERVICE");
    struct stat info;
    if (opt.database && !opt.server && service && *service && ::stat(opt.database, &info) != 0 && errno == ENOENT)
        opt.service = service;
    return command_line_asks::run;
}
