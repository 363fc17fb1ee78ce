// A loader's weekly inbox, answered by meaning: the right srid for every set
// a member of its group identifies, PROJ's candidates below full confidence
// with what differs and the switch that takes them, where the data lies,
// and one line of answer a group.
#include "catalogue_db.h"
#include "fixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string utm33s_esri =
    "PROJCS[\"WGS_1984_UTM_Zone_33S\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
    "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
    "\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",10000000.0],"
    "PARAMETER[\"Central_Meridian\",15.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
    "UNIT[\"Meter\",1.0]]";
// PROJ: EPSG:32733 at 70 % (a name of "unknown").
const std::string utm33s_unknown =
    "PROJCS[\"unknown\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER["
    "\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",10000000.0],PARAMETER[\"Central_Meridian\",15.0],"
    "PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
// PROJ: EPSG:32618 at 60 % (a datum the registry does not know).
const std::string utm18_local_datum =
    "PROJCS[\"WGS_1984_UTM_Zone_18N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_Local_Survey\",SPHEROID[\"WGS84\",6378137,"
    "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]],PROJECTION["
    "\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-75],PARAMETER["
    "\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"Meter\",1]]";
// PROJ: EPSG:2056 at 60 % (a Bessel datum with no name, no shift).
const std::string swiss_unknown_datum =
    "PROJCS[\"Swiss_Oblique\",GEOGCS[\"GCS_unknown\",DATUM[\"D_unknown\",SPHEROID[\"Bessel_1841\",6377397.155,"
    "299.1528128]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
    "\"Hotine_Oblique_Mercator_Azimuth_Center\"],PARAMETER[\"False_Easting\",2600000.0],PARAMETER["
    "\"False_Northing\",1200000.0],PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Azimuth\",90.0],PARAMETER["
    "\"Longitude_Of_Center\",7.439583333333333],PARAMETER[\"Latitude_Of_Center\",46.95240555555556],UNIT["
    "\"Meter\",1.0]]";
// PROJ: EPSG:4326 at 60 %.
const std::string wgs84_local_datum =
    "GEOGCS[\"WGS 84\",DATUM[\"Local_Survey\",SPHEROID[\"WGS84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]]";
const std::string wgs84_esri = fixture::wgs84_prj;

fixture::shape_set set_in(const std::string &prj, bounding_box box)
{
    fixture::shape_set s;
    s.shp.box = box;
    s.dbf.fields = {{"NAME", 'C', 20, 0}};
    if (!prj.empty())
        s.prj = prj;
    return s;
}

struct answers : testing::Test {
    testrun::temp_dir dir;

    // The inbox: a group of UTM 33S sets whose first set PROJ identifies at
    // 70 % and the others at 100 %; three systems PROJ finds at 60 %; a
    // set without a .prj.
    void write_inbox()
    {
        fs::create_directory(dir / "inbox");
        fixture::write_set(dir / "inbox/a_south", set_in(utm33s_unknown, {.xmin = 480000, .ymin = 8000000,
                                                                          .xmax = 490000, .ymax = 8010000}));
        for (int i = 1; i <= 4; i++)
            fixture::write_set(dir / ("inbox/b_south" + std::to_string(i)),
                               set_in(utm33s_esri, {.xmin = 500000, .ymin = 8100000 + i * 1000.0, .xmax = 510000,
                                                    .ymax = 8110000}));
        fixture::write_set(dir / "inbox/c_newyork", set_in(utm18_local_datum, {.xmin = 580000, .ymin = 4500000,
                                                                                .xmax = 590000, .ymax = 4510000}));
        fixture::write_set(dir / "inbox/d_bern", set_in(swiss_unknown_datum, {.xmin = 2600000, .ymin = 1200000,
                                                                             .xmax = 2610000, .ymax = 1210000}));
        fixture::write_set(dir / "inbox/e_world", set_in(wgs84_local_datum, {.xmin = 5, .ymin = 45, .xmax = 6,
                                                                              .ymax = 46}));
        fixture::write_set(dir / "inbox/f_bare", set_in("", {.xmax = 1, .ymax = 1}));
    }

    testrun::result run(const testdb::catalogue &cat, const std::string &op, std::vector<std::string> extra)
    {
        return testdb::run_on(cat, op, dir.path(), {"inbox"}, extra);
    }
};

// Each group is searched by its best member; below full confidence the
// candidates are named, and -a takes them.
TEST_F(answers, EveryGroupIsAnsweredByItsBestMember)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    write_inbox();
    auto pg = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                         "GRANT SELECT ON public.spatial_ref_sys TO pelvorn_trusted;");
    testrun::result json = run(*pg, "check", {"-g", "-m", "-j", "-y"});
    ASSERT_EQ(json.status, 0) << json.err;
    fixture::write_file(dir / "out.jsonl", json.out);
    const char *const summary = R"(
