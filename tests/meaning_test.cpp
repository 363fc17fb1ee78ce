// What a run keeps of PROJ's answers: a bounded number of texts, however
// many distinct texts its sets have, with the same answers after a text has
// been let go as before. The key under which the table of known meanings
// holds a text, and when a run takes the table's word.
#include "meaning.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string wgs84_named(int n)
{
    return "GEOGCS[\"GCS_WGS_1984_" + std::to_string(n) +
           "\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
           "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
}

// A candidate as PROJ names it, and where the data lies against its area
// of use (west, south, east, north; the data's box in the same order).
struct placed_candidate {
    const char *entry;
    int confidence;
    const char *datum;
    double area[4];
};

// The identification of candidates (the best first), checked against data
// lying in box, and what is taken at accept_from: the entry, or "none".
std::string taken_of(const std::vector<placed_candidate> &candidates, const double (&box)[4], bool more,
                     int accept_from)
{
    identification id;
    id.found = true;
    id.confidence = candidates.front().confidence;
    id.more = more;
    std::vector<data_place> places;
    for (const placed_candidate &c : candidates) {
        std::string entry = c.entry;
        size_t colon = entry.find(':');
        id.candidates.push_back({entry.substr(0, colon), entry.substr(colon + 1), c.confidence, "", c.datum});
        if (c.confidence == id.confidence)
            id.equals.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
        data_place p;
        p.lonlat_known = box[0] == box[0];
        p.west = box[0], p.south = box[1], p.east = box[2], p.north = box[3];
        p.area_known = c.area[0] == c.area[0];
        p.area_west = c.area[0], p.area_south = c.area[1], p.area_east = c.area[2], p.area_north = c.area[3];
        places.push_back(p);
    }
    name_epsg_first(id);
    check_against_place(id, places);
    return taken_from(id, accept_from) ? id.auth_name + ":" + id.code : "none";
}

// Below full confidence only the one best candidate that holds the data is
// taken: never one it lies outside, never one of a tie, never one beside a
// candidate as good whose area is not known or a list cut off there.
TEST(Candidates, OnlyTheOneBestThatHoldsTheDataIsTaken)
{
    const double unknown = std::nan("");
    const double none[4] = {unknown, 0, 0, 0};
    const double olinda[4] = {-34.92, -8.04, -34.83, -7.95}, guadeloupe[4] = {-61.8, 15.9, -61.0, 16.5},
                 paris[4] = {2.2, 48.8, 2.4, 48.9}, aleutians[4] = {172, 51, 179, 53},
                 across_the_antimeridian[4] = {178, 51, -178, 53};
    const struct {
        const char *name;
        std::vector<placed_candidate> candidates;
        const double (&box)[4];
        bool more;
        int accept_from;
        const char *taken;
    } cases[] = {
        {"outside the first, inside none", {{"EPSG:7086", 60, "RGAF09", {-63.66, 14.08, -57.52, 18.53}},
                                             {"IGNF:ETRS89G", 60, "ETRS89", {-16.1, 32.88, 40.18, 84.73}}},
         olinda, false, 60, "none"},
        {"one of two holds", {{"EPSG:7086", 60, "RGAF09", {-63.66, 14.08, -57.52, 18.53}},
                              {"EPSG:4674", 60, "SIRGAS 2000", {-122.19, -59.87, -25.28, 32.72}}},
         olinda, false, 60, "EPSG:4674"},
        {"below -a", {{"EPSG:4674", 60, "SIRGAS 2000", {-122.19, -59.87, -25.28, 32.72}}}, olinda, false, 90, "none"},
        {"a tie of two datums", {{"EPSG:7086", 60, "RGAF09", {-63.66, 14.08, -57.52, 18.53}},
                                 {"EPSG:4674", 60, "SIRGAS 2000", {-122.19, -59.87, -25.28, 32.72}}},
         guadeloupe, false, 60, "none"},
        {"a list cut off at its confidence", {{"EPSG:4674", 60, "SIRGAS 2000", {-122.19, -59.87, -25.28, 32.72}},
                                              {"EPSG:7086", 60, "RGAF09", {-63.66, 14.08, -57.52, 18.53}}},
         olinda, true, 60, "none"},
        {"cut off below it", {{"EPSG:4674", 70, "SIRGAS 2000", {-122.19, -59.87, -25.28, 32.72}},
                              {"EPSG:7086", 25, "RGAF09", {-63.66, 14.08, -57.52, 18.53}}},
         olinda, true, 60, "EPSG:4674"},
        {"one system in two registries", {{"IGNF:WGS84G", 90, "World Geodetic System 1984", {-180, -90, 180, 90}},
                                          {"EPSG:4326", 90, "World Geodetic System 1984", {-180, -90, 180, 90}}},
         paris, false, 90, "EPSG:4326"},
        {"one datum at 60 % is no proof", {{"EPSG:4326", 60, "World Geodetic System 1984", {-180, -90, 180, 90}},
                                           {"OGC:CRS84", 60, "World Geodetic System 1984", {-180, -90, 180, 90}}},
         paris, false, 60, "none"},
        {"a better one outside, a lesser one inside",
         {{"EPSG:7086", 70, "RGAF09", {-63.66, 14.08, -57.52, 18.53}},
          {"EPSG:4674", 60, "SIRGAS 2000", {-122.19, -59.87, -25.28, 32.72}}},
         olinda, false, 60, "EPSG:4674"},
        {"a better one of unknown area", {{"EPSG:1", 70, "A", {unknown, 0, 0, 0}},
                                          {"EPSG:4674", 60, "SIRGAS 2000", {-122.19, -59.87, -25.28, 32.72}}},
         olinda, false, 60, "none"},
        {"the data's place unknown", {{"EPSG:4674", 60, "SIRGAS 2000", {-122.19, -59.87, -25.28, 32.72}}}, none,
         false, 60, "none"},
        {"an area across the antimeridian, data east of it", {{"EPSG:4269", 60, "NAD83", {167.65, 14.92, -40.73, 86.45}},
                                                              {"EPSG:4258", 60, "ETRS89", {-16.1, 32.88, 40.18, 84.73}}},
         paris, false, 60, "EPSG:4258"},
        {"an area across the antimeridian, data within", {{"EPSG:4258", 60, "ETRS89", {-16.1, 32.88, 40.18, 84.73}},
                                                          {"EPSG:4269", 60, "NAD83", {167.65, 14.92, -40.73, 86.45}}},
         aleutians, false, 60, "EPSG:4269"},
        {"data across the antimeridian", {{"EPSG:4258", 60, "ETRS89", {-16.1, 32.88, 40.18, 84.73}},
                                          {"EPSG:4269", 60, "NAD83", {167.65, 14.92, -40.73, 86.45}}},
         across_the_antimeridian, false, 60, "EPSG:4269"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taken_of(c.candidates, c.box, c.more, c.accept_from), c.taken);
    }
}

