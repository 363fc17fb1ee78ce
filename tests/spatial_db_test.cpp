// The catalogues spatial databases keep: PostGIS's spatial_ref_sys on a real
// PostGIS, and GeoPackage's gpkg_spatial_ref_sys in files GDAL made. check
// finds the rows of the sets' system, create adds a row the database's own
// tools then use, and a table that is not what its name says is refused
// before anything is written.
#include "catalogue_db.h"
#include "fixture.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

const std::string lambert93 = fixture::lambert93_prj;

// A system of one's own, in no registry.
std::string own_tm(double central_meridian)
{
    return fixture::own_tm_prj(central_meridian);
}

const std::string question = "Do you want to execute the INSERT statement? (y/n) ";

struct SpatialDb : testing::Test {
    testrun::temp_dir dir;
    void SetUp() override
    {
        // Whole point sets, which GDAL reads too.
        const std::vector<fixture::dbf_field> fields{{"NAME", 'C', 20, 0}};
        fixture::write_point_set(dir / "l93", fields, {{600000, 6500000, {"a"}}, {700000, 6600000, {"b"}}},
                                 lambert93);
        fixture::write_point_set(dir / "tm", fields, {{400000, 4900000, {"a"}}, {500000, 5000000, {"b"}}},
                                 own_tm(13.3));
        fixture::write_point_set(dir / "tm2", fields, {{400000, 4900000, {"a"}}}, own_tm(14.5));
        fixture::write_point_set(dir / "bare", fields, {{1, 2, {"a"}}}, "");
    }

    testrun::result run(const testdb::catalogue &cat, const std::string &op, const std::string &set,
                        const std::vector<std::string> &extra = {}, testrun::options opt = {})
    {
        return testdb::run_on(cat, op, dir.path(), {set}, extra, opt);
    }

    // A PostGIS database as the extension makes it, that the tests' login
    // may read and add to.
    std::unique_ptr<testdb::catalogue> postgis(const std::string &extra_sql = "")
    {
        return testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                          "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;" +
                                              extra_sql);
    }

    // mix: two sets in Lambert-93, one in a system of one's own, and with
    // without_system one without a .prj.
    void write_mixed_folder(bool without_system)
    {
        const std::vector<fixture::dbf_field> fields{{"NAME", 'C', 20, 0}};
        fs::create_directory(dir / "mix");
        fixture::write_point_set(dir / "mix/a", fields, {{650000, 6550000, {"a"}}}, lambert93);
        fixture::write_point_set(dir / "mix/b", fields, {{660000, 6560000, {"b"}}}, lambert93);
        fixture::write_point_set(dir / "mix/c", fields, {{450000, 4950000, {"c"}}}, own_tm(13.3));
        if (without_system)
            fixture::write_point_set(dir / "mix/d", fields, {{1, 2, {"d"}}}, "");
    }

    // A GeoPackage GDAL wrote: one layer in Lambert-93 (EPSG:2154).
    std::unique_ptr<testdb::catalogue> geopackage(const std::string &name)
    {
        std::string path = (dir / name);
        testdb::shell("ogr2ogr -f GPKG " + path + " " + (dir / "l93.shp") + " -a_srs EPSG:2154 2>&1");
        return std::make_unique<testdb::catalogue>(path);
    }
};