import json, sys
objects = [json.loads(line) for line in open(sys.argv[1])]
for o in objects:
    if 'set_numbers' in o:
        i = o.get('identified') or {}
        print(o['group'], o['set_numbers'], i.get('code'), i.get('confidence'), o.get('accepted'), o.get('srid'),
              o['outcome'])
    elif 'dbf' in o:
        assert o['group'] >= 1, o
)";
    auto summarised = [&](const testrun::result &r) {
        fixture::write_file(dir / "out.jsonl", r.out);
        return testrun::run({"/usr/bin/python3", "-c", summary, dir / "out.jsonl"}).out;
    };
    // The 70 % member sorts first; its group takes the 100 % members'
    // entry and finds srid 32733. Below 90 % nothing is taken.
    EXPECT_EQ(summarised(json), "1 [1, 2, 3, 4, 5] 32733 100 True 32733 found\n"
                                "2 [6] 32618 60 False None none found\n"
                                "3 [7] 2056 60 False None none found\n"
                                "4 [8] 4326 60 False None none found\n"
                                "5 [9] None None None None not searched\n");
    // -a 60 takes the candidates that alone hold their data; not 4326,
    // one of the many geographic systems on the WGS 84 ellipsoid PROJ
    // finds at 60 %, more than are kept, any of which may hold it.
    testrun::result taken = run(*pg, "check", {"-g", "-m", "-j", "-y", "-a", "60"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(summarised(taken), "1 [1, 2, 3, 4, 5] 32733 100 True 32733 found\n"
                                 "2 [6] 32618 60 True 32618 found\n"
                                 "3 [7] 2056 60 True 2056 found\n"
                                 "4 [8] 4326 60 False None none found\n"
                                 "5 [9] None None None None not searched\n");

    // The 70 % set alone: its own candidate, taken at 60.
    testrun::result alone = testdb::run_on(*pg, "check", dir.path(), {"inbox/a_south"}, {"-m", "-j", "-a", "60"});
    EXPECT_NE(alone.out.find(",\"srid\":32733,\"load\":["), std::string::npos) << alone.out;
    EXPECT_TRUE(alone.out.ends_with(",\"outcome\":\"found\"}\n")) << alone.out;

    // In text: the candidates, what differs, how to take one, and one
    // answer a group; only the run's last line ends it.
    testrun::result text = run(*pg, "check", {"-g", "-m", "-y"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\nCandidates of PROJ for coordinate system \"Swiss_Oblique\", datum \"D_unknown\" ...\n\n"
                            "    EPSG:2056       60 %  CH1903+ / LV95, datum CH1903+\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("No candidate is taken below 70 %: the catalogue is searched by the text as written. "
                            "-a 60 takes EPSG:2056. Accepting it can move the data: here the datum (D_unknown here, "
                            "CH1903+ in EPSG:2056) differs.\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\nAnswers for 5 groups ...\n\n"
                            "Group 1: 5 sets, \"unknown\", EPSG:32733 at 100 %, srid 32733, found\n"
                            "Group 2: 1 set, \"WGS_1984_UTM_Zone_18N\", no match taken; best candidate EPSG:32618 "
                            "at 60 %, none found\n"
                            "Group 3: 1 set, \"Swiss_Oblique\", no match taken; best candidate EPSG:2056 at 60 %, "
                            "none found\n"
                            "Group 4: 1 set, \"WGS 84\", no match taken; best candidate EPSG:4326 at 60 %, none "
                            "found\n"
                            "Group 5: 1 set, no coordinate system, not searched\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(testrun::count(text.out, "exiting."), 1u) << text.out;
    EXPECT_TRUE(text.out.ends_with("\n5 groups answered ... exiting.\n" + testrun::separator())) << text.out;
    testrun::result accepted = run(*pg, "check", {"-g", "-m", "-y", "-a", "60"});
    EXPECT_NE(accepted.out.find("\nEPSG:2056 is taken at 60 % confidence (from 60 % on, as -a says). Accepting it can "
                                "move the data: here the datum (D_unknown here, CH1903+ in EPSG:2056) differs.\n"),
              std::string::npos)
        << accepted.out;
}

// create says which candidates there are and how to take one before it
// offers a new row of its own.
TEST_F(answers, CreateSaysTheCandidatesBeforeANewRow)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    auto pg = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                         "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;");
    fs::create_directory(dir / "inbox");
    fixture::write_set(dir / "inbox/bern", set_in(swiss_unknown_datum, {.xmin = 2600000, .ymin = 1200000,
                                                                       .xmax = 2610000, .ymax = 1210000}));
    testrun::result r = run(*pg, "create", {"-m"});
    size_t candidates = r.out.find("-a 60 takes EPSG:2056.");
    size_t insert = r.out.find("INSERT statement to create new spatial reference");
    ASSERT_NE(candidates, std::string::npos) << r.out;
    ASSERT_NE(insert, std::string::npos) << r.out;
    EXPECT_LT(candidates, insert);
    // Declined: nothing added.
    EXPECT_EQ(pg->query("SELECT count(*) FROM spatial_ref_sys WHERE srid > 900913"), "0");
}

// Where the data lies: the box in longitude and latitude, and a warning for
// data its .prj cannot hold: beyond a geographic system's angles, or wholly
// outside the area of use of the system it is identified as.
TEST_F(answers, MislabelledDataIsWarnedOf)
{
    const struct {
        const char *name;
        std::string prj;
        bounding_box box;
        std::string says;
    } cases[] = {
        // Lines drawn to the cardinal points, labelled WGS 84.
        {"cardinals", wgs84_esri, {.xmin = -100, .ymin = -100, .xmax = 100, .ymax = 100},
         "\nWARNING: The data's coordinates run from x -100.000000 to 100.000000 and y -100.000000 to 100.000000, "
         "beyond the longitudes of -180 to 180 and latitudes of -90 to 90 a geographic coordinate system holds: its "
         ".prj may not be its coordinate system.\n"},
        // Degrees labelled UTM 33N (a point of a well-known R package).
        {"degrees", fixture::utm33n_prj, {.xmin = 17.74, .ymin = 49.61, .xmax = 17.74, .ymax = 49.61},
         "\nWARNING: The data lies wholly outside the area of use of EPSG:32633 (west 12.000000, south 0.000000, east "
         "18.000000, north 84.000000), even widened by a tenth: its .prj may not be its coordinate system.\n"},
        // UTM 33N data across the zone's eastern edge: no warning.
        {"edge", fixture::utm33n_prj, {.xmin = 700000, .ymin = 5500000, .xmax = 900000, .ymax = 5600000}, ""},
        {"world", wgs84_esri, {.xmin = -180, .ymin = -90, .xmax = 180.00000000000014, .ymax = 90}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fixture::write_set(dir / c.name, set_in(c.prj, c.box));
        testrun::options opt;
        opt.cwd = dir.path();
        testrun::result r = testrun::pelvorn({"-o", "info", "-m", "-f", c.name}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.says.empty())
            EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
        else
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        testrun::result json = testrun::pelvorn({"-o", "info", "-m", "-j", "-f", c.name}, opt);
        EXPECT_NE(json.out.find(c.says.empty() ? "\"outside\":false" : "\"outside\":true"), std::string::npos)
            << json.out;
    }
    // In longitude and latitude: the edge set's box.
    testrun::options opt;
    opt.cwd = dir.path();
    testrun::result edge = testrun::pelvorn({"-o", "info", "-m", "-f", "edge"}, opt);
    EXPECT_NE(edge.out.find("\nData in longitude and latitude (degrees, WGS 84): west 17.7"), std::string::npos)
        << edge.out;
}

// PROJ's best candidate below the confidence taken reads as a candidate in
// every view: the set's report and its line name it so, and the warning
// that the data lies outside its area of use is about the candidate, not
// about the .prj. A candidate whose area the data lies outside is not
// taken even with -a down to its confidence.
TEST_F(answers, ACandidateNotTakenReadsAsACandidate)
{
    // PROJ: EPSG:7777 (Andaman and Nicobar) at 25 %; the data lies near
    // 15 degrees east, 48 north.
    fixture::write_set(dir / "local", set_in(fixture::own_tm_prj(15.5), {.xmin = 449870.25, .ymin = 5331220.25,
                                                                         .xmax = 461022, .ymax = 5344100}));
    const std::string area = "west 92.150000, south 6.700000, east 94.330000, north 13.730000";
    const std::string about_candidate = "\nWARNING: The data lies wholly outside the area of use of EPSG:7777, the "
                                        "best candidate, not taken (" + area + "), even widened by a tenth: the "
                                        "data is not in that candidate's system.\n";
    const std::string none_holds = "\nNo candidate is taken: the data lies outside the area of use of each of "
                                   "PROJ's first candidates. The catalogue is searched by the text as written.\n";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> says;
        std::string never;
    } cases[] = {
        {{"-b"}, {"\"Own_TM\" (no match taken; best candidate EPSG:7777 at 25 %), x 449870.25", about_candidate,
                  none_holds},
         "(EPSG:7777 at 25 %)"},
        {{}, {"]]\n\nCoordinate system not identified: no match taken; best candidate EPSG:7777 at 25 %.\n",
              about_candidate, none_holds},
         "identified as"},
        {{"-b", "-a", "25"}, {"\"Own_TM\" (no match taken; best candidate EPSG:7777 at 25 %), x 449870.25",
                              about_candidate, none_holds},
         "at 25 % confidence (from"},
        {{"-a", "25"}, {"]]\n\nCoordinate system not identified: no match taken; best candidate EPSG:7777 at 25 %.\n",
                        about_candidate, none_holds},
         "identified as"},
    };
    testrun::options opt;
    opt.cwd = dir.path();
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-o", "info", "-m"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-f", "local"});
        SCOPED_TRACE(testing::PrintToString(c.args));
        testrun::result r = testrun::pelvorn(args, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &piece : c.says)
            EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
        EXPECT_EQ(r.out.find(c.never), std::string::npos) << r.out;
    }
    testrun::result json = testrun::pelvorn({"-o", "info", "-m", "-j", "-f", "local"}, opt);
    EXPECT_NE(json.out.find("\"accepted\":false,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"outside\":true"), std::string::npos) << json.out;
}

