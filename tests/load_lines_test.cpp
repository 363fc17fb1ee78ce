// The loader's next step, done as the loader would: every printed load line
// run as printed, for an inbox of the sets a week brings (a zip from a
// portal with a folder and documents in it, upper-case names, a name that
// begins with "-", two sets of one name, Latin-1 attribute tables), into
// PostGIS and into a GeoPackage; each set lands in a table of its own,
// under the srid printed for it, with its text read right.
#include "catalogue_db.h"
#include "fixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string lambert93 = fixture::lambert93_prj;
const std::string own_tm = fixture::own_tm_prj(13.3);
const std::string wgs84 = fixture::wgs84_prj;

const std::vector<fixture::dbf_field> name_field{{"NAME", 'C', 20, 0}};

std::string shell_quoted(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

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

    // A PostGIS database that the tests' login loads into and adds rows to.
    std::unique_ptr<testdb::catalogue> loading_postgis()
    {
        return testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                          "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;"
                                          "GRANT CREATE ON SCHEMA public TO pelvorn_trusted;");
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

    // Runs a printed command as the user would, in bash, as the tests' login.
    void run_as_printed(const std::string &command)
    {
        testdb::shell("cd " + dir.path() + " && export PGUSER=pelvorn_trusted && /bin/bash -c " +
                      shell_quoted(command) + " >/dev/null 2>&1");
    }

    // Runs a printed command as run_as_printed does, whatever its status.
    testrun::result run_in_bash(const std::string &command)
    {
        testrun::options opt;
        opt.cwd = dir.path();
        opt.env = {"PGUSER=pelvorn_trusted"};
        return testrun::run({"/bin/bash", "-c", command}, opt);
    }
};

// The words of a line that pipes a dump into psql, as pasted: the script,
// then the set's file, the database and the encoding where one is told.
std::string piped_line(const std::string &dump, const std::string &file, const std::string &conninfo,
                       const std::string &encoding = {})
{
    return "bash -o pipefail -c '" + dump + " | psql -v ON_ERROR_STOP=1 \"$2\"' load " + file + " " + conninfo +
           (encoding.empty() ? "" : " " + encoding);
}

// The connection string of a run on the test server's database, as a
// line quotes it (the login comes from PGUSER).
std::string conninfo_of(const testdb::catalogue &pg)
{
    return "'dbname=" + pg.name() + " host=" + testdb::pg_socket() + " port=" + testdb::pg_port() + "'";
}

// Into PostGIS: a table a set, each under its srid, every record in it, the
// Latin-1 text read right; the text lines are the JSON lines.
TEST_F(load_lines, EveryPrintedLineLoadsItsSet)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = loading_postgis();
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
    // told with -W; each a dump in one transaction, with the index.
    const std::string db = conninfo_of(*pg);
    const std::map<std::string, std::string> spelled{
        {"rivers", piped_line("ogr2ogr --config PG_USE_COPY YES -f PGDUMP /vsistdout/ \"$1\" -nln rivers "
                              "-lco GEOMETRY_NAME=geom -lco DROP_TABLE=OFF -lco SRID=900914",
                              "/vsizip/inbox/portal.zip/data/rivers.shp", db)},
        {"g", piped_line("shp2pgsql -D -I -s 2154 \"$1\" g", "inbox/UP/G.SHP", db)},
        {"_dash", piped_line("shp2pgsql -D -I -s 2154 \"$1\" _dash", "./-dash.shp", db)},
        {"latin", piped_line("shp2pgsql -D -I -s 4326 -W \"$3\" \"$1\" latin", "inbox/latin.shp", db, "ISO-8859-1")},
        {"ldid", piped_line("shp2pgsql -D -I -s 4326 \"$1\" ldid", "inbox/ldid.shp", db)},
    };
    for (const auto &[table, line] : spelled)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto &l) { return l[0] == table && l[3] == line; }))
            << line << "\n" << json.out;
    EXPECT_EQ(pg->query("SELECT count(*) FROM pg_indexes WHERE schemaname = 'public' AND indexdef LIKE '%USING gist%'"),
              "8");
}