// check by meaning, by text, and a miss, on both kinds, in text and JSON.
TEST_F(SpatialDb, CheckFindsTheRowsOfTheSystem)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = postgis("INSERT INTO public.spatial_ref_sys (srid, srtext) VALUES (900100, '" + own_tm(13.3) +
                      "');");
    auto gpkg = geopackage("check.gpkg");
    gpkg->exec("INSERT INTO gpkg_spatial_ref_sys VALUES ('Own', 100100, 'NONE', 100100, '" + own_tm(13.3) +
               "', NULL)");
    const struct {
        const char *what;
        const testdb::catalogue *cat;
        std::string set;
        std::vector<std::string> extra;
        std::string row, answer;
    } cases[] = {
        {"PostGIS by meaning", pg.get(), "l93", {"-m"}, "srid      = 2154\nauth_name = EPSG\nauth_srid = 2154\n",
         "The coordinate system is srid 2154 in this catalogue ... exiting."},
        {"PostGIS by text", pg.get(), "tm", {}, "srid      = 900100\nauth_name = \nauth_srid = \nsrtext    = " + own_tm(13.3),
         "The coordinate system is srid 900100 in this catalogue ... exiting."},
        {"GeoPackage by meaning", gpkg.get(), "l93", {"-m"},
         "srs_id                   = 2154\norganization             = EPSG\norganization_coordsys_id = 2154\n",
         "The coordinate system is srid 2154 in this catalogue ... exiting."},
        {"GeoPackage by text", gpkg.get(), "tm", {}, "srs_id                   = 100100\n",
         "The coordinate system is srid 100100 in this catalogue ... exiting."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testrun::result r = run(*c.cat, "check", c.set, c.extra);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("keeps coordinates as doubles"), std::string::npos);
        EXPECT_NE(r.out.find("Spatial reference of the coordinate system ...\n\n" + c.row), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.answer), std::string::npos) << r.out;
        std::vector<std::string> json = c.extra;
        json.push_back("-j");
        testrun::result j = run(*c.cat, "check", c.set, json);
        EXPECT_EQ(j.status, 0) << j.err;
        std::string srid = c.answer.substr(c.answer.find("srid ") + 5);
        srid = srid.substr(0, srid.find(' '));
        EXPECT_NE(j.out.find("],\"srid\":" + srid + ",\"load\":["), std::string::npos) << j.out;
        EXPECT_TRUE(j.out.ends_with(",\"outcome\":\"found\"}\n")) << j.out;
        EXPECT_NE(j.out.find(std::string("\"catalogue\":\"") + (c.cat == pg.get() ? "postgis" : "geopackage")),
                  std::string::npos);
    }
    // A system the catalogue does not hold in those words: none, and the
    // way to find it by meaning; by meaning, a system in no registry is
    // looked for by its text.
    for (const testdb::catalogue *cat : {pg.get(), gpkg.get()}) {
        testrun::result miss = run(*cat, "check", "l93");
        EXPECT_EQ(miss.status, 0) << miss.err;
        EXPECT_NE(miss.out.find("No spatial references of the coordinate system found ... exiting.\n\n"
                                "The text was searched for as written; -m finds a system the catalogue "
                                "holds in other words."),
                  std::string::npos)
            << miss.out;
        testrun::result own = run(*cat, "check", "tm2", {"-m", "-j"});
        EXPECT_NE(own.out.find("\"references\":[],\"outcome\":\"none found\"}"), std::string::npos) << own.out;
        // A set without a system has nothing to look for.
        testrun::result bare = run(*cat, "check", "bare");
        EXPECT_EQ(bare.status, 1);
        EXPECT_EQ(bare.err, std::string("\nNo set has a coordinate system: a ") +
                                (cat == pg.get() ? "PostGIS spatial_ref_sys" : "GeoPackage gpkg_spatial_ref_sys") +
                                " catalogue is searched by coordinate system only.\n");
    }
}

// Where a command prints the numbers it was given, in order.
std::vector<double> numbers_in(const std::string &text)
{
    std::vector<double> v;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        for (char &ch : word)
            if (ch == '(' || ch == ')' || ch == ',' || ch == '|')
                ch = ' ';
        std::istringstream w(word);
        double d;
        while (w >> d)
            v.push_back(d);
    }
    return v;
}