// Below full confidence a candidate is taken only as the one best that holds
// the data, in every view; at full confidence the text is its entry
// wherever the data lies, and warned of.
TEST_F(answers, CandidatesAreTakenOnlyWhereTheDataLies)
{
    // The real set of a town in Brazil: 60 % for many geographic systems
    // on the GRS 80 ellipsoid, French Antilles first.
    const std::string grs80_unknown_datum =
        "GEOGCS[\"GRS 1980(IUGG, 1980)\",DATUM[\"D_unknown\",SPHEROID[\"GRS80\",6378137,298.257222101]],"
        "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]]";
    // 60 % for SIRGAS 2000, the French Antilles' systems, ETRS89, ...
    const std::string sirgas_local_datum =
        "GEOGCS[\"GCS_SIRGAS_2000\",DATUM[\"D_Local_Survey\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],"
        "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    const std::string nad83_esri =
        "GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_American_1983\",SPHEROID[\"GRS_1980\",6378137.0,"
        "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    const struct {
        const char *name;
        std::string prj;
        bounding_box box;
        std::string full, brief; // what the full and brief views say
        std::string json;        // the final object: entry, accepted, outside; candidates and their areas
    } cases[] = {
        {"olinda", grs80_unknown_datum, {.xmin = -34.92, .ymin = -8.04, .xmax = -34.83, .ymax = -7.95},
         "\nCoordinate system not identified: no match taken; best candidate EPSG:7086 at 60 %.\n",
         "(no match taken; best candidate EPSG:7086 at 60 %)",
         "7086 False True 7086:outside IGNF:ETRS89G:outside OGC:CRS83:outside"},
        {"newyork", utm18_local_datum, {.xmin = 580000, .ymin = 4500000, .xmax = 590000, .ymax = 4510000},
         "\nCoordinate system identified as EPSG:32618 with 60 % confidence.\n", "(EPSG:32618 at 60 %)",
         "32618 True False 32618:holds the data"},
        {"guadeloupe", sirgas_local_datum, {.xmin = -61.8, .ymin = 15.9, .xmax = -61.0, .ymax = 16.5},
         "\nNo candidate is taken: several candidates at 60 % hold the data.",
         "(no match taken; best candidate EPSG:4674 at 60 %)",
         "4674 False False 4674:holds the data 7086:holds the data OGC:CRS83:holds the data"},
        {"paris", nad83_esri, {.xmin = 2.2, .ymin = 48.8, .xmax = 2.4, .ymax = 48.9},
         "\nWARNING: The data lies wholly outside the area of use of EPSG:4269 (west 167.650000, south 14.920000, "
         "east -40.730000, north 86.450000), even widened by a tenth: its .prj may not be its coordinate system.\n",
         "(EPSG:4269 at 100 %)", "4269 True True"},
    };
    const char *const summary = R"(
