// The loader's next step, done as the loader would: every printed load line
// run as printed, for an inbox of the sets a week brings (a zip from a
// portal with a folder and documents in it, upper-case names, a name that
// begins with "-", two sets of one name, Latin-1 attribute tables), into
// PostGIS and into a GeoPackage; each set lands in a table of its own,
// under the srid printed for it, with its text read right.
#include "catalogue_db.h"
#include "fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string lambert93 = fixture::lambert93_prj;
const std::string own_tm = fixture::own_tm_prj(13.3);
const std::string wgs84 = "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
                          "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

const std::vector<fixture::dbf_field> name_field{{"NAME", 'C', 20, 0}};

struct load_lines : testing::Test {
    testrun::temp_dir dir;

    void SetUp() override
    {
        chmod(dir.path().c_str(), 0755);
        fs::create_directories(dir / "inbox/a");
        fs::create_directories(dir / "inbox/b");
        fs::create_directories(dir / "inbox/UP");
        fs::create_directories(dir / "portal/data");
        fixture::write_point_set(dir / "inbox/roads", name_field, {{650000, 6550000, {"r1"}}, {651000, 6551000, {"r2"}}},
                                 lambert93);
        fixture::write_point_set(dir / "inbox/a/roads", name_field, {{652000, 6552000, {"a1"}}}, lambert93);
        fixture::write_point_set(dir / "inbox/b/roads", name_field,
                                 {{450000, 4950000, {"b1"}}, {451000, 4951000, {"b2"}}, {452000, 4952000, {"b3"}}},
                                 own_tm);
        // Written by a tool on Windows: the names in upper case.
        fixture::write_point_set(dir / "inbox/UP/g", name_field, {{653000, 6553000, {"g1"}}}, lambert93);
        for (const char *ext : {"shp", "shx", "dbf", "prj"}) {
            std::string upper = ext;
            for (char &c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            fs::rename(dir / ("inbox/UP/g." + std::string(ext)), dir / ("inbox/UP/G." + upper));
        }
        // Latin-1 text, named by a textual .cpg, which shp2pgsql does not
        // read; and by the language driver byte alone (0x57, ANSI 1252).
        fixture::write_point_set(dir / "inbox/latin", name_field, {{2.35, 48.85, {"Caf\xe9"}}, {2.36, 48.86, {"Zo\xeb"}}},
                                 wgs84);
        fixture::write_file(dir / "inbox/latin.cpg", "ISO-8859-1\r\n");
        fixture::write_point_set(dir / "inbox/ldid", name_field, {{2.37, 48.87, {"Caf\xe9"}}}, wgs84);
        std::string dbf = fixture::read_file(dir / "inbox/ldid.dbf");
        dbf[29] = '\x57';
        fixture::write_file(dir / "inbox/ldid.dbf", dbf);
        // A set named on the command line whose name begins with "-".
        fixture::write_point_set(dir / "-dash", name_field, {{654000, 6554000, {"d1"}}}, lambert93);
        // A portal's download: the set in a folder, with its documents.
        fixture::write_point_set(dir / "portal/data/rivers", name_field, {{453000, 4953000, {"v1"}}, {454000, 4954000, {"v2"}}},
                                 own_tm);
        fixture::write_file(dir / "portal/data/rivers.cpg", "UTF-8");
        fixture::write_file(dir / "portal/data/rivers.shp.xml", "<metadata/>");
        fixture::write_file(dir / "portal/README.txt", "Read me first.");
        testdb::shell("cd " + dir.path() + "/portal && /usr/bin/python3 -c \"import os, zipfile\n"
                      "with zipfile.ZipFile('../inbox/portal.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                      "    for r, _, fs in sorted(os.walk('.')):\n"
                      "        for f in sorted(fs): z.write(os.path.join(r, f)[2:])\"");
        fs::remove_all(dir / "portal");
    }

    // Runs pelvorn from the folder, the inbox's tree and the "-" set named.
    testrun::result run(const testdb::catalogue &cat, const std::string &op, std::vector<std::string> extra)
    {
        extra.insert(extra.begin(), {"-g", "-m", "-r", "-y"});
        return testdb::run_on(cat, op, dir.path(), {"inbox", "-dash"}, extra);
    }

    // The load lines of a -j run: table, srid, records of the set, command.
    std::vector<std::vector<std::string>> lines_of(const std::string &json)
    {
        fixture::write_file(dir / "out.jsonl", json);
        std::string listed = testrun::run({"/usr/bin/python3", "-c", R"(
import json, sys
objects = [json.loads(line) for line in open(sys.argv[1])]
records = {o['set']: o['dbf']['records'] for o in objects if 'dbf' in o}
for o in objects:
    for l in o.get('load', []):
        print(l['table'], o.get('srid', 0), records[l['set']], l['command'], sep='\t')
)",
                                           dir / "out.jsonl"})
                                 .out;
        std::vector<std::vector<std::string>> lines;
        std::istringstream in(listed);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> parts;
            std::istringstream each(line);
            for (std::string f; std::getline(each, f, '\t');)
                parts.push_back(f);
            lines.push_back(parts);
        }
        return lines;
    }

    // Runs a printed command as the user would, as the tests' login.
    void run_as_printed(const std::string &command)
    {
        testdb::shell("cd " + dir.path() + " && export PGUSER=pelvorn_trusted && (" + command + ") >/dev/null 2>&1");
    }
};