// At full confidence the text is its entry wherever the data lies, and
// nothing of it is reordered.
TEST(Candidates, FullConfidenceStandsWhereverTheDataLies)
{
    const double paris[4] = {2.2, 48.8, 2.4, 48.9};
    EXPECT_EQ(taken_of({{"EPSG:4269", 100, "NAD83", {167.65, 14.92, -40.73, 86.45}}}, paris, false, 90),
              "EPSG:4269");
}

TEST(Meaning, HeldTextsStayBoundedAndAnswersStayTheSame)
{
    meaning_session m;
    ASSERT_FALSE(m.load_proj());
    const std::string first = wgs84_named(0);
    identification before = m.identify(first);
    ASSERT_TRUE(before.found);
    size_t most = 0;
    for (int n = 1; n <= 300; n++) {
        // Texts PROJ reads (the same system under other names) and texts
        // it cannot read, as a folder of many exports would give.
        EXPECT_TRUE(m.same_meaning(first, wgs84_named(n))) << n;
        m.identify("G[" + std::to_string(n) + "]");
        most = std::max(most, m.texts_held());
    }
    EXPECT_LE(most, 256u);
    identification after = m.identify(first);
    EXPECT_EQ(after.auth_name, before.auth_name);
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.confidence, before.confidence);
    EXPECT_FALSE(m.identify("G[1]").found);
}

// The areas of use held for a run are bounded; an entry whose area was held
// before room was made keeps its area for the question that needs it.
TEST(Meaning, AnAreaHeldBeforeRoomIsMadeIsStillKnown)
{
    meaning_session m;
    ASSERT_FALSE(m.load_proj());
    const std::string utm18 = "PROJCS[\"WGS 84 / UTM zone 18N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID["
                              "\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\","
                              "0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\","
                              "0],PARAMETER[\"central_meridian\",-75],PARAMETER[\"scale_factor\",0.9996],PARAMETER["
                              "\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
    auto with_candidates = [](int fillers, int first_filler) {
        identification id;
        id.found = true;
        id.confidence = 90;
        id.auth_name = "EPSG";
        id.code = "32618";
        id.equals = {{"EPSG", "32618"}};
        id.candidates.push_back({"EPSG", "32618", 90, "WGS 84 / UTM zone 18N", "WGS 84"});
        for (int i = 0; i < fillers; i++)
            id.candidates.push_back({"PELVORN", std::to_string(first_filler + i), 25, "none", ""});
        return id;
    };
    auto fit_of_first = [&](const identification &id) {
        identification placed = m.placed(utm18, id, 580000, 4500000, 590000, 4510000);
        auto at = std::find_if(placed.candidates.begin(), placed.candidates.end(),
                               [](const candidate &c) { return c.code == "32618"; });
        return at == placed.candidates.end() ? area_fit::outside : at->fit;
    };
    EXPECT_EQ(fit_of_first(with_candidates(200, 0)), area_fit::holds);
    // 32618's area is held; these 100 more do not fit beside the 201 held.
    EXPECT_EQ(fit_of_first(with_candidates(100, 1000)), area_fit::holds);
}

