// create end to end on both databases: the statement shown, the question,
// what lands in the catalogue (or does not), and racing runs.
#include "catalogue_db.h"
#include "fixture.h"

#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <csignal>
#include <future>
#include <thread>

namespace {

using testdb::kind;

const std::string &sep = testrun::separator();
// The text ends in a space and has no line end. It is also what the server tests wait to see
// before they send an answer, so a change in its wording here changes their timing too.
const std::string question = "Do you want to execute the INSERT statement? (y/n) ";
// Named one by one, in the order of the INSERT statement, so that a query before and one after a
// failed run compare the twelve values of each row and not just the number of rows.
const std::string columns = "srid, description, auth_name, auth_srid, falsex, falsey, xyunits, "
                            "falsez, zunits, falsem, munits, srtext";

// Each test body runs once per database kind it is instantiated with. GoogleTest builds a new
// fixture object for every such run, so no test sees the sets or catalogues another has made.
class Create : public testing::TestWithParam<kind> {
  protected:
    void SetUp() override
    {
        REQUIRE_DATABASE(GetParam());
        // x 0..100, y 0..50, no z or m values: the worked example.
        fixture::shape_set s;
        // insert_for's numbers belong to this box: falsex -10 lies a tenth of the x range (100)
        // below 0, and falsey -5 a tenth of the y range (50) below 0. A change here needs new
        // numbers there.
        s.shp.box = {.xmax = 100, .ymax = 50};
        s.dbf.fields = {{"NAME", 'C', 20, 0}};
        // The quotes inside the text make the tests cover SQL quoting, and the line end at its
        // close must not reach the catalogue: the expected literal and the stored srtext both stop
        // at the last bracket.
        s.prj = "PROJCS['Local grid',UNIT['m',1]]\r\n";
        fixture::write_set(dir / "a", s);
        // From here on the sets carry no coordinate system text. Set a has to be written before
        // this, the two plain sets after it; their box stays the same, so insert_for fits them
        // too.
        s.prj.reset();
        fixture::write_set(dir / "plain1", s);
        fixture::write_set(dir / "plain2", s);
    }

    // Runs the program in the fixture's directory, so sets are given by bare name, with input as
    // everything the run can read as answers. Input that ends early stands for a user who gives no
    // answer.
    testrun::result create(const testdb::catalogue &cat, const std::vector<std::string> &sets,
                           const std::string &input)
    {
        testrun::options opt;
        opt.input = input;
        return testdb::run_on(cat, "create", dir.path(), sets, {}, opt);
    }

