// The load engine into a GeoPackage against the reference loader: each set
// loaded by the engine holds what ogr2ogr -f GPKG -nlt PROMOTE_TO_MULTI
// loads from it (the same columns, the same values and geometry blob per
// fid, the same layer type, a spatial index), under the srs_id the caller
// gives; a layer GDAL would put under another srs_id is not kept, and a
// rerun finds the set in the history.
#include "catalogue.h"
#include "catalogue_db.h"
#include "fixture.h"
#include "load.h"
#include "meaning.h"
#include "run.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr int srid = 2056;

// The definition GDAL writes of a system: PROJ's WKT1 as GDAL writes it.
std::string gdal_definition(const std::string &system)
{
    std::string out = testdb::shell("projinfo -q -o WKT1_GDAL --single-line '" + system + "'");
    return out.substr(0, out.find_last_not_of('\n') + 1);
}

// A system of no registry's, as a .prj gives it.
const char *const own_lambert =
    "PROJCS[\"Own_Lambert\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
    "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
    "\"Lambert_Conformal_Conic\"],PARAMETER[\"False_Easting\",123456.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",7.3],PARAMETER[\"Standard_Parallel_1\",45.1],PARAMETER["
    "\"Standard_Parallel_2\",47.9],PARAMETER[\"Latitude_Of_Origin\",46.0],UNIT[\"Meter\",1.0]]";

std::string sql_text(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class geopackage : public testing::Test {
  protected:
    void SetUp() override
    {
        testdb::shell("/usr/bin/python3 " PELVORN_SOURCE_DIR "/tests/support/make_load_sets.py " + dir.path());
        d.kind = load::target_kind::geopackage;
        d.path = dir / "loads.gpkg";
        ASSERT_FALSE(std::filesystem::exists(d.path));
        ASSERT_EQ(load::prepare(d), std::nullopt);
        gpkg = std::make_unique<testdb::catalogue>(d.path);
        // The rows create makes: a registry's system under its code, one of
        // no registry's under the next srs_id from 100000.
        add_system(srid, "EPSG", srid, gdal_definition("EPSG:2056"));
        add_system(100000, "NONE", 100000, gdal_definition(own_lambert));
    }

    void add_system(int id, const std::string &organization, int code, const std::string &definition)
    {
        gpkg->exec("INSERT INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization, organization_coordsys_id, "
                   "definition) VALUES ('s" + std::to_string(id) + "', " + std::to_string(id) + ", '" +
                   organization + "', " + std::to_string(code) + ", " + sql_text(definition) + ")");
    }

    load::request request_for(const std::string &set, const std::string &table, int64_t expected = -1,
                              int srs_id = srid, const std::string &encoding = "UTF-8")
    {
        load::request r;
        r.set = set[0] == '/' ? set : dir / (set + ".shp");
        r.name = set;
        r.srid = srs_id;
        r.encoding = encoding;
        r.table = table;
        r.expected_rows = expected;
        return r;
    }

    result<load::loaded> load(const std::string &set, const std::string &table, int64_t expected = -1,
                              int srs_id = srid, const std::string &encoding = "UTF-8")
    {
        return load::load_set(request_for(set, table, expected, srs_id, encoding), d);
    }

    // The same set through the reference loader, into a GeoPackage of its own.
    void reference_load(const std::string &set, const std::string &table, const std::string &encoding = "UTF-8")
    {
        testdb::shell("ogr2ogr -f GPKG " + (dir / "ref.gpkg") + " " + (dir / (set + ".shp")) +
                      " -nlt PROMOTE_TO_MULTI -a_srs EPSG:2056 -oo ENCODING=" + encoding + " -nln " + table +
                      (std::filesystem::exists(dir / "ref.gpkg") ? " -update" : "") + " 2>&1");
    }

    // A layer's rows, its fid and every column as SQLite holds it, the
    // geometry as its blob; in the loads' file, or the reference's.
    std::string rows(const std::string &table, bool reference = false)
    {
        std::string db = reference ? "ref" : "main";
        std::string columns = attached("SELECT group_concat('quote(\"' || name || '\")', ' || ''|'' || ') FROM "
                                       "pragma_table_info('" + table + "', '" + db + "')");
        return attached("SELECT " + columns.substr(0, columns.size() - 1) + " FROM " + db + ".\"" + table +
                        "\" ORDER BY fid");
    }

    // A query of the loads' file with the reference's attached as ref.
    std::string attached(const std::string &sql)
    {
        fixture::write_file(dir / "query.sql", ".bail on\nATTACH '" + (dir / "ref.gpkg") + "' AS ref;\n" + sql + ";\n");
        return testdb::shell("sqlite3 " + d.path + " < " + (dir / "query.sql"));
    }

    testrun::temp_dir dir;
    load::destination d;
    std::unique_ptr<testdb::catalogue> gpkg;
};

TEST_F(geopackage, LoadsWhatTheReferenceLoaderLoads)
{
    struct set_case {
        const char *set;
        int64_t rows;
        const char *encoding;
    };
    const set_case sets[] = {
        {"points", 3, "UTF-8"},       {"pointsz", 3, "UTF-8"},      {"pointsm", 3, "UTF-8"},
        {"pointszn", 3, "UTF-8"},     {"multipoints", 4, "UTF-8"},  {"multipointsz", 4, "UTF-8"},
        {"multipointsm", 4, "UTF-8"}, {"multipointszn", 4, "UTF-8"}, {"lines", 4, "UTF-8"},
        {"linesz", 4, "UTF-8"},       {"linesm", 4, "UTF-8"},       {"lineszn", 4, "UTF-8"},
        {"polygons", 4, "UTF-8"},     {"polygonsz", 4, "UTF-8"},    {"polygonsm", 4, "UTF-8"},
        {"polygonszn", 4, "UTF-8"},   {"cp1252", 3, "CP1252"},
    };
    for (const set_case &c : sets)
        reference_load(c.set, c.set, c.encoding);
    for (const set_case &c : sets) {
        SCOPED_TRACE(c.set);
        result<load::loaded> got = load(c.set, c.set, c.rows, srid, c.encoding);
        ASSERT_TRUE(got.ok()) << failure_text(got.error());
        EXPECT_EQ(got->how, load::ending::loaded);
        EXPECT_EQ(got->rows, c.rows);
        EXPECT_EQ(got->table, c.set);

        std::string expected = rows(c.set, true);
        EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), c.rows);
        EXPECT_EQ(rows(c.set), expected);
        auto columns = [&](const char *db) {
            return attached("SELECT name, type, \"notnull\", pk FROM pragma_table_info('" + std::string(c.set) +
                            "', '" + db + "')");
        };
        EXPECT_EQ(columns("main"), columns("ref"));
        auto registered = [&](const char *db) {
            return attached(std::string("SELECT geometry_type_name, z, m, srs_id FROM ") + db +
                            ".gpkg_geometry_columns WHERE table_name = '" + c.set + "'");
        };
        EXPECT_EQ(registered("main"), registered("ref"));
        EXPECT_NE(registered("main").find("|2056\n"), std::string::npos) << registered("main");
        EXPECT_EQ(gpkg->query("SELECT count(*) FROM gpkg_extensions WHERE table_name = '" + std::string(c.set) +
                              "' AND extension_name = 'gpkg_rtree_index'"),
                  "1");
        EXPECT_EQ(gpkg->query("SELECT count(*) FROM rtree_" + std::string(c.set) + "_geom"),
                  gpkg->query("SELECT count(*) FROM \"" + std::string(c.set) + "\" WHERE geom IS NOT NULL"));
    }
    EXPECT_EQ(gpkg->query("SELECT \"NAME\" FROM cp1252 WHERE fid = 1"), "€uro œuvre");
    EXPECT_EQ(testdb::shell("sqlite3 " + d.path + " 'PRAGMA integrity_check'"), "ok\n");
}

