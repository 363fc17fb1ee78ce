// check end to end on both databases: the printed statement, the rows that
// qualify, the count, and failures part way through.
#include "catalogue_db.h"
#include "fixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using testdb::kind;

const std::string &sep = testrun::separator();
const std::string quoted_prj = "PROJCS['Local grid',UNIT['m',1]]";

class Check : public testing::TestWithParam<kind> {
  protected:
    void SetUp() override
    {
        REQUIRE_DATABASE(GetParam());
        // Two sets whose union is x 0..100, y 0..50, no z or m values.
        fixture::shape_set a;
        a.shp.box = {.ymin = 10, .xmax = 60, .ymax = 50};
        a.dbf.fields = {{"NAME", 'C', 20, 0}};
        a.prj = quoted_prj + "\n";
        fixture::shape_set b = a;
        b.shp.box = {.xmin = 20, .xmax = 100, .ymax = 30};
        fixture::write_set(dir / "a", a);
        fixture::write_set(dir / "b", b);
        a.prj.reset();
        fixture::write_set(dir / "plain", a);
    }

    std::string tail_after_statement(const std::string &out)
    {
        size_t at = out.find("ORDER BY srid;\n");
        return at == std::string::npos ? "" : out.substr(at + 15);
    }

    testrun::temp_dir dir;
};

// One row that qualifies, and for each condition of the search one row that
// fails that condition alone.
const std::string one_per_condition =
    "INSERT INTO spatial_references VALUES (50, NULL, NULL, NULL, -10, -10, 1, -1, 1, -1, 1, "
    "'PROJCS[''Local grid'',UNIT[''m'',1]]');"
    "INSERT INTO spatial_references SELECT 1, 'falsex', NULL, NULL, 1, falsey, xyunits, falsez, "
    "zunits, falsem, munits, srtext FROM spatial_references WHERE srid = 50;"
    "INSERT INTO spatial_references SELECT 2, 'falsey', NULL, NULL, falsex, 1, xyunits, falsez, "
    "zunits, falsem, munits, srtext FROM spatial_references WHERE srid = 50;"
    "INSERT INTO spatial_references SELECT 3, 'falsez', NULL, NULL, falsex, falsey, xyunits, 1, "
    "zunits, falsem, munits, srtext FROM spatial_references WHERE srid = 50;"
    "INSERT INTO spatial_references SELECT 4, 'falsem', NULL, NULL, falsex, falsey, xyunits, "
    "falsez, zunits, 1, munits, srtext FROM spatial_references WHERE srid = 50;"
    // x span 110 overflows at 1e14 units, y span 60 does not.
    "INSERT INTO spatial_references SELECT 5, 'x limit', NULL, NULL, falsex, falsey, 1e14, "
    "falsez, zunits, falsem, munits, srtext FROM spatial_references WHERE srid = 50;"
    "INSERT INTO spatial_references SELECT 6, 'y limit', NULL, NULL, falsex, -1e16, xyunits, "
    "falsez, zunits, falsem, munits, srtext FROM spatial_references WHERE srid = 50;"
    "INSERT INTO spatial_references SELECT 7, 'z limit', NULL, NULL, falsex, falsey, xyunits, "
    "-1e16, zunits, falsem, munits, srtext FROM spatial_references WHERE srid = 50;"
    "INSERT INTO spatial_references SELECT 8, 'm limit', NULL, NULL, falsex, falsey, xyunits, "
    "falsez, zunits, -1e16, munits, srtext FROM spatial_references WHERE srid = 50;"
    "INSERT INTO spatial_references SELECT 9, 'srtext', NULL, NULL, falsex, falsey, xyunits, "
    "falsez, zunits, falsem, munits, 'PROJCS[''Local grid'',UNIT[''m'',1]] ' FROM "
    "spatial_references WHERE srid = 50;";