import json, sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    if 'accepted' in o:
        i = o['identified']
        areas = [c['code'] if c['auth_name'] == 'EPSG' else c['auth_name'] + ':' + c['code'] for c in i['candidates']]
        print(i['code'], o['accepted'], o['outside'],
              ' '.join(a + ':' + c['area'] for a, c in zip(areas, i['candidates']) if 'area' in c))
)";
    testrun::options opt;
    opt.cwd = dir.path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fixture::write_set(dir / c.name, set_in(c.prj, c.box));
        testrun::result full = testrun::pelvorn({"-o", "info", "-m", "-a", "60", "-f", c.name}, opt);
        EXPECT_EQ(full.status, 0) << full.err;
        EXPECT_NE(full.out.find(c.full), std::string::npos) << full.out;
        testrun::result brief = testrun::pelvorn({"-o", "info", "-m", "-a", "60", "-b", "-f", c.name}, opt);
        EXPECT_NE(brief.out.find(c.brief), std::string::npos) << brief.out;
        testrun::result json = testrun::pelvorn({"-o", "info", "-m", "-a", "60", "-j", "-f", c.name}, opt);
        fixture::write_file(dir / "out.jsonl", json.out);
        std::string got = testrun::run({"/usr/bin/python3", "-c", summary, dir / "out.jsonl"}).out;
        EXPECT_TRUE(got.starts_with(c.json)) << got;
    }
}