// GDAL finds the row create made for a system of no registry by its
// definition, in GDAL's own form; a row in another form (the .prj's text)
// is not GDAL's, and the layer GDAL would put under a row of its own is
// not kept, nor that row.
TEST_F(geopackage, UnderTheSrsIdGiven)
{
    result<load::loaded> got = load("lines", "own", 4, 100000);
    ASSERT_TRUE(got.ok()) << failure_text(got.error());
    EXPECT_EQ(gpkg->query("SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = 'own'"), "100000");

    add_system(100001, "NONE", 100001, own_lambert);
    std::string systems = gpkg->query("SELECT count(*) FROM gpkg_spatial_ref_sys");
    got = load("polygons", "esri", 4, 100001);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, failure_kind::input);
    EXPECT_NE(got.error().reason.find("not 100001"), std::string::npos) << failure_text(got.error());
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM gpkg_spatial_ref_sys"), systems);
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM sqlite_master WHERE name LIKE '%esri%'"), "0");

    got = load("points", "nowhere", 3, 4242);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().reason.find("no system of srs_id 4242"), std::string::npos) << failure_text(got.error());
}

// create's row for a system of no registry's holds the definition GDAL
// writes of the .prj: GDAL finds it, both for a load and for ogr2ogr
// writing the set with its own reading of the .prj, and adds no row of its
// own.
TEST_F(geopackage, ASystemOfOneSOwnAsCreateWritesIt)
{
    meaning_session m;
    ASSERT_EQ(m.load_proj(), std::nullopt);
    entry_row_texts texts{"", m.gdal_wkt1_of(own_lambert), "", ""};
    EXPECT_EQ(texts.wkt1, gdal_definition(own_lambert));
    EXPECT_EQ(m.gdal_wkt1_of("PROJCS[\"broken\""), "");

    // The system as create finds it: not in the file yet.
    gpkg->exec("DELETE FROM gpkg_spatial_ref_sys WHERE srs_id = 100000");
    options opt;
    opt.operation = operation_kind::create;
    opt.database = d.path.c_str();
    secret none;
    result<std::unique_ptr<session>> s = open_session(opt, none);
    ASSERT_TRUE(s.ok()) << failure_text(s.error());
    bounding_box box;
    box.xmax = box.ymax = 10;
    result<system_plan> plan = plan_system_row(**s, own_lambert, "", "", "", box, &texts);
    ASSERT_TRUE(plan.ok()) << failure_text(plan.error());
    EXPECT_EQ(plan->srid, 100000);
    s->reset();
    gpkg->exec(plan->statement);
    EXPECT_EQ(gpkg->query("SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = 100000"), texts.wkt1);

    std::string systems = gpkg->query("SELECT count(*) FROM gpkg_spatial_ref_sys");
    fixture::write_file(dir / "points.prj", own_lambert);
    result<load::loaded> got = load("points", "ours", 3, 100000);
    ASSERT_TRUE(got.ok()) << failure_text(got.error());
    testdb::shell("ogr2ogr -update -f GPKG " + d.path + " " + (dir / "points.shp") + " -nln theirs 2>&1");
    EXPECT_EQ(gpkg->query("SELECT group_concat(table_name || ' ' || srs_id) FROM gpkg_geometry_columns WHERE "
                          "table_name IN ('ours', 'theirs') ORDER BY table_name"),
              "ours 100000,theirs 100000");
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM gpkg_spatial_ref_sys"), systems);
}