TEST_P(Check, EachConditionMattersAndNullsPrintEmpty)
{
    testdb::catalogue cat(GetParam(), dir.path(), one_per_condition);
    testrun::result r = testdb::run_on(cat, "check", dir.path(), {"a", "b"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nChecking for qualified spatial references ...\n\nSELECT\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("        (0.000000 - falsem) * munits <= 9007199254740991 AND\n"
                         "        srtext = 'PROJCS[''Local grid'',UNIT[''m'',1]]'\n"
                         "ORDER BY srid;\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(tail_after_statement(r.out),
              "\n" + sep +
                  "\nQualified spatial reference ...\n\n"
                  "srid        = 50\n"
                  "description = \n"
                  "auth_name   = \n"
                  "auth_srid   = \n"
                  "falsex      = -10.000000\n"
                  "falsey      = -10.000000\n"
                  "xyunits     = 1.000000\n"
                  "falsez      = -1.000000\n"
                  "zunits      = 1.000000\n"
                  "falsem      = -1.000000\n"
                  "munits      = 1.000000\n"
                  "srtext      = PROJCS['Local grid',UNIT['m',1]]\n\n" +
                  sep + "\nOne qualified spatial reference found ... exiting.\n" + sep);
}

TEST_P(Check, CountsAndTheTextCondition)
{
    const std::string some_rows =
        "INSERT INTO spatial_references VALUES (30, 'thirty', 'EPSG', 4326, -1000, -1000, 1000, "
        "-10, 1, -10, 1, 'GEOGCS[\"other\"]');"
        "INSERT INTO spatial_references VALUES (20, 'twenty', 'EPSG', 32633, -1000, -1000, 1000, "
        "-10, 1, -10, 1, 'PROJCS[''Local grid'',UNIT[''m'',1]]');"
        "INSERT INTO spatial_references VALUES (10, 'ten', NULL, 7, -1000, -1000, 1000, -10, 1, "
        "-10, 1, NULL);";
    testdb::catalogue cat(GetParam(), dir.path(), some_rows);
    testdb::catalogue empty(GetParam(), dir.path());
    struct count_case {
        const testdb::catalogue &cat;
        std::vector<std::string> sets;
        std::vector<int> srids;
        std::string message;
    };
    const count_case cases[] = {
        // Without a coordinate-system text every row that holds the box qualifies,
        // whatever its text, in srid order.
        {cat, {"plain"}, {10, 20, 30}, "3 qualified spatial references found ... exiting."},
        {cat, {"a", "b"}, {20}, "One qualified spatial reference found ... exiting."},
        // A miss by text names -m, which finds a system written otherwise.
        {empty, {"a"}, {}, "No qualified spatial references found ... exiting.\n\nThe text was "
                           "searched for as written; -m finds a system the catalogue holds in "
                           "other words."},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.message);
        testrun::result r = testdb::run_on(c.cat, "check", dir.path(), c.sets);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string expected_ids;
        for (int id : c.srids)
            expected_ids += "srid        = " + std::to_string(id) + "\n";
        std::string ids;
        for (size_t at = r.out.find("srid        = "); at != std::string::npos;
             at = r.out.find("srid        = ", at + 1))
            ids += r.out.substr(at, r.out.find('\n', at) - at + 1);
        EXPECT_EQ(ids, expected_ids);
        std::string tail = "\n" + c.message + "\n" + sep;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        EXPECT_EQ(c.sets[0] == "plain", r.out.find("srtext =") == std::string::npos);
        // Without any text the run says why every row that holds the box
        // qualifies, right before the search.
        EXPECT_EQ(c.sets[0] == "plain",
                  r.out.find("\nNo set has a coordinate system: every spatial reference that "
                             "holds the box qualifies.\n\nChecking for qualified spatial "
                             "references ...\n") != std::string::npos);
    }
}

TEST_P(Check, LongTextsAreCutToTheirHostSizes)
{
    std::string desc(64, 'd');
    std::string auth(255, 'a');
    testdb::catalogue cat(GetParam(), dir.path(),
                          "INSERT INTO spatial_references VALUES (1, '" + desc + "', '" + auth +
                              "', 2147483647, -1, -1, 1, -1, 1, -1, 1, 'x');");
    testrun::result r = testdb::run_on(cat, "check", dir.path(), {"plain"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\ndescription = " + desc + "\nauth_name   = " + auth +
                         "\nauth_srid   = 2147483647\n"),
              std::string::npos);
}

TEST_P(Check, FailureAfterSomeRowsKeepsThemPrinted)
{
    // The third row cannot be delivered: its srid does not fit 32 bits
    // (SQLite), or computing it divides by zero (PostgreSQL, through a view).
    std::string setup =
        GetParam() == kind::sqlite
            ? "INSERT INTO spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, "
              "falsem, munits) VALUES (1, -1, -1, 1, -1, 1, -1, 1), (2, -1, -1, 1, -1, 1, -1, 1), "
              "(3000000000, -1, -1, 1, -1, 1, -1, 1);"
            // With sorting off the rows stream from the key's index in srid
            // order, so the failing row is computed only after the others.
            : "ALTER DATABASE " + std::string("%DB%") + " SET enable_sort = off;"
              "CREATE TABLE raw (n INTEGER PRIMARY KEY);"
              "INSERT INTO raw VALUES (1), (2), (3);"
              "ALTER TABLE spatial_references RENAME TO unused;"
              "CREATE VIEW spatial_references AS SELECT n AS srid, NULL::text AS description, "
              "NULL::text AS auth_name, NULL::integer AS auth_srid, -1.0::float8 AS falsex, "
              "-1.0::float8 AS falsey, (1 / (3 - n))::float8 AS xyunits, -1.0::float8 AS falsez, "
              "1.0::float8 AS zunits, -1.0::float8 AS falsem, 1.0::float8 AS munits, "
              "NULL::text AS srtext FROM raw;"
              "GRANT SELECT ON spatial_references, raw TO PUBLIC;";
    testdb::catalogue cat(GetParam(), dir.path());
    size_t db = setup.find("%DB%");
    if (db != std::string::npos)
        setup.replace(db, 4, cat.name());
    cat.exec(setup);
    testrun::result r = testdb::run_on(cat, "check", dir.path(), {"plain"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("srid        = 1\n"), std::string::npos);
    EXPECT_NE(r.out.find("srid        = 2\n"), std::string::npos);
    EXPECT_EQ(r.out.find("qualified spatial references found"), std::string::npos);
    EXPECT_EQ(r.err, GetParam() == kind::sqlite
                         ? "\nEXEC SQL error ...\n\n    -6: integer out of range\n"
                         : "\nEXEC SQL error ...\n\n    -6: division by zero\n");
}

TEST_P(Check, StatementFailureIsReported)
{
    testdb::catalogue cat(GetParam(), dir.path(),
                          "ALTER TABLE spatial_references RENAME COLUMN munits TO m_units;");
    testrun::result r = testdb::run_on(cat, "check", dir.path(), {"plain"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam() == kind::sqlite
                         ? "\nEXEC SQL error ...\n\n    -4: no such column: munits\n"
                         : "\nEXEC SQL error ...\n\n    -4: column \"munits\" does not exist\n\n"
                           "    -4: Perhaps you meant to reference the column "
                           "\"spatial_references.zunits\" or the column "
                           "\"spatial_references.m_units\".\n");
    const std::string end = "ORDER BY srid;\n\n" + sep;
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
}

// No reference maps a NaN or an infinity to an integer: the search is
// refused before the catalogue is asked, naming the set and the value.
TEST_P(Check, NonFiniteAggregateIsRefused)
{
    fixture::shape_set far;
    far.shp.box = {.xmax = INFINITY, .ymax = 1};
    far.dbf.fields = {{"NAME", 'C', 20, 0}};
    fixture::write_set(dir / "far", far);
    testdb::catalogue cat(GetParam(), dir.path(), one_per_condition);
    testrun::result r = testdb::run_on(cat, "check", dir.path(), {"far"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nBounding box xmax of far.shp is inf: a spatial reference holds finite "
                     "coordinates only.\n");
    EXPECT_EQ(r.out.find("SELECT"), std::string::npos);
}

// A PointZ or PolyLineZ file without measures holds the format's "no data"
// (below -10^38) as its measure range: it takes no part in the aggregate,
// so the search asks for the measure range of sets without shapes and finds
// the row; the set's own report still prints the header as it is.
TEST_P(Check, NoDataMeasuresTakeNoPart)
{
    fixture::shape_set z;
    z.shp.shape_type = 11;
    z.shp.box = {.xmax = 100, .ymax = 50, .zmin = 1, .zmax = 5, .mmin = -1.797e308, .mmax = -1.797e308};
    z.dbf.fields = {{"NAME", 'C', 20, 0}};
    z.prj = "G[1]";
    fixture::write_set(dir / "pointz", z);
    testdb::catalogue cat(GetParam(), dir.path(),
                          "INSERT INTO spatial_references VALUES (7, 'seven', NULL, NULL, -1000, "
                          "-1000, 1, -10, 1, -10, 1, 'G[1]');");
    testrun::result r = testdb::run_on(cat, "check", dir.path(), {"pointz"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Bounding box mmin          = -179699999999999"), std::string::npos);
    EXPECT_NE(r.out.find("        falsem <= 0.000000 AND\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nOne qualified spatial reference found ... exiting.\n"), std::string::npos);

    // Beside a set that measures, the aggregate's range is that set's.
    fixture::shape_set m = z;
    m.shp.box.mmin = 2;
    m.shp.box.mmax = 3;
    fixture::write_set(dir / "measured", m);
    for (const auto &order : {std::vector<std::string>{"pointz", "measured"},
                              std::vector<std::string>{"measured", "pointz"}}) {
        testrun::result both = testrun::info_in(dir, order);
        EXPECT_NE(both.out.find("Bounding box mmin          = 2.000000\n"
                                "Bounding box mmax          = 3.000000\n\n"),
                  std::string::npos)
            << both.out;
    }
}

// A text that is not UTF-8 (Latin-1, as older Windows tools write) is
// refused alike by both databases, before the statement; create likewise.
TEST_P(Check, TextThatIsNotUtf8IsRefusedOnBoth)
{
    fixture::shape_set latin;
    latin.shp.box = {.xmax = 1, .ymax = 1};
    latin.dbf.fields = {{"NAME", 'C', 20, 0}};
    latin.prj = "PROJCS[\"R\xE9seau\",UNIT[\"m\",1]]";
    fixture::write_set(dir / "latin", latin);
    testdb::catalogue cat(GetParam(), dir.path(), one_per_condition);
    for (const char *op : {"check", "create"}) {
        SCOPED_TRACE(op);
        testrun::options opt;
        opt.input = "y";
        testrun::result r = testdb::run_on(cat, op, dir.path(), {"latin"}, {}, opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "\nCoordinate system text is not valid UTF-8 (byte 10 is 0xE9): the "
                         "catalogue holds UTF-8 texts only.\n");
        EXPECT_EQ(r.out.find("SELECT"), std::string::npos);
        EXPECT_EQ(r.out.find("INSERT"), std::string::npos);
    }
}

// The shipped index serves the search's text condition, and holds the
// longest text the column allows even in a multibyte encoding (a b-tree on
// the server would refuse it).
TEST_P(Check, IndexServesTheSearchAndHoldsTheLongestText)
{
    // 2048 CJK characters in no pattern, three bytes each: a text that no
    // compression brings below the b-tree's limit.
    std::string longest;
    uint32_t x = 12345;
    for (int i = 0; i < 2048; i++) {
        x = x * 1103515245u + 12345u;
        uint32_t c = 0x4E00 + (x >> 8) % 20000;
        longest += static_cast<char>(0xE0 | (c >> 12));
        longest += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        longest += static_cast<char>(0x80 | (c & 0x3F));
    }
    testdb::catalogue cat(GetParam(), dir.path(),
                          "INSERT INTO spatial_references (srid, srtext) VALUES (1, '" + longest +
                              "');");
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references WHERE srtext = '" + longest +
                        "'"),
              "1");

    testrun::result r = testdb::run_on(cat, "check", dir.path(), {"a", "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t from = r.out.find("SELECT\n"), to = r.out.find("ORDER BY srid;\n");
    ASSERT_NE(to, std::string::npos);
    std::string statement = r.out.substr(from, to + 14 - from);
    std::string plan = GetParam() == kind::sqlite
                           ? cat.query("EXPLAIN QUERY PLAN " + statement)
                           : cat.query("SET enable_seqscan = off; EXPLAIN " + statement);
    EXPECT_NE(plan.find("spatial_references_srtext"), std::string::npos) << plan;
}

INSTANTIATE_TEST_SUITE_P(Both, Check, testing::Values(kind::sqlite, kind::postgres),
                         [](const auto &p) { return testdb::name_of(p.param); });

} // namespace