// A load that fails ends its line with a status other than 0 and leaves no
// table: a table of the set's name made since the line was printed (loose
// and in an archive, and a GeoPackage's layer) is kept as it was; an
// attribute table that cannot be opened, and a main file cut within its
// last record, whose dump stops after its first rows, leave none.
TEST_F(load_lines, AFailedLoadEndsNonZeroAndLeavesNoTable)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = loading_postgis();
    testrun::result json = run(*pg, "create", {"-j"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::map<std::string, std::string> command_of;
    for (const auto &l : lines_of(json.out))
        command_of[l[0]] = l[3];
    struct breakage {
        std::string table, what;
        std::function<void()> apply;
        bool held; // the table is one made since, which must be kept
    };
    auto made_since = [&](const std::string &table) {
        return [&pg, table] {
            pg->exec("CREATE TABLE public." + table + " (kept int); INSERT INTO public." + table + " VALUES (7);"
                     "ALTER TABLE public." + table + " OWNER TO pelvorn_trusted;");
        };
    };
    const breakage cases[] = {
        {"roads", "a table of the name made since", made_since("roads"), true},
        {"rivers", "the archive's set, a table of the name made since", made_since("rivers"), true},
        {"ldid", "an attribute table that cannot be opened",
         [&] { fixture::write_file(dir / "inbox/ldid.dbf", "broken"); }, false},
        {"latin", "a main file cut within its last record",
         [&] { fs::resize_file(dir / "inbox/latin.shp", fs::file_size(dir / "inbox/latin.shp") - 6); }, false},
    };
    for (const breakage &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(command_of.count(c.table)) << json.out;
        c.apply();
        testrun::result r = run_in_bash(command_of[c.table]);
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_EQ(pg->query("SELECT count(*) FROM geometry_columns WHERE f_table_name = '" + c.table + "'"), "0");
        if (c.held)
            EXPECT_EQ(pg->query("SELECT kept FROM public." + c.table), "7");
        else
            EXPECT_EQ(pg->query("SELECT to_regclass('public." + c.table + "') IS NULL"), "t");
    }

    // Into a GeoPackage, a layer of the name made since, kept as it was.
    fixture::write_point_set(dir / "wgs", name_field, {{2.3, 48.8, {"w1"}}}, wgs84);
    testdb::shell("ogr2ogr -f GPKG " + (dir / "gis.gpkg") + " " + (dir / "wgs.shp") + " -nln first 2>&1");
    testdb::catalogue gpkg(dir / "gis.gpkg");
    testrun::result into_gpkg = testdb::run_on(gpkg, "check", dir.path(), {"wgs"}, {"-m", "-j"});
    ASSERT_EQ(into_gpkg.status, 0) << into_gpkg.err;
    std::vector<std::vector<std::string>> gpkg_lines = lines_of(into_gpkg.out);
    ASSERT_EQ(gpkg_lines.size(), 1u) << into_gpkg.out;
    testdb::shell("ogr2ogr -update -f GPKG " + (dir / "gis.gpkg") + " " + (dir / "inbox/roads.shp") + " -nln wgs 2>&1");
    testrun::result r = run_in_bash(gpkg_lines[0][3]);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_EQ(gpkg.query("SELECT group_concat(name) FROM wgs"), "r1,r2");
}

// A GeoPackage that holds no row of the sets' system says none is found
// and prints no line (create writes the row, then its lines); where it
// holds the row, the lines follow the row.
TEST_F(load_lines, AGeopackageSaysNoneFoundAndPrintsNoLine)
{
    testdb::shell("ogr2ogr -f GPKG " + (dir / "gis.gpkg") + " " + (dir / "inbox/latin.shp") + " -nln first 2>&1");
    testdb::catalogue gpkg(dir / "gis.gpkg");
    testrun::result json = run(gpkg, "check", {"-j"});
    ASSERT_EQ(json.status, 0) << json.err;
    fixture::write_file(dir / "out.jsonl", json.out);
    std::string answers = testrun::run({"/usr/bin/python3", "-c", R"(
import json, sys
for o in (json.loads(line) for line in open(sys.argv[1])):
    if 'outcome' in o:
        print(o['outcome'], len(o.get('load', [])))
)",
                                        dir / "out.jsonl"})
                          .out;
    EXPECT_EQ(answers, "none found 0\nnone found 0\nfound 2\n");
    testrun::result text = run(gpkg, "check", {});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(testrun::count(text.out, "To load the set"), 1u) << text.out;
    EXPECT_LT(text.out.find("The coordinate system is srid 4326 in this catalogue"), text.out.find("To load the set"));
}