// The history is an attributes table of the GeoPackage; each layer names
// its set; a rerun finds the set held, or changed, and loads nothing.
TEST_F(geopackage, TheHistory)
{
    EXPECT_EQ(gpkg->query("SELECT data_type FROM gpkg_contents WHERE table_name = 'pelvorn_loads'"), "attributes");
    result<load::loaded> first = load("points", "first", 3);
    ASSERT_TRUE(first.ok()) << failure_text(first.error());
    EXPECT_EQ(gpkg->query("SELECT description FROM gpkg_contents WHERE table_name = 'first'"),
              "The set points, loaded by pelvorn");
    EXPECT_EQ(gpkg->query("SELECT table_name, set_name, fingerprint, srid, rows, loaded LIKE '20__-__-__T__:__:__._"
                          "__Z' FROM pelvorn_loads"),
              "first|points|" + first->fingerprint + "|2056|3|1");

    result<load::loaded> again = load("points", "second", 3);
    ASSERT_TRUE(again.ok()) << failure_text(again.error());
    EXPECT_EQ(again->how, load::ending::held);
    EXPECT_EQ(again->table, "first");
    EXPECT_EQ(again->rows, 3);

    // A .prj given to the set since: another version of it.
    fixture::write_file(dir / "points.prj", own_lambert);
    result<load::loaded> changed = load("points", "second", 3);
    ASSERT_TRUE(changed.ok()) << failure_text(changed.error());
    EXPECT_EQ(changed->how, load::ending::changed);
    EXPECT_EQ(changed->table, "first");
    EXPECT_EQ(changed->drop, "DROP TABLE \"first\";");
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM sqlite_master WHERE name = 'second'"), "0");
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM pelvorn_loads"), "1");

    // The layer as GDAL drops it, and the new version loads.
    testdb::shell("ogrinfo -q " + d.path + " -sql '" + changed->drop + "' 2>&1");
    result<load::loaded> second = load("points", "second", 3);
    ASSERT_TRUE(second.ok()) << failure_text(second.error());
    EXPECT_EQ(second->how, load::ending::loaded);
}

