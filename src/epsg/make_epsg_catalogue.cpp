// Makes a spatial-reference catalogue from the registries that ship with
// PROJ (proj.db): one row per current projected and geographic 2D CRS of
// the EPSG authority, and of the ESRI authority's own codes. The text of a
// row is the one-line ESRI WKT1 that shapefile writers put in .prj files;
// its false origin and scales follow one rule from the CRS's area of use:
//
//   - the area of use (degrees east of Greenwich) is transformed into the
//     CRS through its own geographic base (in the base's unit, from its
//     prime meridian), in two parts where it crosses the antimeridian; a
//     geographic CRS takes the whole globe instead, in its own angular unit;
//   - each axis gets a margin of a tenth of its span (at least one unit)
//     below and above, and the false origin goes down from the lower end
//     to a multiple of the power of ten just below the margin;
//   - the scale is the smallest power of ten that resolves 0.1 mm (1e-4 of
//     a metre in the CRS's unit), or 1e-9 degree for an angular unit; when
//     the area and its margins do not fit in 2^53 - 1 at that scale, the
//     largest power of ten that fits, and the row is listed;
//   - an area that cannot be had or transformed falls back to +-20,000 km
//     around the CRS's natural origin (+-20,000,000 metres in its unit), and
//     the row is listed;
//   - z and m: false origin -100000, scale 10000 (0.1 mm over 900 km).
//
// Older writers put the same systems into .prj files in other words, and a
// search by text finds only the words it is given. So each row has copies,
// with the same authority, code, origins and scales, holding the two
// writings most common in real files besides today's:
//
//   - GDAL 2's: numbers in their shortest form (6378137, 0), the degree as
//     0.017453292519943295, and Transverse Mercator's parameters in lower
//     case in the OGC order (latitude_of_origin, central_meridian,
//     scale_factor, false_easting, false_northing);
//   - GDAL 3 before PROJ 6.3's: today's text with the degree as
//     0.017453292519943295.
//
// A copy is kept only where its text differs from the row's and the other
// copy's.
//
// With the catalogue goes the table of known meanings: PROJ's own
// identification of each row's text, under the text's meaning key (the
// text without what PROJ does not see). A run that compares by meaning
// looks a text up there before it asks PROJ, which takes a hundred times
// longer. Asking PROJ about every row is most of the generator's time, so
// the rows are spread over several PROJ processes.
//
// EPSG codes are the srid; an ESRI code that an EPSG code already holds is
// stored as 1,000,000 plus the code; the copies of a row take 10,000,000
// and 20,000,000 plus the row's srid. Texts longer than the column holds,
// codes PROJ cannot export and names cut to the column's size are counted
// and listed, never dropped in silence.
//   pelvorn-epsg-catalogue SQL_DIR SQLITE_FILE SQL_FILE MEANINGS_FILE
//   pelvorn-epsg-catalogue --show AUTH:CODE     the rule's figures for one CRS
#include "catalogue.h"
#include "front.h"
#include "meaning.h"
#include "sqlrt.h"

#include <proj.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t description_size = 64;
constexpr int esri_offset = 1000000;
constexpr int writing_offset = 10000000;
constexpr double linear_resolution_m = 1e-4;
constexpr double angular_resolution_deg = 1e-9;
constexpr double fallback_half_span_m = 20000000;

struct row {
    int srid = 0;
    std::string description, auth_name, auth_srid, srtext;
    double falsex = 0, falsey = 0, xyunits = 0, falsez = -100000, zunits = 10000,
           falsem = -100000, munits = 10000;
};

struct problems {
    std::vector<std::string> long_texts, not_exported, cut_names, fallbacks, coarse, collisions;
};

// The text cut to n characters: whole UTF-8 sequences, a byte that begins
// none counted as one.
std::string cut_characters(const std::string &s, size_t n, bool &cut)
{
    std::string_view rest = s;
    for (size_t chars = 0; chars < n && !rest.empty(); chars++)
        rest.remove_prefix(std::max<size_t>(utf8_sequence(rest), 1));
    cut = !rest.empty();
    return s.substr(0, s.size() - rest.size());
}

// The smallest power of ten at least v.
double power_of_ten_at_least(double v)
{
    double p = std::pow(10.0, std::ceil(std::log10(v) - 1e-9));
    return p;
}

// The false origin below lo on a round value, and the upper end, with the
// margins of the rule.
void place(double lo, double hi, double &origin, double &top)
{
    double margin = std::max((hi - lo) / 10, 1.0);
    double step = std::pow(10.0, std::floor(std::log10(margin)));
    origin = std::floor((lo - margin) / step) * step;
    top = hi + margin;
}