// A missing .prj is written from the registry's ESRI text: one that ESRI's
// tools read (GCS_ and D_ names, no AUTHORITY) and PROJ identifies as the
// entry it came from, at full confidence.
TEST(Meaning, AnEntrysEsriTextIsThatEntry)
{
    meaning_session m;
    ASSERT_FALSE(m.load_proj());
    const struct {
        std::string code, starts;
    } cases[] = {
        {"4326", "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\""},
        {"27700", "PROJCS[\"British_National_Grid\",GEOGCS[\"GCS_OSGB_1936\""},
        {"32633", "PROJCS[\"WGS_1984_UTM_Zone_33N\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        entry_texts t = m.texts_of_entry("EPSG", c.code);
        ASSERT_TRUE(t.found);
        EXPECT_EQ(t.esri.rfind(c.starts, 0), 0u) << t.esri;
        EXPECT_EQ(t.esri.find('\n'), std::string::npos);
        EXPECT_EQ(t.esri.find("AUTHORITY"), std::string::npos);
        identification id = m.identify(t.esri);
        EXPECT_EQ(id.auth_name + ":" + id.code, "EPSG:" + c.code);
        EXPECT_EQ(id.confidence, 100);
    }
    EXPECT_TRUE(m.texts_of_entry("EPSG", "4326").wkt1.rfind("GEOGCS[\"WGS 84\"", 0) == 0);
    EXPECT_FALSE(m.texts_of_entry("EPSG", "999999").found);
}

// Writings that differ only where PROJ does not look meet under one key;
// writings PROJ reads as different systems do not.
TEST(MeaningKey, WritingsMeetWhereProjSeesNoDifference)
{
    const std::string tm =
        "PROJCS[\"T\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
        "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
        "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
        "PARAMETER[\"Central_Meridian\",9.0],UNIT[\"Meter\",1.0]]";
    struct row {
        const char *what;
        std::string other;
        bool same;
    };
    auto with = [&](const std::string &from, const std::string &to) {
        std::string t = tm;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const row rows[] = {
        {"blanks outside quotes", with(",PROJECTION", " ,\n\tPROJECTION"), true},
        {"a method's letter case", with("Transverse_Mercator", "TRANSVERSE_MERCATOR"), true},
        {"a keyword's letter case", with("PROJECTION", "projection"), true},
        // PROJ looks names up as written: "t" is another system to it.
        {"a system's letter case", with("\"T\"", "\"t\""), false},
        {"a datum's letter case", with("D_WGS_1984", "d_wgs_1984"), false},
        {"parentheses", with("UNIT[\"Meter\",1.0]]", "UNIT(\"Meter\",1.0))"), true},
        {"shortest numbers", with("6378137.0", "6378137"), true},
        {"the long degree", with("0.0174532925199433", "0.017453292519943295"), true},
        {"parameter order",
         with("PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"Central_Meridian\",9.0]",
              "PARAMETER[\"central_meridian\",9],PARAMETER[\"false_easting\",5e5]"),
         true},
        {"another meridian", with("9.0]", "9.0000001]"), false},
        {"a blank inside a name", with("\"T\"", "\"T \""), false},
        {"another name", with("\"T\"", "\"U\""), false},
        {"a node more", with("UNIT[\"Meter\",1.0]]", "UNIT[\"Meter\",1.0],AXIS[\"E\",EAST]]"), false},
    };
    const std::string key = meaning_key(tm);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(key.find_first_of("\t\n"), std::string::npos) << key;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(meaning_key(r.other) == key, r.same) << meaning_key(r.other);
    }
}

// What is not nested nodes has no key, and is never looked up: however
// deep, long or broken, it ends the reading, never the run.
TEST(MeaningKey, WhatIsNoNodeHasNoKey)
{
    std::string deep, shallow;
    for (int i = 0; i < 100000; i++)
        deep += "A[";
    for (int i = 0; i < 10; i++)
        shallow += "A[";
    shallow += "1" + std::string(10, ']');
    const std::string no_key[] = {
        "", "   ", "WGS84", "GEOGCS[\"x\"", "GEOGCS[\"x\"]]", "GEOGCS[\"x\",]", "GEOGCS[\"x]",
        "GEOGCS[\"x\"] trailing", "[1]", deep + "1" + std::string(100000, ']'),
    };
    for (const std::string &text : no_key)
        EXPECT_EQ(meaning_key(text), "") << text.substr(0, 40);
    EXPECT_NE(meaning_key(shallow), "");
    // A tab or line end inside a quoted name is spelled out: a key is one
    // field of one line of the table.
    EXPECT_EQ(meaning_key("G[\"a\tb\nc\\\"]"), "g[\"a\\09b\\0ac\\5c\"]");
}

std::string write_table(const std::string &path, const std::string &signature, const std::string &text,
                        const std::string &code)
{
    identification id;
    id.found = true;
    id.auth_name = "EPSG";
    id.code = code;
    id.confidence = 100;
    id.equals = {{"EPSG", code}, {"ESRI", "7"}};
    id.candidates = {{"EPSG", code, 100, "Made up", "Made-up datum"},
                     {"ESRI", "7", 100, "Made up too", ""},
                     {"IGNF", "X", 40, "Less alike", "Another datum"}};
    id.name = "Own name";
    id.datum = "Own datum";
    EXPECT_EQ(write_known_meanings(path, signature, {{meaning_key(text), id}}), 0u);
    return path;
}

// The made-up answer of write_table, as a run gives it back.
bool is_made_up_answer(const identification &id)
{
    auto same = [](const candidate &c, const candidate &d) {
        return std::tie(c.auth_name, c.code, c.confidence, c.name, c.datum) ==
               std::tie(d.auth_name, d.code, d.confidence, d.name, d.datum);
    };
    return id.found && id.auth_name == "EPSG" && id.code == "9999" && id.confidence == 100 &&
           id.equals == std::vector<std::pair<std::string, std::string>>{{"EPSG", "9999"}, {"ESRI", "7"}} &&
           id.name == "Own name" && id.datum == "Own datum" && id.candidates.size() == 3 &&
           same(id.candidates[0], {"EPSG", "9999", 100, "Made up", "Made-up datum"}) &&
           same(id.candidates[1], {"ESRI", "7", 100, "Made up too", ""}) &&
           same(id.candidates[2], {"IGNF", "X", 40, "Less alike", "Another datum"});
}

// Runs f in a process of its own (a run loads PROJ, and reads the table,
// once) and returns its exit status.
template <class F> int in_child(F f)
{
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        int status = f();
        std::fflush(stdout);
        ::_exit(status);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
}

// A table made under the PROJ and registries the run has is taken at its
// word, names and all (here a made-up answer shows that it was); one made
// under others is not, nor one that is out of key order, nor one of the
// first kind, whose lines held codes without names.
TEST(KnownMeanings, TakenOnlyFromTheProjItWasMadeWith)
{
    const std::string text = wgs84_named(0);
    char folder[] = "/tmp/pelvorn-meanings-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder, table = dir + "/t.tsv", signature_file = dir + "/signature";
    ASSERT_EQ(in_child([&] {
                  ::setenv("PELVORN_MEANINGS", "", 1);
                  meaning_session m;
                  if (m.load_proj())
                      return 2;
                  std::ofstream(signature_file) << m.proj_signature();
                  return 0;
              }),
              0);
    std::string signature;
    std::getline(std::ifstream(signature_file), signature);
    ASSERT_NE(signature.find("PROJ "), std::string::npos);
    struct row {
        const char *what;
        std::string signature;
        bool out_of_order;
        bool first_kind;
        bool taken;
    };
    for (const row &r : {row{"same PROJ", signature, false, false, true},
                         row{"other PROJ", "PROJ 0.0.0", false, false, false},
                         row{"out of order", signature, true, false, false},
                         row{"the first kind", signature, false, true, false}}) {
        SCOPED_TRACE(r.what);
        if (r.first_kind)
            std::ofstream(table, std::ios::trunc)
                << "pelvorn known meanings 1\t" << signature << '\n' << meaning_key(text) << "\t100\tEPSG:9999\n";
        else
            write_table(table, r.signature, text, "9999");
        if (r.out_of_order)
            std::ofstream(table, std::ios::app) << "a[]\t\t\tEPSG\t1\t100\t\t\n";
        int status = in_child([&] {
            ::setenv("PELVORN_MEANINGS", table.c_str(), 1);
            meaning_session m;
            if (m.load_proj())
                return 2;
            identification id = m.identify(text);
            if (id.code == "9999")
                return is_made_up_answer(id) ? 0 : 3;
            return id.found && !id.candidates.front().name.empty() ? 1 : 2; // PROJ's own answer
        });
        EXPECT_EQ(status, r.taken ? 0 : 1);
    }
    std::filesystem::remove_all(dir);
}

// A line no worker's record could have come from is no answer: PROJ
// answers the text. Nor does the writer make one: a key whose names would
// tear a line, or not fit a record, is left out.
TEST(KnownMeanings, ALineNoRecordHoldsIsNoAnswer)
{
    const std::string text = wgs84_named(0), key = meaning_key(text);
    char folder[] = "/tmp/pelvorn-meanings-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder, table = dir + "/t.tsv";
    write_table(table, "S", text, "9999");
    std::string signature_line;
    std::getline(std::ifstream(table), signature_line);
    // The run's own signature, in place of the made-up one.
    ASSERT_EQ(in_child([&] {
                  ::setenv("PELVORN_MEANINGS", "", 1);
                  meaning_session m;
                  if (m.load_proj())
                      return 2;
                  std::ofstream(dir + "/signature") << m.proj_signature();
                  return 0;
              }),
              0);
    std::string signature;
    std::getline(std::ifstream(dir + "/signature"), signature);
    signature_line.replace(signature_line.find('\t') + 1, std::string::npos, signature);
    std::string nine;
    for (int i = 0; i < 9; i++)
        nine += "\tEPSG\t999" + std::to_string(i) + "\t100\tn\td";
    const std::pair<const char *, std::string> lines[] = {
        {"the key alone", key},
        {"no datum", key + "\tOwn"},
        {"a candidate cut short", key + "\tOwn\tDatum\tEPSG\t9999\t100\tName"},
        {"a confidence no number", key + "\tOwn\tDatum\tEPSG\t9999\t1o0\tName\tD"},
        {"no code", key + "\tOwn\tDatum\tEPSG\t\t100\tName\tD"},
        {"a name longer than a record holds", key + "\tOwn\tDatum\tEPSG\t9999\t100\t" + std::string(200, 'n') + "\tD"},
        {"nine candidates", key + "\tOwn\tDatum" + nine},
    };
    for (const auto &[what, line] : lines) {
        SCOPED_TRACE(what);
        std::ofstream(table, std::ios::trunc) << signature_line << '\n' << line << '\n';
        int status = in_child([&] {
            ::setenv("PELVORN_MEANINGS", table.c_str(), 1);
            meaning_session m;
            if (m.load_proj())
                return 2;
            identification id = m.identify(text);
            if (id.code.rfind("999", 0) == 0)
                return 3;
            return id.found && !id.candidates.front().name.empty() ? 1 : 2; // PROJ's own answer
        });
        EXPECT_EQ(status, 1);
    }
    identification torn;
    torn.found = true;
    torn.candidates = {{"EPSG", "1", 100, "a\tb", ""}};
    identification long_name = torn;
    long_name.candidates[0].name = std::string(128, 'n');
    identification fits = torn;
    fits.candidates[0].name = std::string(127, 'n');
    EXPECT_EQ(write_known_meanings(table, "S", {{"a[]", torn}, {"b[]", long_name}, {"c[]", fits}}), 2u);
    std::ifstream back(table, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(back)), {});
    EXPECT_EQ(written, "pelvorn known meanings 2\tS\nc[]\t\t\tEPSG\t1\t100\t" + std::string(127, 'n') + "\t\n");
    std::filesystem::remove_all(dir);
}

