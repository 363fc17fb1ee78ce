// What users point the program at: truncated downloads, odd writers, odd
// names, things that are not files. Every case ends with its exact message
// or a well-defined report and the specified status; none crashes or hangs.
#include "fixture.h"
#include "run.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test builds a well-formed set in a fresh temporary directory, spoils one thing about it,
// runs the program as a separate process and compares exit status, standard error and standard
// output. Matrix drives most damage through a table of cases, while the later tests cover names,
// permissions, terminals and unwritable output, which need their own way of starting the program.
// The damage has to follow the writing of the good set, since it replaces or alters files already
// there. Runs mostly start inside the temporary directory, so the expected messages can hold bare
// names such as s.dbf.
const std::string &sep = testrun::separator();
// The messages name no file: the line after them does.
const std::string synch = "\nOut of synch error reading .dbf header.\nFile: s.dbf.\n";
// Expected wherever the table's header length is 32 or less, negative values included, and for a
// .dbf that yields no bytes. 33 is the smallest length the cases accept.
const std::string alloc = "\nMemory allocation for fnam array failed.\nFile: s.dbf.\n";

fixture::shape_set good_set()
{
    fixture::shape_set s;
    // Four different values, so a swapped coordinate would show. In the .shp header xmax fills
    // bytes 52 to 59 and ymax starts at byte 60; the case cut to 61 bytes therefore still reports
    // xmax 2 but ymax 0, as the one byte left of 4.0 is zero.
    s.shp.box = {.xmin = 1, .ymin = 3, .xmax = 2, .ymax = 4};
    s.dbf.fields = {{"A", 'C', 1, 0}, {"B", 'N', 5, 2}};
    s.prj = "G[1]";
    return s;
}

// The stated header length is independent of the descriptors really written, so the two can be
// made to disagree. A length of 32767 has room for (32767 - 33) / 32 = 1022 whole descriptors,
// with 30 bytes over: 1022 written ones are accepted, 3 are out of synch. The signed parameter is
// why 32768 is passed as INT16_MIN and 65535 as -1.
std::string dbf_with_length(int16_t header_length, size_t descriptors, bool terminator)
{
    fixture::dbf_fields d;
    d.header_length = header_length;
    d.fields.assign(descriptors, {"F", 'C', 1, 0});
    d.terminator = terminator;
    return fixture::dbf_header_bytes(d);
}

struct bad_case {
    std::string name;
    // Runs after the complete good set is on disk, so whatever it leaves alone stays valid.
    std::function<void(const std::string &dir)> damage; // applied to set "s" in dir
    std::string set_name;                                // the name given after -f
    // A 1 also makes the loop compare the whole of standard output with the separator.
    int status;
    std::string err;           // exact standard error
    std::string out_contains;  // a piece standard output must hold
};