struct box {
    double xmin, ymin, xmax, ymax;
};

// The unit of the CRS's first axis: its factor to metres (linear) or
// radians (angular).
double axis_unit(PJ_CONTEXT *ctx, PJ *crs)
{
    PJ *cs = proj_crs_get_coordinate_system(ctx, crs);
    double factor = 1;
    if (cs) {
        proj_cs_get_axis_info(ctx, cs, 0, nullptr, nullptr, nullptr, &factor, nullptr, nullptr,
                              nullptr);
        proj_destroy(cs);
    }
    return factor;
}

// Transforms the area of use (degrees east of Greenwich) into the CRS's own
// coordinates, through the CRS's own geographic base: the area is first put
// in the base's angular unit and measured from its prime meridian, so only
// the CRS's projection is applied and no datum shift is looked for. False
// when it cannot.
bool area_in_crs(PJ_CONTEXT *ctx, PJ *crs, double w, double s, double e, double n, box &out)
{
    PJ *base = proj_crs_get_geodetic_crs(ctx, crs);
    if (!base)
        return false;
    double degrees_per_unit = axis_unit(ctx, base) * 180 / M_PI;
    double meridian = 0, meridian_unit = 1;
    if (PJ *pm = proj_get_prime_meridian(ctx, base)) {
        proj_prime_meridian_get_parameters(ctx, pm, &meridian, &meridian_unit, nullptr);
        proj_destroy(pm);
    }
    double meridian_deg = meridian * meridian_unit * 180 / M_PI;
    PJ *op = proj_create_crs_to_crs_from_pj(ctx, base, crs, nullptr, nullptr);
    proj_destroy(base);
    PJ *norm = op ? proj_normalize_for_visualization(ctx, op) : nullptr;
    proj_destroy(op);
    if (!norm)
        return false;
    auto lon = [&](double deg) { return (deg - meridian_deg) / degrees_per_unit; };
    std::vector<std::pair<double, double>> parts;
    if (w <= e)
        parts = {{w, e}};
    else
        parts = {{w, 180}, {-180, e}};
    bool any = false;
    auto take = [&](double xmin, double ymin, double xmax, double ymax) {
        if (!std::isfinite(xmin) || !std::isfinite(ymin) || !std::isfinite(xmax) ||
            !std::isfinite(ymax) || xmin > xmax || ymin > ymax)
            return;
        if (!any)
            out = {xmin, ymin, xmax, ymax};
        else
            out = {std::min(out.xmin, xmin), std::min(out.ymin, ymin), std::max(out.xmax, xmax),
                   std::max(out.ymax, ymax)};
        any = true;
    };
    for (auto [west, east] : parts) {
        double xmin, ymin, xmax, ymax;
        if (proj_trans_bounds(ctx, norm, PJ_FWD, lon(west), s / degrees_per_unit, lon(east),
                              n / degrees_per_unit, &xmin, &ymin, &xmax, &ymax, 21))
            take(xmin, ymin, xmax, ymax);
        // The edges alone miss what a projection does inside the area: a
        // stereographic or azimuthal CRS over the whole globe sends inner
        // points far beyond its edges' images. A grid over the area catches
        // them.
        constexpr int steps = 20;
        for (int i = 0; i <= steps; i++)
            for (int j = 0; j <= steps; j++) {
                PJ_COORD c = proj_trans(
                    norm, PJ_FWD,
                    proj_coord(lon(west + (east - west) * i / steps),
                               (s + (n - s) * j / steps) / degrees_per_unit, 0, 0));
                if (std::fabs(c.xy.x) < 1e30 && std::fabs(c.xy.y) < 1e30)
                    take(c.xy.x, c.xy.y, c.xy.x, c.xy.y);
            }
    }
    proj_destroy(norm);
    return any;
}

// Fills the row's false origin and scales by the rule; false when the
// fallback was taken.
// The rule's figures for one CRS, for --show.
struct figures {
    box area{};
    double topx = 0, topy = 0;
};

