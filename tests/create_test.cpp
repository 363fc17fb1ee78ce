// create end to end on both databases: the statement shown, the question,
// what lands in the catalogue (or does not), and racing runs.
#include "catalogue_db.h"
#include "fixture.h"

#include <gtest/gtest.h>
#include <future>
#include <thread>

namespace {

using testdb::kind;

const std::string &sep = testrun::separator();
const std::string question = "Do you want to execute the INSERT statement? (y/n) ";
const std::string columns = "srid, description, auth_name, auth_srid, falsex, falsey, xyunits, "
                            "falsez, zunits, falsem, munits, srtext";

class Create : public testing::TestWithParam<kind> {
  protected:
    void SetUp() override
    {
        REQUIRE_DATABASE(GetParam());
        // x 0..100, y 0..50, no z or m values: the worked example.
        fixture::shape_set s;
        s.shp.box = {.xmax = 100, .ymax = 50};
        s.dbf.fields = {{"NAME", 'C', 20, 0}};
        s.prj = "PROJCS['Local grid',UNIT['m',1]]\r\n";
        fixture::write_set(dir / "a", s);
        s.prj.reset();
        fixture::write_set(dir / "plain1", s);
        fixture::write_set(dir / "plain2", s);
    }

    testrun::result create(const testdb::catalogue &cat, const std::vector<std::string> &sets,
                           const std::string &input)
    {
        testrun::options opt;
        opt.input = input;
        return testdb::run_on(cat, "create", dir.path(), sets, {}, opt);
    }

    testrun::temp_dir dir;
};

std::string insert_for(int srid, const std::string &literal)
{
    return "\nINSERT statement to create new spatial reference ...\n\n"
           "INSERT INTO spatial_references\n(\n"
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

TEST_P(Create, AnswersDecideWhetherTheRowLands)
{
    struct answer_case {
        std::string input;
        bool inserted;
    };
    const answer_case cases[] = {{"y\n", true}, {"  \n Yes", true}, {"n\n", false}, {"", false},
                                 {"\n\n", false}, {"x", false}};
    for (const answer_case &c : cases) {
        SCOPED_TRACE(c.input);
        testdb::catalogue cat(GetParam(), dir.path(),
                              "INSERT INTO spatial_references (srid) VALUES (41);");
        testrun::result r = create(cat, {"a"}, c.input);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::string expected_tail =
            insert_for(42, "'PROJCS[''Local grid'',UNIT[''m'',1]]'") + "\n" + question + "\n" +
            sep +
            (c.inserted ? "\nSRID 42 inserted ... exiting.\n"
                        : "\nINSERT statement not executed ... exiting.\n") +
            sep;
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
    EXPECT_EQ(cat.query("SELECT srid, description, auth_name, auth_srid, falsex, falsey, "
                        "xyunits = 81145939231900.8125, falsez, zunits = 9007199254740991, "
                        "srtext FROM spatial_references"),
              GetParam() == kind::sqlite
                  ? "1|NULL|NULL|NULL|-10.0|-5.0|1|0.0|1|PROJCS['Local grid',UNIT['m',1]]"
                  : "1|NULL|NULL|NULL|-10|-5|t|0|t|PROJCS['Local grid',UNIT['m',1]]");

    // check on the same set now finds the new reference.
    testrun::result found = testdb::run_on(cat, "check", dir.path(), {"a"});
    EXPECT_EQ(found.status, 0) << found.err;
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
    std::string tail = insert_for(1, "'UNKNOWN'") + "\n" + question + "\n" + sep +
                       "\nINSERT statement not executed ... exiting.\n" + sep;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");

    testrun::result yes = create(cat, {"plain1", "plain2"}, "y y");
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(cat.query("SELECT srid, srtext FROM spatial_references"), "1|UNKNOWN");
}

TEST_P(Create, FailuresLeaveTheCatalogueUnchanged)
{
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
        std::string err;
        bool asked; // the question was reached
    };
    const failure_case cases[] = {
        {"trigger", trigger,
         GetParam() == kind::sqlite
             ? "  -937: (45000) - the catalogue is frozen"
             : "  -937: (P0001) - the catalogue is frozen\n\n  -937: (P0001) - ask the administrator",
         true},
        {"highest srid", "INSERT INTO spatial_references (srid) VALUES (2147483647);",
         "    -6: integer out of range", false},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        testdb::catalogue cat(GetParam(), dir.path(), c.setup);
        std::string before = cat.query("SELECT " + columns + " FROM spatial_references");
        testrun::result r = create(cat, {"a"}, "y");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "\nEXEC SQL error ...\n\n" + c.err + "\n");
        EXPECT_EQ(r.out.find("inserted"), std::string::npos);
        EXPECT_EQ(r.out.find(question) != std::string::npos, c.asked);
        EXPECT_EQ(cat.query("SELECT " + columns + " FROM spatial_references"), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Create, testing::Values(kind::sqlite, kind::postgres),
                         [](const auto &p) { return testdb::name_of(p.param); });

class ServerCreate : public Create {};

TEST_P(ServerCreate, RacingRunsNeverShareAnIdentifier)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    // Both runs read the same next identifier before either inserts; the
    // first to insert wins and the second is refused by the key.
    testrun::result first, second;
    // Each side waits for the other with a deadline, so a run that ends
    // before its question fails the test instead of hanging it, and the
    // thread is joined on every path.
    constexpr auto patience = std::chrono::seconds(30);
    std::promise<void> second_asked, first_done;
    std::shared_future<void> asked = second_asked.get_future().share();
    std::future<void> done = first_done.get_future();
    bool asked_set = false;
    testrun::options first_opt;
    first_opt.input = "y";
    first_opt.input_after = question;
    first_opt.before_input = [asked, patience](int) {
        EXPECT_EQ(asked.wait_for(patience), std::future_status::ready)
            << "the second run never asked its question";
    };
    std::thread a([&] {
        first = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, first_opt);
        first_done.set_value();
    });
    testrun::options second_opt = first_opt;
    second_opt.before_input = [&](int) {
        asked_set = true;
        second_asked.set_value();
        EXPECT_EQ(done.wait_for(patience), std::future_status::ready)
            << "the first run did not end";
    };
    second = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, second_opt);
    if (!asked_set)
        second_asked.set_value();
    a.join();

    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("\nSRID 1 inserted ... exiting.\n"), std::string::npos);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "\nEXEC SQL error ...\n\n"
                          "    -5: duplicate key value violates unique constraint "
                          "\"spatial_references_pkey\"\n\n"
                          "    -5: Key (srid)=(1) already exists.\n");
    EXPECT_EQ(cat.query("SELECT srid, count(*) FROM spatial_references GROUP BY srid"), "1|1");
}

TEST_P(ServerCreate, ServerGoneBetweenQuestionAndInsert)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    testrun::options opt;
    opt.input = "y";
    opt.input_after = question;
    opt.before_input = [&](int) {
        cat.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                 cat.name() + "' AND pid <> pg_backend_pid()");
    };
    testrun::result r = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("\nEXEC SQL error ...\n\n    -2: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("inserted"), std::string::npos);
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");
}

INSTANTIATE_TEST_SUITE_P(Server, ServerCreate, testing::Values(kind::postgres),
                         [](const auto &p) { return testdb::name_of(p.param); });

} // namespace