TEST(BadInput, Matrix)
{
    // The cuts are offsets into this header: 20 bytes end inside the 32-byte fixed part, 40 end
    // eight bytes into the first descriptor, and size - 1 drops just the terminator.
    const std::string full = fixture::dbf_header_bytes(good_set().dbf);
    // Bytes travel as a std::string with its own length, so the .prj case built with an explicit 4
    // keeps its NUL; the report then stops at "G[".
    auto write = [](const char *ext, std::string bytes) {
        // Captured by value because the returned function is called long after this lambda has
        // returned.
        return [ext, bytes](const std::string &dir) { fixture::write_file(dir + "/s" + ext, bytes); };
    };
    const bad_case cases[] = {
        {"empty .shp", write(".shp", ""), "s", 0, "",
         "File code                  = 0\nFile length (16-bit words) = 0\n"},
        {"empty .shx", write(".shx", ""), "s", 0, "", "Header info from s.shx ...\n\nFile code                  = 0\n"},
        {"empty .dbf", write(".dbf", ""), "s", 1, alloc, ""},
        {"shp cut inside the box", write(".shp", fixture::shape_header_bytes(good_set().shp).substr(0, 61)),
         "s", 0, "", "Bounding box xmax          = 2.000000\nBounding box ymax          = 0.000000\n"},
        {"dbf cut inside the header", write(".dbf", full.substr(0, 20)), "s", 1, synch, ""},
        {"dbf cut inside a descriptor", write(".dbf", full.substr(0, 40)), "s", 1, synch, ""},
        {"dbf cut right before the terminator", write(".dbf", full.substr(0, full.size() - 1)), "s", 1,
         synch, ""},
        {"header length 0", write(".dbf", dbf_with_length(0, 0, true)), "s", 1, alloc, ""},
        {"header length 32", write(".dbf", dbf_with_length(32, 0, true)), "s", 1, alloc, ""},
        {"header length 33", write(".dbf", dbf_with_length(33, 0, true)), "s", 0, "",
         "Number of fields           = 0\n"},
        {"header length 32767, 1022 fields", write(".dbf", dbf_with_length(32767, 1022, true)), "s", 0,
         "", "\n  1022               F       C       1       0\n\n"},
        {"header length 32767, too few descriptors", write(".dbf", dbf_with_length(32767, 3, true)),
         "s", 1, synch, ""},
        {"header length 32768 reads negative", write(".dbf", dbf_with_length(INT16_MIN, 0, true)), "s",
         1, alloc, ""},
        {"header length 65535 reads -1", write(".dbf", dbf_with_length(-1, 0, true)), "s", 1, alloc, ""},
        {"prj of 0 bytes", write(".prj", ""), "s", 0, "", "Coordinate system info from s.prj ...\n\n\n"},
        {"prj without bracket", write(".prj", "GEOGCS no bracket\n"), "s", 0, "",
         "Coordinate system info from s.prj ...\n\n\n"},
        {"prj with NUL before the bracket", write(".prj", std::string("G[\0]", 4)), "s", 0, "",
         "Coordinate system info from s.prj ...\n\nG[\n"},
        {"prj of 10 MB", write(".prj", "G[1]" + std::string(10 << 20, ']')), "s", 0, "",
         "Coordinate system info from s.prj ...\n\nG[1]" + std::string(2045, ']') + "\n"},
        {"shx is a directory",
         [](const std::string &dir) {
             std::filesystem::remove(dir + "/s.shx");
             // Linux lets a directory be opened for reading and refuses only the read, yet the
             // expected message is that of a failed open.
             std::filesystem::create_directory(dir + "/s.shx");
         },
         "s", 1, "\nFile open failed for file s.shx.\nFile: s.shx (Is a directory).\n", ""},
        {"dbf is a symlink loop",
         [](const std::string &dir) {
             std::filesystem::remove(dir + "/s.dbf");
             // The target is resolved relative to the link's own directory, so the link points at
             // itself.
             std::filesystem::create_symlink("s.dbf", dir + "/s.dbf");
         },
         "s", 1, "\nFile open failed for file s.dbf.\nFile: s.dbf (Too many levels of symbolic links).\n", ""},
        {"shp is a pipe",
         [](const std::string &dir) {
             std::filesystem::remove(dir + "/s.shp");
             // A plain blocking open of a pipe without a writer waits forever, so the program has
             // to recognise the pipe instead of just opening it.
             mkfifo((dir + "/s.shp").c_str(), 0644);
         },
         "s", 1, "\nFile open failed for file s.shp.\nFile: s.shp (not a file: a pipe or socket).\n", ""},
        {"shx is a device that reads like a file",
         [](const std::string &dir) {
             std::filesystem::remove(dir + "/s.shx");
             // This device never reports end of file. Reading until the end would run into the
             // time limit; the zeros it delivers give the same report as an empty .shx.
             std::filesystem::create_symlink("/dev/zero", dir + "/s.shx");
         },
         "s", 0, "", "Header info from s.shx ...\n\nFile code                  = 0\n"},
        {"dbf is an empty device",
         [](const std::string &dir) {
             std::filesystem::remove(dir + "/s.dbf");
             // End of file comes at once, so the outcome equals that of the empty .dbf case.
             std::filesystem::create_symlink("/dev/null", dir + "/s.dbf");
         },
         "s", 1, alloc, ""},
        // Only a .prj that does not exist is missing; one that exists and
        // cannot be read is a file that cannot be opened.
        {"prj is a directory",
         [](const std::string &dir) {
             std::filesystem::remove(dir + "/s.prj");
             std::filesystem::create_directory(dir + "/s.prj");
         },
         "s", 1, "\nFile open failed for file s.prj.\nFile: s.prj (Is a directory).\n", ""},
        {"prj is a pipe",
         [](const std::string &dir) {
             std::filesystem::remove(dir + "/s.prj");
             mkfifo((dir + "/s.prj").c_str(), 0644);
         },
         "s", 1, "\nFile open failed for file s.prj.\nFile: s.prj (not a file: a pipe or socket).\n", ""},
        {"prj is a dangling link",
         [](const std::string &dir) {
             std::filesystem::remove(dir + "/s.prj");
             // The link exists but its target is never created, so opening it reports a file that
             // does not exist. That counts as missing, with status 0, unlike the directory and the
             // pipe above.
             std::filesystem::create_symlink("nowhere.prj", dir + "/s.prj");
         },
         "s", 0, "", "\nCoordinate system UNKNOWN ... file s.prj not found.\n"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        testrun::temp_dir dir;
        fixture::write_set(dir / "s", good_set());
        c.damage(dir.path());
        testrun::options opt;
        opt.cwd = dir.path();
        // Turns a hang into a failed timed_out check instead of a stalled test run.
        opt.timeout_seconds = 30;
        // A set alone is read by itself; named four times it is read in a
        // batch where the kernel offers one. Either way the same outcome.
        for (size_t times : {size_t{1}, size_t{4}}) {
            SCOPED_TRACE(times);
            std::vector<std::string> args{"-o", "info", "-f"};
            // With four copies a failing set must still give its message and separator once, so
            // the run has to end at the first failure.
            args.insert(args.end(), times, c.set_name);
            testrun::result r = testrun::pelvorn(args, opt);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err);
            EXPECT_NE(r.out.find(c.out_contains), std::string::npos) << r.out.substr(0, 2000);
            if (c.status == 1) {
                EXPECT_EQ(r.out, sep) << "a failing set prints only its separator";
            }
        }
    }
}