// Without -a a candidate is taken from 70 %, where PROJ finds the text's
// own system under another name (here a projected system named unnamed);
// one at 60 %, something alike, stays a candidate.
TEST_F(answers, TheDefaultTakesTheTextsOwnSystemUnderAnotherName)
{
    const std::string utm18_unnamed =
        "PROJCS[\"unnamed\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
        "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
        "\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
        "PARAMETER[\"Central_Meridian\",-75.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\","
        "0.0],UNIT[\"Meter\",1.0]]";
    const bounding_box newyork{.xmin = 580000, .ymin = 4500000, .xmax = 590000, .ymax = 4510000};
    const struct {
        const char *name;
        std::string prj;
        std::string says;
    } cases[] = {
        {"renamed", utm18_unnamed, "\nCoordinate system identified as EPSG:32618 with 70 % confidence.\n"},
        {"alike", utm18_local_datum,
         "\nCoordinate system not identified: no match taken; best candidate EPSG:32618 at 60 %.\n"},
    };
    testrun::options opt;
    opt.cwd = dir.path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fixture::write_set(dir / c.name, set_in(c.prj, newyork));
        testrun::result r = testrun::pelvorn({"-o", "info", "-m", "-f", c.name}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// A text PROJ finds nothing the same as, as hand-made and older files are
// (numbers rounded to 6 decimals, a datum without a name or under an
// alias), is the entry of its own name where the two are one but for
// that, at 90 %; one of PROJ's candidates that is one with it on the datum
// it names is its system under another name, at 70 %. A datum without a
// name never lets a candidate of another name in, and a number off by more
// than its rounding keeps the entry out.
TEST_F(answers, ATextRoundedOrOfDatumUnnamedIsTheEntryItNames)
{
    const std::string utm18 =
        "PROJCS[\"WGS_1984_UTM_Zone_18N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_unknown\",SPHEROID[\"WGS84\",6378137,"
        "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]],PROJECTION["
        "\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-75],PARAMETER["
        "\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"Meter\",1]]";
    auto with = [](std::string text, const std::string &from, const std::string &to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // OSGB36 / British National Grid as GDAL once named it (no name or
    // alias of the registry's), every number to 6 decimals.
    const std::string osgb_rounded =
        "PROJCS[\"OSGB_1936_British_National_Grid\",GEOGCS[\"GCS_OSGB 1936\",DATUM[\"D_OSGB_1936\",SPHEROID["
        "\"Airy_1830\",6377563.396,299.324965]],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453]],PROJECTION["
        "\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",49],PARAMETER[\"central_meridian\",-2],PARAMETER["
        "\"scale_factor\",0.999601],PARAMETER[\"false_easting\",400000],PARAMETER[\"false_northing\",-100000],UNIT["
        "\"Meter\",1]]";
    const std::string nad83_utm10 =
        "PROJCS[\"NAD_1983_UTM_Zone_10N\",GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_American_1983\","
        "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
        "0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER["
        "\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",-123.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER["
        "\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
    const std::string sirgas =
        "GEOGCS[\"GCS_SIRGAS_2000\",DATUM[\"D_unknown\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],"
        "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    const bounding_box newyork{.xmin = 580000, .ymin = 4500000, .xmax = 590000, .ymax = 4510000};
    const bounding_box britain{.xmin = 400000, .ymin = 300000, .xmax = 410000, .ymax = 310000};
    const bounding_box oregon{.xmin = 500000, .ymin = 4900000, .xmax = 510000, .ymax = 4910000};
    const bounding_box guadeloupe{.xmin = -61.8, .ymin = 15.9, .xmax = -61.0, .ymax = 16.5};
    const struct {
        const char *name;
        std::string prj;
        bounding_box box;
        const char *brief; // empty: not identified
    } cases[] = {
        {"datum_unnamed", utm18, newyork, "(EPSG:32618 at 90 %)"},
        {"rounded", osgb_rounded, britain, "(EPSG:27700 at 70 %)"},
        {"datum_without_d", with(nad83_utm10, "D_North_American_1983", "North_American_1983"), oregon,
         "(EPSG:26910 at 90 %)"},
        // Among the many systems on GRS 80 that hold the data, the name.
        {"geographic_by_name", sirgas, guadeloupe, "(EPSG:4674 at 90 %)"},
        {"meridian_off", with(utm18, "-75]", "-75.01]"), newyork, ""},
        {"other_ellipsoid", with(utm18, "298.257223563", "298.257222101"), newyork, ""},
        {"rounded_and_datum_unnamed", with(osgb_rounded, "D_OSGB_1936", "D_unknown"), britain, ""},
        {"all_unnamed", with(with(utm18, "WGS_1984_UTM_Zone_18N", "unnamed"), "GCS_WGS_1984", "unnamed"), newyork, ""},
        {"datum_of_another_name", with(nad83_utm10, "D_North_American_1983", "D_WGS_1984"), oregon, ""},
    };
    testrun::options opt;
    opt.cwd = dir.path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fixture::write_set(dir / c.name, set_in(c.prj, c.box));
        testrun::result r = testrun::pelvorn({"-o", "info", "-m", "-b", "-f", c.name}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        if (*c.brief)
            EXPECT_NE(r.out.find(c.brief), std::string::npos) << r.out;
        else
            EXPECT_NE(r.out.find("(no match taken; best candidate"), std::string::npos) << r.out;
    }
}

// ESRI's text of a south-oriented system (x west, y south) is its EPSG
// entry, not the entry of ESRI's of the same name that runs east and north,
// which PROJ's search of every registry at once names alone.
TEST_F(answers, ASouthOrientedEsriTextIsItsEpsgEntry)
{
    const std::string lo17 =
        "PROJCS[\"Hartebeesthoek94_Lo17\",GEOGCS[\"GCS_Hartebeesthoek_1994\",DATUM[\"D_Hartebeesthoek_1994\","
        "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
        "0.0174532925199433]],PROJECTION[\"Transverse_Mercator_South_Orientated\"],PARAMETER[\"latitude_of_origin\","
        "0.0],PARAMETER[\"central_meridian\",17.0],PARAMETER[\"scale_factor\",1.0],PARAMETER[\"false_easting\",0.0],"
        "PARAMETER[\"false_northing\",0.0],UNIT[\"Meter\",1.0]]";
    fixture::write_set(dir / "lo17", set_in(lo17, {.xmin = -25300, .ymin = 3368700, .xmax = -17800, .ymax = 3396800}));
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PELVORN_MEANINGS="}; // PROJ's answer, not the table's made from it
    testrun::result r = testrun::pelvorn({"-o", "info", "-m", "-b", "-f", "lo17"}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"Hartebeesthoek94_Lo17\" (EPSG:2047 at "), std::string::npos) << r.out;
}

// The sets that Debian's packages ship: none whose box lies inside its
// system's area of use is warned of; the three that are (a point in
// degrees labelled UTM 33N, points in feet labelled WGS 84, Tokyo in the
// Japanese zone VI whose area ends 2 degrees west of it) are.
TEST_F(answers, TheStudySetsAreWarnedOfOnlyWhereTheyLieOutside)
{
    std::ifstream study(PELVORN_SOURCE_DIR "/tests/data/prj-study.tsv");
    std::string line;
    int n = 0, warned = 0;
    testrun::options opt;
    opt.cwd = dir.path();
    while (std::getline(study, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string path, warns, prj;
        bounding_box box;
        std::getline(fields, path, '\t');
        for (double *v : {&box.xmin, &box.ymin, &box.xmax, &box.ymax}) {
            std::string number;
            std::getline(fields, number, '\t');
            *v = std::stod(number);
        }
        std::getline(fields, warns, '\t');
        std::getline(fields, prj);
        SCOPED_TRACE(path);
        std::string name = "s" + std::to_string(++n);
        fixture::write_set(dir / name, set_in(prj, box));
        testrun::result r = testrun::pelvorn({"-o", "info", "-m", "-f", name}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        // A warning about a candidate not taken says nothing of the .prj.
        bool warning = r.out.find("\nWARNING: The data") != std::string::npos &&
                       r.out.find(": its .prj may not be its coordinate system.\n") != std::string::npos;
        EXPECT_EQ(warning, warns == "1") << r.out;
        warned += warning;
    }
    EXPECT_EQ(n, 58);
    EXPECT_EQ(warned, 3);
}

// Every file under folder, with its size.
std::map<std::string, uintmax_t> files_under(const fs::path &folder)
{
    std::map<std::string, uintmax_t> found;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        found[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
    return found;
}

// PROJ's answers are kept only where PELVORN_CACHE_DIR says, and a run that
// takes them there answers as one that asks PROJ, in text and in JSON.
TEST_F(answers, PROJsAnswersAreKeptOnlyWhenAsked)
{
    write_inbox();
    fs::create_directories(dir / "home");
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PELVORN_CACHE_DIR", "HOME=" + dir / "home", "TMPDIR=" + dir / "home",
               "XDG_CACHE_HOME"};
    for (const char *json : {"", "-j"}) {
        SCOPED_TRACE(json);
        std::vector<std::string> args{"-o", "info", "-g", "-m", "-y"};
        if (*json)
            args.push_back(json);
        args.insert(args.end(), {"-f", "inbox"});
        std::map<std::string, uintmax_t> before = files_under(dir.path());
        testrun::result plain = testrun::pelvorn(args, opt);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(files_under(dir.path()), before) << "a run not asked to keep answers wrote a file";

        testrun::options cached = opt;
        cached.env.push_back("PELVORN_CACHE_DIR=" + dir / "cache");
        testrun::result first = testrun::pelvorn(args, cached);
        EXPECT_EQ(first.out, plain.out);
        // The answers of the one PROJ, and the version of its registries.
        std::vector<std::string> kept;
        for (const auto &[path, size] : files_under(dir / "cache"))
            kept.push_back(fs::path(path).filename().string().substr(0, 13));
        ASSERT_EQ(kept, (std::vector<std::string>{"proj-answers-", "proj-signatur"}));
        testrun::result second = testrun::pelvorn(args, cached);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.out, plain.out);
        fs::remove_all(dir / "cache");
    }
}


// The bytes of a cache file's records, one a record: u32 length, body, u64
// FNV-1a of the body, little-endian.
struct cache_file_parts {
    std::string head;
    std::vector<std::string> bodies;
};

uint64_t fnv1a(const std::string &bytes)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

uint64_t little(const std::string &bytes, size_t at, int size)
{
    uint64_t v = 0;
    for (int i = 0; i < size; i++)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)])) << (8 * i);
    return v;
}