    // Catalogues are locals of the test bodies and so are destroyed before this directory, which
    // they are given the path of.
    testrun::temp_dir dir;
};

// Builds the whole statement as the run shows it for a set with the box of SetUp. The literal goes
// in as it stands, so a caller passes it with its outer quotes and with inner quotes doubled. The
// text ends in an empty line, after which callers add one more line end and the question.
std::string insert_for(const testdb::catalogue &cat, int srid, const std::string &literal)
{
    return "\nINSERT statement to create new spatial reference ...\n\n"
           "INSERT INTO " + cat.table() + "\n(\n"
           "        srid,\n        description,\n        auth_name,\n        auth_srid,\n"
           "        falsex,\n        falsey,\n        xyunits,\n        falsez,\n        zunits,\n"
           "        falsem,\n        munits,\n        srtext\n)\nVALUES\n(\n"
           "        " +
           std::to_string(srid) +
           ",\n        NULL,\n        NULL,\n        NULL,\n"
           "        -10.000000,\n        -5.000000,\n        81145939231900.812500,\n"
           "        0.000000,\n        9007199254740991.000000,\n"
           "        0.000000,\n        9007199254740991.000000,\n"
           "        " +
           literal + "\n);\n\n";
}

// Appends the words that run create on set a against cat, for runs that go
// through a shell or a tracer first.
void append_create_command(std::vector<std::string> &command, const testdb::catalogue &cat)
{
    // The program's command may be more than one word, so it is added word by word. What the
    // vector already holds stays in front, as the shell or tracer that starts it.
    for (const std::string &word : testrun::pelvorn_command())
        command.push_back(word);
    command.insert(command.end(), {"-o", "create"});
    for (const std::string &a : cat.args())
        command.push_back(a);
    // -f closes the command line, since any word after it would be read as the name of a set.
    command.insert(command.end(), {"-f", "a"});
}

// The first character that is not white space decides: y or Y inserts, anything else does not, and
// neither does input that ends without one. A refusal is a normal end, with status 0 and nothing
// on standard error.
TEST_P(Create, AnswersDecideWhetherTheRowLands)
{
    struct answer_case {
        std::string input;
        bool inserted;
    };
    // "  \n Yes" shows that blanks and line ends before the answer are skipped and that a capital
    // counts; "\n\n" shows that an empty line is no answer by itself.
    const answer_case cases[] = {{"y\n", true}, {"  \n Yes", true}, {"n\n", false}, {"", false},
                                 {"\n\n", false}, {"x", false}};
    for (const answer_case &c : cases) {
        SCOPED_TRACE(c.input);
        // The row with srid 41 makes 42 the next identifier, which shows that numbering goes on
        // from what the catalogue holds. It also makes the final count 2 after an insert and 1
        // without.
        testdb::catalogue cat(GetParam(), dir.path(),
                              "INSERT INTO spatial_references (srid) VALUES (41);");
        testrun::result r = create(cat, {"a"}, c.input);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::string expected_tail =
            insert_for(cat, 42, "'PROJCS[''Local grid'',UNIT[''m'',1]]'") + "\n" + question + "\n" +
            sep +
            (c.inserted ? "\nSRID 42 inserted ... exiting.\n"
                        : "\nINSERT statement not executed ... exiting.\n") +
            sep;
        // Stops the test on output that is too short: the subtraction below would wrap around to a
        // huge position, and substr would throw.
        ASSERT_GE(r.out.size(), expected_tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - expected_tail.size()), expected_tail);
        EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), c.inserted ? "2" : "1");
    }
}

TEST_P(Create, StoredRowHoldsTheShownValuesAndTheExactText)
{
    testdb::catalogue cat(GetParam(), dir.path());
    testrun::result r = create(cat, {"a"}, "y");
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty catalogue starts at 1.
    EXPECT_NE(r.out.find("\nSRID 1 inserted ... exiting.\n"), std::string::npos);
    // The two large numbers are compared inside the database, which avoids differences in how each
    // prints them: true comes back as 1 from SQLite and as t from PostgreSQL. 81145939231900.8125
    // can be compared for equality because its fraction is 13/16, which a double holds exactly.
    // The srtext has its quotes single again, as the doubling belongs to the SQL literal.
    EXPECT_EQ(cat.query("SELECT srid, description, auth_name, auth_srid, falsex, falsey, "
                        "xyunits = 81145939231900.8125, falsez, zunits = 9007199254740991, "
                        "srtext FROM spatial_references"),
              GetParam() == kind::sqlite
                  ? "1|NULL|NULL|NULL|-10.0|-5.0|1|0.0|1|PROJCS['Local grid',UNIT['m',1]]"
                  : "1|NULL|NULL|NULL|-10|-5|t|0|t|PROJCS['Local grid',UNIT['m',1]]");

    // check on the same set now finds the new reference.
    testrun::result found = testdb::run_on(cat, "check", dir.path(), {"a"});
    EXPECT_EQ(found.status, 0) << found.err;
    // The catalogue holds just the row that create made, so finding srid 1 here shows that the
    // stored values qualify for the very set they were made from.
    EXPECT_NE(found.out.find("\nQualified spatial reference ...\n\nsrid        = 1\n"),
              std::string::npos);
    EXPECT_NE(found.out.find("\nOne qualified spatial reference found ... exiting.\n"),
              std::string::npos);
}