// create on PostGIS: the next srid of the users' range, and PostGIS then
// transforms from it as PROJ transforms from the set's own text.
TEST_F(SpatialDb, PostgisCreateIsUsedByTransform)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = postgis();
    testrun::result r = run(*pg, "create", "tm", {"-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nINSERT INTO public.spatial_ref_sys (srid, auth_name, auth_srid, srtext, proj4text) "
                         "VALUES (900914, NULL, NULL, '" + own_tm(13.3) + "', '+proj=tmerc "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("SRID 900914 inserted ... exiting."), std::string::npos);
    EXPECT_EQ(pg->query("SELECT srid, srtext FROM spatial_ref_sys WHERE srid > 900913"), "900914|" + own_tm(13.3));

    std::string moved = pg->query("SELECT ST_X(p), ST_Y(p) FROM (SELECT ST_Transform(ST_SetSRID("
                                  "ST_MakePoint(450000, 4950000), 900914), 4326) AS p) AS t");
    std::vector<double> by_postgis = numbers_in(moved);
    // cs2cs gives latitude, then longitude, for EPSG:4326.
    std::vector<double> by_proj = numbers_in(testdb::shell("echo 450000 4950000 | cs2cs -f %.12f '" + own_tm(13.3) +
                                                           "' +to EPSG:4326"));
    ASSERT_EQ(by_postgis.size(), 2u) << moved;
    ASSERT_GE(by_proj.size(), 2u);
    EXPECT_NEAR(by_postgis[0], by_proj[1], 1e-9);
    EXPECT_NEAR(by_postgis[1], by_proj[0], 1e-9);

    // The row is found again, and not made twice.
    testrun::result again = run(*pg, "create", "tm", {"-y"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("The coordinate system is srid 900914 in this catalogue already: nothing to create "
                             "... exiting."),
              std::string::npos)
        << again.out;
    testrun::result held = run(*pg, "create", "tm", {"-y", "-j"});
    EXPECT_NE(held.out.find(",\"srid\":900914,\"load\":[{\"set\":1,\"table\":\"tm\",\"command\":\"bash -o pipefail -c "
                            "'shp2pgsql -D -I -s 900914 \\\"$1\\\" tm | psql -v ON_ERROR_STOP=1 \\\"$2\\\"' load tm.shp "),
              std::string::npos)
        << held.out;
    EXPECT_TRUE(held.out.ends_with(",\"outcome\":\"held\"}\n")) << held.out;
    testrun::result json = run(*pg, "create", "tm2", {"-y", "-j"});
    EXPECT_NE(json.out.find(",\"reference\":{\"srid\":900915,\"srtext\":"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"proj4text\":\"+proj=tmerc "), std::string::npos);
    EXPECT_NE(json.out.find("},\"inserted\":true,\"srid\":900915,\"load\":["), std::string::npos);
    EXPECT_TRUE(json.out.ends_with(",\"outcome\":\"inserted\"}\n")) << json.out;
    EXPECT_EQ(pg->query("SELECT count(*) FROM spatial_ref_sys WHERE srid > 900913"), "2");
}

// An EPSG system that PostGIS ships but a trimmed table lacks comes back
// under its own code, with the registry's texts, as PostGIS would hold it.
TEST_F(SpatialDb, PostgisGetsARegistrySystemBackUnderItsCode)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = postgis("DELETE FROM public.spatial_ref_sys WHERE srid = 2154;");
    testrun::result r = run(*pg, "create", "l93", {"-m", "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("SRID 2154 inserted ... exiting."), std::string::npos) << r.out;
    EXPECT_EQ(pg->query("SELECT auth_name, auth_srid, srtext = '" +
                        testdb::shell("projinfo -o WKT1_GDAL --single-line EPSG:2154 | sed -n 2p | tr -d '\\n'") +
                        "', proj4text LIKE '+proj=lcc %' FROM spatial_ref_sys WHERE srid = 2154"),
              "EPSG|2154|t|t");
    EXPECT_EQ(pg->query("SELECT round(ST_X(ST_Transform(ST_SetSRID(ST_MakePoint(700000, 6600000), 2154), 4326))::numeric, 6)"),
              "3.000000");
}

// A .prj may carry its own PROJ string, which PostGIS would hand to PROJ
// on the server: one that names a file is refused before anything is
// asked, and a row whose system PostGIS cannot set up is not kept.
TEST_F(SpatialDb, PostgisRowsPostgisCannotUseAreNotMade)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = postgis();
    auto with_proj4 = [](const std::string &proj4) {
        std::string text = own_tm(13.3);
        return text.substr(0, text.size() - 1) + ",EXTENSION[\"PROJ4\",\"" + proj4 + "\"]]";
    };
    const std::string tmerc = "+proj=tmerc +lat_0=0 +lon_0=13 +k=0.9996 +x_0=500000 +y_0=0 +ellps=WGS84 +units=m";
    const std::vector<fixture::dbf_field> fields{{"NAME", 'C', 20, 0}};
    const struct {
        const char *set;
        std::string proj4, err;
    } cases[] = {
        {"grid", tmerc + " +nadgrids=/tmp/secret.gsb +no_defs",
         "\nThe PROJ string of the coordinate system names a file (+nadgrids=/tmp/secret.gsb): PostGIS would open "
         "it on the database server, so no row is made of it.\n"},
        {"init", "+init=/etc/passwd:root " + tmerc + " +no_defs",
         "\nThe PROJ string of the coordinate system names a file (+init=/etc/passwd:root): PostGIS would open it "
         "on the database server, so no row is made of it.\n"},
        {"absent", tmerc + " +nadgrids=no_such_grid.gsb +no_defs", "PostGIS cannot use the new row: ST_Transform "
                                                                   "from srid 900914 fails, so the row is not kept\n"},
    };
    // PROJ's own words on the server come first.
    const std::string absent_first = "\nEXEC SQL error ...\n\n   -10: transform: ";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set);
        fixture::write_point_set(dir / c.set, fields, {{450000, 4950000, {"a"}}}, with_proj4(c.proj4));
        testrun::result r = run(*pg, "create", c.set, {"-y"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
        if (c.set == std::string("absent")) {
            EXPECT_EQ(r.err.rfind(absent_first, 0), 0u) << r.err;
        }
        EXPECT_EQ(r.out.find("inserted"), std::string::npos);
        EXPECT_EQ(pg->query("SELECT count(*) FROM spatial_ref_sys WHERE srid > 900913"), "0");
    }
    // With -g, the groups that cannot be made are found before any is.
    testrun::result grouped = testdb::run_on(*pg, "create", dir.path(), {"tm", "grid", "init"}, {"-g", "-y"});
    EXPECT_EQ(grouped.status, 1);
    EXPECT_NE(grouped.err.find("\nGroup 2 of 3 (set 2) cannot be created: The PROJ string"), std::string::npos)
        << grouped.err;
    EXPECT_TRUE(grouped.err.ends_with("\n\nNothing is asked or inserted: 2 of 3 groups cannot be created.\n"));
    EXPECT_EQ(pg->query("SELECT count(*) FROM spatial_ref_sys WHERE srid > 900913"), "0");
}

// A system PROJ reads but makes no PROJ string of (a local grid) gets a
// row without proj4text, from which PostGIS cannot transform: the trial
// transform into 4326 from the new srid fails, and the row is not kept.
TEST_F(SpatialDb, PostgisRowWithoutProjStringIsTriedFromItsSrid)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = postgis();
    const std::vector<fixture::dbf_field> fields{{"NAME", 'C', 20, 0}};
    fixture::write_point_set(dir / "site", fields, {{100, 200, {"a"}}},
                             "LOCAL_CS[\"Site grid\",LOCAL_DATUM[\"Site\",0],UNIT[\"metre\",1],AXIS[\"X\",EAST],"
                             "AXIS[\"Y\",NORTH]]");
    testrun::result r = run(*pg, "create", "site", {"-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("', NULL)\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.ends_with("PostGIS cannot use the new row: ST_Transform from srid 900914 fails, so the row "
                                "is not kept\n"))
        << r.err;
    EXPECT_EQ(r.out.find("inserted"), std::string::npos) << r.out;
    EXPECT_EQ(pg->query("SELECT count(*) FROM spatial_ref_sys WHERE srid > 900913"), "0");
}