bool origins_and_scales(PJ_CONTEXT *ctx, PJ *crs, bool geographic, row &r, bool &coarse,
                        figures *shown = nullptr)
{
    double unit = axis_unit(ctx, crs);
    bool fallback = false;
    box b{};
    if (geographic) {
        double degrees_per_unit = unit * 180 / M_PI;
        b = {-180 / degrees_per_unit, -90 / degrees_per_unit, 180 / degrees_per_unit,
             90 / degrees_per_unit};
        r.xyunits = power_of_ten_at_least(degrees_per_unit / angular_resolution_deg);
    } else {
        double w, s, e, n;
        if (!proj_get_area_of_use(ctx, crs, &w, &s, &e, &n, nullptr) ||
            !area_in_crs(ctx, crs, w, s, e, n, b)) {
            double half = fallback_half_span_m / unit;
            b = {-half, -half, half, half};
            fallback = true;
        }
        r.xyunits = power_of_ten_at_least(unit / linear_resolution_m);
    }
    double topx, topy;
    place(b.xmin, b.xmax, r.falsex, topx);
    place(b.ymin, b.ymax, r.falsey, topy);
    coarse = false;
    while (std::max(topx - r.falsex, topy - r.falsey) * r.xyunits > COORD_LIMIT) {
        r.xyunits /= 10;
        coarse = true;
    }
    if (shown)
        *shown = {b, topx, topy};
    return !fallback;
}

// Prints how the rule places one CRS.
void show(const char *code)
{
    std::string auth_code = code;
    size_t colon = auth_code.find(':');
    if (colon == std::string::npos)
        fatal_error("pelvorn-epsg-catalogue: %s is no AUTH:CODE (such as EPSG:32633).", code);
    PJ_CONTEXT *ctx = proj_context_create();
    PJ *crs = proj_create_from_database(ctx, auth_code.substr(0, colon).c_str(),
                                        auth_code.substr(colon + 1).c_str(), PJ_CATEGORY_CRS, 0,
                                        nullptr);
    if (!crs)
        fatal_error("pelvorn-epsg-catalogue: PROJ knows no CRS %s.", code);
    double w = 0, s = 0, e = 0, n = 0;
    proj_get_area_of_use(ctx, crs, &w, &s, &e, &n, nullptr);
    row r;
    bool coarse = false;
    figures f;
    bool ruled = origins_and_scales(ctx, crs, proj_get_type(crs) == PJ_TYPE_GEOGRAPHIC_2D_CRS, r,
                                    coarse, &f);
    std::printf("%s %s\n", code, proj_get_name(crs));
    std::printf("area of use: %g to %g east, %g to %g north\n", w, e, s, n);
    std::printf("in the CRS%s: x %.3f to %.3f, y %.3f to %.3f\n", ruled ? "" : " (fallback)",
                f.area.xmin, f.area.xmax, f.area.ymin, f.area.ymax);
    std::printf("with the margins: x %.3f to %.3f, y %.3f to %.3f\n", r.falsex, f.topx, r.falsey,
                f.topy);
    std::printf("falsex %.17g falsey %.17g xyunits %.17g: (top - origin) * xyunits = %.17g "
                "at most\n",
                r.falsex, r.falsey, r.xyunits,
                std::max(f.topx - r.falsex, f.topy - r.falsey) * r.xyunits);
    proj_destroy(crs);
    proj_context_destroy(ctx);
}

// COPY's text format: backslash, tab, line ends escaped.
std::string copy_text(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        fatal_error("pelvorn-epsg-catalogue: cannot read %s.", path.c_str());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void list(const char *what, const std::vector<std::string> &items)
{
    std::printf("%s: %zu\n", what, items.size());
    for (const std::string &i : items)
        std::printf("  %s\n", i.c_str());
}

const std::string today_degree = "0.0174532925199433";
const std::string full_degree = "0.017453292519943295";

// Rewrites each number of a WKT text (outside its quoted names) by f.
template <class F> std::string rewrite_numbers(const std::string &wkt, F f)
{
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < wkt.size();) {
        char c = wkt[i];
        bool starts_number = !quoted && i > 0 && wkt[i - 1] == ',' &&
                             (c == '-' || (c >= '0' && c <= '9'));
        if (!starts_number) {
            quoted ^= c == '"';
            out += c;
            i++;
            continue;
        }
        size_t end = wkt.find_first_not_of("+-0123456789.eE", i);
        out += f(wkt.substr(i, end - i));
        i = end;
    }
    return out;
}

