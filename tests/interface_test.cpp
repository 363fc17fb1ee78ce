// The switches as the installed program presents them: the usage, the shell
// completion and the manual page, installed into a prefix of the test's own,
// each held against the program's table of switches.
#include "fixture.h"
#include "run.h"
#include "switches.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace {

// One install for the whole test program, into a fresh prefix.
const std::string &installed_prefix()
{
    static testrun::temp_dir dir;
    static std::string prefix = [] {
        std::string p = dir / "prefix with blank";
        testrun::result r = testrun::run({PELVORN_CMAKE, "--install", PELVORN_BUILD_DIR, "--prefix", p});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return p;
    }();
    return prefix;
}

std::string manual_source()
{
    testrun::result r = testrun::run({"/usr/bin/gzip", "-dc", installed_prefix() + "/share/man/man1/pelvorn.1.gz"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string section(const std::string &page, const std::string &name)
{
    size_t from = page.find("\n.SH " + name + "\n");
    if (from == std::string::npos)
        return {};
    size_t to = page.find("\n.SH ", from + 1);
    return page.substr(from, to - from);
}

// What the installed completion offers for the words typed so far (the
// last one the word being completed), in the given folder.
std::vector<std::string> completions(const std::vector<std::string> &words, const std::string &cwd = ".")
{
    std::vector<std::string> command = {
        "/bin/bash", "-c",
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _pelvorn; "
        "printf '%s\\n' \"${COMPREPLY[@]}\"",
        "_", installed_prefix() + "/share/bash-completion/completions/pelvorn"};
    command.insert(command.end(), words.begin(), words.end());
    testrun::options opt;
    opt.cwd = cwd;
    testrun::result r = testrun::run(command, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::string line;
    for (char c : r.out) {
        if (c != '\n') {
            line += c;
        } else {
            if (!line.empty())
                out.push_back(line);
            line.clear();
        }
    }
    return out;
}

std::string roff(const std::string &name)
{
    return std::regex_replace(name, std::regex("-"), "\\-");
}


TEST(Interface, ManualGivesEverySwitchOfTheTableInItsOrder)
{
    std::string page = manual_source();
    std::string options = section(page, "OPTIONS");
    ASSERT_FALSE(options.empty());
    // The headings of the entries, in order: .B -x or .BI -x " value"
    // after .TP, or after .TQ for an entry's second switch.
    std::vector<std::string> headings;
    std::regex heading(R"(\n\.T[PQ]\n\.BI? (\\-[^ \n]+))");
    for (auto m = std::sregex_iterator(options.begin(), options.end(), heading); m != std::sregex_iterator(); ++m)
        headings.push_back((*m)[1]);
    std::vector<std::string> expected;
    for (const switch_spec &s : program_switches()) {
        expected.push_back(roff(s.name));
        if (s.long_name)
            expected.push_back(roff(s.long_name));
        if (s.manual) {
            std::string first_line(s.manual, std::strcspn(s.manual, "\n"));
            EXPECT_NE(options.find(first_line), std::string::npos) << s.name << "'s entry";
        }
    }
    EXPECT_EQ(headings, expected);
    // Both operations' lines of the synopsis name every switch the usage
    // lists after its own synopsis.
    std::string synopsis = section(page, "SYNOPSIS");
    for (const switch_spec &s : program_switches()) {
        if (!s.usage)
            continue;
        std::string bracket = ".RB [ " + roff(s.name);
        size_t first = synopsis.find(bracket);
        EXPECT_NE(first, std::string::npos) << s.name;
        EXPECT_NE(synopsis.find(bracket, first + 1), std::string::npos) << s.name << " on the second line";
    }
    EXPECT_EQ(page.find('@'), std::string::npos) << "a field left unfilled";
}

TEST(Interface, ManualNamesThePathsOfThePrefixItIsInstalledTo)
{
    const std::string &prefix = installed_prefix();
    std::string files = section(manual_source(), "FILES");
    std::regex path(R"(\n\.I (/[^\n]*))");
    int paths = 0;
    for (auto m = std::sregex_iterator(files.begin(), files.end(), path); m != std::sregex_iterator(); ++m) {
        std::string p = (*m)[1];
        EXPECT_EQ(p.rfind(prefix + "/share/pelvorn/", 0), 0u) << p;
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
        paths++;
    }
    EXPECT_GE(paths, 7);
    // As man shows it from the prefix's manual folder.
    testrun::options opt;
    opt.env = {"MANPATH=" + prefix + "/share/man", "MANWIDTH=200", "MAN_KEEP_FORMATTING="};
    testrun::result r = testrun::run({"/usr/bin/man", "-P", "cat", "pelvorn"}, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(prefix + "/share/pelvorn/epsg.db"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("/usr/local/"), std::string::npos);
}

// Both pages as man shows them at 80 columns, with the paths of the default
// prefix: no table wider than the line, no line past the 80th column (a long
// example wraps nowhere and runs off a terminal's edge).
TEST(Interface, ManualPagesFitEightyColumns)
{
    testrun::temp_dir dir;
    for (const char *name : {"pelvorn.1.in", "pelvorn-make-catalogue.1.in"}) {
        SCOPED_TRACE(name);
        std::string page = fixture::read_file(std::string(PELVORN_BUILD_DIR) + "/" + name);
        ASSERT_FALSE(page.empty());
        page = std::regex_replace(page, std::regex("@CMAKE_INSTALL_FULL_DATADIR@"), "/usr/local/share");
        page = std::regex_replace(page, std::regex("@CMAKE_INSTALL_FULL_DOCDIR@"), "/usr/local/share/doc/pelvorn");
        page = std::regex_replace(page, std::regex("@PROJECT_VERSION@"), "1");
        ASSERT_EQ(page.find('@'), std::string::npos) << "a field left unfilled";
        std::string file = dir / "page.1";
        fixture::write_file(file, page);
        testrun::options opt;
        opt.env = {"MANWIDTH=80", "MAN_KEEP_FORMATTING", "LC_ALL=C.UTF-8"};
        testrun::result r = testrun::run({"/usr/bin/man", "--warnings", "-P", "cat", "-l", file}, opt);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        size_t start = 0, lines = 0;
        while (start < r.out.size()) {
            size_t end = r.out.find('\n', start);
            if (end == std::string::npos)
                end = r.out.size();
            std::string line = r.out.substr(start, end - start);
            // Columns are characters: UTF-8 continuation bytes take none.
            size_t columns = 0;
            for (char c : line)
                columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            EXPECT_LE(columns, 80u) << line;
            start = end + 1;
            lines++;
        }
        EXPECT_GT(lines, 30u) << "the page rendered";
    }
}

// The README installs into a prefix whose bin folder is on the PATH and
// leaves MANPATH alone: man then looks in PREFIX/share/man beside it, and
// there must be both pages.
TEST(Interface, ManFindsBothPagesOfAPrefixOnThePath)
{
    const std::string &prefix = installed_prefix();
    testrun::options opt;
    opt.env = {"PATH=" + prefix + "/bin:/usr/bin:/bin", "MANPATH"};
    for (std::string page : {"pelvorn", "pelvorn-make-catalogue"}) {
        SCOPED_TRACE(page);
        testrun::result r = testrun::run({"/usr/bin/man", "-w", page}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, prefix + "/share/man/man1/" + page + ".1.gz\n");
    }
}

TEST(Interface, CompletionOffersTheSwitchesOfTheTable)
{
    std::set<std::string> all, first;
    for (const switch_spec &s : program_switches()) {
        if (s.takes != switch_takes::alone)
            all.insert(s.name);
        if (s.takes == switch_takes::alone || s.takes == switch_takes::operation) {
            first.insert(s.name);
            if (s.long_name)
                first.insert(s.long_name);
        }
    }
    std::vector<std::string> got = completions({"pelvorn", "-o", "info", "-"});
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), all);
    got = completions({"pelvorn", "-"});
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), first);

    std::vector<std::string> operations(operation_names().begin(), operation_names().end());
    testrun::temp_dir dir;
    fixture::write_file(dir / "zz-file.db", "x");
    for (const switch_spec &s : program_switches()) {
        if (!takes_value(s))
            continue;
        SCOPED_TRACE(s.name);
        std::vector<std::string> value = completions({"pelvorn", s.name, ""}, dir.path());
        switch (s.completes) {
        case value_completion::operations:
            EXPECT_EQ(value, operations);
            break;
        case value_completion::files:
            EXPECT_EQ(value, std::vector<std::string>{"zz-file.db"});
            break;
        case value_completion::nothing:
            EXPECT_TRUE(value.empty());
            break;
        }
        // The value "-f" of a switch is a value, not the start of the sets.
        value = completions({"pelvorn", "-o", "info", s.name, "-f", "-"}, dir.path());
        EXPECT_FALSE(value.empty());
    }
}

// The usage after its synopsis lists, in the table's order, each switch the
// synopsis does not name, with its value.
TEST(Interface, UsageListsTheSwitchesTheSynopsisLeavesOut)
{
    testrun::result r = testrun::run(testrun::pelvorn(), {"-h"});
    ASSERT_EQ(r.status, 0);
    size_t at = r.out.find("Before -f, any operation also takes:\n");
    ASSERT_NE(at, std::string::npos);
    for (const switch_spec &s : program_switches()) {
        if (!s.usage)
            continue;
        std::string head = std::string("\n        ") + s.name + (s.value ? std::string(" <") + s.value + ">" : "");
        size_t next = r.out.find(head, at);
        ASSERT_NE(next, std::string::npos) << s.name;
        // The text starts in column 21, and so do its further lines.
        size_t text = next + 1 + 20;
        EXPECT_LT(head.size(), 21u) << s.name;
        EXPECT_EQ(r.out.substr(next + head.size(), text - next - head.size()),
                  std::string(text - next - head.size(), ' '));
        EXPECT_NE(r.out[text], ' ');
        std::string rest = s.usage;
        for (size_t nl = rest.find('\n'); nl != std::string::npos; nl = rest.find('\n', nl + 1))
            EXPECT_NE(r.out.find("\n" + std::string(20, ' ') + rest.substr(nl + 1, 10), next), std::string::npos);
        at = next;
    }
}

} // namespace
