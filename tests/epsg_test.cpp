// The catalogue made from PROJ's registries: every row holds its CRS's area
// of use at the resolution it promises, a few rows by value, and check finds
// the row of a .prj that GDAL wrote, on both databases.
#include "catalogue_db.h"
#include "fixture.h"
#include "meaning.h"

#include <proj.h>
#include <sqlite3.h>

#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testdb::kind;

constexpr double coord_limit = 9007199254740991.0;
// The srid of a row's copy in an older writing: this times 1 or 2, plus the
// row's srid.
constexpr long long copy_offset = 10000000;

struct epsg_row {
    long long srid;
    std::string description, auth_name;
    long long auth_srid;
    double falsex, falsey, xyunits, falsez, zunits, falsem, munits;
    std::string srtext;
};

std::vector<epsg_row> all_rows()
{
    std::vector<epsg_row> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(PELVORN_EPSG_DB, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << PELVORN_EPSG_DB;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT srid, description, auth_name, auth_srid, falsex, falsey, xyunits, "
                       "falsez, zunits, falsem, munits, srtext FROM spatial_references",
                       -1, &st, nullptr);
    auto text = [&](int i) {
        auto p = sqlite3_column_text(st, i);
        return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
    };
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(st, 0), text(1), text(2), sqlite3_column_int64(st, 3),
                        sqlite3_column_double(st, 4), sqlite3_column_double(st, 5),
                        sqlite3_column_double(st, 6), sqlite3_column_double(st, 7),
                        sqlite3_column_double(st, 8), sqlite3_column_double(st, 9),
                        sqlite3_column_double(st, 10), text(11)});
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

