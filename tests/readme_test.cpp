// The README's examples, each command run as typed, in order, from a copy of
// the sample sets, with pelvorn on PATH and the test server as PGHOST: what
// each prints is the output the README shows under it ("[...]" standing for
// any lines), the server's address read as the README's db.example.org.
#include "catalogue_db.h"
#include "fixture.h"
#include "run.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

struct example {
    std::string command;
    std::vector<std::string> shown; // the lines under it
};

// The commands of the README's indented blocks ("    $ COMMAND") and the
// lines each block shows under its command.
std::vector<example> read_examples(const std::string &path)
{
    std::ifstream in(path);
    std::vector<example> out;
    bool in_command = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    $ ", 0) == 0) {
            out.push_back({line.substr(6), {}});
            in_command = true;
        } else if (in_command && (line.empty() || line.rfind("    ", 0) == 0)) {
            out.back().shown.push_back(line.empty() ? line : line.substr(4));
        } else {
            in_command = false;
        }
    }
    return out;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

void trim_blank_ends(std::vector<std::string> &lines)
{
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    while (!lines.empty() && lines.front().empty())
        lines.erase(lines.begin());
}

// Whether the lines from a on match the shown lines from s on, "[...]"
// matching any run of lines.
bool matches(const std::vector<std::string> &actual, size_t a, const std::vector<std::string> &shown, size_t s)
{
    if (s == shown.size())
        return a == actual.size();
    if (shown[s] == "[...]") {
        for (size_t k = a; k <= actual.size(); k++)
            if (matches(actual, k, shown, s + 1))
                return true;
        return false;
    }
    return a < actual.size() && actual[a] == shown[s] && matches(actual, a + 1, shown, s + 1);
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(Readme, EveryExampleRunsAsTypedAndPrintsWhatItShows)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    std::vector<example> examples = read_examples(PELVORN_SOURCE_DIR "/README.md");
    ASSERT_GE(examples.size(), 6u);

    testrun::temp_dir dir;
    std::string work = dir / "work", bin = dir / "bin";
    std::filesystem::create_directories(work + "/examples");
    std::filesystem::copy(PELVORN_SOURCE_DIR "/examples", work + "/examples");
    std::filesystem::create_directories(work + "/build/release");
    std::filesystem::copy_file(PELVORN_EPSG_DB, work + "/build/release/epsg.db");
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(testrun::pelvorn(), bin + "/pelvorn");
    // The README's database, a PostGIS one.
    testdb::pg_exec("postgres", "DROP DATABASE IF EXISTS gis WITH (FORCE)");
    testdb::pg_exec("postgres", "CREATE DATABASE gis OWNER pelvorn_trusted TEMPLATE pelvorn_postgis");
    struct drop_gis {
        ~drop_gis() { testdb::pg_exec("postgres", "DROP DATABASE IF EXISTS gis WITH (FORCE)"); }
    } dropped;

    testrun::options opt;
    opt.cwd = work;
    const char *path = std::getenv("PATH");
    opt.env = {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "PGHOST=" + testdb::pg_socket(),
               "PGPORT=" + testdb::pg_port(), "PGUSER=pelvorn_trusted", "PELVORN_CACHE_DIR"};
    for (const example &e : examples) {
        SCOPED_TRACE(e.command);
        testrun::result r = testrun::run({"/bin/bash", "-c", e.command}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> actual = split_lines(replace_all(r.out, testdb::pg_socket(), "db.example.org"));
        std::vector<std::string> shown = e.shown;
        trim_blank_ends(actual);
        trim_blank_ends(shown);
        std::string want;
        for (const std::string &l : shown)
            want += l + "\n";
        EXPECT_TRUE(matches(actual, 0, shown, 0)) << "printed:\n" << r.out << "\nshown:\n" << want;
    }
}

} // namespace