void put_text(std::string &out, const std::string &text)
{
    fixture::put_le(out, text.size(), 4);
    out += text;
}

// The head ends after the signature: the first line, then u32 length and
// the signature's bytes.
cache_file_parts split_cache(const std::string &bytes)
{
    cache_file_parts parts;
    size_t at = bytes.find('\n') + 1;
    at += 4 + little(bytes, at, 4);
    parts.head = bytes.substr(0, at);
    while (at < bytes.size()) {
        size_t size = little(bytes, at, 4);
        parts.bodies.push_back(bytes.substr(at + 4, size));
        at += 4 + size + 8;
    }
    return parts;
}

std::string join_cache(const cache_file_parts &parts)
{
    std::string bytes = parts.head;
    for (const std::string &body : parts.bodies) {
        fixture::put_le(bytes, body.size(), 4);
        bytes += body;
        fixture::put_le(bytes, fnv1a(body), 8);
    }
    return bytes;
}

// A cache file's answers are taken only from a folder and a file that the
// user running the program owns and no one else may write, each opened
// without following a link, and never for a text of another kind of
// system than the answer's. A forged file (UTM text answered as EPSG:4326)
// is ignored with one line that says why, and the answers are PROJ's.
TEST_F(answers, AForgedCacheIsIgnoredAndSaidSo)
{
    fixture::write_set(dir / "utm", set_in(utm33s_unknown, {.xmin = 480000, .ymin = 8000000, .xmax = 490000,
                                                           .ymax = 8010000}));
    const std::string cache = dir / "cache", elsewhere = dir / "elsewhere";
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PELVORN_CACHE_DIR=" + cache};
    const std::vector<std::string> args{"-o", "info", "-m", "-f", "utm"};
    testrun::options plain_opt = opt;
    plain_opt.env = {"PELVORN_CACHE_DIR"};
    const testrun::result plain = testrun::pelvorn(args, plain_opt);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.out.find("identified as EPSG:32733 with 70 % confidence"), std::string::npos) << plain.out;

    // The cache a run leaves, with its answer for the UTM text replaced by
    // one for EPSG:4326, of the kind given.
    std::string answers_file;
    auto forge = [&](char kind) {
        fs::remove_all(cache);
        testrun::result first = testrun::pelvorn(args, opt);
        ASSERT_EQ(first.status, 0) << first.err;
        for (const auto &e : fs::directory_iterator(cache))
            if (e.path().filename().string().rfind("proj-answers-", 0) == 0)
                answers_file = e.path();
        ASSERT_FALSE(answers_file.empty());
        std::ifstream in(answers_file, std::ios::binary);
        cache_file_parts parts = split_cache(std::string(std::istreambuf_iterator<char>(in), {}));
        size_t forged = 0;
        for (std::string &body : parts.bodies) {
            if (body[0] != 1 || body.substr(6, utm33s_unknown.size()) != utm33s_unknown)
                continue;
            body = std::string{1, kind};
            put_text(body, utm33s_unknown);
            fixture::put_le(body, 1, 4);
            put_text(body, "unknown");
            put_text(body, "World Geodetic System 1984");
            for (const char *field : {"EPSG", "4326"})
                put_text(body, field);
            fixture::put_le(body, 100, 4);
            put_text(body, "WGS 84");
            put_text(body, "World Geodetic System 1984");
            forged++;
        }
        ASSERT_EQ(forged, 1u);
        fixture::write_file(answers_file, join_cache(parts));
        ASSERT_EQ(::chmod(answers_file.c_str(), 0600), 0);
    };
    const char geographic = 1, projected = 3;

    // Trusted, a forgery of the right kind is taken: only where it is read
    // from keeps it out.
    forge(projected);
    testrun::result trusted = testrun::pelvorn(args, opt);
    ASSERT_NE(trusted.out.find("identified as EPSG:4326 with 100 %"), std::string::npos) << trusted.out;
    EXPECT_EQ(trusted.err, "");

    const uid_t nobody = 65534;
    struct form {
        const char *what;
        char kind;
        std::function<void()> make; // after the forgery
        bool needs_root;            // only root gives a file away
        std::function<std::string()> said;
    };
    auto in_folder = [&](const std::string &why) { return [&, why] { return cache + ": " + why; }; };
    auto in_file = [&](const std::string &why) { return [&, why] { return answers_file + ": " + why; }; };
    const form forms[] = {
        {"an answer of another kind", geographic, [] {}, false,
         in_file("it holds an answer for another kind of system than its text's")},
        {"the file writable by others", projected, [&] { ::chmod(answers_file.c_str(), 0602); }, false,
         in_file("it is writable by others")},
        {"the file writable by its group", projected, [&] { ::chmod(answers_file.c_str(), 0620); }, false,
         in_file("it is writable by its group")},
        {"the file another user's", projected, [&] { ASSERT_EQ(::chown(answers_file.c_str(), nobody, nobody), 0); },
         true, in_file("it is owned by another user (uid 65534)")},
        {"the file a link", projected,
         [&] {
             fs::create_directories(elsewhere);
             fs::rename(answers_file, elsewhere + "/forged");
             fs::create_symlink(elsewhere + "/forged", answers_file);
         },
         false, in_file("it is a symbolic link")},
        {"the folder writable by others", projected, [&] { ::chmod(cache.c_str(), 0703); }, false,
         in_folder("it is writable by others")},
        {"the folder writable by its group", projected, [&] { ::chmod(cache.c_str(), 0770); }, false,
         in_folder("it is writable by its group")},
        {"the folder another user's", projected, [&] { ASSERT_EQ(::chown(cache.c_str(), nobody, nobody), 0); },
         true, in_folder("it is owned by another user (uid 65534)")},
        {"the folder a link", projected,
         [&] {
             fs::remove_all(elsewhere);
             fs::rename(cache, elsewhere);
             fs::create_directory_symlink(elsewhere, cache);
         },
         false, in_folder("it is a symbolic link")},
    };
    bool root = ::geteuid() == 0;
    for (const form &f : forms) {
        SCOPED_TRACE(f.what);
        if (f.needs_root && !root)
            continue;
        forge(f.kind);
        f.make();
        testrun::result r = testrun::pelvorn(args, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, "Ignoring the cache " + f.said() + ".\n");
        fs::remove_all(elsewhere);
    }

    // The remembered signature of PROJ's registries is held to the same.
    fs::remove_all(cache);
    ASSERT_EQ(testrun::pelvorn(args, opt).status, 0);
    const std::string signature = cache + "/proj-signature";
    const std::pair<const char *, mode_t> signature_forms[] = {{"writable by others", 0602},
                                                              {"writable by its group", 0620}};
    for (const auto &[why, mode] : signature_forms) {
        SCOPED_TRACE(why);
        ASSERT_EQ(::chmod(signature.c_str(), mode), 0);
        testrun::result r = testrun::pelvorn(args, opt);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, "Ignoring the cache " + signature + ": it is " + why + ".\n");
    }
    if (!root)
        GTEST_SKIP() << "files given to another user were not tried: only root can give them";
}