TEST_P(Create, SetsWithoutTextAreUnknownAndShareTheAnswerStream)
{
    testdb::catalogue cat(GetParam(), dir.path());
    // "yes" answers the continue question with its y; the e that is left
    // then answers the INSERT question, which makes it a no.
    testrun::result r = create(cat, {"plain1", "plain2"}, "yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\nWARNING: Coordinate system UNKNOWN for all 2 shapefiles.\n"
                         "\nDo you want to continue? (y/n) \n"),
              std::string::npos);
    // With no text in either set the literal is 'UNKNOWN', and the range of two equal boxes is
    // that box, so the numbers are those of set a. The srid is 1, as the catalogue is empty.
    std::string tail = insert_for(cat, 1, "'UNKNOWN'") + "\n" + question + "\n" + sep +
                       "\nINSERT statement not executed ... exiting.\n" + sep;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");

    // Here each question gets its own y, with the blank between them skipped. The run before
    // inserted nothing, so this one uses the same catalogue and still gets srid 1.
    testrun::result yes = create(cat, {"plain1", "plain2"}, "y y");
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(cat.query("SELECT srid, srtext FROM spatial_references"), "1|UNKNOWN");
}

// Each case prepares a catalogue that refuses, drops or moves the new row. The run must then fail
// with the exact message, claim no insert and leave the table as it was.
TEST_P(Create, FailuresLeaveTheCatalogueUnchanged)
{
    // Both triggers raise the same message under the code of their database. The PostgreSQL one
    // adds a DETAIL, which the run reports as a second line with the same code.
    std::string trigger =
        GetParam() == kind::sqlite
            ? "CREATE TRIGGER frozen BEFORE INSERT ON spatial_references "
              "BEGIN SELECT RAISE(ABORT, 'the catalogue is frozen'); END;"
            : "CREATE FUNCTION frozen() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE "
              "EXCEPTION 'the catalogue is frozen' USING DETAIL = 'ask the administrator'; "
              "END$$;"
              "CREATE TRIGGER frozen BEFORE INSERT ON spatial_references FOR EACH ROW EXECUTE "
              "FUNCTION frozen();";
    struct failure_case {
        std::string name;
        std::string setup;
        // What follows the heading common to these errors, without the closing line end; the
        // comparison below adds both.
        std::string err;
        bool asked; // the question was reached
    };
    // In "highest srid" the identifier after 2147483647 does not fit a 32-bit integer. The run
    // finds that out while it looks for the next srid, before it shows the question, which is why
    // asked is false there alone.
    const failure_case cases[] = {
        {"trigger", trigger,
         GetParam() == kind::sqlite
             ? "  -937: (45000) - the catalogue is frozen"
             : "  -937: (P0001) - the catalogue is frozen\n\n  -937: (P0001) - ask the administrator",
         true},
        {"highest srid", "INSERT INTO spatial_references (srid) VALUES (2147483647);",
         "    -6: integer out of range", false},
        // A row a trigger drops without an error was not inserted.
        {"row dropped by a trigger",
         GetParam() == kind::sqlite
             ? "CREATE TRIGGER dropped BEFORE INSERT ON spatial_references "
               "BEGIN SELECT RAISE(IGNORE); END;"
             : "CREATE FUNCTION dropped() RETURNS trigger LANGUAGE plpgsql AS "
               "$$BEGIN RETURN NULL; END$$;"
               "CREATE TRIGGER dropped BEFORE INSERT ON spatial_references FOR EACH ROW EXECUTE "
               "FUNCTION dropped();",
         "   -10: the INSERT statement inserted no row: a trigger or rule of the catalogue "
         "dropped it",
         true},
        // What counts is the row the catalogue holds under the srid, not
        // what the statement's row count says.
        {"row renumbered by a trigger",
         GetParam() == kind::sqlite
             ? "CREATE TRIGGER renumbered AFTER INSERT ON spatial_references "
               "BEGIN UPDATE spatial_references SET srid = 999999 WHERE srid = NEW.srid; END;"
             : "CREATE FUNCTION renumbered() RETURNS trigger LANGUAGE plpgsql AS "
               "$$BEGIN NEW.srid := 999999; RETURN NEW; END$$;"
               "CREATE TRIGGER renumbered BEFORE INSERT ON spatial_references FOR EACH ROW "
               "EXECUTE FUNCTION renumbered();",
         "   -10: the catalogue holds no row with srid 1 after the INSERT statement: a trigger or "
         "rule of the catalogue stored it elsewhere",
         true},
        {"row put in another table",
         GetParam() == kind::sqlite
             ? "CREATE TABLE other AS SELECT * FROM spatial_references WHERE 0;"
               "CREATE TRIGGER elsewhere AFTER INSERT ON spatial_references BEGIN "
               "INSERT INTO other SELECT * FROM spatial_references WHERE srid = NEW.srid; "
               "DELETE FROM spatial_references WHERE srid = NEW.srid; END;"
             : "CREATE TABLE public.other (LIKE public.spatial_references);"
               "GRANT ALL ON public.other TO pelvorn_trusted;"
               "CREATE RULE elsewhere AS ON INSERT TO spatial_references DO INSTEAD "
               "INSERT INTO public.other VALUES (NEW.*);",
         "   -10: the catalogue holds no row with srid 1 after the INSERT statement: a trigger or "
         "rule of the catalogue stored it elsewhere",
         true},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        testdb::catalogue cat(GetParam(), dir.path(), c.setup);
        // Taken after the setup has run, so rows the setup put in, such as the one with the
        // highest srid, belong to the state that must be kept.
        std::string before = cat.query("SELECT " + columns + " FROM spatial_references");
        testrun::result r = create(cat, {"a"}, "y");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "\nEXEC SQL error ...\n\n" + c.err + "\n");
        // The search minds case: the shown statement and the question say INSERT in capitals, so
        // lower-case "inserted" would come from a report of success.
        EXPECT_EQ(r.out.find("inserted"), std::string::npos);
        EXPECT_EQ(r.out.find(question) != std::string::npos, c.asked);
        EXPECT_EQ(cat.query("SELECT " + columns + " FROM spatial_references"), before);
        // The table other exists in this case alone. It must be empty as well, because a row moved
        // there by the trigger or rule has to be rolled back along with the statement.
        if (c.name == "row put in another table") {
            EXPECT_EQ(cat.query("SELECT count(*) FROM other"), "0") << "nothing committed";
        }
    }
}