// Two sessions of one process share nothing: each reads the table and the
// cache there are when it loads PROJ, holds answers of its own, and keeps
// them for later runs only when told to.
TEST(MeaningSession, EachHoldsItsOwnTableAnswersAndCache)
{
    const std::string text = wgs84_named(0);
    char folder[] = "/tmp/pelvorn-sessions-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder, table = dir + "/t.tsv", cache = dir + "/cache";
    ::unsetenv("PELVORN_CACHE_DIR");
    ::setenv("PELVORN_MEANINGS", "", 1);
    std::string signature;
    {
        meaning_session first;
        ASSERT_FALSE(first.load_proj());
        signature = first.proj_signature();
        identification id = first.identify(text);
        ASSERT_TRUE(id.found);
        ASSERT_NE(id.code, "9999");
    }
    write_table(table, signature, text, "9999");
    ::setenv("PELVORN_MEANINGS", table.c_str(), 1);
    {
        meaning_session with_table;
        ASSERT_FALSE(with_table.load_proj());
        EXPECT_TRUE(is_made_up_answer(with_table.identify(text))) << "the table was not read";
        EXPECT_EQ(with_table.proj_questions(), 0u);
    }
    ::setenv("PELVORN_MEANINGS", "", 1);
    ::setenv("PELVORN_CACHE_DIR", cache.c_str(), 1);
    auto answers_kept = [&] {
        if (!std::filesystem::is_directory(cache))
            return false;
        for (const auto &e : std::filesystem::directory_iterator(cache))
            if (e.path().filename().string().rfind("proj-answers-", 0) == 0)
                return true;
        return false;
    };
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved" : "not saved");
        meaning_session asking;
        ASSERT_FALSE(asking.load_proj());
        identification id = asking.identify(text);
        EXPECT_TRUE(id.found);
        EXPECT_NE(id.code, "9999") << "another session's answer";
        EXPECT_GT(asking.proj_questions(), 0u);
        if (saved)
            asking.save_answers();
        EXPECT_EQ(answers_kept(), saved);
    }
    meaning_session from_cache;
    ASSERT_FALSE(from_cache.load_proj());
    EXPECT_TRUE(from_cache.identify(text).found);
    EXPECT_EQ(from_cache.proj_questions(), 0u) << "the saved answers were not read";
    ::unsetenv("PELVORN_CACHE_DIR");
    ::unsetenv("PELVORN_MEANINGS");
    std::filesystem::remove_all(dir);
}