TEST(BadInput, SetNames)
{
    // Quotes, a leading dash and printf directives must come through as plain text. The 200
    // letters plus a four-character extension stay below the usual 255-byte limit for one file
    // name.
    const std::string names[] = {"with blanks", "it's \"quoted\"", "-leading", "%s%n%d",
                                 std::string(200, 'n')};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        testrun::temp_dir dir;
        fixture::write_set(dir / name, good_set());
        testrun::options opt;
        opt.cwd = dir.path();
        testrun::result r = testrun::pelvorn({"-o", "info", "-f", name + ".shp"}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\nHeader info from " + name + ".dbf ...\n"), std::string::npos);
        EXPECT_NE(r.out.find("\nCoordinate system info from " + name + ".prj ...\n\nG[1]\n"),
                  std::string::npos);
    }
    // A name longer than any path the system takes is a file that cannot be
    // opened, reported in full.
    std::string huge(4096, 'h');
    testrun::result r = testrun::pelvorn({"-o", "info", "-f", huge});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nFile open failed for file " + huge + ".shp.\nFile: " + huge + ".shp (File name too long).\n");
}

TEST(BadInput, UnreadableFile)
{
    for (const char *file : {"s.dbf", "s.prj"}) {
        SCOPED_TRACE(file);
        testrun::temp_dir dir;
        // The run below happens under another user, who must be able to enter the directory for
        // the refusal to come from the file itself.
        chmod(dir.path().c_str(), 0755);
        REQUIRE_REACHABLE(dir.path());
        fixture::write_set(dir / "s", good_set());
        chmod((dir / file).c_str(), 0);
        std::vector<std::string> command = testrun::pelvorn_command();
        command.insert(command.end(), {"-o", "info", "-f", "s"});
        testrun::options opt;
        opt.cwd = dir.path();
        // Root ignores permission bits, so without dropping privileges a file of mode 0 would
        // still open when the tests run as root.
        testrun::result r = testrun::run(testrun::unprivileged(command), opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "\nFile open failed for file " + std::string(file) + ".\nFile: " + file + " (Permission denied).\n");
        EXPECT_EQ(r.out, sep);
    }
}