// A catalogue whose table is a view that stores its rows through a trigger
// holds the new row, and the run says so.
TEST_P(Create, RowStoredThroughAViewIsReported)
{
    std::string schema = testdb::schema_sql();
    // 24 is the length of "TABLE spatial_references". Renaming the table frees its name for the
    // view. If the schema no longer held these words, find would give npos and replace would
    // throw, so the test cannot go on with the wrong schema.
    schema.replace(schema.find("TABLE spatial_references"), 24, "TABLE stored_references");
    // The triggers store just srid and srtext, which is enough for the run to find its row under
    // the srid. In PostgreSQL the function must return NEW: a null from an INSTEAD OF trigger
    // would mean that no row was handled.
    std::string view =
        GetParam() == kind::sqlite
            ? "CREATE VIEW spatial_references AS SELECT * FROM stored_references;"
              "CREATE TRIGGER store INSTEAD OF INSERT ON spatial_references BEGIN "
              "INSERT INTO stored_references (srid, srtext) VALUES (NEW.srid, NEW.srtext); END;"
            : "CREATE VIEW public.spatial_references AS SELECT * FROM stored_references;"
              "CREATE FUNCTION store() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
              "INSERT INTO public.stored_references (srid, srtext) VALUES (NEW.srid, NEW.srtext); "
              "RETURN NEW; END$$;"
              "CREATE TRIGGER store INSTEAD OF INSERT ON public.spatial_references FOR EACH ROW "
              "EXECUTE FUNCTION store();"
              "GRANT ALL ON public.spatial_references, public.stored_references "
              "TO pelvorn_trusted;";
    // This setup text brings the whole schema itself, with the table renamed and the view added,
    // while the setups of the other tests build on a spatial_references table that is already
    // there.
    testdb::catalogue cat(GetParam(), dir.path(), schema + view, false);
    testrun::result r = create(cat, {"a"}, "y");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nSRID 1 inserted ... exiting.\n"), std::string::npos);
    EXPECT_EQ(cat.query("SELECT srid FROM stored_references"), "1");
}