// GDAL 2 wrote Transverse Mercator's parameters in lower case, in the OGC
// order; today's ESRI text has them capitalised, false origin first.
std::string ogc_transverse_mercator(const std::string &wkt)
{
    const std::string projection = "PROJECTION[\"Transverse_Mercator\"],";
    size_t start = wkt.find(projection);
    if (start == std::string::npos)
        return wkt;
    start += projection.size();
    static const char *const order[] = {"latitude_of_origin", "central_meridian", "scale_factor",
                                        "false_easting", "false_northing"};
    std::vector<std::pair<std::string, std::string>> parameters; // lower-case name, value
    size_t at = start;
    while (wkt.compare(at, 11, "PARAMETER[\"") == 0) {
        size_t name_end = wkt.find('"', at + 11);
        size_t end = wkt.find(']', name_end);
        if (name_end == std::string::npos || end == std::string::npos)
            return wkt;
        std::string name = wkt.substr(at + 11, name_end - at - 11);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        parameters.emplace_back(name, wkt.substr(name_end + 2, end - name_end - 2));
        at = end + 2; // past "],"
    }
    if (parameters.size() != std::size(order))
        return wkt;
    std::string out = wkt.substr(0, start);
    for (const char *name : order) {
        auto p = std::find_if(parameters.begin(), parameters.end(),
                              [&](const auto &x) { return x.first == name; });
        if (p == parameters.end())
            return wkt;
        out += "PARAMETER[\"" + p->first + "\"," + p->second + "],";
    }
    return out + wkt.substr(at);
}

// The row's text as the older writers wrote it, in the order of their
// srid offsets.
std::vector<std::string> older_writings(const std::string &wkt)
{
    std::string gdal2 = ogc_transverse_mercator(rewrite_numbers(wkt, [](std::string n) {
        if (n == today_degree)
            return full_degree;
        if (n.size() > 2 && n.compare(n.size() - 2, 2, ".0") == 0)
            n.resize(n.size() - 2);
        return n;
    }));
    std::string gdal3 = rewrite_numbers(
        wkt, [](const std::string &n) { return n == today_degree ? full_degree : n; });
    return {gdal2, gdal3};
}

// One code to make a row of, and what came of it.
struct job {
    std::string auth, code;
    bool geographic = false;
    bool exported = false; // PROJ gave its ESRI WKT1 text
    row r;
    std::string full_name;
    bool name_cut = false, fallback = false, coarse = false;
};

void make_row(PJ_CONTEXT *ctx, job &j)
{
    const char *wkt_options[] = {"MULTILINE=NO", nullptr};
    PJ *crs = proj_create_from_database(ctx, j.auth.c_str(), j.code.c_str(), PJ_CATEGORY_CRS, 0,
                                        nullptr);
    const char *wkt = crs ? proj_as_wkt(ctx, crs, PJ_WKT1_ESRI, wkt_options) : nullptr;
    if (wkt) {
        j.exported = true;
        j.r.srtext = wkt;
        j.r.auth_name = j.auth;
        j.r.auth_srid = j.code;
        j.r.srid = std::stoi(j.code);
        j.full_name = proj_get_name(crs);
        j.r.description = cut_characters(j.full_name, description_size, j.name_cut);
        j.fallback = !origins_and_scales(ctx, crs, j.geographic, j.r, j.coarse);
    }
    proj_destroy(crs);
}

// Every current code of the registries, one job each.
std::vector<job> collect_codes()
{
    std::vector<job> jobs;
    PJ_CONTEXT *ctx = proj_context_create();
    for (const char *auth : {"EPSG", "ESRI"})
        for (PJ_TYPE type : {PJ_TYPE_PROJECTED_CRS, PJ_TYPE_GEOGRAPHIC_2D_CRS}) {
            PROJ_STRING_LIST codes = proj_get_codes_from_database(ctx, auth, type, 0);
            if (!codes)
                fatal_error("pelvorn-epsg-catalogue: PROJ lists no %s codes.", auth);
            for (PROJ_STRING_LIST c = codes; *c; c++) {
                job j;
                j.auth = auth;
                j.code = *c;
                j.geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS;
                jobs.push_back(std::move(j));
            }
            proj_string_list_destroy(codes);
        }
    proj_context_destroy(ctx);
    return jobs;
}

// A row for each job that PROJ can export.
void make_rows(std::vector<job> &jobs)
{
    PJ_CONTEXT *ctx = proj_context_create();
    // What PROJ cannot do for a code is listed at the end, not logged.
    proj_log_level(ctx, PJ_LOG_NONE);
    for (job &j : jobs)
        make_row(ctx, j);
    proj_context_destroy(ctx);
}