size_t characters(const std::string &s)
{
    size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The rows whose area of use the generator could not transform, from its
// report: they hold a wide fallback area instead.
std::string fallbacks()
{
    return testdb::shell("sed -n '/^areas of use that could not be transformed/,/^[^ ]/p' " +
                         std::string(PELVORN_EPSG_REPORT));
}

// Carries WGS 84 degrees into each CRS as PROJ would carry a user's data:
// the datum shift PROJ picks from WGS 84 to the CRS's geographic base, then
// the CRS's own conversion. The shifts are looked up once per base, which
// many rows share. A CRS of another body (Mars, the Moon) has no shift from
// WGS 84: its own geographic degrees stand in.
class carrier {
public:
    carrier() : ctx_(proj_context_create())
    {
        proj_log_level(ctx_, PJ_LOG_NONE);
        wgs84_ = proj_create_from_database(ctx_, "EPSG", "4326", PJ_CATEGORY_CRS, 0, nullptr);
    }
    ~carrier()
    {
        release();
        for (auto &[key, shift] : shifts_)
            proj_destroy(shift);
        proj_destroy(wgs84_);
        proj_context_destroy(ctx_);
    }
    carrier(const carrier &) = delete;
    carrier &operator=(const carrier &) = delete;

    PJ_CONTEXT *context() const { return ctx_; }

    // Prepares the way into crs; false when there is none.
    bool into(PJ *crs)
    {
        release();
        PJ *base = proj_crs_get_geodetic_crs(ctx_, crs);
        if (!base)
            return false;
        shift_ = shift_from_wgs84(base);
        if (!shift_) {
            PJ *cs = proj_crs_get_coordinate_system(ctx_, base);
            double unit = 0;
            proj_cs_get_axis_info(ctx_, cs, 0, nullptr, nullptr, nullptr, &unit, nullptr,
                                  nullptr, nullptr);
            proj_destroy(cs);
            double meridian = 0, meridian_unit = 1;
            if (PJ *pm = proj_get_prime_meridian(ctx_, base)) {
                proj_prime_meridian_get_parameters(ctx_, pm, &meridian, &meridian_unit,
                                                   nullptr);
                proj_destroy(pm);
            }
            degrees_per_unit_ = unit * 180 / M_PI;
            meridian_deg_ = meridian * meridian_unit * 180 / M_PI;
        }
        PJ *op = proj_create_crs_to_crs_from_pj(ctx_, base, crs, nullptr, nullptr);
        proj_destroy(base);
        conversion_ = op ? proj_normalize_for_visualization(ctx_, op) : nullptr;
        proj_destroy(op);
        return conversion_ != nullptr;
    }

    PJ_COORD operator()(double lon, double lat) const
    {
        PJ_COORD c = shift_ ? proj_trans(shift_, PJ_FWD, proj_coord(lon, lat, 0, 0))
                            : proj_coord((lon - meridian_deg_) / degrees_per_unit_,
                                         lat / degrees_per_unit_, 0, 0);
        return proj_trans(conversion_, PJ_FWD, c);
    }

private:
    PJ *shift_from_wgs84(PJ *base)
    {
        const char *auth = proj_get_id_auth_name(base, 0), *code = proj_get_id_code(base, 0);
        std::string key = auth && code ? std::string(auth) + ":" + code
                                       : std::string(proj_as_wkt(ctx_, base, PJ_WKT2_2019,
                                                                 nullptr));
        auto [at, fresh] = shifts_.try_emplace(key, nullptr);
        if (fresh) {
            PJ *op = proj_create_crs_to_crs_from_pj(ctx_, wgs84_, base, nullptr, nullptr);
            at->second = op ? proj_normalize_for_visualization(ctx_, op) : nullptr;
            proj_destroy(op);
        }
        return at->second;
    }
    void release()
    {
        proj_destroy(conversion_);
        conversion_ = nullptr;
    }

    PJ_CONTEXT *ctx_;
    PJ *wgs84_;
    std::map<std::string, PJ *> shifts_;
    PJ *shift_ = nullptr, *conversion_ = nullptr;
    double degrees_per_unit_ = 1, meridian_deg_ = 0;
};

#ifndef PELVORN_AREA_SAMPLE
#define PELVORN_AREA_SAMPLE 1
#endif
// Every how many rows the area of use is carried through PROJ.
constexpr size_t area_sample = PELVORN_AREA_SAMPLE;

// Each row's whole area of use, as a user's data would lie in it: a grid of
// points over the area in WGS 84 degrees, carried into the CRS the way PROJ
// would carry a user's data (with whatever datum shift it picks, which the
// margins must absorb), must satisfy the row's own search conditions; the
// scale must resolve 0.1 mm (1e-9 degree for an angular CRS).
TEST(EpsgCatalogue, EveryRowHoldsItsAreaOfUseAtItsResolution)
{
    std::vector<epsg_row> rows = all_rows();
    ASSERT_GT(rows.size(), 7000u * 2);
    std::string fallback_list = fallbacks();

    carrier carry;
    PJ_CONTEXT *ctx = carry.context();
    size_t checked = 0, failures = 0, primaries = 0, carried_rows = 0;
    for (const epsg_row &r : rows) {
        std::string code = r.auth_name + ":" + std::to_string(r.auth_srid);
        SCOPED_TRACE(code);
        for (double v : {r.falsex, r.falsey, r.xyunits, r.falsez, r.zunits, r.falsem, r.munits})
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_LE(characters(r.srtext), 2048u);
        EXPECT_LE(characters(r.description), 64u);
        long long srid = r.srid % copy_offset;
        EXPECT_EQ(srid, r.auth_name == "EPSG" || srid < 1000000 ? r.auth_srid
                                                               : r.auth_srid + 1000000);
        if (r.srid >= copy_offset)
            continue; // a copy in an older writing: checked below
        // The sanitizer build carries a documented sample of the rows
        // through PROJ (every area_sample-th), the plain build every row.
        if (primaries++ % area_sample != 0)
            continue;

        PJ *crs = proj_create_from_database(ctx, r.auth_name.c_str(),
                                            std::to_string(r.auth_srid).c_str(), PJ_CATEGORY_CRS,
                                            0, nullptr);
        ASSERT_NE(crs, nullptr);
        PJ *cs = proj_crs_get_coordinate_system(ctx, crs);
        double unit = 0;
        proj_cs_get_axis_info(ctx, cs, 0, nullptr, nullptr, nullptr, &unit, nullptr, nullptr,
                              nullptr);
        proj_destroy(cs);
        bool angular = proj_get_type(crs) == PJ_TYPE_GEOGRAPHIC_2D_CRS;
        double resolution = angular ? unit * 180 / M_PI / 1e-9 : unit / 1e-4;
        EXPECT_GE(r.xyunits, resolution * (1 - 1e-9));

        double w, s, e, n;
        bool has_area = proj_get_area_of_use(ctx, crs, &w, &s, &e, &n, nullptr);
        bool carried = has_area && carry.into(crs);
        proj_destroy(crs);
        if (!carried) {
            EXPECT_NE(fallback_list.find("  " + code + "\n"), std::string::npos)
                << code << " has no transformable area of use yet is not listed as a fallback";
            continue;
        }
        if (e < w)
            e += 360;
        carried_rows++;
        const int steps = 10;
        bool row_failed = false;
        for (int i = 0; i <= steps; i++)
            for (int j = 0; j <= steps; j++) {
                double lon = w + (e - w) * i / steps, lat = s + (n - s) * j / steps;
                PJ_COORD c = carry(lon > 180 ? lon - 360 : lon, lat);
                double x = c.xy.x, y = c.xy.y;
                if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e30)
                    continue;
                checked++;
                bool held = r.falsex <= x && r.falsey <= y &&
                            (x - r.falsex) * r.xyunits <= coord_limit &&
                            (y - r.falsey) * r.xyunits <= coord_limit;
                if (!held && !row_failed) {
                    row_failed = true;
                    failures++;
                    ADD_FAILURE() << code << " does not hold (" << x << ", " << y << ") from ("
                                  << lon << ", " << lat << "): falsex " << r.falsex
                                  << " falsey " << r.falsey << " xyunits " << r.xyunits;
                }
            }
    }
    EXPECT_EQ(failures, 0u);
    EXPECT_GT(checked, carried_rows * 100);
    EXPECT_GT(carried_rows, 7000u / area_sample);
}