// The row is committed before the report that names it: output that cannot
// take the report (full, closed, a reader that has gone) leaves the row,
// and standard error says it is kept and under which srid.
TEST_P(Create, ReportThatCannotBeWrittenSaysTheRowIsKept)
{
    // One catalogue serves all the cases. Each run keeps its row although it fails, so the srid
    // goes up by one per case, from 1 to 5.
    testdb::catalogue cat(GetParam(), dir.path());
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = cat.env();
    // Writes to /dev/full fail as on a full disk, and >&- starts the program with no standard
    // output. "reader gone" is not a shell command but a mark for the loop, which then runs the
    // program directly with output_closed set.
    const struct {
        const char *how;
        bool json;
    } cases[] = {
        {"exec \"$@\" >/dev/full", false},
        {"exec \"$@\" >&-", false},
        {"exec \"$@\" >/dev/full", true},
        {"reader gone", false},
        {"reader gone", true},
    };
    int srid = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.json ? " -j" : ""));
        bool gone = std::string(c.how) == "reader gone";
        std::vector<std::string> yes;
        // The last "sh" becomes the script's $0. Without it the first word of the program's
        // command would be taken for that and be missing from "$@".
        if (!gone)
            yes = {"/bin/sh", "-c", c.how, "sh"};
        for (const std::string &word : testrun::pelvorn_command())
            yes.push_back(word);
        // No input is given, so -y has to stand in for the answer; the run then gets past the
        // question and commits before it meets the output it cannot write.
        yes.insert(yes.end(), {"-o", "create", "-y"});
        if (c.json)
            yes.push_back("-j");
        for (const std::string &a : cat.args())
            yes.push_back(a);
        yes.insert(yes.end(), {"-f", "a"});
        testrun::options run_opt = opt;
        run_opt.output_closed = gone;
        testrun::result r = testrun::run(yes, run_opt);
        srid++;
        // A reader that has gone also ends in status 1 here, not in death by SIGPIPE: once the row
        // is committed, the run must live long enough to say so on standard error.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "\nWrite error on standard output.\nSRID " + std::to_string(srid) +
                             " is kept in the catalogue all the same: it was committed before its report.\n");
        EXPECT_EQ(cat.query("SELECT max(srid) FROM spatial_references"), std::to_string(srid));
    }
}

// What the catalogue cannot hold is refused in plain words before anything
// is asked of the catalogue: the same on both databases.
TEST_P(Create, WhatTheCatalogueCannotHoldIsRefusedFirst)
{
    fixture::shape_set wide;
    // Both ends are finite, but their distance, 3.4e308, is above the largest double, about
    // 1.8e308, and so overflows to infinity.
    wide.shp.box = {.xmin = -1.7e308, .xmax = 1.7e308, .ymax = 1};
    wide.dbf.fields = {{"NAME", 'C', 20, 0}};
    fixture::write_set(dir / "wide", wide);
    // The sets that follow are copied from wide for its fields; each gets a whole new box, so
    // nothing of the wide range is left in them.
    fixture::shape_set lost = wide;
    lost.shp.box = {.xmin = 0, .ymin = NAN, .xmax = 1, .ymax = 1};
    fixture::write_set(dir / "lost", lost);
    fixture::shape_set reversed = wide;
    reversed.shp.box = {.xmax = 1, .ymax = 1, .zmin = 10, .zmax = 5};
    fixture::write_set(dir / "reversed", reversed);
    fixture::shape_set upside = wide;
    // The lesser of infinity and the 0 of set a is 0, so a range taken over both sets would look
    // ordinary. That is why the message has to name the single set.
    upside.shp.box = {.xmin = INFINITY, .xmax = 1, .ymax = 1};
    fixture::write_set(dir / "upside", upside);
    // The too-wide numbers are printed as every other number, with %f.
    std::string wide_err = "\nBounding box x range from " + testrun::printf_f(-1.7e308) + " to " +
                           testrun::printf_f(1.7e308) + " is too wide for a spatial reference.\n";
    fixture::shape_set talkative = wide;
    talkative.shp.box = {.xmax = 1, .ymax = 1};
    // 2 + 2045 + 2 characters make 2049, one more than the limit. The line end is not counted.
    talkative.prj = "G[" + std::string(2045, 'x') + "]]\n";
    fixture::write_set(dir / "talkative", talkative);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"wide"}, wide_err},
        {{"reversed"},
         "\nBounding box z range from 10.000000 to 5.000000 is reversed: its minimum is above "
         "its maximum.\n"},
        // An infinity that a later set's value would hide in the aggregate
        // is refused in either order.
        {{"upside", "a"},
         "\nBounding box xmin of upside.shp is inf: a spatial reference holds finite coordinates "
         "only.\n"},
        {{"a", "upside"},
         "\nBounding box xmin of upside.shp is inf: a spatial reference holds finite coordinates "
         "only.\n"},
        {{"a", "lost"},
         "\nBounding box ymin of lost.shp is nan: a spatial reference holds finite coordinates "
         "only.\n"},
        {{"lost", "a"},
         "\nBounding box ymin of lost.shp is nan: a spatial reference holds finite coordinates "
         "only.\n"},
        {{"talkative"},
         "\nCoordinate system text of 2049 characters is longer than the 2048 the catalogue "
         "holds.\n"},
    };
    for (const auto &[sets, err] : cases) {
        SCOPED_TRACE(sets.back());
        testdb::catalogue cat(GetParam(), dir.path());
        // Both possible questions would get a yes, so an empty table afterwards is due to the
        // refusal and not to a missing answer.
        testrun::result r = create(cat, sets, "y\ny\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
        // The shown statement and the question both contain INSERT, so this one search rules out
        // both.
        EXPECT_EQ(r.out.find("INSERT"), std::string::npos);
        EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");
    }
}