// The rows in srid order: identifiers assigned in the order of the codes,
// the copies in older writings added, and what was left out or treated
// specially listed in p.
std::vector<row> assign_srids_and_copies(std::vector<job> &jobs, problems &p, size_t &copies)
{
    std::vector<row> rows;
    std::set<int> srids;
    copies = 0;
    for (job &j : jobs) {
        std::string name = j.auth + ":" + j.code;
        if (!j.exported) {
            p.not_exported.push_back(name);
            continue;
        }
        if (text_characters(j.r.srtext) > srtext_size) {
            p.long_texts.push_back(name + " (" + std::to_string(text_characters(j.r.srtext)) +
                                   " characters)");
            continue;
        }
        if (j.r.auth_name == "ESRI" && srids.count(j.r.srid))
            j.r.srid += esri_offset;
        if (!srids.insert(j.r.srid).second) {
            p.collisions.push_back(name);
            continue;
        }
        if (j.name_cut)
            p.cut_names.push_back(name + ": " + j.full_name);
        if (j.fallback)
            p.fallbacks.push_back(name);
        if (j.coarse)
            p.coarse.push_back(name + " at " + number(j.r.xyunits) + " units a CRS unit");
        std::vector<std::string> writings = older_writings(j.r.srtext);
        for (size_t k = 0; k < writings.size(); k++) {
            bool repeated = writings[k] == j.r.srtext ||
                            std::find(writings.begin(), writings.begin() + static_cast<std::ptrdiff_t>(k),
                                      writings[k]) != writings.begin() + static_cast<std::ptrdiff_t>(k);
            if (repeated || text_characters(writings[k]) > srtext_size)
                continue;
            row copy = j.r;
            copy.srid += writing_offset * static_cast<int>(k + 1);
            copy.srtext = writings[k];
            rows.push_back(std::move(copy));
            copies++;
        }
        rows.push_back(std::move(j.r));
    }
    std::sort(rows.begin(), rows.end(), [](const row &a, const row &b) { return a.srid < b.srid; });
    return rows;
}

// Ends the run when a statement of the catalogue's runtime failed.
void check_statement(const sqlrt::outcome &o, const char *what)
{
    if (o.failed())
        fatal_error("pelvorn-epsg-catalogue: %s: %s", what,
                    o.entries.empty() ? "failed" : o.entries.front().message.c_str());
}

// The embedded catalogue, marked as a reference: create never writes into
// it (a copy made by pelvorn-make-catalogue --from loses the mark). Written
// through the program's own runtime, so every value goes in as the
// statement's literal, as create writes its rows.
void write_sqlite(const std::vector<row> &rows, const std::string &sql_dir, const char *path)
{
    std::remove(path);
    sqlrt::target t;
    t.database = path;
    t.create = true;
    sqlrt::outcome o;
    std::unique_ptr<sqlrt::connection> c = sqlrt::connection::open(t, nullptr, o);
    check_statement(o, path);
    check_statement(c->execute_immediate("BEGIN"), "BEGIN");
    check_statement(c->execute_immediate(read_file(sql_dir + "/spatial_references.sql")), "the table");
    std::string insert;
    for (const row &r : rows) {
        insert = "INSERT INTO spatial_references VALUES (" + std::to_string(r.srid) + ", " +
                 sql_literal(r.description) + ", " + sql_literal(r.auth_name) + ", " +
                 r.auth_srid;
        for (double v : {r.falsex, r.falsey, r.xyunits, r.falsez, r.zunits, r.falsem, r.munits})
            insert += ", " + number(v);
        insert += ", " + sql_literal(r.srtext) + ")";
        check_statement(c->execute_immediate(insert), ("srid " + std::to_string(r.srid)).c_str());
    }
    check_statement(c->execute_immediate(read_file(sql_dir + "/srtext_index.sqlite.sql")), "the index");
    check_statement(c->execute_immediate("PRAGMA application_id = " + std::to_string(reference_catalogue_id)),
                    "the mark");
    check_statement(c->execute_immediate("COMMIT"), "COMMIT");
    check_statement(c->disconnect(), "closing");
}