// Lines and polygons, whose records mix one part and several, load as
// their multi types, with Z and M: loose through shp2pgsql, from an archive
// through GDAL into PostGIS, and through GDAL into a GeoPackage.
TEST_F(load_lines, LinesAndPolygonsLoadAsTheirMultiTypes)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    fs::create_directories(dir / "types");
    testdb::shell("/usr/bin/python3 " PELVORN_SOURCE_DIR "/tests/support/make_load_sets.py " + (dir / "types"));
    std::vector<std::string> kept;
    for (const auto &e : fs::directory_iterator(dir / "types")) {
        std::string name = e.path().filename();
        if (name.rfind("lines", 0) != 0 && name.rfind("polygons", 0) != 0)
            fs::remove(e.path());
        else if (e.path().extension() == ".shp")
            kept.push_back(e.path().stem());
    }
    ASSERT_EQ(kept.size(), 8u);
    for (const std::string &k : kept)
        fixture::write_file(dir / ("types/" + k + ".prj"), wgs84);
    testdb::shell("cd " + dir.path() + " && /usr/bin/python3 -c \"import os, zipfile\n"
                  "with zipfile.ZipFile('types.zip', 'w') as z:\n"
                  "    for f in sorted(os.listdir('types')): z.write('types/' + f, 'sub/' + f)\"");

    auto pg = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                         "GRANT SELECT ON public.spatial_ref_sys TO pelvorn_trusted;"
                                         "GRANT CREATE ON SCHEMA public TO pelvorn_trusted;");
    testdb::shell("ogr2ogr -f GPKG " + (dir / "gis.gpkg") + " " + (dir / "inbox/latin.shp") + " -nln first 2>&1");
    testdb::catalogue gpkg(dir / "gis.gpkg");
    struct target {
        const testdb::catalogue &cat;
        std::string type_of; // the statement that gives the type of table @
    };
    const target targets[] = {
        {*pg, "SELECT type FROM geometry_columns WHERE f_table_name = '@'"},
        {gpkg, "SELECT geometry_type_name FROM gpkg_geometry_columns WHERE table_name = '@'"},
    };
    for (const target &t : targets) {
        SCOPED_TRACE(t.type_of);
        testrun::result json = testdb::run_on(t.cat, "check", dir.path(), {"types", "types.zip"}, {"-m", "-j"});
        ASSERT_EQ(json.status, 0) << json.err;
        std::vector<std::vector<std::string>> lines = lines_of(json.out);
        ASSERT_EQ(lines.size(), 16u) << json.out;
        for (const auto &l : lines) {
            SCOPED_TRACE(l[3]);
            run_as_printed(l[3]);
            EXPECT_EQ(t.cat.query("SELECT count(*) FROM \"" + l[0] + "\""), l[2]);
            std::string type_of = t.type_of;
            type_of.replace(type_of.find('@'), 1, l[0]);
            EXPECT_EQ(t.cat.query(type_of).rfind("MULTI", 0), 0u) << t.cat.query(type_of);
        }
    }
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
    size_t at = r.out.find(
        "    " + piped_line("shp2pgsql -D -I -s 2154 \"$1\" roads", "inbox/roads.shp", conninfo) + "\n");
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
    const std::string line = "    " +
                             piped_line("shp2pgsql -D -I -s 2154 \"$1\" roads", "inbox/roads.shp",
                                        "'dbname=" + pg->name() + " service=gis target_session_attrs=read-write'") +
                             "\n";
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

// n records of one point each, in Lambert-93: a set's count of records
// tells which file a table was loaded from.
std::vector<fixture::point_record> points(int n)
{
    std::vector<fixture::point_record> p;
    for (int i = 0; i < n; i++)
        p.push_back({650000.0 + i, 6550000.0 + i, {"p" + std::to_string(i)}});
    return p;
}