// A copy of a row in an older writing holds the row's figures, and its text
// means, to PROJ, what the row's text means. PROJ reads a text in about ten
// milliseconds, so the meaning is compared on every 16th copy: the
// rewriting is the same for every row, and the sample spans every kind of
// projection the registries hold.
TEST(EpsgCatalogue, CopiesInOlderWritingsMeanTheirRow)
{
    std::vector<epsg_row> rows = all_rows();
    std::map<long long, const epsg_row *> by_srid;
    for (const epsg_row &r : rows)
        by_srid[r.srid] = &r;
    PJ_CONTEXT *ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    size_t copies = 0;
    for (const epsg_row &c : rows) {
        if (c.srid < copy_offset)
            continue;
        copies++;
        auto at = by_srid.find(c.srid % copy_offset);
        ASSERT_NE(at, by_srid.end()) << c.srid << " is a copy of no row";
        const epsg_row &r = *at->second;
        SCOPED_TRACE(c.srid);
        EXPECT_LT(c.srid, 3 * copy_offset);
        EXPECT_NE(c.srtext, r.srtext);
        EXPECT_EQ(std::tie(c.description, c.auth_name, c.auth_srid),
                  std::tie(r.description, r.auth_name, r.auth_srid));
        EXPECT_EQ(std::vector({c.falsex, c.falsey, c.xyunits, c.falsez, c.zunits, c.falsem,
                               c.munits}),
                  std::vector({r.falsex, r.falsey, r.xyunits, r.falsez, r.zunits, r.falsem,
                               r.munits}));
        if (copies % 16 != 1)
            continue;
        PJ *a = proj_create_from_wkt(ctx, c.srtext.c_str(), nullptr, nullptr, nullptr);
        PJ *b = proj_create_from_wkt(ctx, r.srtext.c_str(), nullptr, nullptr, nullptr);
        EXPECT_TRUE(a && b && proj_is_equivalent_to_with_ctx(ctx, a, b, PJ_COMP_EQUIVALENT))
            << c.srtext << "\nmeans other than\n" << r.srtext;
        proj_destroy(a);
        proj_destroy(b);
    }
    proj_context_destroy(ctx);
    EXPECT_GT(copies, rows.size() / 2);

    // The writings of real files, by value.
    auto text_of = [&](long long srid) { return by_srid.at(srid)->srtext; };
    EXPECT_EQ(text_of(10004326),
              "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,"
              "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]]");
    EXPECT_EQ(text_of(20004326),
              "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
              "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.017453292519943295]]");
    EXPECT_EQ(text_of(10032617),
              "PROJCS[\"WGS_1984_UTM_Zone_17N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
              "SPHEROID[\"WGS_1984\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
              "UNIT[\"Degree\",0.017453292519943295]],PROJECTION[\"Transverse_Mercator\"],"
              "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-81],"
              "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
              "PARAMETER[\"false_northing\",0],UNIT[\"Meter\",1]]");
}

// All an identification holds, names and candidates too, written out.
std::string described(const identification &id)
{
    std::string out = std::to_string(id.found) + " " + id.auth_name + ":" + id.code + " " +
                      std::to_string(id.confidence) + " [" + id.name + "|" + id.datum + "]";
    for (const auto &[auth, code] : id.equals)
        out += " =" + auth + ":" + code;
    for (const candidate &c : id.candidates)
        out += " " + c.auth_name + ":" + c.code + "/" + std::to_string(c.confidence) + "/" + c.name + "/" + c.datum;
    return out;
}

#ifndef PELVORN_MEANING_SAMPLE
#define PELVORN_MEANING_SAMPLE 40
#endif

// The table of known meanings answers every text of the catalogue, rows and
// copies, as PROJ itself does, names and candidates too (identify with the
// table against PROJ alone, and same_meaning of a row and its copy against
// PROJ's comparison). PROJ takes about ten milliseconds a text, so every
// 40th text is asked (every 160th under the sanitizers), a sample across
// every kind of system.
TEST(KnownMeanings, TableAnswersAsProjDoes)
{
    std::vector<epsg_row> rows = all_rows();
    std::map<long long, const epsg_row *> by_srid;
    for (const epsg_row &r : rows)
        by_srid[r.srid] = &r;
    std::set<std::string> keys;
    {
        std::ifstream table(PELVORN_MEANINGS);
        std::string line;
        std::getline(table, line);
        EXPECT_EQ(line.rfind("pelvorn known meanings 2\t", 0), 0u) << line;
        while (std::getline(table, line))
            keys.insert(line.substr(0, line.find('\t')));
    }
    meaning_session m;
    ASSERT_FALSE(m.load_proj());
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, std::string>> copies;
    for (size_t i = 0; i < rows.size(); i += PELVORN_MEANING_SAMPLE) {
        texts.push_back(rows[i].srtext);
        if (rows[i].srid >= copy_offset)
            copies.emplace_back(by_srid.at(rows[i].srid % copy_offset)->srtext, rows[i].srtext);
    }
    size_t in_table = 0;
    for (const std::string &t : texts)
        in_table += keys.count(meaning_key(t));
    EXPECT_GE(in_table * 100, texts.size() * 99) << in_table << " of " << texts.size();

    std::vector<identification> by_proj = m.identify_all(texts);
    std::vector<bool> same_by_proj = m.compare_all(copies);
    size_t asked = m.proj_questions();
    for (size_t i = 0; i < texts.size(); i++) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(described(m.identify(texts[i])), described(by_proj[i]));
    }
    for (size_t i = 0; i < copies.size(); i++)
        EXPECT_EQ(m.same_meaning(copies[i].first, copies[i].second), same_by_proj[i]) << copies[i].second;
    // The table answered: PROJ was asked about the texts it lacks only.
    EXPECT_LE(m.proj_questions() - asked, texts.size() - in_table);
    EXPECT_GT(copies.size(), texts.size() / 2);
}

// The rule's figures for rows a reader can check by hand (docs give the
// arithmetic): UTM 33N, a US state plane in feet, the British National
// Grid, WGS 84 geographic.
TEST(EpsgCatalogue, KnownRows)
{
    struct known {
        long long srid;
        const char *description;
        double falsex, falsey, xyunits;
        const char *text_start;
    } cases[] = {
        {32633, "WGS 84 / UTM zone 33N", 90000, -1000000, 10000,
         "PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\""},
        {2263, "NAD83 / New York Long Island (ftUS)", 840000, 70000, 10000,
         "PROJCS[\"NAD_1983_StatePlane_New_York_Long_Island_FIPS_3104_Feet\""},
        {27700, "OSGB36 / British National Grid", -190000, -200000, 10000,
         "PROJCS[\"British_National_Grid\",GEOGCS[\"GCS_OSGB_1936\""},
        {4326, "WGS 84", -220, -110, 1e9, "GEOGCS[\"GCS_WGS_1984\""},
    };
    std::vector<epsg_row> rows = all_rows();
    for (const known &k : cases) {
        SCOPED_TRACE(k.srid);
        auto at = std::find_if(rows.begin(), rows.end(),
                               [&](const epsg_row &r) { return r.srid == k.srid; });
        ASSERT_NE(at, rows.end());
        EXPECT_EQ(at->description, k.description);
        EXPECT_EQ(at->auth_name, "EPSG");
        EXPECT_EQ(at->auth_srid, k.srid);
        EXPECT_EQ(at->falsex, k.falsex);
        EXPECT_EQ(at->falsey, k.falsey);
        EXPECT_EQ(at->xyunits, k.xyunits);
        EXPECT_EQ(at->srtext.rfind(k.text_start, 0), 0u) << at->srtext;
        EXPECT_EQ(at->falsez, -100000);
        EXPECT_EQ(at->zunits, 10000);
    }
    // An ESRI code that an EPSG code holds is moved up by a million.
    size_t moved = 0;
    for (const epsg_row &r : rows)
        if (r.auth_name == "ESRI" && r.srid >= 1000000 && r.srid < copy_offset) {
            moved++;
            EXPECT_EQ(r.srid, r.auth_srid + 1000000);
        }
    EXPECT_GT(moved, 0u);
}