// A question that could not be shown is not answered: with standard output
// full, closed, or read by a reader that has gone, the INSERT never runs.
// With -g, every group's refusals are found before the first question: a
// group the catalogue cannot hold stops the run before any group is added,
// and the message names each such group.
TEST_P(Create, GroupsThatCannotBeMadeAreSaidBeforeAnyQuestion)
{
    testdb::catalogue cat(GetParam(), dir.path());
    fixture::shape_set s;
    s.shp.box = {.xmax = 100, .ymax = 50};
    // The first pair spells out its type, from which the braces of the others get theirs. In g2
    // the byte 0xE9 is the twelfth: eight up to the quote, then C, a and f. In UTF-8 it would need
    // continuation bytes after it, and a quote follows.
    for (const auto &[name, prj] : {std::pair<std::string, std::string>{"g1", "PROJCS['One',UNIT['m',1]]"},
                                    {"g2", "PROJCS['Caf\xe9',UNIT['m',1]]"},
                                    {"g3", "PROJCS['Three',UNIT['m',1]]"},
                                    {"g4", "PROJCS['Four',UNIT['m',1]]"}}) {
        s.prj = prj;
        fixture::write_set(dir / name, s);
    }
    s.prj = "PROJCS['Five',UNIT['m',1]]";
    // xmin 5 above xmax 4 makes the range reversed. The five texts all differ, so -g puts each set
    // in a group of its own and this one is group 5.
    s.shp.box = {.xmin = 5, .ymin = 1, .xmax = 4, .ymax = 2};
    fixture::write_set(dir / "g5", s);
    // The empty string stands for a run without -j. The refusal on standard error has to be the
    // same in both forms.
    for (const char *json : {"", "-j"}) {
        std::vector<std::string> extra{"-g", "-y"};
        if (*json)
            extra.push_back(json);
        testrun::result r = testdb::run_on(cat, "create", dir.path(), {"g1", "g2", "g3", "g4", "g5"}, extra);
        EXPECT_EQ(r.status, 1);
        // Groups 2 and 5 are named in one message, so the check goes on after the first refusal.
        // Groups 1, 3 and 4 could be created by themselves but are not inserted either.
        EXPECT_EQ(r.err, "\nGroup 2 of 5 (set 2) cannot be created: Coordinate system text is not valid UTF-8 (byte 12 "
                         "is 0xE9): the catalogue holds UTF-8 texts only.\n\nGroup 5 of 5 (set 5) cannot be "
                         "created: Bounding box x range from 5.000000 to 4.000000 is reversed: its minimum is above its "
                         "maximum.\n\nNothing is asked or inserted: 2 of 5 groups cannot be created.\n");
        EXPECT_EQ(r.out.find(question), std::string::npos);
        EXPECT_EQ(r.out.find("INSERT"), std::string::npos);
    }
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");
}