// Names a shell or a terminal would read otherwise, each a set of its own
// count of records: pasted from the terminal, each line loads its own file
// into a GeoPackage. A name holding ESC and one holding the four characters
// \x1b are shown apart; an archive's member whose name holds a backslash is
// opened as GDAL names it; a layer the file holds already (in other letter
// case) is not named again.
TEST_F(load_lines, HostileNamesLoadTheirOwnFilesAsPastedFromTheTerminal)
{
    const std::vector<std::pair<std::string, int>> sets{
        {"e\x1b", 1}, {"e\\x1b", 2}, {"line\nend", 3}, {"tab\tx", 4},     {"it's", 5},
        {"back\\slash", 6}, {"caf\xe9", 7}, {"nel\xc2\x85", 8}, {"wells", 9},
    };
    fs::create_directories(dir / "hostile");
    for (const auto &[name, records] : sets)
        fixture::write_point_set(dir / ("hostile/" + name), name_field, points(records), lambert93);
    fixture::write_point_set(dir / "member", name_field, points(10), lambert93);
    testdb::shell("cd " + dir.path() + " && /usr/bin/python3 -c \"import zipfile\n"
                  "with zipfile.ZipFile('hostile/zipped.zip', 'w') as z:\n"
                  "    for e in ('shp', 'shx', 'dbf', 'prj'): z.write('member.' + e, 'in\\\\\\\\side.' + e)\"");
    testdb::shell("ogr2ogr -f GPKG " + (dir / "gis.gpkg") + " " + (dir / "inbox/latin.shp") + " -nln Wells 2>&1");
    testdb::catalogue gpkg(dir / "gis.gpkg");
    ASSERT_EQ(testdb::run_on(gpkg, "create", dir.path(), {"hostile"}, {"-m", "-y"}).status, 0);

    testrun::result json = testdb::run_on(gpkg, "check", dir.path(), {"hostile"}, {"-m", "-j"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::vector<std::string>> lines = lines_of(json.out);
    ASSERT_EQ(lines.size(), sets.size() + 1) << json.out;

    std::string command = testrun::pelvorn_shell();
    for (const std::string &a : gpkg.args())
        command += shell_quoted(a) + " ";
    testrun::options opt;
    opt.cwd = dir.path();
    testrun::result tty = testrun::run_on_terminal(command + "-o check -m -f hostile", opt);
    ASSERT_EQ(tty.status, 0) << tty.out;
    // ESC shown as \x1b, a backslash as \\.
    EXPECT_NE(tty.out.find("Header info from hostile/e\\x1b.shp ..."), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("Header info from hostile/e\\\\x1b.shp ..."), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("Set 9: the database holds a layer Wells already: the set goes into wells_2."),
              std::string::npos)
        << tty.out;
    // JSON's backslashes are its own escapes, shown as they are.
    testrun::result tty_json = testrun::run_on_terminal(command + "-o check -m -j -f hostile", opt);
    EXPECT_NE(tty_json.out.find("\"shp\":\"hostile/back\\\\slash.shp\""), std::string::npos) << tty_json.out;

    std::set<std::string> counts;
    for (const auto &l : lines) {
        SCOPED_TRACE(l[3]);
        // The terminal shows the very line the JSON holds.
        EXPECT_NE(tty.out.find("\r\n    " + l[3] + "\r\n"), std::string::npos) << tty.out;
        for (char byte : l[3]) {
            auto c = static_cast<unsigned char>(byte);
            EXPECT_TRUE(c >= 0x20 && c != 0x7F && c != 0x85 && c != 0xE9) << static_cast<int>(c);
        }
        run_as_printed(l[3]);
        EXPECT_EQ(gpkg.query("SELECT count(*) FROM \"" + l[0] + "\""), l[2]);
        counts.insert(l[2]);
    }
    // Each file went into a table of its own, Wells kept as it was.
    EXPECT_EQ(counts.size(), sets.size() + 1);
    EXPECT_EQ(gpkg.query("SELECT count(*) FROM Wells"), "2");
    EXPECT_EQ(gpkg.query("SELECT count(*) FROM wells_2"), "9");
    EXPECT_EQ(gpkg.query("SELECT count(*) FROM in_side"), "10");
}

// Where GDAL's reading of a backslash in a member's name as a slash makes
// it take one file for another (two sets of an archive, or a member beside
// the set's), no line is printed for the set, and a note says why.
TEST_F(load_lines, ArchiveMembersThatGdalTakesForOthersGetNoLine)
{
    fixture::write_point_set(dir / "one", name_field, points(1), lambert93);
    fixture::write_point_set(dir / "two", name_field, points(2), lambert93);
    testdb::shell("cd " + dir.path() + " && /usr/bin/python3 -c \"import zipfile\n"
                  "with zipfile.ZipFile('twins.zip', 'w') as z:\n"
                  "    for e in ('shp', 'shx', 'dbf', 'prj'):\n"
                  "        z.write('one.' + e, 't\\\\\\\\w.' + e)\n"
                  "        z.write('two.' + e, 't/w.' + e)\n"
                  "with zipfile.ZipFile('beside.zip', 'w') as z:\n"
                  "    for e in ('shp', 'shx', 'dbf', 'prj'): z.write('one.' + e, 'x\\\\\\\\y.' + e)\n"
                  "    z.write('two.dbf', 'x/y.dbf')\"");
    testdb::shell("ogr2ogr -f GPKG " + (dir / "gis.gpkg") + " " + (dir / "inbox/latin.shp") + " -nln first 2>&1");
    testdb::catalogue gpkg(dir / "gis.gpkg");
    testrun::result json = testdb::run_on(gpkg, "create", dir.path(), {"beside.zip", "twins.zip"}, {"-m", "-y", "-j"});
    ASSERT_EQ(json.status, 0) << json.err;
    fixture::write_file(dir / "out.jsonl", json.out);
    std::string load = testrun::run({"/usr/bin/python3", "-c", R"(
import json, sys
for o in (json.loads(line) for line in open(sys.argv[1])):
    for l in o.get('load', []):
        print(l['set'], l['command'], l['note'], sep='|')
)",
                                     dir / "out.jsonl"})
                           .out;
    const std::string cannot = "it cannot be loaded from the archive: GDAL reads a backslash in a member's name as a "
                               "slash, so ";
    EXPECT_EQ(load, "1|None|" + cannot +
                        "/vsizip/beside.zip/x/y.shp would read the archive's member x/y.dbf for it; extract the set "
                        "and load its files\n"
                        "2|None|" + cannot + "/vsizip/twins.zip/t/w.shp names another set of the archive too; "
                        "extract the set and load its files\n"
                        "3|None|" + cannot + "/vsizip/twins.zip/t/w.shp names another set of the archive too; "
                        "extract the set and load its files\n");
    testrun::result text = testdb::run_on(gpkg, "check", dir.path(), {"beside.zip", "twins.zip"}, {"-m"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.find("ogr2ogr"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("To load the sets"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nSet 3: " + cannot), std::string::npos) << text.out;
}

// Tables into PostGIS: names the run gives once whatever normalising makes
// of them (letter case, signs), none the database holds, and a set whose
// field's name holds a double quote loaded through GDAL; each line loads.
TEST_F(load_lines, TablesOfTheirOwnAndFieldsThatHoldAQuote)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                         "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;"
                                         "GRANT CREATE ON SCHEMA public TO pelvorn_trusted;"
                                         "CREATE TABLE public.wells (kept int); INSERT INTO public.wells VALUES (7);");
    fs::create_directories(dir / "names");
    const std::vector<std::pair<std::string, int>> sets{{"A_B", 1}, {"a-b", 2}, {"a_b", 3}, {"a_b_2", 4}, {"wells", 5}};
    for (const auto &[name, records] : sets)
        fixture::write_point_set(dir / ("names/" + name), name_field, points(records), lambert93);
    fixture::write_point_set(dir / "names/quoted", {{"NA\"EV", 'C', 10, 0}}, points(6), lambert93);

    testrun::result text = testdb::run_on(*pg, "check", dir.path(), {"names"}, {"-m"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\nSet 5: its field NA\"EV holds a double quote, which shp2pgsql would write into "
                            "SQL that does not run: GDAL loads it.\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("; the database holds a table wells already: the set goes into wells_2.\n"),
              std::string::npos);
    testrun::result json = testdb::run_on(*pg, "check", dir.path(), {"names"}, {"-m", "-j"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::vector<std::string>> lines = lines_of(json.out);
    ASSERT_EQ(lines.size(), 6u) << json.out;
    std::vector<std::string> tables;
    for (const auto &l : lines) {
        SCOPED_TRACE(l[3]);
        EXPECT_NE(text.out.find("\n    " + l[3] + "\n"), std::string::npos) << text.out;
        tables.push_back(l[0]);
        run_as_printed(l[3]);
        EXPECT_EQ(pg->query("SELECT count(*) FROM public." + l[0]), l[2]);
    }
    EXPECT_EQ(tables, (std::vector<std::string>{"a_b", "a_b_2", "a_b_3", "a_b_2_2", "quoted", "wells_2"}));
    EXPECT_EQ(lines[4][3], piped_line("ogr2ogr --config PG_USE_COPY YES -f PGDUMP /vsistdout/ \"$1\" -nln quoted "
                                      "-lco GEOMETRY_NAME=geom -lco DROP_TABLE=OFF -lco SRID=2154",
                                      "names/quoted.shp", conninfo_of(*pg)));
    EXPECT_EQ(pg->query("SELECT kept FROM public.wells"), "7");
    EXPECT_EQ(pg->query("SELECT \"na\"\"ev\" FROM public.quoted ORDER BY 1 LIMIT 1"), "p0");
}

} // namespace
