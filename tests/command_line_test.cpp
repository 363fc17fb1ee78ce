// Every command-line form, run through the built program: standard output,
// standard error and exit status are each compared whole.
#include "run.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

const std::string usage = "\nUsage:\n\npelvorn -o info -f <filename ... > \n\n"
                          "pelvorn -o { check | create } \n"
                          "        -D <database> [ -s <server> ] [ -u <username> -p <password> ] \n"
                          "        -f <filename ... > \n\npelvorn -V\n\n"
                          "Before -f, any operation also takes:\n"
                          "        -l <list>   set names from a file, one a line (- for standard "
                          "input);\n"
                          "                    with it -f may be left out\n"
                          "        -j          JSON Lines instead of the text reports\n"
                          "        -y          answer every question yes\n"
                          "        -m          compare coordinate systems by meaning, through "
                          "PROJ\n";
const std::string invalid = "\nInvalid value for command line switch '-o'.\n"
                            "The operations are info, check and create.\n";
const std::string &separator = testrun::separator();

std::string open_failed(const std::string &path)
{
    return "\nFile open failed for file " + path + ".\n";
}

struct cli_case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

TEST(CommandLine, FormsAndTheirOutcomes)
{
    const cli_case cases[] = {
        {{}, "", usage, 1},
        {{"-o"}, "", usage, 1},
        {{"-o", "info"}, "", usage, 1},
        {{"-o", "info", "-f"}, "", usage, 1},
        {{"-o", "info", "-D", "db", "-f", "a"}, "", usage, 1},
        {{"-o", "info", "-s", "srv", "-f", "a"}, "", usage, 1},
        {{"-o", "info", "-u", "u", "-p", "p", "-f", "a"}, "", usage, 1},
        {{"-o", "check", "-f", "a"}, "", usage, 1},
        {{"-o", "create", "-s", "srv", "-f", "a"}, "", usage, 1},
        {{"-o", "check", "-D", "db", "-u", "alice", "-f", "a"}, "", usage, 1},
        {{"-o", "check", "-D", "db", "-p", "secret", "-f", "a"}, "", usage, 1},
        {{"-o", "check", "-o", "info", "-D", "db", "-f", "a"}, "", usage, 1},
        {{"-o", "check", "-D", "a", "-D", "b", "-f", "a"}, "", usage, 1},
        {{"-x", "-o", "info", "-f", "a"}, "", usage, 1},
        {{"-o", "info", "-V", "-f", "a"}, "", usage, 1},
        {{"-V", "-o", "info", "-f", "a"}, "", usage, 1},
        {{"-V", "-V"}, "", usage, 1},
        {{"-f", "a"}, "", usage, 1},
        {{"-o", "INFO", "-f", "a"}, "", invalid, 1},
        {{"-o", "list", "-u", "x"}, "", invalid, 1},
        {{"-o", "-V", "-f", "a"}, "", invalid, 1},
        {{"-o", "", "-f", "a"}, "", invalid, 1},
        // Valid command lines: the run gets as far as opening the first set.
        {{"-o", "info", "-f", "a", "b"}, separator, open_failed("a.shp"), 1},
        {{"-o", "info", "-f", "-V"}, separator, open_failed("-V.shp"), 1},
        {{"-o", "info", "-f", "a", "-D", "db"}, separator, open_failed("a.shp"), 1},
        {{"-o", "info", "-f", "-f"}, separator, open_failed("-f.shp"), 1},
        // An option value that reads "-f" starts the file list early.
        {{"-D", "-f", "-o", "check", "-f", "a"}, separator, open_failed("-o.shp"), 1},
        {{"-D", "db", "-s", "-", "-o", "check", "-f", "x.shp"}, separator, open_failed("x.shp"), 1},
        {{"-o", "create", "-D", "db", "-u", "-u", "-p", "-p", "-f", "a"}, separator,
         open_failed("a.shp"), 1},
        // A list file names sets without -f or before it; -j and -y take no value.
        {{"-o", "info", "-l", "names.txt"}, "", open_failed("names.txt"), 1},
        {{"-o", "check", "-D", "db", "-l", "names.txt", "-f", "a"}, "", open_failed("names.txt"), 1},
        {{"-y", "-o", "info", "-j", "-f", "a"}, "", open_failed("a.shp"), 1},
        {{"-o", "info", "-y", "-f", "a"}, separator, open_failed("a.shp"), 1},
        {{"-o", "info", "-l"}, "", usage, 1},
        {{"-o", "info", "-l", "x", "-l", "y"}, "", usage, 1},
        {{"-o", "info", "-j", "-j", "-f", "a"}, "", usage, 1},
        {{"-o", "info", "-y", "-y", "-f", "a"}, "", usage, 1},
        {{"-o", "info", "-j"}, "", usage, 1},
        {{"-o", "check", "-l", "x"}, "", usage, 1},
        // The long forms GNU tools take: alone, on standard output, status 0.
        {{"--help"}, usage, "", 0},
        {{"--help", "-o", "info", "-f", "a"}, "", usage, 1},
        {{"--version", "--help"}, "", usage, 1},
        {{"-o", "info", "--help", "-f", "a"}, "", usage, 1},
    };
    for (const cli_case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        testrun::result r = testrun::pelvorn(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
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