// The folder a run makes for its cache is the user's alone whatever the
// umask (a umask that lets the group write, or one that keeps the owner
// from writing), so the next run takes the answers without a word.
TEST_F(answers, TheProgramsOwnCacheIsNeverRefused)
{
    fixture::write_set(dir / "utm", set_in(utm33s_unknown, {.xmin = 480000, .ymin = 8000000, .xmax = 490000,
                                                           .ymax = 8010000}));
    const std::vector<std::string> args{"-o", "info", "-m", "-f", "utm"};
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PELVORN_CACHE_DIR"};
    const testrun::result plain = testrun::pelvorn(args, opt);
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (mode_t mask : {mode_t{0}, mode_t{002}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const std::string cache = dir / ("made/under/" + std::to_string(mask));
        opt.env = {"PELVORN_CACHE_DIR=" + cache};
        mode_t before = ::umask(mask);
        testrun::result first = testrun::pelvorn(args, opt);
        testrun::result second = testrun::pelvorn(args, opt);
        ::umask(before);
        struct stat st;
        ASSERT_EQ(::stat(cache.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(files_under(cache).size(), 2u);
        for (const testrun::result *r : {&first, &second}) {
            EXPECT_EQ(r->err, "");
            EXPECT_EQ(r->out, plain.out);
        }
    }
}

} // namespace