TEST_P(Create, UnseenQuestionIsNotAnswered)
{
    // The first two runs see their write fail and end with status 1. With the reader gone, SIGPIPE
    // ends the run, and 128 plus the signal number is the usual way to give that as a status.
    const std::pair<const char *, int> cases[] = {
        {"exec \"$@\" >/dev/full", 1},
        {"exec \"$@\" >&-", 1},
        {"reader gone", 128 + SIGPIPE},
    };
    for (const auto &[how, status] : cases) {
        SCOPED_TRACE(how);
        testdb::catalogue cat(GetParam(), dir.path());
        std::vector<std::string> command{"/bin/sh", "-c", how, "sh"};
        testrun::options opt;
        opt.cwd = dir.path();
        opt.input = "y\n";
        if (std::string(how) == "reader gone") {
            // The program runs without a shell here, so the command starts empty and
            // append_create_command supplies all of it.
            command.clear();
            opt.output_closed = true;
        }
        append_create_command(command, cat);
        for (const std::string &e : cat.env())
            opt.env.push_back(e);
        testrun::result r = testrun::run(command, opt);
        EXPECT_EQ(r.status, status);
        // A run killed by the signal has no chance to write a message, so standard error is
        // compared for the other two alone.
        if (status == 1) {
            EXPECT_EQ(r.err, "\nWrite error on standard output.\n");
        }
        // A y was waiting on standard input each time, so a row here would mean that the run had
        // taken an answer to a question nobody saw.
        EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Create, testing::Values(kind::sqlite, kind::postgres),
                         [](const auto &p) { return testdb::name_of(p.param); });

// Takes over the sets and create() but is a suite of its own, so it can be instantiated for
// PostgreSQL alone. Its tests need a server: sessions that can be ended, sockets, or two runs held
// open against one catalogue.
class ServerCreate : public Create {};

// The order is forced through the callbacks: the first run holds its answer until the second has
// asked, and the second holds its own until the first has ended. Both have then shown srid 1, the
// first inserts it, and the second has to move on to 2.
TEST_P(ServerCreate, RacingRunsNeverShareAnIdentifier)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    // Both runs read the same next identifier before either inserts; the
    // second takes its turn after the first and finds it taken.
    testrun::result first, second;
    // Each side waits for the other with a deadline, so a run that ends
    // before its question fails the test instead of hanging it, and the
    // thread is joined on every path.
    constexpr auto patience = std::chrono::seconds(30);
    std::promise<void> second_asked, first_done;
    // A shared_future can be copied, and so can the callback that captures it; that matters
    // because first_opt is copied whole into second_opt below.
    std::shared_future<void> asked = second_asked.get_future().share();
    std::future<void> done = first_done.get_future();
    // Tells whether the promise has been fulfilled, since a second set_value on it would throw.
    bool asked_set = false;
    testrun::options first_opt;
    first_opt.input = "y";
    first_opt.input_after = question;
    first_opt.before_input = [asked, patience](int) {
        EXPECT_EQ(asked.wait_for(patience), std::future_status::ready)
            << "the second run never asked its question";
    };
    // The thread writes first, which the test reads only after the join, so the two need no lock.
    std::thread a([&] {
        first = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, first_opt);
        first_done.set_value();
    });
    testrun::options second_opt = first_opt;
    // One y is for the statement with srid 1 and one for the statement with srid 2, as the run
    // asks again after it finds the first taken.
    second_opt.input = "y\ny\n";
    second_opt.before_input = [&](int) {
        asked_set = true;
        second_asked.set_value();
        EXPECT_EQ(done.wait_for(patience), std::future_status::ready)
            << "the first run did not end";
    };
    second = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, second_opt);
    // Lets the first run go on at once when the second ended without asking; otherwise it would
    // wait out the full 30 seconds before the join could return.
    if (!asked_set)
        second_asked.set_value();
    a.join();

    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("\nSRID 1 inserted ... exiting.\n"), std::string::npos);
    // The second, told its srid was taken, is shown the statement of the
    // next one and asked again; that is the statement that runs.
    EXPECT_EQ(second.status, 0) << second.err;
    // The position is kept so that the later search starts at the second statement and finds the
    // repeated question, not the first one. If the statement is missing, that search starts at
    // npos and fails too.
    size_t shown_again = second.out.find(insert_for(cat, 2, "'PROJCS[''Local grid'',UNIT[''m'',1]]'"));
    EXPECT_NE(second.out.find(insert_for(cat, 1, "'PROJCS[''Local grid'',UNIT[''m'',1]]'")), std::string::npos)
        << second.out;
    EXPECT_NE(shown_again, std::string::npos) << second.out;
    EXPECT_NE(second.out.find(question, shown_again), std::string::npos);
    EXPECT_NE(second.out.find("\nSRID 2 inserted ... exiting.\n"), std::string::npos) << second.out;
    EXPECT_EQ(cat.query("SELECT srid, count(*) FROM spatial_references GROUP BY srid ORDER BY srid"), "1|1\n2|1");
}

