// The load engine into a GeoPackage against the reference loader: each set
// loaded by the engine holds what ogr2ogr -f GPKG -nlt PROMOTE_TO_MULTI
// loads from it (the same columns, the same values and geometry blob per
// fid, the same layer type, a spatial index), under the srs_id the caller
// gives; a layer GDAL would put under another srs_id is not kept, and a
// rerun finds the set in the history.
#include "catalogue_db.h"
#include "fixture.h"
#include "load.h"
#include "run.h"

#include <gtest/gtest.h>
#include <filesystem>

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

    result<load::loaded> load(const std::string &set, const std::string &table, int64_t expected = -1,
                              int srs_id = srid, const std::string &encoding = "UTF-8")
    {
        load::request r;
        r.set = set[0] == '/' ? set : dir / (set + ".shp");
        r.name = set;
        r.srid = srs_id;
        r.encoding = encoding;
        r.table = table;
        r.expected_rows = expected;
        return load::load_set(r, d);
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