// create in a GeoPackage: the row as GDAL writes one of a system of one's
// own, its definition as GDAL writes the .prj; GDAL, adding a layer of the
// set, finds that row rather than adding its own, and opens the layer in
// it as the set's own system.
TEST_F(SpatialDb, GeopackageCreateIsReadByGdal)
{
    auto gpkg = geopackage("create.gpkg");
    testrun::result r = run(*gpkg, "create", "tm", {"-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nINSERT INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization, "
                         "organization_coordsys_id, definition, description) VALUES ('Own_TM', 100000, 'NONE', "
                         "100000, 'PROJCS[\"Own_TM\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\","),
              std::string::npos)
        << r.out;
    EXPECT_EQ(gpkg->query("SELECT srs_id, srs_name, organization, organization_coordsys_id FROM "
                          "gpkg_spatial_ref_sys WHERE srs_id >= 100000"),
              "100000|Own_TM|NONE|100000");
    // A layer of the set, which GDAL puts in the new srs_id itself.
    std::string path = gpkg->name();
    testdb::shell("ogr2ogr -update -f GPKG " + path + " " + (dir / "tm.shp") + " -nln mine 2>&1");
    EXPECT_EQ(gpkg->query("SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = 'mine'"), "100000");
    EXPECT_EQ(gpkg->query("SELECT count(*) FROM gpkg_spatial_ref_sys WHERE srs_id >= 100000"), "1");
    // A second create finds the row by the set's text.
    testrun::result again = run(*gpkg, "create", "tm", {"-y"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("srid 100000 in this catalogue already"), std::string::npos) << again.out;
    std::string info = testdb::shell("ogrinfo -so " + path + " mine 2>&1");
    std::string layer = info.substr(info.find("Layer SRS WKT:\n") + 15);
    layer = layer.substr(0, layer.find("\nData axis"));
    std::string own = testdb::shell("gdalsrsinfo -o wkt2 " + (dir / "tm.prj"));
    own.erase(0, own.find_first_not_of('\n'));
    own.erase(own.find_last_not_of('\n') + 1);
    // GDAL's form names the axes its WKT1 gives ("easting"), where a .prj
    // without axes reads as "(E)": the same system.
    const std::regex axis_name("AXIS\\[\"[^\"]*\",");
    EXPECT_EQ(std::regex_replace(layer, axis_name, "AXIS["), std::regex_replace(own, axis_name, "AXIS["));
    EXPECT_NE(own.find("Own_TM"), std::string::npos) << own;
    // ogrinfo reads what create wrote, and no tool sees a broken file.
    EXPECT_EQ(testdb::shell("sqlite3 " + path + " 'PRAGMA integrity_check'"), "ok\n");
}

// A GeoPackage's srs_id is a 64-bit integer: a row beyond 32 bits is found
// and reported as it is, and takes nothing from the range create numbers in.
TEST_F(SpatialDb, GeopackageIdsAreSixtyFourBits)
{
    auto gpkg = geopackage("wide.gpkg");
    gpkg->exec("INSERT INTO gpkg_spatial_ref_sys VALUES ('Own', 4294967297, 'NONE', 4294967297, '" + own_tm(13.3) +
               "', NULL)");
    testrun::result check = run(*gpkg, "check", "tm", {"-j"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("\"references\":[{\"srid\":4294967297,"), std::string::npos) << check.out;
    // A row of one's own (organization NONE): GDAL would add its own, so no
    // load line.
    EXPECT_NE(check.out.find(",\"srid\":4294967297,\"load\":[],\"outcome\":\"found\"}\n"), std::string::npos)
        << check.out;
    testrun::result text = run(*gpkg, "check", "tm");
    EXPECT_NE(text.out.find("\nsrs_id                   = 4294967297\n"), std::string::npos) << text.out;
    testrun::result create = run(*gpkg, "create", "tm2", {"-y"});
    EXPECT_EQ(create.status, 0) << create.err;
    EXPECT_NE(create.out.find("SRID 100000 inserted ... exiting."), std::string::npos) << create.out;
}

// Two creates of different systems at once plan the same srid: the one
// that takes its turn second finds it taken, is shown the statement of the
// next srid and asked again, and that statement runs.
TEST_F(SpatialDb, RacingCreatesNeverShareASrid)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = postgis();
    auto gpkg = geopackage("race.gpkg");
    for (const testdb::catalogue *cat : {pg.get(), gpkg.get()}) {
        SCOPED_TRACE(cat->name());
        bool server = cat == pg.get();
        std::string taken = server ? "900914" : "100000", next = server ? "900915" : "100001";
        testrun::result second;
        testrun::options opt;
        opt.input = "y\ny\n";
        opt.input_after = question;
        opt.before_input = [&](int) { second = run(*cat, "create", "tm2", {"-y"}); };
        testrun::result first = run(*cat, "create", "tm", {}, opt);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_NE(second.out.find("SRID " + taken + " inserted ... exiting."), std::string::npos) << second.out;
        EXPECT_EQ(first.status, 0) << first.err;
        size_t again = first.out.find("INSERT statement to create new spatial reference ...\n\nINSERT INTO ",
                                      first.out.find(question));
        ASSERT_NE(again, std::string::npos) << first.out;
        EXPECT_NE(first.out.find("VALUES (" + std::string(server ? next + ", NULL" : "'Own_TM', " + next), again),
                  std::string::npos)
            << first.out;
        EXPECT_NE(first.out.find(question, again), std::string::npos);
        EXPECT_NE(first.out.find("SRID " + next + " inserted ... exiting."), std::string::npos) << first.out;
        std::string table = server ? "spatial_ref_sys WHERE srid > 900913" : "gpkg_spatial_ref_sys WHERE srs_id >= 100000";
        EXPECT_EQ(cat->query("SELECT count(*) FROM " + table), "2");
    }
}

// Twelve creates of one system at once leave one row: the creators take
// turns, and each that comes after the first finds the row and names it.
TEST_F(SpatialDb, RacingCreatesOfOneSystemMakeOneRow)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = postgis();
    auto gpkg = geopackage("one.gpkg");
    for (const testdb::catalogue *cat : {pg.get(), gpkg.get()}) {
        SCOPED_TRACE(cat->name());
        bool server = cat == pg.get();
        std::vector<testrun::result> runs(12);
        std::vector<std::thread> racers;
        for (testrun::result &r : runs)
            racers.emplace_back([&] { r = run(*cat, "create", "tm", {"-y"}); });
        for (std::thread &t : racers)
            t.join();
        std::string table = server ? "spatial_ref_sys WHERE srid > 900913" : "gpkg_spatial_ref_sys WHERE srs_id >= 100000";
        EXPECT_EQ(cat->query("SELECT count(*) FROM " + table), "1");
        std::string srid = server ? "900914" : "100000";
        int inserted = 0;
        for (const testrun::result &r : runs) {
            EXPECT_EQ(r.status, 0) << r.err;
            bool made = r.out.find("\nSRID " + srid + " inserted ... exiting.\n") != std::string::npos;
            inserted += made;
            if (!made) {
                EXPECT_NE(r.out.find("\nThe coordinate system is srid " + srid +
                                     " in this catalogue already: nothing to create ... exiting.\n"),
                          std::string::npos)
                    << r.out << r.err;
            }
        }
        EXPECT_EQ(inserted, 1);
    }
}