// Loads into one GeoPackage started together take the file in turn: each
// lands whole, with its history row.
TEST_F(geopackage, LoadsStartedTogetherTakeTheFileInTurn)
{
    const char *const sets[] = {"points", "pointsz", "multipoints", "multipointsm", "lines", "linesz",
                                "polygons", "polygonszn"};
    std::vector<load::request> requests;
    for (const char *set : sets)
        requests.push_back(request_for(set, set));
    std::vector<load::run> runs;
    for (const load::request &r : requests) {
        result<load::run> run = load::start(r, d);
        ASSERT_TRUE(run.ok()) << failure_text(run.error());
        runs.push_back(std::move(*run));
    }
    for (load::run &run : runs) {
        result<load::loaded> got = run.wait();
        EXPECT_TRUE(got.ok()) << failure_text(got.error());
    }
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM pelvorn_loads"), std::to_string(std::size(sets)));
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM gpkg_contents WHERE data_type = 'features'"),
              std::to_string(std::size(sets)));
    EXPECT_EQ(testdb::shell("sqlite3 " + d.path + " 'PRAGMA integrity_check'"), "ok\n");
}

// A worker loads set after set into the file; killed in a load, it leaves
// the file as it was, and the next load has another worker.
TEST_F(geopackage, Workers)
{
    testdb::shell("/usr/bin/python3 " PELVORN_SOURCE_DIR "/tests/support/make_load_sets.py " + dir.path() +
                  " large 100000");
    load::workers pool(d, 1);
    auto request = [&](const std::string &set, const std::string &table) { return request_for(set, table); };
    pid_t worker = -1;
    for (const char *set : {"points", "linesm", "polygonsz"}) {
        SCOPED_TRACE(set);
        result<load::run> run = pool.start(request(set, set));
        ASSERT_TRUE(run.ok()) << failure_text(run.error());
        EXPECT_TRUE(worker < 0 || run->process() == worker);
        worker = run->process();
        result<load::loaded> got = run->wait();
        ASSERT_TRUE(got.ok()) << failure_text(got.error());
        EXPECT_EQ(got->how, load::ending::loaded);
    }
    EXPECT_EQ(gpkg->query("SELECT group_concat(table_name) FROM pelvorn_loads"), "points,linesm,polygonsz");

    std::string before = testdb::shell("sqlite3 " + d.path + " .dump");
    result<load::run> run = pool.start(request("large", "large"));
    ASSERT_TRUE(run.ok()) << failure_text(run.error());
    auto from = std::chrono::steady_clock::now();
    while (!std::filesystem::exists(d.path + "-journal") &&
           std::chrono::steady_clock::now() - from < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(run->process(), SIGTERM);
    ASSERT_FALSE(run->wait().ok()) << "the load ended before it was killed";
    EXPECT_EQ(testdb::shell("sqlite3 " + d.path + " .dump"), before);
    result<load::run> after = pool.start(request("multipoints", "multipoints"));
    ASSERT_TRUE(after.ok()) << failure_text(after.error());
    EXPECT_NE(after->process(), worker);
    ASSERT_TRUE(after->wait().ok());
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM multipoints"), "4");
}

// A load killed at any moment of its transaction leaves the file as it
// was, once SQLite has opened it again (rolling back what the journal
// holds): no layer, no row of it in the GeoPackage's tables, no history
// row.
TEST_F(geopackage, AKilledLoadLeavesNoLayer)
{
    testdb::shell("/usr/bin/python3 " PELVORN_SOURCE_DIR "/tests/support/make_load_sets.py " + dir.path() +
                  " large 100000");
    std::string before = testdb::shell("sqlite3 " + d.path + " .dump");
    for (int after_ms : {0, 150, 600}) {
        SCOPED_TRACE(after_ms);
        load::request r;
        r.set = dir / "large.shp";
        r.name = "large";
        r.srid = srid;
        r.table = "large";
        result<load::run> run = load::start(r, d);
        ASSERT_TRUE(run.ok()) << failure_text(run.error());
        // The journal appears with the transaction's first write.
        auto from = std::chrono::steady_clock::now();
        while (!std::filesystem::exists(d.path + "-journal") &&
               std::chrono::steady_clock::now() - from < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(std::filesystem::exists(d.path + "-journal")) << "the load never wrote";
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        ::kill(run->process(), SIGTERM);
        result<load::loaded> got = run->wait();
        ASSERT_FALSE(got.ok()) << "the load ended before it was killed";
        EXPECT_NE(got.error().reason.find("signal 15"), std::string::npos) << failure_text(got.error());
        EXPECT_EQ(testdb::shell("sqlite3 " + d.path + " 'PRAGMA integrity_check'"), "ok\n");
        EXPECT_EQ(testdb::shell("sqlite3 " + d.path + " .dump"), before);
    }
    // The same load, let be, lands.
    result<load::loaded> got = load("large", "large", 100000);
    ASSERT_TRUE(got.ok()) << failure_text(got.error());
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM large"), "100000");
}

// A load that fails leaves the GeoPackage as it found it: a name taken
// (the layer there untouched), records missing, a set GDAL cannot read.
TEST_F(geopackage, ALoadThatFailsLeavesNoLayer)
{
    ASSERT_TRUE(load("lines", "taken", 4).ok());
    struct failure_case {
        const char *name;
        const char *set;
        const char *table;
        int64_t expected;
        const char *reason;
    };
    const failure_case cases[] = {
        {"name in use", "points", "taken", 3, "already exists"},
        {"records missing", "points", "miscounted", 4, "the layer holds 3 rows where the set has 4 records"},
        {"no such set", "nowhere", "unread", -1, "nowhere.shp"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        result<load::loaded> got = load(c.set, c.table, c.expected);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().kind, failure_kind::input);
        EXPECT_NE(got.error().reason.find(c.reason), std::string::npos) << failure_text(got.error());
    }
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM taken"), "4");
    EXPECT_EQ(gpkg->query("SELECT group_concat(table_name) FROM gpkg_contents ORDER BY table_name"),
              "pelvorn_loads,taken");
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM sqlite_master WHERE name LIKE '%miscounted%'"), "0");
    EXPECT_EQ(gpkg->query("SELECT group_concat(table_name) FROM pelvorn_loads"), "taken");
}

} // namespace