// The texts and boxes of the sets Debian's packages ship.
struct study_row {
    std::string text;
    double box[4];
};

std::vector<study_row> study_rows()
{
    std::ifstream study(PELVORN_SOURCE_DIR "/tests/data/prj-study.tsv");
    std::vector<study_row> rows;
    std::string line;
    while (std::getline(study, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string field;
        study_row r;
        std::getline(fields, field, '\t'); // its path
        for (double &v : r.box) {
            std::getline(fields, field, '\t');
            v = std::stod(field);
        }
        std::getline(fields, field, '\t'); // whether it warns
        std::getline(fields, r.text);
        rows.push_back(r);
    }
    return rows;
}

// Every answer of a run about the study's texts, written out: each text's
// identification with its candidates, whether it means what the first
// text means, and where its box lies.
std::string study_answers(meaning_session &m, const std::vector<study_row> &rows)
{
    std::ostringstream out;
    out.precision(17);
    for (const study_row &r : rows) {
        identification id = m.identify(r.text);
        out << id.found << ' ' << id.confidence << ' ' << id.auth_name << ':' << id.code << " [" << id.name << "|"
            << id.datum << "]";
        for (const candidate &c : id.candidates)
            out << ' ' << c.auth_name << ':' << c.code << '/' << c.confidence << '/' << c.name << '/' << c.datum;
        out << " same " << m.same_meaning(rows.front().text, r.text);
        data_place p = m.where_data_lies(r.text, r.box[0], r.box[1], r.box[2], r.box[3],
                                         id.found ? id.auth_name + ":" + id.code : std::string());
        out << " place " << p.geographic << p.lonlat_known << ' ' << p.west << ' ' << p.south << ' ' << p.east << ' '
            << p.north << ' ' << p.area_known << ' ' << p.area_west << ' ' << p.area_south << ' ' << p.area_east << ' '
            << p.area_north << ' ' << p.area_name << '\n';
    }
    return out.str();
}

// A run in a child of its own over the study's texts, ended as the program
// ends (what it keeps is saved): its answers go to answers_file, and its
// status says whether PROJ was asked anything (1) or not (0).
int study_run(const std::vector<study_row> &rows, const std::string &cache_dir, const std::string &answers_file)
{
    return in_child([&] {
        // Without the table of known meanings, PROJ or the cache answers
        // every text.
        ::setenv("PELVORN_MEANINGS", "", 1);
        if (cache_dir.empty())
            ::unsetenv("PELVORN_CACHE_DIR");
        else
            ::setenv("PELVORN_CACHE_DIR", cache_dir.c_str(), 1);
        meaning_session m;
        if (m.load_proj())
            return 2;
        std::ofstream(answers_file) << study_answers(m, rows);
        m.save_answers();
        return m.proj_questions() > 0 ? 1 : 0;
    });
}

std::string contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AnswerCache : public testing::Test {
  protected:
    void SetUp() override
    {
        char folder[] = "/tmp/pelvorn-cache-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
        rows = study_rows();
        ASSERT_EQ(rows.size(), 58u);
        // PROJ's own answers, with no cache.
        ASSERT_EQ(study_run(rows, "", dir + "/proj.txt"), 1);
        proj = contents(dir + "/proj.txt");
        ASSERT_NE(proj.find("EPSG:"), std::string::npos);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The cache file of the folder's one PROJ.
    std::string cache_file() const
    {
        for (const auto &e : std::filesystem::directory_iterator(dir + "/cache"))
            if (e.path().filename().string().rfind("proj-answers-", 0) == 0)
                return e.path();
        return {};
    }

    std::string dir, proj;
    std::vector<study_row> rows;
};

// A run that asked PROJ keeps its answers; the next one takes every answer
// from them, asks PROJ nothing, and answers exactly as PROJ did.
TEST_F(AnswerCache, AnswersFromTheCacheAreProjsOwn)
{
    EXPECT_EQ(study_run(rows, dir + "/cache", dir + "/first.txt"), 1);
    EXPECT_EQ(contents(dir + "/first.txt"), proj);
    ASSERT_FALSE(cache_file().empty());
    EXPECT_EQ(study_run(rows, dir + "/cache", dir + "/second.txt"), 0) << "PROJ was asked again";
    EXPECT_EQ(contents(dir + "/second.txt"), proj);
}

// Each answer is kept with the kind of system PROJ read its text as, and
// read back only where the text's first keyword says that kind: for texts
// of every kind, in each version of WKT, the second run still asks PROJ
// nothing, and answers as PROJ did.
TEST_F(AnswerCache, TextsOfEveryKindAreKept)
{
    const std::string wgs84_datum = "DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,298.257223563,"
                                    "LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Greenwich\",0,ANGLEUNIT[\"degree\",0.0174532925199433]]";
    const std::string bessel_geogcs =
        "GEOGCS[\"unknown\",DATUM[\"unknown\",SPHEROID[\"Bessel 1841\",6377397.155,299.1528128],TOWGS84[582,105,414,"
        "1.04,0.35,-3.08,8.3]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
    const std::string texts[] = {
        // Geographic: WKT 1, WKT 1 bound by TOWGS84, WKT 2 of 2015 and 2019,
        // WKT 2 bound, in small letters and after blanks.
        wgs84_named(7),
        bessel_geogcs,
        "GEODCRS[\"WGS 84\"," + wgs84_datum + ",CS[ellipsoidal,2],AXIS[\"latitude\",north,ORDER[1],ANGLEUNIT[\"degree\","
            "0.0174532925199433]],AXIS[\"longitude\",east,ORDER[2],ANGLEUNIT[\"degree\",0.0174532925199433]]]",
        "GEOGCRS[\"WGS 84\"," + wgs84_datum + ",CS[ellipsoidal,2],AXIS[\"latitude\",north,ORDER[1],ANGLEUNIT[\"degree\","
            "0.0174532925199433]],AXIS[\"longitude\",east,ORDER[2],ANGLEUNIT[\"degree\",0.0174532925199433]]]",
        "BOUNDCRS[SOURCECRS[GEOGCRS[\"unknown\",DATUM[\"unknown\",ELLIPSOID[\"Bessel 1841\",6377397.155,299.1528128,"
            "LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Greenwich\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],CS[ellipsoidal,2],"
            "AXIS[\"longitude\",east,ORDER[1],ANGLEUNIT[\"degree\",0.0174532925199433]],AXIS[\"latitude\",north,ORDER[2],"
            "ANGLEUNIT[\"degree\",0.0174532925199433]]]],TARGETCRS[GEOGCRS[\"WGS 84\"," + wgs84_datum +
            ",CS[ellipsoidal,2],AXIS[\"latitude\",north,ORDER[1],ANGLEUNIT[\"degree\",0.0174532925199433]],AXIS["
            "\"longitude\",east,ORDER[2],ANGLEUNIT[\"degree\",0.0174532925199433]],ID[\"EPSG\",4326]]],"
            "ABRIDGEDTRANSFORMATION[\"to WGS84\",METHOD[\"Position Vector transformation (geog2D domain)\",ID[\"EPSG\","
            "9606]],PARAMETER[\"X-axis translation\",582,ID[\"EPSG\",8605]],PARAMETER[\"Y-axis translation\",105,ID["
            "\"EPSG\",8606]],PARAMETER[\"Z-axis translation\",414,ID[\"EPSG\",8607]],PARAMETER[\"X-axis rotation\",1.04,ID["
            "\"EPSG\",8608]],PARAMETER[\"Y-axis rotation\",0.35,ID[\"EPSG\",8609]],PARAMETER[\"Z-axis rotation\",-3.08,"
            "ID[\"EPSG\",8610]],PARAMETER[\"Scale difference\",1.0000083,ID[\"EPSG\",8611]]]]",
        "geogcs[\"x\",datum[\"D_WGS_1984\",spheroid[\"WGS_1984\",6378137.0,298.257223563]],primem[\"Greenwich\",0.0],"
            "unit[\"Degree\",0.0174532925199433]]",
        " \n" + wgs84_named(8),
        // Geocentric: WKT 1 and 2.
        "GEOCCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
            "UNIT[\"metre\",1],AXIS[\"Geocentric X\",OTHER],AXIS[\"Geocentric Y\",OTHER],AXIS[\"Geocentric Z\",NORTH]]",
        "GEODCRS[\"WGS 84\"," + wgs84_datum + ",CS[Cartesian,3],AXIS[\"(X)\",geocentricX,ORDER[1],LENGTHUNIT[\"metre\",1]],"
            "AXIS[\"(Y)\",geocentricY,ORDER[2],LENGTHUNIT[\"metre\",1]],AXIS[\"(Z)\",geocentricZ,ORDER[3],LENGTHUNIT["
            "\"metre\",1]]]",
        // Projected, bound by TOWGS84; compound; vertical; engineering.
        "PROJCS[\"x\"," + bessel_geogcs + ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
            "PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",3500000],"
            "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]",
        "COMPD_CS[\"x\"," + wgs84_named(9) + ",VERT_CS[\"EGM96 height\",VERT_DATUM[\"EGM96 geoid\",2005],UNIT[\"metre\","
            "1],AXIS[\"Up\",UP]]]",
        "VERT_CS[\"EGM96 height\",VERT_DATUM[\"EGM96 geoid\",2005],UNIT[\"metre\",1],AXIS[\"Up\",UP]]",
        "LOCAL_CS[\"site\",LOCAL_DATUM[\"site\",32767],UNIT[\"metre\",1],AXIS[\"X\",EAST],AXIS[\"Y\",NORTH]]",
        // No system PROJ reads.
        "GEOGCS[",
        "no system at all",
    };
    std::vector<study_row> kinds;
    for (const std::string &text : texts)
        kinds.push_back({text, {5, 45, 6, 46}});
    ASSERT_EQ(study_run(kinds, "", dir + "/kinds-proj.txt"), 1);
    EXPECT_EQ(study_run(kinds, dir + "/cache", dir + "/kinds-first.txt"), 1);
    EXPECT_EQ(study_run(kinds, dir + "/cache", dir + "/kinds-second.txt"), 0) << "PROJ was asked again";
    EXPECT_EQ(contents(dir + "/kinds-second.txt"), contents(dir + "/kinds-proj.txt"));
}

// A cache file that does not read back whole, or that is another PROJ's
// or no cache at all, answers nothing: PROJ answers, and the file is made
// again, good for the next run.
TEST_F(AnswerCache, DamagedOrForeignFileIsNoCache)
{
    ASSERT_EQ(study_run(rows, dir + "/cache", dir + "/first.txt"), 1);
    const std::string path = cache_file(), good = contents(path);
    ASSERT_GT(good.size(), 1000u);
    // A letter of an answer, not of a question: read as it stands, the
    // file would name another system.
    std::string flipped = good, foreign = good;
    size_t answer = good.find("OSGB36 / British National Grid");
    ASSERT_NE(answer, std::string::npos);
    flipped[answer + 9] = 'b';
    foreign.replace(foreign.find("PROJ ", 10), 5, "PROJ 0");
    const std::pair<const char *, std::string> damages[] = {
        {"a byte flipped", flipped},
        {"cut short", good.substr(0, good.size() - 5)},
        {"another PROJ's", foreign},
        {"no cache at all", "GEOGCS[\"x\"]\n"},
        {"empty", ""},
    };
    for (const auto &[what, bytes] : damages) {
        SCOPED_TRACE(what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(study_run(rows, dir + "/cache", dir + "/damaged.txt"), 1) << "the damaged file was trusted";
        EXPECT_EQ(contents(dir + "/damaged.txt"), proj);
        EXPECT_EQ(study_run(rows, dir + "/cache", dir + "/again.txt"), 0) << "the file was not made again";
        EXPECT_EQ(contents(dir + "/again.txt"), proj);
    }
}

// The version of PROJ's registries is remembered beside the answers, so a
// run whose answers are all cached need not open PROJ's database; it is
// taken only while the database files it was read from are the same.
TEST_F(AnswerCache, TheRememberedSignatureHoldsForItsDatabaseOnly)
{
    const std::string data = dir + "/proj-data", remembered_file = dir + "/cache/proj-signature";
    std::filesystem::create_directories(data);
    std::filesystem::copy_file("/usr/share/proj/proj.db", data + "/proj.db");
    ::setenv("PROJ_DATA", data.c_str(), 1);
    struct restore {
        ~restore() { ::unsetenv("PROJ_DATA"); }
    } restored;
    ASSERT_EQ(study_run(rows, dir + "/cache", dir + "/first.txt"), 1);
    const std::string remembered = contents(remembered_file);
    ASSERT_NE(remembered.find(data + "/proj.db"), std::string::npos) << remembered;

    // The database file replaced (another time): remembered anew, the
    // answers still the cache's.
    std::filesystem::last_write_time(data + "/proj.db",
                                     std::filesystem::last_write_time(data + "/proj.db") - std::chrono::hours(1));
    EXPECT_EQ(study_run(rows, dir + "/cache", dir + "/touched.txt"), 0);
    EXPECT_EQ(contents(dir + "/touched.txt"), proj);
    const std::string renewed = contents(remembered_file);
    EXPECT_NE(renewed, remembered);
    EXPECT_EQ(renewed.size(), remembered.size());

    // A damaged file is no memory: read again, and written whole again.
    for (size_t at : {renewed.size() / 2, renewed.size() - 1}) {
        std::string damaged = renewed;
        damaged[at] = static_cast<char>(damaged[at] ^ 1);
        std::ofstream(remembered_file, std::ios::binary | std::ios::trunc) << damaged;
        EXPECT_EQ(study_run(rows, dir + "/cache", dir + "/again.txt"), 0);
        EXPECT_EQ(contents(dir + "/again.txt"), proj);
        EXPECT_EQ(contents(remembered_file), renewed);
    }
}

} // namespace

namespace {

const std::string nztm_without_axis =
    "PROJCS[\"NZGD2000 / New Zealand Transverse Mercator 2000\",GEOGCS[\"NZGD2000\",DATUM[\"New_Zealand_Geodetic_"
    "Datum_2000\",SPHEROID[\"GRS 1980\",6378137,298.257222101,AUTHORITY[\"EPSG\",\"7019\"]],AUTHORITY[\"EPSG\","
    "\"6167\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY["
    "\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4167\"]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_"
    "origin\",0],PARAMETER[\"central_meridian\",173],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\","
    "1600000],PARAMETER[\"false_northing\",10000000],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AUTHORITY["
    "\"EPSG\",\"2193\"]]";

// DHDN as GDAL 2 wrote it, with the registry's shift to WGS 84.
const std::string dhdn_geogcs = "GEOGCS[\"DHDN\",DATUM[\"Deutsches_Hauptdreiecksnetz\",SPHEROID[\"Bessel 1841\","
                                "6377397.155,299.1528128,AUTHORITY[\"EPSG\",\"7004\"]],TOWGS84[598.1,73.7,418.2,"
                                "0.202,0.045,-2.455,6.7],AUTHORITY[\"EPSG\",\"6314\"]],PRIMEM[\"Greenwich\",0,"
                                "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY["
                                "\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4314\"]]";

std::string dhdn_zone3(const std::string &root)
{
    return "PROJCS[\"DHDN / 3-degree Gauss-Kruger zone 3\"," + dhdn_geogcs +
           ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\","
           "9],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",3500000],PARAMETER[\"false_northing\",0],"
           "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]" +
           root + "]";
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.rfind(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

} // namespace

// Texts PROJ names no entry for, or another at 25 %, though they say which
// system they are: one bound to WGS 84 by a TOWGS84 is the system it is
// bound from; a root AUTHORITY is the text's system when its entry is the
// same but for the axis order (a shapefile's x is east whatever the text
// says), and never when its entry is another system.
TEST(Meaning, BoundTextsAndRootAuthoritiesNameTheirSystem)
{
    meaning_session m;
    ASSERT_FALSE(m.load_proj());
    const struct {
        const char *what;
        std::string text;
        std::string taken; // empty: `not_taken` is named below any confidence -a takes
        std::string not_taken;
    } cases[] = {
        {"axis-less WKT1 with its AUTHORITY", nztm_without_axis, "EPSG:2193", ""},
        {"AUTHORITY of another grid", replaced(nztm_without_axis, "\"2193\"", "\"27200\""), "", "EPSG:27200"},
        {"AUTHORITY of another zone", replaced(nztm_without_axis, "\"2193\"", "\"2135\""), "", "EPSG:2135"},
        {"geographic TOWGS84", dhdn_geogcs, "EPSG:4314", ""},
        {"projected TOWGS84 without AUTHORITY", dhdn_zone3(""), "EPSG:31467", ""},
        {"projected TOWGS84 with its AUTHORITY", dhdn_zone3(",AUTHORITY[\"EPSG\",\"31467\"]"), "EPSG:31467", ""},
        {"projected TOWGS84 with another zone's AUTHORITY", dhdn_zone3(",AUTHORITY[\"EPSG\",\"31468\"]"), "",
         "EPSG:31468"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        identification id = m.identify(c.text);
        std::string named = id.found ? id.auth_name + ":" + id.code : "";
        if (!c.taken.empty()) {
            EXPECT_EQ(named, c.taken);
            EXPECT_EQ(id.confidence, 100);
        } else {
            // PROJ's own naming of the code it was given stays at 25 %.
            for (const candidate &k : id.candidates) {
                if (k.auth_name + ":" + k.code == c.not_taken) {
                    EXPECT_LT(k.confidence, 50) << c.not_taken;
                }
            }
        }
    }
}