// A .prj that PROJ cannot read makes no row in a spatial database's
// catalogue, which reads its rows with PROJ: refused before anything is
// written, naming the file. The program's own catalogue stores any text.
TEST_F(SpatialDb, TextThatProjCannotReadIsRefused)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = postgis();
    auto gpkg = geopackage("junk.gpkg");
    const std::vector<fixture::dbf_field> fields{{"NAME", 'C', 20, 0}};
    fixture::write_point_set(dir / "junk", fields, {{450000, 4950000, {"a"}}}, "fake[\"srs\"]");
    for (const testdb::catalogue *cat : {pg.get(), gpkg.get()}) {
        SCOPED_TRACE(cat->name());
        std::string table = cat == pg.get() ? "spatial_ref_sys WHERE srid > 900913"
                                            : "gpkg_spatial_ref_sys WHERE srs_id >= 100000";
        for (const char *json : {"", "-j"}) {
            std::vector<std::string> extra{"-y"};
            if (*json)
                extra.push_back(json);
            testrun::result r = run(*cat, "create", "junk", extra);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "\nPROJ cannot read the coordinate system of junk.prj: the database could not use a "
                             "row of it, so none is made.\n");
            EXPECT_EQ(r.out.find("INSERT"), std::string::npos) << r.out;
        }
        EXPECT_EQ(cat->query("SELECT count(*) FROM " + table), "0");
    }
    testdb::catalogue own(testdb::kind::postgres, dir.path());
    testrun::result r = run(own, "create", "junk", {"-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(own.query("SELECT srtext FROM spatial_references"), "fake[\"srs\"]");
}

// Tables that are not what their name says: a clear message, nothing
// written, for check and create.
TEST_F(SpatialDb, TablesWithoutTheirColumnsAreRefused)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    testdb::catalogue pg(testdb::kind::postgres, dir.path(),
                         "CREATE TABLE public.spatial_ref_sys (srid integer PRIMARY KEY, auth_name varchar(256), "
                         "auth_srid integer, srtext varchar(2048));"
                         "GRANT ALL ON public.spatial_ref_sys TO pelvorn_trusted;",
                         false);
    testdb::catalogue gpkg(testdb::kind::sqlite, dir.path(),
                           "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT, srs_id INTEGER PRIMARY KEY, "
                           "organization TEXT, organization_coordsys_id INTEGER, description TEXT);",
                           false);
    const std::pair<const testdb::catalogue *, std::string> cases[] = {
        {&pg, "Catalogue table public.spatial_ref_sys lacks columns a PostGIS catalogue has (srid, auth_name, "
              "auth_srid, srtext, proj4text): nothing is read from it or written to it.\n"},
        {&gpkg, "Catalogue table gpkg_spatial_ref_sys lacks columns a GeoPackage catalogue has (srs_name, "
                "srs_id, organization, organization_coordsys_id, definition, description): nothing is read "
                "from it or written to it.\n"},
    };
    for (const auto &[cat, message] : cases) {
        for (const char *op : {"check", "create"}) {
            SCOPED_TRACE(op);
            testrun::result r = run(*cat, op, "tm", {"-y"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "\n" + message) << r.err;
        }
        std::string table = cat == &pg ? "spatial_ref_sys" : "gpkg_spatial_ref_sys";
        EXPECT_EQ(cat->query("SELECT count(*) FROM " + table), "0");
    }
}

// A folder of sets in several systems, with -g: each group its heading, box
// and answer, in text and JSON, on both databases and both catalogue kinds.
TEST_F(SpatialDb, GroupsGetAnAnswerEach)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    write_mixed_folder(true);
    auto pg = postgis();
    auto gpkg = geopackage("groups.gpkg");
    testdb::catalogue own_sqlite(testdb::kind::sqlite, dir.path()), own_pg(testdb::kind::postgres, dir.path());

    testrun::options here;
    here.cwd = dir.path();
    testrun::result info = testrun::pelvorn({"-o", "info", "-g", "-f", "mix"}, here);
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char *heading : {"\nGroup 1 of 3: 2 shapefiles (sets 1 and 2) in coordinate system "
                                "\"RGF_1993_Lambert_93\" ...\n\nAggregate bounding box ...\n\nBounding box xmin"
                                "          = 650000.000000\n",
                                "\nGroup 2 of 3: 1 shapefile (set 3) in coordinate system \"Own_TM\" ...\n",
                                "\nGroup 3 of 3: 1 shapefile (set 4) without a coordinate system ...\n"})
        EXPECT_NE(info.out.find(heading), std::string::npos) << heading << info.out.substr(info.out.rfind("Group 1"));
    EXPECT_EQ(info.out.find("Shapefile data in different coordinate systems"), std::string::npos);

    const struct {
        const char *what;
        const testdb::catalogue *cat;
        std::string first_group; // what group 1's JSON object holds
    } cases[] = {
        {"PostGIS", pg.get(), "\"references\":[{\"srid\":2154,"},
        {"GeoPackage", gpkg.get(), "\"references\":[{\"srid\":2154,"},
        {"spatial_references on SQLite", &own_sqlite, "\"references\":[],\"outcome\":\"none found\"}"},
        {"spatial_references on PostgreSQL", &own_pg, "\"references\":[],\"outcome\":\"none found\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testrun::result r = testdb::run_on(*c.cat, "check", dir.path(), {"mix"}, {"-g", "-m", "-j"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> finals;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("{\"group\":", 0) == 0)
                finals.push_back(line);
        ASSERT_EQ(finals.size(), 3u) << r.out;
        EXPECT_EQ(finals[0].rfind("{\"group\":1,\"set_numbers\":[1,2],\"sets\":2,", 0), 0u);
        EXPECT_NE(finals[0].find(c.first_group), std::string::npos) << finals[0];
        EXPECT_EQ(finals[1].rfind("{\"group\":2,\"set_numbers\":[3],\"sets\":1,", 0), 0u);
        EXPECT_EQ(finals[2].rfind("{\"group\":3,\"set_numbers\":[4],\"sets\":1,", 0), 0u);
        EXPECT_NE(finals[2].find("\"outcome\":\"not searched\"}"), std::string::npos);
        testrun::result text = testdb::run_on(*c.cat, "check", dir.path(), {"mix"}, {"-g", "-m"});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find("\nGroup 3 of 3: 1 shapefile (set 4) without a coordinate system ...\n"),
                  std::string::npos);
        EXPECT_NE(text.out.find("\nSets without a coordinate system are not searched for.\n"), std::string::npos);
    }
}