// The same catalogue for a server: psql -f.
void write_sql(const std::vector<row> &rows, const std::string &sql_dir, const char *path)
{
    std::ofstream sql(path);
    sql << "-- The spatial-reference catalogue from PROJ's EPSG and ESRI registries,\n"
           "-- made by pelvorn-epsg-catalogue. Creates the table and its index.\n"
           "BEGIN;\n"
        << read_file(sql_dir + "/spatial_references.sql")
        << "COPY spatial_references (srid, description, auth_name, auth_srid, falsex, falsey, "
           "xyunits, falsez, zunits, falsem, munits, srtext) FROM stdin;\n";
    for (const row &r : rows)
        sql << r.srid << '\t' << copy_text(r.description) << '\t' << r.auth_name << '\t'
            << r.auth_srid << '\t' << number(r.falsex) << '\t' << number(r.falsey) << '\t'
            << number(r.xyunits) << '\t' << number(r.falsez) << '\t' << number(r.zunits) << '\t'
            << number(r.falsem) << '\t' << number(r.munits) << '\t' << copy_text(r.srtext)
            << '\n';
    sql << "\\.\n" << read_file(sql_dir + "/srtext_index.postgresql.sql") << "COMMIT;\n";
    sql.close();
    if (!sql)
        fatal_error("pelvorn-epsg-catalogue: cannot write %s.", path);
}

// The table of known meanings: each row's identification under its key,
// and each copy's under the copy's key where it differs from its row's. A
// copy of the row's key means what the row means; one of a key of its own
// (a name in other letters) is asked itself, since PROJ's answer, and the
// names it gives, follow the words of the text.
void write_meanings(const std::vector<row> &rows, const char *path, size_t &torn, size_t &asked_copies)
{
    meaning_session m;
    if (fault f = m.load_proj())
        fatal_error("%s", failure_text(*f).c_str());
    asked_copies = 0;
    std::vector<std::string> texts, keys;
    std::map<int, size_t> row_at; // srid -> index in texts
    for (const row &r : rows)
        if (r.srid < writing_offset) {
            row_at[r.srid] = texts.size();
            texts.push_back(r.srtext);
            keys.push_back(meaning_key(r.srtext));
        }
    std::vector<size_t> answer_at(rows.size()); // row -> index in texts
    for (size_t i = 0; i < rows.size(); i++) {
        auto at = row_at.find(rows[i].srid % writing_offset);
        if (at == row_at.end() || rows[i].srid < writing_offset) {
            answer_at[i] = at == row_at.end() ? SIZE_MAX : at->second;
            continue;
        }
        std::string key = meaning_key(rows[i].srtext);
        if (key == keys[at->second]) {
            answer_at[i] = at->second;
        } else {
            answer_at[i] = texts.size();
            texts.push_back(rows[i].srtext);
            asked_copies++;
            keys.push_back(std::move(key));
        }
    }
    std::vector<identification> ids = m.identify_all(texts);
    std::vector<std::pair<std::string, identification>> keyed;
    for (size_t at : answer_at)
        if (at != SIZE_MAX)
            keyed.emplace_back(keys[at], ids[at]);
    torn = write_known_meanings(path, m.proj_signature(), keyed);
    if (torn == SIZE_MAX)
        fatal_error("pelvorn-epsg-catalogue: cannot write %s.", path);
}

void report(const std::vector<row> &rows, size_t copies, const problems &p, double seconds)
{
    std::printf("rows: %zu, of which copies in older writings: %zu (%.1f s)\n", rows.size(),
                copies, seconds);
    list("texts longer than the column holds, left out", p.long_texts);
    list("codes PROJ cannot export, left out", p.not_exported);
    list("ESRI codes whose srid was taken, left out", p.collisions);
    list("names cut to 64 characters", p.cut_names);
    list("areas of use that could not be transformed: the fallback", p.fallbacks);
    list("areas too wide for 0.1 mm: a coarser scale", p.coarse);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--show") == 0) {
        show(argv[2]);
        end_as({});
    }
    if (argc != 5)
        fatal_error("usage: pelvorn-epsg-catalogue SQL_DIR SQLITE_FILE SQL_FILE MEANINGS_FILE\n"
                    "       pelvorn-epsg-catalogue --show AUTH:CODE");
    auto started = std::chrono::steady_clock::now();
    std::vector<job> jobs = collect_codes();
    make_rows(jobs);
    problems p;
    size_t copies = 0;
    std::vector<row> rows = assign_srids_and_copies(jobs, p, copies);
    write_sqlite(rows, argv[1], argv[2]);
    write_sql(rows, argv[1], argv[3]);
    size_t torn = 0, asked_copies = 0;
    write_meanings(rows, argv[4], torn, asked_copies);
    std::printf("meaning keys whose writings PROJ identified differently, or whose names no line holds, "
                "left out: %zu\n",
                torn);
    std::printf("copies in older writings asked of PROJ (their key is not their row's): %zu\n", asked_copies);
    report(rows, copies, p,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    end_as({});
}
