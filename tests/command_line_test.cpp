// Every command-line form, run through the built program: standard output,
// standard error and exit status are each compared whole.
#include "run.h"
#include "switches.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <span>

namespace {

// The synopsis and the closing lines are the program's own text; the lines
// between them come from the table of switches, whose layout the interface
// test checks.
const std::string usage = "\nUsage:\n\npelvorn -o info -f <filename ... > \n\n"
                          "pelvorn -o { check | create } \n"
                          "        -D <database> [ -s <server> ] [ -u <username> -p <password> ] \n"
                          "        -f <filename ... > \n\npelvorn -V\n\n"
                          "Before -f, any operation also takes:\n" +
                          switch_usage_lines() +
                          "\n-u without -p takes the password from PGPASSWORD, ~/.pgpass or a "
                          "service\nfile, or asks for it on the terminal. -h or --help shows "
                          "this text.\n";
const std::string invalid = "\nInvalid value for command line switch '-o'.\n"
                            "The operations are info, check and create.\n";
const std::string &separator = testrun::separator();

std::string open_failed(const std::string &path)
{
    return "\nFile open failed for file " + path + ".\n";
}

// A set's main file found under neither spelling: each is named with why.
std::string no_main_file(const std::string &base)
{
    return "\nFile open failed for file " + base + ".shp.\nFile: " + base + ".shp (No such file or directory).\nFile: " +
           base + ".SHP (No such file or directory).\n";
}

struct cli_case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// What is wrong with a command line comes first, in one line, then the
// usage.
std::string wrong(const std::string &what)
{
    return "\n" + what + "\n" + usage;
}

// Runs each command line: its output, errors and status, each whole.
void expect_forms(std::span<const cli_case> cases, const testrun::options &opt)
{
    for (const cli_case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        testrun::result r = testrun::pelvorn(c.args, opt);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(CommandLine, FormsAndTheirOutcomes)
{
    const std::string no_sets = wrong("No sets named: give them after -f, or in a list with -l.");
    const std::string no_catalogue = "needs a catalogue: -D FILE, or -D DATABASE -s SERVER.";
    const std::string info_db = wrong("info reads no catalogue: -D, -s, -u and -p are for check and create.");
    const cli_case cases[] = {
        {{}, "", usage, 1},
        {{"-o"}, "", wrong("Switch '-o' needs a value after it."), 1},
        {{"-o", "info"}, "", no_sets, 1},
        {{"-o", "info", "-f"}, "", wrong("-f needs at least one set name after it."), 1},
        {{"-o", "info", "-D", "db", "-f", "a"}, "", info_db, 1},
        {{"-o", "info", "-s", "srv", "-f", "a"}, "", info_db, 1},
        {{"-o", "info", "-u", "u", "-p", "p", "-f", "a"}, "", info_db, 1},
        {{"-o", "check", "-f", "a"}, "", wrong("check " + no_catalogue), 1},
        {{"-o", "create", "-s", "srv", "-f", "a"}, "", wrong("create " + no_catalogue), 1},
        {{"-o", "check", "-D", "db", "-p", "secret", "-f", "a"}, "",
         wrong("-p needs -u: the user whose password it is."), 1},
        {{"-o", "check", "-o", "info", "-D", "db", "-f", "a"}, "", wrong("Switch '-o' is given twice."), 1},
        {{"-o", "check", "-D", "a", "-D", "b", "-f", "a"}, "", wrong("Switch '-D' is given twice."), 1},
        {{"-x", "-o", "info", "-f", "a"}, "", wrong("Unknown switch '-x'."), 1},
        {{"--hlep"}, "", wrong("Unknown switch '--hlep'."), 1},
        // A set named without -f: the hint shows where it goes.
        {{"-o", "info", "examples"}, "", wrong("Unknown switch 'examples'.\nSets are named after -f, which comes last: -f examples."), 1},
        {{"-o", "info", "-y", "a.shp", "-f", "b"}, "", wrong("Unknown switch 'a.shp'.\nSets are named after -f, which comes last: -f a.shp."), 1},
        {{"-o", "info", "", "-f", "b"}, "", wrong("Unknown switch ''."), 1},
        {{"-o", "info", "--json", "-f", "a"}, "", wrong("Unknown switch '--json'."), 1},
        {{"-o", "info", "-V", "-f", "a"}, "", wrong("-V stands alone."), 1},
        {{"-V", "-o", "info", "-f", "a"}, "", wrong("-V stands alone."), 1},
        {{"-V", "-V"}, "", wrong("-V stands alone."), 1},
        {{"-f", "a"}, "", wrong("No operation: -o info, check or create."), 1},
        {{"-f", "x", "-o", "info"}, "", wrong("The sets follow -f, which comes last."), 1},
        // A switch after -f is a set name, which the message says where the
        // switch would have mended the command line.
        {{"-o", "check", "-f", "a", "-D", "cat.db"}, "",
         wrong("check " + no_catalogue + "\nThe sets follow -f, which comes last: -D after it names a set."), 1},
        {{"-o", "check", "-D", "db", "-p", "pw", "-f", "a", "-u", "alice"}, "",
         wrong("-p needs -u: the user whose password it is.\nThe sets follow -f, which comes last: -u after it "
               "names a set."),
         1},
        {{"-o", "INFO", "-f", "a"}, "", invalid, 1},
        {{"-o", "list", "-u", "x"}, "", invalid, 1},
        {{"-o", "-V", "-f", "a"}, "", invalid, 1},
        {{"-o", "", "-f", "a"}, "", invalid, 1},
        // Valid command lines: the run gets as far as opening the first set.
        {{"-o", "info", "-f", "a", "b"}, separator, no_main_file("a"), 1},
        {{"-o", "info", "-f", "-V"}, separator, no_main_file("-V"), 1},
        {{"-o", "info", "-f", "a", "-D", "db"}, separator, no_main_file("a"), 1},
        {{"-o", "info", "-f", "-f"}, separator, no_main_file("-f"), 1},
        // An option value that reads "-f" starts the file list early.
        {{"-D", "-f", "-o", "check", "-f", "a"}, separator, no_main_file("-o"), 1},
        {{"-D", "db", "-s", "-", "-o", "check", "-f", "x.shp"}, separator, no_main_file("x"), 1},
        {{"-o", "create", "-D", "db", "-u", "-u", "-p", "-p", "-f", "a"}, separator,
         no_main_file("a"), 1},
        // A user without -p: the password comes from libpq's own sources.
        {{"-o", "check", "-D", "db", "-s", "srv", "-u", "alice", "-f", "a"}, separator,
         no_main_file("a"), 1},
        // A list file names sets without -f or before it; -j and -y take no value.
        {{"-o", "info", "-l", "names.txt"}, "", open_failed("names.txt"), 1},
        {{"-o", "check", "-D", "db", "-l", "names.txt", "-f", "a"}, "", open_failed("names.txt"), 1},
        {{"-y", "-o", "info", "-j", "-f", "a"}, "", no_main_file("a"), 1},
        {{"-o", "info", "-y", "-f", "a"}, separator, no_main_file("a"), 1},
        {{"-o", "info", "-l"}, "", wrong("Switch '-l' needs a value after it."), 1},
        {{"-o", "info", "-l", "x", "-l", "y"}, "", wrong("Switch '-l' is given twice."), 1},
        {{"-o", "info", "-j", "-j", "-f", "a"}, "", wrong("Switch '-j' is given twice."), 1},
        {{"-o", "info", "-y", "-y", "-f", "a"}, "", wrong("Switch '-y' is given twice."), 1},
        {{"-o", "info", "-j"}, "", no_sets, 1},
        {{"-o", "check", "-l", "x"}, "", wrong("check " + no_catalogue), 1},
        // The long forms GNU tools take, and -h: alone, on standard output,
        // status 0.
        {{"--help"}, usage, "", 0},
        {{"-h"}, usage, "", 0},
        {{"--help", "-o", "info", "-f", "a"}, "", wrong("--help stands alone."), 1},
        {{"--version", "--help"}, "", wrong("--version stands alone."), 1},
        {{"-o", "info", "--help", "-f", "a"}, "", wrong("--help stands alone."), 1},
    };
    // The catalogue files the valid command lines name exist (empty: the
    // runs end at their first set, before the catalogue is opened).
    testrun::temp_dir dir;
    for (const char *file : {"db", "-f"})
        std::ofstream(dir / file);
    testrun::options opt;
    opt.cwd = dir.path();
    expect_forms(cases, opt);
}

// load's own forms: a target, and -T for it alone, from 1 to 64.
TEST(CommandLine, LoadForms)
{
    const std::string bad_count = "Switch '-T' takes a number of loads from 1 to 64, not '%s'.";
    auto bad = [&](const char *value) {
        std::string text = bad_count;
        return wrong(text.replace(text.find("%s"), 2, value));
    };
    const cli_case cases[] = {
        {{"-o", "load", "-f", "a"}, "",
         wrong("load needs a target: -D FILE.gpkg (made when it does not exist), or -D DATABASE -s SERVER."), 1},
        {{"-o", "load", "-D", "x.gpkg"}, "", wrong("No sets named: give them after -f, or in a list with -l."), 1},
        {{"-o", "check", "-T", "2", "-D", "db", "-f", "a"}, "",
         wrong("-T is for load: how many sets are loaded at once."), 1},
        {{"-o", "load", "-T", "0", "-D", "x.gpkg", "-f", "a"}, "", bad("0"), 1},
        {{"-o", "load", "-T", "65", "-D", "x.gpkg", "-f", "a"}, "", bad("65"), 1},
        {{"-o", "load", "-T", "2x", "-D", "x.gpkg", "-f", "a"}, "", bad("2x"), 1},
        {{"-o", "load", "-T", "", "-D", "x.gpkg", "-f", "a"}, "", bad(""), 1},
        {{"-o", "load", "-T", "1", "-T", "2", "-D", "x.gpkg", "-f", "a"}, "", wrong("Switch '-T' is given twice."), 1},
    };
    expect_forms(cases, {});
}

TEST(CommandLine, VersionBannerAlone)
{
    testrun::result r = testrun::pelvorn({"-V"});
    EXPECT_EQ(testrun::pelvorn({"--version"}).out, r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::regex banner(
        "\nSpatial Corvanta Module pelvorn utility, version [0-9]+\\.[0-9]+\\.[0-9]+\n"
        "\nBuilt [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC with SQLite [0-9.]+ and libpq [0-9.]+\n");
    EXPECT_TRUE(std::regex_match(r.out, banner)) << r.out;
}

} // namespace