TEST_P(ServerCreate, ServerGoneBetweenQuestionAndInsert)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    testrun::options opt;
    opt.input = "y";
    opt.input_after = question;
    // By now the question is out and the answer is not yet sent, so the run has a connection it
    // believes open and notices the loss when it next uses it. pg_backend_pid() spares the session
    // that gives this order.
    opt.before_input = [&](int) {
        cat.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                 cat.name() + "' AND pid <> pg_backend_pid()");
    };
    testrun::result r = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, opt);
    EXPECT_EQ(r.status, 1);
    // rfind from position 0 tests how the message begins. The words after the code are left open.
    EXPECT_EQ(r.err.rfind("\nEXEC SQL error ...\n\n    -2: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("inserted"), std::string::npos);
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");
}

// A run started with standard input, output or error closed keeps them
// closed: the connection to the server must not take their numbers, or the
// answer would be read from it and the reports and error messages written
// into it.
TEST_P(ServerCreate, ClosedStandardDescriptorsStayClosed)
{
    // A closed input counts as no answer, so the run ends normally without inserting. A closed
    // output makes the question impossible to show and is an error. A closed standard error does
    // not stop the insert.
    const struct {
        const char *redirect;
        const char *input;
        int status;
        const char *ending; // on standard output, or for >&- on standard error
    } cases[] = {
        {"<&-", "", 0, "\nINSERT statement not executed ... exiting.\n"},
        {">&-", "y", 1, "\nWrite error on standard output.\n"},
        {"2>&-", "y", 0, "\nSRID 1 inserted ... exiting.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.redirect);
        testdb::catalogue cat(kind::postgres, dir.path());
        // strace writes its record of socket calls to a file, which leaves the program's three
        // standard descriptors to the test. The shell closes one of them and then replaces itself
        // with the program, which thus starts without it.
        std::vector<std::string> command{"/usr/bin/strace", "-f", "-qq", "-e", "trace=socket",
                                         "-o", dir / "trace", "/bin/sh", "-c",
                                         std::string("exec \"$@\" ") + c.redirect, "sh"};
        append_create_command(command, cat);
        testrun::options opt;
        opt.cwd = dir.path();
        opt.env = cat.env();
        // The leak check of a sanitizer build does not work under a tracer.
        opt.env.push_back("ASAN_OPTIONS=detect_leaks=0");
        opt.input = c.input;
        // A run that read its answer from the server connection could wait for ever; the limit
        // turns that into a failure.
        opt.timeout_seconds = 20;
        testrun::result r = testrun::run(command, opt);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status ? r.err : r.out).find(c.ending), std::string::npos) << r.out << r.err;
        std::string trace = fixture::read_file(dir / "trace");
        // Without a socket call in the trace, the check below would pass with nothing to look at.
        EXPECT_NE(trace.find("socket("), std::string::npos) << "the run connected";
        // A new descriptor gets the lowest free number, so with standard input closed a plain
        // socket call would return 0. The pattern finds a call that returned exactly 0, 1 or 2: "=
        // 3" and "= 10" do not match, as the line must end after the one digit.
        EXPECT_FALSE(std::regex_search(trace, std::regex(R"(socket\([^)]*\) += [012]\n)")))
            << trace;
    }
}

INSTANTIATE_TEST_SUITE_P(Server, ServerCreate, testing::Values(kind::postgres),
                         [](const auto &p) { return testdb::name_of(p.param); });

} // namespace