// By text every system is a group of its own, however many there are: a
// set whose text an early set had finds that set's group (a bounded memory
// of texts must not forget a group's own).
TEST_F(SpatialDb, ManySystemsByTextKeepTheirGroups)
{
    fs::create_directory(dir / "many");
    fixture::shape_set s;
    s.dbf.fields = {{"NAME", 'C', 20, 0}};
    std::string list;
    const int systems = 5000;
    for (int i = 0; i <= systems; i++) {
        s.prj = own_tm(i < systems ? i * 0.001 : 0);
        std::string name = "many/s" + std::to_string(10000 + i);
        fixture::write_set(dir / name, s);
        list += name + "\n";
    }
    fixture::write_file(dir / "list.txt", list);
    testrun::options here;
    here.cwd = dir.path();
    testrun::result r = testrun::pelvorn({"-o", "info", "-g", "-l", "list.txt"}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nGroup 1 of 5000: 2 shapefiles (sets 1 and 5001) in coordinate system \"Own_TM\" ...\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("Group 5001"), std::string::npos);
}

// The loader's next step, taken: create -g gives each group of the folder
// its srid, and shp2pgsql, run as pelvorn says, loads each set under it.
TEST_F(SpatialDb, LoaderLinesLoadEachSetUnderItsSrid)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    write_mixed_folder(false);
    auto pg = postgis("GRANT CREATE ON SCHEMA public TO pelvorn_trusted;");
    testrun::result r = testdb::run_on(*pg, "create", dir.path(), {"mix"}, {"-g", "-m", "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string conninfo =
        " 'dbname=" + pg->name() + " host=" + testdb::pg_socket() + " port=" + testdb::pg_port() + "'";
    const std::string psql = " | psql -v ON_ERROR_STOP=1 \"$2\"' load ";
    // A line a set, each set a table of its own.
    const std::pair<std::string, std::string> lines[] = {
        {"bash -o pipefail -c 'shp2pgsql -D -I -s 2154 \"$1\" a" + psql + "mix/a.shp" + conninfo, "2154"},
        {"bash -o pipefail -c 'shp2pgsql -D -I -s 2154 \"$1\" b" + psql + "mix/b.shp" + conninfo, "2154"},
        {"bash -o pipefail -c 'shp2pgsql -D -I -s 900914 \"$1\" c" + psql + "mix/c.shp" + conninfo, "900914"},
    };
    for (const auto &[line, srid] : lines) {
        EXPECT_NE(r.out.find("\n    " + line + "\n"), std::string::npos) << line << r.out.substr(r.out.find("Group 1"));
        testdb::shell("cd " + dir.path() + " && export PGUSER=pelvorn_trusted && " + line + " >/dev/null 2>&1");
    }
    for (const auto &[set, srid] : {std::pair<std::string, std::string>{"a", "2154"}, {"b", "2154"}, {"c", "900914"}})
        EXPECT_EQ(pg->query("SELECT DISTINCT ST_SRID(geom) FROM public." + set), srid) << set;
}

} // namespace