// The generated catalogue on either database: the SQLite file as built, or
// a fresh PostgreSQL database loaded from the SQL file with psql.
class OnEpsgCatalogue : public testing::TestWithParam<kind> {
protected:
    void SetUp() override
    {
        REQUIRE_DATABASE(GetParam());
        if (GetParam() == kind::sqlite) {
            db_args_ = {"-D", PELVORN_EPSG_DB};
            return;
        }
        pg_ = std::make_unique<testdb::catalogue>(kind::postgres, dir_.path(), "", false);
        testdb::shell("PGUSER=pelvorn_trusted psql -X -q -v ON_ERROR_STOP=1 -h '" +
                      testdb::pg_socket() + "' -p " + testdb::pg_port() + " -d " + pg_->name() +
                      " -f " PELVORN_EPSG_SQL);
        db_args_ = pg_->args();
        env_ = pg_->env();
    }

    // Writes a set named name whose main file holds box and whose .prj holds
    // prj (none when empty).
    void write(const std::string &name, const bounding_box &box, const std::string &prj)
    {
        fixture::shape_set set;
        set.shp.box = box;
        if (!prj.empty())
            set.prj = prj;
        fixture::write_set(dir_ / name, set);
    }

    // Runs pelvorn -o op on the catalogue with extra arguments before -f.
    testrun::result run(const std::string &op, const std::vector<std::string> &extra,
                        const std::vector<std::string> &sets)
    {
        std::vector<std::string> args = {"-o", op};
        if (op != "info")
            args.insert(args.end(), db_args_.begin(), db_args_.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("-f");
        args.insert(args.end(), sets.begin(), sets.end());
        testrun::options opt;
        opt.cwd = dir_.path();
        opt.env = env_;
        return testrun::pelvorn(args, opt);
    }

    testrun::temp_dir dir_;

private:
    std::unique_ptr<testdb::catalogue> pg_;
    std::vector<std::string> db_args_, env_;
};

std::string gdal_prj(int code)
{
    return testdb::shell(std::string("cat ") + PELVORN_SOURCE_DIR + "/tests/data/gdal-prj/epsg-" +
                         std::to_string(code) + ".prj");
}

bool holds(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// check on a set whose .prj GDAL 3.6 wrote (ogr2ogr -a_srs EPSG:n) finds
// exactly the row of that code.
using GdalPrj = OnEpsgCatalogue;

TEST_P(GdalPrj, CheckFindsTheRowOfItsCode)
{
    struct prj_case {
        int code;
        bounding_box box;
    } cases[] = {
        {32633, {.xmin = 400000, .ymin = 5000000, .xmax = 500000, .ymax = 5100000}},
        {2263, {.xmin = 980000, .ymin = 190000, .xmax = 1010000, .ymax = 230000}},
        {27700, {.xmin = 400000, .ymin = 300000, .xmax = 450000, .ymax = 350000}},
        {4326, {.xmin = -3, .ymin = 50, .xmax = 2, .ymax = 55}},
        {3857, {.xmin = -300000, .ymin = 6600000, .xmax = 200000, .ymax = 7000000}},
        {2154, {.xmin = 600000, .ymin = 6800000, .xmax = 700000, .ymax = 6900000}},
    };
    for (const prj_case &c : cases) {
        SCOPED_TRACE(c.code);
        write("data", c.box, gdal_prj(c.code));
        testrun::result r = run("check", {}, {"data"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(holds(r.out, "\nsrid        = " + std::to_string(c.code) + "\n")) << r.out;
        EXPECT_TRUE(holds(r.out, "One qualified spatial reference found")) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Both, GdalPrj, testing::Values(kind::sqlite, kind::postgres),
                         [](const auto &p) { return testdb::name_of(p.param); });

// The British National Grid as GDAL 2 wrote it into .prj files: other names,
// numbers and parameter order than the catalogue's text of EPSG:27700.
const char *const older_bng_prj =
    "PROJCS[\"OSGB 1936 / British National Grid\",GEOGCS[\"OSGB 1936\",DATUM[\"D_OSGB_1936\","
    "SPHEROID[\"Airy_1830\",6377563.396,299.3249646]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"Degree\",0.017453292519943295]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",49],PARAMETER[\"central_meridian\",-2],"
    "PARAMETER[\"scale_factor\",0.9996012717],PARAMETER[\"false_easting\",400000],"
    "PARAMETER[\"false_northing\",-100000],UNIT[\"Meter\",1]]";

const bounding_box in_britain{.xmin = 400000, .ymin = 300000, .xmax = 450000, .ymax = 350000};

// -m compares coordinate systems by what they mean: two writings of one
// system agree and are identified as its registry entry, check searches by
// that entry, and a text PROJ cannot name is searched for as written.
using ByMeaning = OnEpsgCatalogue;

TEST_P(ByMeaning, WritingsOfOneSystemAgreeAndFindItsRow)
{
    write("new", in_britain, gdal_prj(27700));
    write("old", in_britain, older_bng_prj);

    testrun::result plain = run("check", {}, {"new", "old"});
    EXPECT_TRUE(holds(plain.out, "Shapefile data in different coordinate systems ... exiting."))
        << plain.out;
    EXPECT_FALSE(holds(plain.out, "identified"));

    testrun::result r = run("check", {"-m"}, {"new", "old"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(holds(r.out, "different coordinate systems")) << r.out;
    // Each set's report names the entry after its text; the older writing
    // differs in names, so PROJ is less sure of it.
    EXPECT_TRUE(holds(r.out, "]]\n\nCoordinate system identified as EPSG:27700 with 100 % "
                             "confidence.\n"))
        << r.out;
    EXPECT_TRUE(holds(r.out, "]]\n\nCoordinate system identified as EPSG:27700 with 90 % "
                             "confidence.\n"))
        << r.out;
    EXPECT_TRUE(holds(r.out, "        auth_name = 'EPSG' AND\n        auth_srid = 27700\nORDER BY"))
        << r.out;
    EXPECT_FALSE(holds(r.out, "srtext ="));
    // One row a system: the entry's own row, which comes first; its copies
    // in older writings are counted, and the report says which srid to use.
    size_t first = r.out.find("\nsrid        = ");
    EXPECT_EQ(r.out.substr(first, 21), "\nsrid        = 27700\n") << r.out;
    EXPECT_FALSE(holds(r.out, "\nsrid        = 10027700\n")) << r.out;
    EXPECT_TRUE(holds(r.out, "\nSpatial reference system EPSG:27700 is srid 27700 in this "
                             "catalogue (2 more rows hold it in older writings).\n\nOne qualified "
                             "spatial reference found ... exiting.\n"))
        << r.out;
    testrun::result json = run("check", {"-m", "-j"}, {"new", "old"});
    EXPECT_TRUE(holds(json.out, "\"references\":[{\"srid\":27700,")) << json.out;
    EXPECT_FALSE(holds(json.out, "{\"srid\":10027700")) << json.out;
    EXPECT_TRUE(holds(json.out, "]]\"}],\"srid\":27700,\"outcome\":\"found\"}\n")) << json.out;

    // The older writing alone: no row holds its text, but its entry's does.
    testrun::result by_text = run("check", {}, {"old"});
    EXPECT_TRUE(holds(by_text.out, "No qualified spatial references found")) << by_text.out;
    testrun::result by_entry = run("check", {"-m"}, {"old"});
    EXPECT_TRUE(holds(by_entry.out, "\nsrid        = 27700\n")) << by_entry.out;

    // Two systems stay two.
    write("utm", {.xmin = 400000, .ymin = 5000000, .xmax = 500000, .ymax = 5100000},
          gdal_prj(32633));
    testrun::result two = run("check", {"-m"}, {"new", "utm"});
    EXPECT_TRUE(holds(two.out, "Shapefile data in different coordinate systems ... exiting."))
        << two.out;
}

// PROJ names three entries of Lambert-93 with the same confidence, the first
// of them without a numeric code; check takes the one the catalogue holds.
TEST_P(ByMeaning, OfEqualEntriesTheOneTheCatalogueHolds)
{
    const std::string lambert93 =
        "PROJCS[\"RGF93_Lambert_93\",GEOGCS[\"GCS_RGF_1993\",DATUM[\"D_RGF_1993\",SPHEROID["
        "\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
        "0.0174532925199433]],PROJECTION[\"Lambert_Conformal_Conic\"],PARAMETER[\"False_Easting\","
        "700000.0],PARAMETER[\"False_Northing\",6600000.0],PARAMETER[\"Central_Meridian\",3.0],"
        "PARAMETER[\"Standard_Parallel_1\",44.0],PARAMETER[\"Standard_Parallel_2\",49.0],"
        "PARAMETER[\"Latitude_Of_Origin\",46.5],UNIT[\"Meter\",1.0]]";
    write("l93", {.xmin = 650000, .ymin = 6500000, .xmax = 750000, .ymax = 6700000}, lambert93);
    testrun::result r = run("check", {"-m"}, {"l93"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holds(r.out, "        auth_name = 'EPSG' AND\n        auth_srid = 2154\nORDER BY"))
        << r.out;
    EXPECT_TRUE(holds(r.out, "\nSpatial reference system EPSG:2154 is srid 2154 in this catalogue"))
        << r.out;
    EXPECT_TRUE(holds(r.out, "\nOne qualified spatial reference found ... exiting.\n")) << r.out;
}

TEST_P(ByMeaning, TextNotIdentifiedIsSearchedAsWritten)
{
    // Text PROJ cannot read at all, and a datum and spheroid no registry
    // holds, which PROJ names with little confidence.
    const std::string unread = "COMPD_CS[\"no such thing\"]";
    const std::string own =
        "GEOGCS[\"Own\",DATUM[\"D_Own\",SPHEROID[\"Own\",6371234.5,301.5]],"
        "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    write("unread", {.xmin = 1, .ymin = 1, .xmax = 2, .ymax = 2}, unread);
    testrun::result u = run("check", {"-m"}, {"unread"});
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(u.err, "");
    EXPECT_TRUE(holds(u.out, unread + "\n\nCoordinate system not identified.\n")) << u.out;
    EXPECT_TRUE(holds(u.out, "        srtext = '" + unread + "'\nORDER BY")) << u.out;

    write("own", {.xmin = 1, .ymin = 1, .xmax = 2, .ymax = 2}, own);
    testrun::result r = run("check", {"-m"}, {"own"});
    EXPECT_EQ(r.err, "");
    // PROJ's entry for it is a candidate, and is named as one.
    EXPECT_TRUE(holds(r.out, own + "\n\nCoordinate system not identified: no match taken; best candidate ")) << r.out;
    EXPECT_TRUE(holds(r.out, "Coordinate system not identified with 70 % confidence: searching "
                             "by its text."))
        << r.out;
    EXPECT_TRUE(holds(r.out, "        srtext = '" + own + "'\nORDER BY")) << r.out;
    EXPECT_TRUE(holds(r.out, "No qualified spatial references found")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Both, ByMeaning, testing::Values(kind::sqlite, kind::postgres),
                         [](const auto &p) { return testdb::name_of(p.param); });

// JSON Lines carry the identification; a run without -m neither prints it
// nor loads PROJ at all.
// A well-formed WKT2 bound CRS whose transformation method has no identifier
// trips an assertion inside PROJ's identification. The fault ends a child
// process, never the run: the text is identified through its source CRS,
// and every set after it is reported.
TEST(ByMeaningInfo, FaultsOfProjNeverEndTheRun)
{
    const std::string wgs84 =
        "GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,"
        "298.257223563]],CS[ellipsoidal,2],AXIS[\"latitude\",north],AXIS[\"longitude\",east],"
        "ANGLEUNIT[\"degree\",0.0174532925199433]]";
    const std::string bound =
        "BOUNDCRS[SOURCECRS[" + wgs84 + "],TARGETCRS[" + wgs84 +
        "],ABRIDGEDTRANSFORMATION[\"Transformation to WGS84\",METHOD[\"Geocentric translations\"],"
        "PARAMETER[\"X-axis translation\",1],PARAMETER[\"Y-axis translation\",2],"
        "PARAMETER[\"Z-axis translation\",3]]]";
    testrun::temp_dir dir;
    fixture::shape_set set;
    set.shp.box = in_britain;
    set.prj = bound;
    fixture::write_set(dir / "bound1", set);
    set.prj = older_bng_prj;
    fixture::write_set(dir / "old", set);
    testrun::options opt;
    opt.cwd = dir.path();
    testrun::result json = testrun::pelvorn({"-o", "info", "-m", "-j", "-f", "bound1", "old"}, opt);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    EXPECT_TRUE(holds(json.out, "\"identified\":{\"auth_name\":\"EPSG\",\"code\":\"4326\","
                                "\"confidence\":100,\"candidates\":[{\"auth_name\":\"EPSG\",\"code\":\"4326\","
                                "\"confidence\":100,"))
        << json.out;
    EXPECT_TRUE(holds(json.out, "\"outcome\":\"sets differ\"}\n")) << json.out;
    testrun::result text = testrun::pelvorn({"-o", "info", "-m", "-f", "bound1"}, opt);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_TRUE(holds(text.out, "\nCoordinate system identified as EPSG:4326 with 100 % confidence.\n"));
}

// Texts of one batch are answered together by several PROJ processes; a
// fault among them costs only the faulting text its first answer, and each
// set is identified as it is when it is the run's only set.
TEST(ByMeaningInfo, ABatchIsIdentifiedAsEachSetAlone)
{
    const std::string wgs84 = fixture::wgs84_prj;
    const std::string wkt2 =
        "GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,"
        "298.257223563]],CS[ellipsoidal,2],AXIS[\"latitude\",north],AXIS[\"longitude\",east],"
        "ANGLEUNIT[\"degree\",0.0174532925199433]]";
    const std::string bound = "BOUNDCRS[SOURCECRS[" + wkt2 + "],TARGETCRS[" + wkt2 +
                              "],ABRIDGEDTRANSFORMATION[\"Transformation to WGS84\",METHOD[\"Geocentric "
                              "translations\"],PARAMETER[\"X-axis translation\",1],PARAMETER[\"Y-axis "
                              "translation\",2],PARAMETER[\"Z-axis translation\",3]]]";
    const std::string own_tm =
        "PROJCS[\"Own_TM\"," + wgs84 +
        ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
        "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",0.0137],"
        "PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
    const std::vector<std::string> texts = {older_bng_prj, bound, own_tm, bound, wgs84, "GEOGCS[oops]",
                                            bound, gdal_prj(27700), wgs84 + " "};
    testrun::temp_dir dir;
    std::vector<std::string> names;
    for (size_t i = 0; i < texts.size(); i++) {
        fixture::shape_set set;
        set.shp.box = in_britain;
        set.prj = texts[i];
        names.push_back("s" + std::to_string(i));
        fixture::write_set(dir / names.back(), set);
    }
    testrun::options opt;
    opt.cwd = dir.path();
    auto identified = [](const std::string &line) {
        size_t at = line.find("\"identified\":");
        return at == std::string::npos ? std::string("none") : line.substr(at, line.find('}', at) - at);
    };
    std::vector<std::string> args = {"-o", "info", "-m", "-j", "-f"};
    args.insert(args.end(), names.begin(), names.end());
    testrun::result all = testrun::pelvorn(args, opt);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = all.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(all.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), texts.size() + 1) << all.out;
    for (size_t i = 0; i < texts.size(); i++) {
        SCOPED_TRACE(texts[i]);
        testrun::result alone = testrun::pelvorn({"-o", "info", "-m", "-j", "-f", names[i]}, opt);
        EXPECT_EQ(alone.status, 0);
        EXPECT_EQ(identified(lines[i]), identified(alone.out));
    }
    EXPECT_NE(identified(lines[1]).find("\"code\":\"4326\""), std::string::npos) << lines[1];
    EXPECT_NE(identified(lines[0]).find("\"code\":\"27700\""), std::string::npos) << lines[0];
    EXPECT_EQ(identified(lines[5]), "\"identified\":null") << lines[5];
}

// An installed program finds the table beside it (share/pelvorn under its
// prefix); PELVORN_MEANINGS names another, or none. A table that says what
// PROJ would not shows which one was read.
TEST(KnownMeanings, FoundBesideTheInstalledProgram)
{
    testrun::temp_dir dir;
    std::filesystem::create_directories(dir / "p/bin");
    std::filesystem::create_directories(dir / "p/share/pelvorn");
    std::filesystem::copy_file(testrun::pelvorn(), dir / "p/bin/pelvorn");
    fixture::shape_set set;
    set.shp.box = in_britain;
    set.prj = older_bng_prj;
    fixture::write_set(dir / "old", set);
    std::string signature;
    std::getline(std::ifstream(PELVORN_MEANINGS), signature);
    fixture::write_file(dir / "p/share/pelvorn/meanings.tsv",
                        signature + "\n" + meaning_key(older_bng_prj) + "\tOwn\tDatum\tEPSG\t9999\t100\tName\tD\n");
    testrun::options opt;
    opt.cwd = dir.path();
    auto identified = [&](const std::vector<std::string> &env) {
        opt.env = env;
        testrun::result r = testrun::run({dir / "p/bin/pelvorn", "-o", "info", "-m", "-f", "old"}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        size_t at = r.out.find("Coordinate system identified as ");
        return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
    };
    // The variable is unset for the first run: whatever the environment
    // of the test holds, the installed table is the one read.
    EXPECT_EQ(identified({"PELVORN_MEANINGS"}), "Coordinate system identified as EPSG:9999 with 100 % confidence.");
    EXPECT_EQ(identified({"PELVORN_MEANINGS="}), "Coordinate system identified as EPSG:27700 with 90 % confidence.");
    EXPECT_EQ(identified({"PELVORN_MEANINGS=" + (dir / "nowhere.tsv")}),
              "Coordinate system identified as EPSG:27700 with 90 % confidence.");
    // Only a regular file is a table: a FIFO no one writes to is none, and
    // does not hang the run.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    opt.timeout_seconds = 20;
    EXPECT_EQ(identified({"PELVORN_MEANINGS=" + (dir / "fifo")}),
              "Coordinate system identified as EPSG:27700 with 90 % confidence.");
}

// Every view of -m runs (info and check; the reports, -j and -b; with and
// without groups) is the same with the table of known meanings as without
// it, over the tests' real texts (the sets Debian's packages ship, GDAL's
// .prj files, the fixtures and the examples) and a sample of the
// registry's own, rows and copies: the table saves PROJ's work and changes
// nothing a run prints. A name in other letters than the registry's is
// PROJ's to answer, not the table's.
TEST(KnownMeanings, EveryViewIsTheSameWithoutTheTable)
{
    struct text_in_box {
        std::string text;
        bounding_box box;
    };
    std::vector<text_in_box> texts;
    std::ifstream study(PELVORN_SOURCE_DIR "/tests/data/prj-study.tsv");
    for (std::string line; std::getline(study, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string field;
        bounding_box b;
        std::getline(fields, field, '\t'); // its path
        for (double *v : {&b.xmin, &b.ymin, &b.xmax, &b.ymax}) {
            std::getline(fields, field, '\t');
            *v = std::stod(field);
        }
        std::getline(fields, field, '\t'); // whether it warns
        std::getline(fields, field);
        texts.push_back({field, b});
    }
    const size_t study_sets = texts.size();
    ASSERT_GT(study_sets, 50u);
    for (int code : {32633, 2263, 27700, 4326, 3857, 2154})
        texts.push_back({gdal_prj(code), in_britain});
    for (std::string fixed : {std::string(fixture::utm33n_prj), std::string(fixture::lambert93_prj),
                              fixture::own_tm_prj(9.25), std::string(older_bng_prj)})
        texts.push_back({fixed, in_britain});
    std::vector<epsg_row> rows = all_rows();
    std::string bng;
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i].srid == 27700)
            bng = rows[i].srtext;
        if (i % (PELVORN_MEANING_SAMPLE * 4) == 0) {
            bool geographic = rows[i].srtext.rfind("GEOGCS", 0) == 0;
            texts.push_back({rows[i].srtext, geographic ? bounding_box{.xmin = -3, .ymin = 50, .xmax = 2, .ymax = 55}
                                                        : in_britain});
        }
    }
    ASSERT_NE(bng.find("\"British_National_Grid\""), std::string::npos) << bng;
    std::string lower_bng = bng;
    lower_bng.replace(lower_bng.find("British_National_Grid"), 21, "british_national_grid");
    texts.push_back({bng, in_britain});
    texts.push_back({lower_bng, in_britain});

    testrun::temp_dir dir;
    std::vector<std::string> names = {PELVORN_SOURCE_DIR "/examples"};
    for (size_t i = 0; i < texts.size(); i++) {
        fixture::shape_set set;
        set.shp.box = texts[i].box;
        set.prj = texts[i].text;
        names.push_back("s" + std::to_string(1000 + i));
        fixture::write_set(dir / names.back(), set);
    }
    // Groups compare each set with every group's system, which PROJ must
    // do with the table or without it: the grouped runs take fewer sets,
    // the study's first, GDAL's, the fixtures' and the registry's British
    // grid in both writings.
    std::vector<std::string> grouped_names(names.begin(), names.begin() + 13);
    for (size_t i = study_sets; i < study_sets + 10; i++)
        grouped_names.push_back(names[1 + i]);
    grouped_names.insert(grouped_names.end(), names.end() - 2, names.end());
    testrun::options opt;
    opt.cwd = dir.path();
    const std::string with_table = "PELVORN_MEANINGS=" PELVORN_MEANINGS;
    auto run = [&](std::vector<std::string> args, const std::string &table, const std::vector<std::string> &sets) {
        opt.env = {"PELVORN_CACHE_DIR", table};
        args.push_back("-f");
        args.insert(args.end(), sets.begin(), sets.end());
        return testrun::pelvorn(args, opt);
    };
    const std::vector<std::string> operations[] = {{"-o", "info"}, {"-o", "check", "-D", PELVORN_EPSG_DB}};
    const std::vector<std::string> views[] = {{}, {"-j"}, {"-b"}};
    for (const auto &operation : operations)
        for (const auto &view : views)
            for (bool grouped : {true, false}) {
                std::vector<std::string> args = operation;
                args.insert(args.end(), view.begin(), view.end());
                args.insert(args.end(), {"-m", "-y"});
                if (grouped)
                    args.push_back("-g");
                std::string line;
                for (const std::string &a : args)
                    line += a + " ";
                SCOPED_TRACE(line);
                const std::vector<std::string> &sets = grouped ? grouped_names : names;
                testrun::result by_table = run(args, with_table, sets),
                                by_proj = run(args, "PELVORN_MEANINGS=", sets);
                EXPECT_EQ(by_table.out, by_proj.out);
                EXPECT_EQ(by_table.err, by_proj.err);
                EXPECT_EQ(by_table.status, by_proj.status);
                // The runs did the work: the British grid identified, and
                // with groups its row found.
                EXPECT_NE(by_proj.out.find("27700"), std::string::npos) << by_proj.out.substr(0, 2000);
                if (grouped && operation[1] == "check" && view.empty()) {
                    EXPECT_NE(by_proj.out.find("\nsrid        = 27700\n"), std::string::npos)
                        << by_proj.out.substr(0, 2000);
                }
            }

    // The runs above read the table: one whose answer for the registry's
    // text of EPSG:27700 names another system shows it. The same table
    // made under another PROJ, or in the first kind of table, is not read:
    // the run is the one without a table.
    std::ifstream in(PELVORN_MEANINGS, std::ios::binary);
    std::string table((std::istreambuf_iterator<char>(in)), {});
    size_t line = table.find("\n" + meaning_key(bng) + "\t");
    ASSERT_NE(line, std::string::npos);
    const std::string entry = "\tEPSG\t27700\t100\t", bng_name = "OSGB36 / British National Grid";
    size_t name = table.find(entry + bng_name + "\t", line);
    ASSERT_LT(name, table.find('\n', line + 1));
    table.replace(name + entry.size(), bng_name.size(), "Doctored name");
    const std::string first_words = "pelvorn known meanings 2\t";
    ASSERT_EQ(table.rfind(first_words, 0), 0u);
    std::string other_proj = table, first_kind = table;
    ASSERT_EQ(table.compare(first_words.size(), 5, "PROJ "), 0);
    other_proj.insert(first_words.size() + 5, "0."); // PROJ 0.9.1.1, say
    first_kind[first_words.size() - 2] = '1';
    const std::vector<std::string> british = {names[names.size() - 2]}; // the registry's text of EPSG:27700
    testrun::result without = run({"-o", "info", "-m", "-j"}, "PELVORN_MEANINGS=", british);
    EXPECT_EQ(without.out.find("Doctored name"), std::string::npos);
    for (const auto &[what, bytes, taken] : {std::tuple{"the run's PROJ", table, true},
                                             std::tuple{"another PROJ", other_proj, false},
                                             std::tuple{"the first kind", first_kind, false}}) {
        SCOPED_TRACE(what);
        fixture::write_file(dir / "doctored.tsv", bytes);
        testrun::result doctored =
            run({"-o", "info", "-m", "-j"}, "PELVORN_MEANINGS=" + (dir / "doctored.tsv"), british);
        if (taken)
            EXPECT_NE(doctored.out.find("\"name\":\"Doctored name\""), std::string::npos) << doctored.out;
        else
            EXPECT_EQ(doctored.out, without.out);
    }
}

TEST(ByMeaningInfo, JsonAndNoCostWithoutTheSwitch)
{
    testrun::temp_dir dir;
    fixture::shape_set set;
    set.shp.box = in_britain;
    set.prj = older_bng_prj;
    fixture::write_set(dir / "old", set);
    testrun::options opt;
    opt.cwd = dir.path();

    testrun::result json = testrun::pelvorn({"-o", "info", "-m", "-j", "-f", "old"}, opt);
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(holds(json.out, "\"identified\":{\"auth_name\":\"EPSG\",\"code\":\"27700\","
                                "\"confidence\":90,\"candidates\":[{\"auth_name\":\"EPSG\",\"code\":\"27700\","))
        << json.out;
    testrun::result plain_json = testrun::pelvorn({"-o", "info", "-j", "-f", "old"}, opt);
    EXPECT_FALSE(holds(plain_json.out, "identified"));

    // The dynamic loader says what it loads.
    opt.env = {"LD_DEBUG=files"};
    testrun::result with = testrun::pelvorn({"-o", "info", "-m", "-f", "old"}, opt);
    EXPECT_TRUE(holds(with.err, "libproj.so")) << with.err;
    testrun::result without = testrun::pelvorn({"-o", "info", "-f", "old"}, opt);
    EXPECT_EQ(without.status, 0);
    EXPECT_FALSE(holds(without.err, "libproj")) << without.err;
}

} // namespace