// Control bytes from a file's name or its text would act on a terminal
// (retitle it, clear it): there they are shown escaped, on standard output
// and standard error alike, while a pipe gets the exact bytes.
TEST(BadInput, TerminalSeesControlBytesEscaped)
{
    testrun::temp_dir dir;
    const std::string evil = "t\x1b]0;owned\x07";
    fixture::shape_set s = good_set();
    // The bytes c2 9b are UTF-8 for U+009B, the single-character form of ESC [, so looking for the
    // ESC byte alone would miss it.
    s.prj = "G[\"\x1b[2J\xc2\x9b\"]";
    fixture::write_set(dir / evil, s);
    // The first name succeeds and the second fails, so one run shows both a report and an error
    // message, and ends with status 1.
    fixture::write_file(dir / "list.txt", evil + "\nmissing\x1b[5m\n");
    testrun::options opt;
    opt.cwd = dir.path();
    // The error message is looked for in tty.out too, as both streams go to the terminal.
    testrun::result tty = testrun::run_on_terminal(testrun::pelvorn_shell() + "-o info -y -l list.txt", opt);
    EXPECT_EQ(tty.status, 1);
    EXPECT_EQ(tty.out.find('\x1b'), std::string::npos) << tty.out;
    EXPECT_EQ(tty.out.find('\x07'), std::string::npos);
    EXPECT_NE(tty.out.find("Header info from t\\x1b]0;owned\\x07.dbf ..."), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("G[\"\\x1b[2J\\xc2\\x9b\"]"), std::string::npos);
    EXPECT_NE(tty.out.find("File open failed for file missing\\x1b[5m.shp."), std::string::npos);

    testrun::result pipe = testrun::pelvorn({"-o", "info", "-y", "-l", "list.txt"}, opt);
    EXPECT_EQ(pipe.status, 1);
    EXPECT_NE(pipe.out.find("Header info from " + evil + ".dbf ..."), std::string::npos);
    EXPECT_NE(pipe.out.find("G[\"\x1b[2J\xc2\x9b\"]"), std::string::npos);
    // Both spellings of the extension are tried for a missing main file, and each attempt gets its
    // own line.
    EXPECT_EQ(pipe.err, "\nFile open failed for file missing\x1b[5m.shp.\nFile: missing\x1b[5m.shp (No such file or "
                        "directory).\nFile: missing\x1b[5m.SHP (No such file or directory).\n");
}

TEST(BadInput, StandardOutputThatCannotBeWritten)
{
    testrun::temp_dir dir;
    fixture::write_set(dir / "s", good_set());
    testrun::options opt;
    opt.cwd = dir.path();
    // The final "sh" becomes $0, so the words appended below form "$@". The redirection applies to
    // the program because exec replaces the shell, which also makes the status its own. Writes to
    // /dev/full fail with "no space left".
    std::vector<std::string> command{"/bin/sh", "-c", "exec \"$@\" -o info -f s >/dev/full", "sh"};
    for (const std::string &word : testrun::pelvorn_command())
        command.push_back(word);
    testrun::result full = testrun::run(command, opt);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "\nWrite error on standard output.\n");

    // A reader that has gone, as in `pelvorn ... | head -0`: the run ends by
    // SIGPIPE as every filter does, without a word on standard error.
    opt.output_closed = true;
    testrun::result gone = testrun::pelvorn({"-o", "info", "-f", "s"}, opt);
    // Death by a signal is counted the shell's way: SIGPIPE is 13 on Linux, giving 141.
    EXPECT_EQ(gone.status, 128 + SIGPIPE);
    EXPECT_EQ(gone.err, "");
}

} // namespace