// Into PostGIS: a table a set, each under its srid, every record in it, the
// Latin-1 text read right; the text lines are the JSON lines.
TEST_F(load_lines, EveryPrintedLineLoadsItsSet)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                         "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;"
                                         "GRANT CREATE ON SCHEMA public TO pelvorn_trusted;");
    testrun::result json = run(*pg, "create", {"-j"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::vector<std::string>> lines = lines_of(json.out);
    ASSERT_EQ(lines.size(), 8u) << json.out;
    testrun::result text = run(*pg, "create", {});
    ASSERT_EQ(text.status, 0) << text.err;
    std::map<std::string, std::string> srid_of;
    for (const auto &l : lines) {
        SCOPED_TRACE(l[3]);
        EXPECT_NE(text.out.find("\n    " + l[3] + "\n"), std::string::npos) << text.out;
        srid_of[l[0]] = l[1];
        run_as_printed(l[3]);
        EXPECT_EQ(pg->query("SELECT DISTINCT ST_SRID(geom) FROM public." + l[0]), l[1]);
        EXPECT_EQ(pg->query("SELECT count(*) FROM public." + l[0]), l[2]);
    }
    // Each set a table of its own: three sets named roads, and the rest.
    EXPECT_EQ(srid_of.size(), 8u);
    EXPECT_EQ(srid_of["roads"], "2154");
    EXPECT_EQ(srid_of["roads_2"], "2154");
    EXPECT_EQ(srid_of["roads_3"], "900914");
    EXPECT_EQ(srid_of["rivers"], "900914");
    EXPECT_EQ(srid_of["latin"], "4326");
    EXPECT_EQ(pg->query("SELECT name FROM public.latin ORDER BY name"), "Caf\xc3\xa9\nZo\xc3\xab");
    EXPECT_EQ(pg->query("SELECT name FROM public.ldid"), "Caf\xc3\xa9");
    // How each was spelled: the archive's member through /vsizip/, the
    // upper-case file as it is, the "-" name behind "./", the textual .cpg
    // told with -W.
    EXPECT_NE(text.out.find(" /vsizip/inbox/portal.zip/data/rivers.shp -nln rivers "), std::string::npos);
    EXPECT_NE(text.out.find(" inbox/UP/G.SHP g | psql "), std::string::npos);
    EXPECT_NE(text.out.find(" ./-dash.shp _dash | psql "), std::string::npos);
    EXPECT_NE(text.out.find("shp2pgsql -s 4326 -W ISO-8859-1 inbox/latin.shp latin | psql "), std::string::npos);
    EXPECT_NE(text.out.find("shp2pgsql -s 4326 inbox/ldid.shp ldid | psql "), std::string::npos);
}

// The database is one connection string whose values libpq reads as
// values: a database name that holds "host=" is a name, never a server.
TEST_F(load_lines, ADatabaseNameIsNeverAConnectionString)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    const std::string name = "host=nowhere.invalid dbname=p" + std::to_string(getpid());
    struct dropped {
        std::string name;
        ~dropped() { testdb::pg_exec("postgres", "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)"); }
    } cleanup{name};
    testdb::pg_exec("postgres", "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
    testdb::pg_exec("postgres", "CREATE DATABASE \"" + name + "\" TEMPLATE pelvorn_postgis");
    testdb::pg_exec(name, "GRANT CREATE ON SCHEMA public TO pelvorn_trusted");
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PGUSER=pelvorn_trusted"};
    testrun::result r = testrun::pelvorn(
        {"-o", "check", "-m", "-D", name, "-s", testdb::pg_server(), "-u", "pelvorn_trusted", "-f", "inbox/roads"}, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string conninfo = "'dbname='\\''" + name + "'\\'' host=" + testdb::pg_socket() +
                                 " port=" + testdb::pg_port() + " user=pelvorn_trusted'";
    size_t at = r.out.find("    shp2pgsql -s 2154 inbox/roads.shp roads | psql " + conninfo + "\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    run_as_printed(r.out.substr(at + 4, r.out.find('\n', at) - at - 4));
    EXPECT_EQ(testdb::pg_query(testdb::pg_server(), name, "SELECT count(*) FROM public.roads"), "2");
}

// A run whose database a libpq service names (PGSERVICE, no -s) prints
// load lines that name the service and its primary, and they load there.
TEST_F(load_lines, ALineThroughAServiceNamesIt)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                         "GRANT SELECT ON public.spatial_ref_sys TO pelvorn_trusted;"
                                         "GRANT CREATE ON SCHEMA public TO pelvorn_trusted;");
    const std::string services = dir / "pg_service.conf";
    fixture::write_file(services, "[gis]\nhost=" + testdb::pg_socket() + "\nport=" + testdb::pg_port() + "\n");
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PGUSER=pelvorn_trusted", "PGSERVICE=gis", "PGSERVICEFILE=" + services};
    testrun::result r = testrun::pelvorn({"-o", "check", "-m", "-D", pg->name(), "-f", "inbox/roads"}, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = "    shp2pgsql -s 2154 inbox/roads.shp roads | psql 'dbname=" + pg->name() +
                             " service=gis target_session_attrs=read-write'\n";
    size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    run_as_printed("export PGSERVICEFILE=" + services + " && " + line.substr(4, line.size() - 5));
    EXPECT_EQ(pg->query("SELECT count(*) FROM public.roads"), "2");
}

// Into a GeoPackage: create writes each registry's system as GDAL does, so
// GDAL's own loads of the printed lines add no row beside it.
TEST_F(load_lines, GeopackageRowsAreTheOnesGdalWrites)
{
    testdb::shell("ogr2ogr -f GPKG " + (dir / "gis.gpkg") + " " + (dir / "inbox/latin.shp") + " -nln first 2>&1");
    testdb::catalogue gpkg(dir / "gis.gpkg");
    testrun::result r = run(gpkg, "create", {"-j"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Lambert-93 under its code, with the entry's name and GDAL's WKT.
    EXPECT_EQ(gpkg.query("SELECT srs_id, organization, organization_coordsys_id, srs_name FROM gpkg_spatial_ref_sys "
                         "WHERE srs_id = 2154"),
              "2154|EPSG|2154|RGF93 v1 / Lambert-93");
    EXPECT_EQ(gpkg.query("SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = 2154"),
              testdb::shell("projinfo -o WKT1_GDAL --single-line EPSG:2154 | sed -n 2p | tr -d '\\n'"));
    std::vector<std::vector<std::string>> lines = lines_of(r.out);
    // The sets of a system of one's own get no line: GDAL would add a row
    // of its own for them.
    EXPECT_EQ(lines.size(), 6u) << r.out;
    for (const auto &l : lines) {
        SCOPED_TRACE(l[3]);
        run_as_printed(l[3]);
        EXPECT_EQ(gpkg.query("SELECT count(*) FROM \"" + l[0] + "\""), l[2]);
    }
    EXPECT_EQ(gpkg.query("SELECT organization, organization_coordsys_id, count(*) FROM gpkg_spatial_ref_sys "
                         "WHERE srs_id > 0 GROUP BY 1, 2 HAVING count(*) > 1"),
              "");
    EXPECT_EQ(gpkg.query("SELECT count(*) FROM gpkg_spatial_ref_sys WHERE organization = 'EPSG' AND "
                         "organization_coordsys_id IN (2154, 4326)"),
              "2");
}

} // namespace
