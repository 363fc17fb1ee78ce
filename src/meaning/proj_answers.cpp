// PROJ through dlopen: the library and its database are loaded by a run
// that compares by meaning, and by no other. PROJ's own log is silenced: a
// text it cannot read is an answer here, not a message on standard error.
#include "proj_answers.h"

#include "dynamic_library.h"
#include "front.h"
#include "meaning.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>
#include <proj.h>
#include <sys/stat.h>

namespace {

#define PELVORN_PROJ_FUNCTIONS(X)                                                                  \
    X(proj_context_create) X(proj_log_func) X(proj_log_level) X(proj_create_from_wkt)            \
    X(proj_create) X(proj_destroy) X(proj_identify) X(proj_list_get_count) X(proj_list_get)     \
    X(proj_list_destroy) X(proj_int_list_destroy) X(proj_get_id_auth_name) X(proj_get_id_code)  \
    X(proj_is_equivalent_to_with_ctx) X(proj_context_destroy) X(proj_string_list_destroy)       \
    X(proj_get_type) X(proj_get_source_crs) X(proj_info) X(proj_context_get_database_metadata)      \
    X(proj_as_proj_string) X(proj_get_name) X(proj_crs_get_geodetic_crs) X(proj_crs_get_datum_forced)   \
    X(proj_create_crs_to_crs_from_pj) X(proj_normalize_for_visualization) X(proj_trans_bounds)         \
    X(proj_create_from_database) X(proj_get_area_of_use) X(proj_as_wkt) X(proj_create_from_name)           \
    X(proj_is_deprecated) X(proj_crs_get_coordoperation) X(proj_coordoperation_get_method_info)            \
    X(proj_coordoperation_get_param_count) X(proj_coordoperation_get_param) X(proj_get_ellipsoid)         \
    X(proj_ellipsoid_get_parameters) X(proj_get_prime_meridian) X(proj_prime_meridian_get_parameters)     \
    X(proj_crs_get_coordinate_system) X(proj_cs_get_axis_count) X(proj_cs_get_axis_info)

struct proj_api {
#define PELVORN_PROJ_POINTER(name) decltype(&::name) name = nullptr;
    PELVORN_PROJ_FUNCTIONS(PELVORN_PROJ_POINTER)
#undef PELVORN_PROJ_POINTER
};

void quiet(void *, int, const char *) {}

// A name as a record holds it: cut to fit, never inside a UTF-8 sequence.
template <size_t N> void copy_name(char (&to)[N], const char *from)
{
    size_t n = from ? std::strlen(from) : 0;
    if (n >= N) {
        n = N - 1;
        while (n > 0 && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80)
            n--;
    }
    if (n > 0)
        std::memcpy(to, from, n);
    to[n] = '\0';
}

void copy_candidate(identified_record &to, int at, const identified_record &from, int i)
{
    to.confidence[at] = from.confidence[i];
    std::memcpy(to.auth_name[at], from.auth_name[i], sizeof to.auth_name[0]);
    std::memcpy(to.code[at], from.code[i], sizeof to.code[0]);
    std::memcpy(to.name[at], from.name[i], sizeof to.name[0]);
    std::memcpy(to.datum[at], from.datum[i], sizeof to.datum[0]);
}

void move_candidate(identified_record &r, int to, int from)
{
    copy_candidate(r, to, r, from);
}

bool holds(const identified_record &r, const char *auth, const char *code)
{
    for (int i = 0; i < r.count; i++)
        if (std::strcmp(r.auth_name[i], auth) == 0 && std::strcmp(r.code[i], code) == 0)
            return true;
    return false;
}

// The candidates of two answers by confidence, the first's before the
// second's of the same, each entry once; the text's own names the second's.
identified_record merged(const identified_record &first, const identified_record &second)
{
    identified_record m = second;
    m.count = 0;
    int i = 0, j = 0;
    while (m.count < most_candidates && (i < first.count || j < second.count)) {
        bool from_first = j >= second.count || (i < first.count && first.confidence[i] >= second.confidence[j]);
        const identified_record &r = from_first ? first : second;
        int k = from_first ? i++ : j++;
        if (!holds(m, r.auth_name[k], r.code[k]))
            copy_candidate(m, m.count++, r, k);
    }
    return m;
}

} // namespace

// The library, its functions and the context, with the reference text a
// worker compares with: the same for most questions of a run, so it is
// read once while it stays the same.
struct proj_context::state {
    dynamic_library lib;
    proj_api api;
    PJ_CONTEXT *ctx = nullptr;
    std::string reference_text;
    PJ *reference = nullptr;
    // Texts read and their operations to longitude and latitude, for the
    // few texts a run's questions mostly share (a box a set): reading a
    // text and finding its operation are PROJ's slowest answers, each a
    // search of its database. The oldest goes first.
    struct held_object {
        std::string key;
        PJ *pj = nullptr;
    };
    static constexpr size_t most_held = 16;
    std::vector<held_object> objects, operations;
    PJ *held_text(const std::string &text);
    PJ *held_operation(PJ *obj, const std::string &text, bool own_datum);
    void hold(std::vector<held_object> &in, std::string key, PJ *pj);
    void let_go_of_held();

    PJ *object_of(const std::string &text);
    void datum_name_of(PJ *crs, char (&to)[96]);
    identified_record identify_object(PJ *obj);
    void candidates_of(PJ *obj, const char *registry, identified_record &r);
    identified_record identify_subject(PJ *obj);
    void take_own_authority(PJ *obj, identified_record &r);
    void take_rounded_entry(PJ *obj, identified_record &r);
    void put_first(identified_record &r, const char *auth, const char *code, int confidence, PJ *entry);
    bool same_but_rounding(PJ *text, PJ *entry);
    bool datum_named_as(const char *name, PJ *entry);
    bool is_geographic(PJ *obj);
    crs_kind kind_of_object(PJ *obj);
    place_record place_of(PJ *obj, const std::string &text, const double box[4], const std::string &entry,
                          bool own_datum);
    void area_of(const std::string &entry, place_record &p);
    std::string entry_blob(const std::string &entry);
    void let_go_of_reference();
};

// PROJ's object for the text, or null when PROJ cannot read it; the caller
// destroys it.
PJ *proj_context::state::object_of(const std::string &text)
{
    if (text.empty())
        return nullptr;
    PROJ_STRING_LIST warnings = nullptr, errors = nullptr;
    PJ *obj = api.proj_create_from_wkt(ctx, text.c_str(), nullptr, &warnings, &errors);
    api.proj_string_list_destroy(warnings);
    api.proj_string_list_destroy(errors);
    return obj;
}

// The name of a system's datum (of its geodetic system, for a projected
// one), or null.
void proj_context::state::datum_name_of(PJ *crs, char (&to)[96])
{
    PJ *geodetic = api.proj_crs_get_geodetic_crs(ctx, crs);
    PJ *datum = geodetic ? api.proj_crs_get_datum_forced(ctx, geodetic) : nullptr;
    copy_name(to, datum ? api.proj_get_name(datum) : nullptr);
    api.proj_destroy(datum);
    api.proj_destroy(geodetic);
}

// PROJ's candidates for the object among the entries of one registry (all
// of them: null), the best first.
void proj_context::state::candidates_of(PJ *obj, const char *registry, identified_record &r)
{
    int *confidence = nullptr;
    PJ_OBJ_LIST *candidates = api.proj_identify(ctx, obj, registry, nullptr, &confidence);
    int n = candidates ? api.proj_list_get_count(candidates) : 0;
    for (int i = 0; i < n && r.count < most_candidates; i++) {
        PJ *entry = api.proj_list_get(ctx, candidates, i);
        const char *auth = entry ? api.proj_get_id_auth_name(entry, 0) : nullptr;
        const char *code = entry ? api.proj_get_id_code(entry, 0) : nullptr;
        // A registry's name and code are short; one that would not fit the
        // record is no entry the catalogue could be searched by.
        size_t auth_size = auth ? std::strlen(auth) + 1 : 0, code_size = code ? std::strlen(code) + 1 : 0;
        if (auth && code && auth_size <= sizeof r.auth_name[0] && code_size <= sizeof r.code[0]) {
            std::memcpy(r.auth_name[r.count], auth, auth_size);
            std::memcpy(r.code[r.count], code, code_size);
            copy_name(r.name[r.count], api.proj_get_name(entry));
            datum_name_of(entry, r.datum[r.count]);
            r.confidence[r.count] = confidence[i];
            r.count++;
        } else if (i == 0) {
            api.proj_destroy(entry);
            break;
        }
        api.proj_destroy(entry);
    }
    api.proj_int_list_destroy(confidence);
    api.proj_list_destroy(candidates);
}

identified_record proj_context::state::identify_object(PJ *obj)
{
    identified_record r;
    copy_name(r.own_name, api.proj_get_name(obj));
    datum_name_of(obj, r.own_datum);
    candidates_of(obj, nullptr, r);
    // PROJ's search of every registry at once can stop at another
    // registry's entry of the same name that is not the same system (ESRI's
    // north-oriented twins of South Africa's Lo systems, at 25 %) where a
    // search of EPSG's alone finds the text's own system at 70 % or more:
    // below 70 EPSG's entries are searched as well, and the two merged.
    if (r.count == 0 || r.confidence[0] < 70) {
        identified_record epsg;
        candidates_of(obj, "EPSG", epsg);
        if (epsg.count > 0 && (r.count == 0 || epsg.confidence[0] > r.confidence[0]))
            r = merged(epsg, r);
    }
    take_own_authority(obj, r);
    take_rounded_entry(obj, r);
    return r;
}

// The entry goes first at the given confidence; PROJ's own naming of it,
// if any, and the last of a full list make room.
void proj_context::state::put_first(identified_record &r, const char *auth, const char *code, int confidence,
                                    PJ *entry)
{
    int kept = 0;
    for (int i = 0; i < r.count; i++) {
        if (std::strcmp(r.auth_name[i], auth) == 0 && std::strcmp(r.code[i], code) == 0)
            continue;
        if (kept != i)
            move_candidate(r, kept, i);
        kept++;
    }
    r.count = std::min(kept, most_candidates - 1);
    for (int i = r.count; i > 0; i--)
        move_candidate(r, i, i - 1);
    r.confidence[0] = confidence;
    std::memcpy(r.auth_name[0], auth, std::strlen(auth) + 1);
    std::memcpy(r.code[0], code, std::strlen(code) + 1);
    copy_name(r.name[0], api.proj_get_name(entry));
    datum_name_of(entry, r.datum[0]);
    r.count++;
}

// A shapefile's coordinates are x east and y north whatever its .prj says,
// and a WKT1 text without AXIS is read east first: the entry its root
// AUTHORITY names is the text's system when it is the same system once its
// axes are put east first, which PROJ's own search counts as another (25 %).
// An AUTHORITY whose entry is another system is left as PROJ answered.
void proj_context::state::take_own_authority(PJ *obj, identified_record &r)
{
    const char *auth = api.proj_get_id_auth_name(obj, 0);
    const char *code = api.proj_get_id_code(obj, 0);
    if (!auth || !code || std::strlen(auth) >= sizeof r.auth_name[0] || std::strlen(code) >= sizeof r.code[0])
        return;
    if (r.count > 0 && r.confidence[0] == 100)
        return;
    PJ *entry = api.proj_create_from_database(ctx, auth, code, PJ_CATEGORY_CRS, 0, nullptr);
    PJ *east_first = entry ? api.proj_normalize_for_visualization(ctx, entry) : nullptr;
    if (east_first && api.proj_is_equivalent_to_with_ctx(ctx, obj, east_first, PJ_COMP_EQUIVALENT))
        put_first(r, auth, code, 100, entry);
    api.proj_destroy(east_first);
    api.proj_destroy(entry);
}

namespace {

// Hand-made and older files write numbers to 6 decimals: each may be off
// by half its last digit, and a large one by its last bits.
bool near(double a, double b)
{
    return std::fabs(a - b) <= 5e-7 + 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// Two values, each in its own unit (the unit's size in metres or radians):
// in one unit, however rounded its size, they are compared as written; a
// degree of 0.017453 is the degree, not a unit a millionth smaller.
bool near_in(double a, double a_unit, double b, double b_unit)
{
    if (near(a_unit, b_unit))
        return near(a, b);
    double slack = 5e-7 + 1e-9 * std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a * a_unit - b * b_unit) <= slack * std::max(a_unit, b_unit);
}

// Letter case, blanks and punctuation aside, and ESRI's "D_" before a datum.
std::string plain_name(const char *name, bool datum)
{
    std::string_view n = name ? name : "";
    if (datum && (n.rfind("D_", 0) == 0 || n.rfind("D ", 0) == 0))
        n.remove_prefix(2);
    std::string out;
    for (char c : n)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Names that name nothing, as writers fill a field they do not know.
bool placeholder(const std::string &plain)
{
    for (const char *none : {"", "unknown", "unnamed", "none", "undefined", "notspecified"})
        if (plain == none)
            return true;
    return false;
}

bool same_id(const char *auth_a, const char *code_a, const char *auth_b, const char *code_b)
{
    return auth_a && code_a && auth_b && code_b && std::strcmp(auth_a, auth_b) == 0 && std::strcmp(code_a, code_b) == 0;
}

} // namespace

// The two systems are one but for numbers rounded to 6 decimals: the same
// kind, ellipsoid, prime meridian, method and parameters, and axes (east
// first), units and directions. Names are not compared here.
bool proj_context::state::same_but_rounding(PJ *text, PJ *entry)
{
    if (api.proj_get_type(text) != api.proj_get_type(entry))
        return false;
    bool same = true;
    PJ *e1 = api.proj_get_ellipsoid(ctx, text), *e2 = api.proj_get_ellipsoid(ctx, entry);
    double a1 = 0, b1 = 0, f1 = 0, a2 = 0, b2 = 0, f2 = 0;
    int computed1 = 0, computed2 = 0;
    same = e1 && e2 && api.proj_ellipsoid_get_parameters(ctx, e1, &a1, &b1, &computed1, &f1) &&
           api.proj_ellipsoid_get_parameters(ctx, e2, &a2, &b2, &computed2, &f2) && near(a1, a2) && near(f1, f2);
    api.proj_destroy(e1);
    api.proj_destroy(e2);

    PJ *m1 = same ? api.proj_get_prime_meridian(ctx, text) : nullptr;
    PJ *m2 = same ? api.proj_get_prime_meridian(ctx, entry) : nullptr;
    double l1 = 0, u1 = 0, l2 = 0, u2 = 0;
    same = m1 && m2 && api.proj_prime_meridian_get_parameters(ctx, m1, &l1, &u1, nullptr) &&
           api.proj_prime_meridian_get_parameters(ctx, m2, &l2, &u2, nullptr) && near_in(l1, u1, l2, u2);
    api.proj_destroy(m1);
    api.proj_destroy(m2);

    PJ *c1 = same ? api.proj_crs_get_coordoperation(ctx, text) : nullptr;
    PJ *c2 = same ? api.proj_crs_get_coordoperation(ctx, entry) : nullptr;
    if (same && (c1 || c2)) {
        const char *name1 = nullptr, *auth1 = nullptr, *code1 = nullptr;
        const char *name2 = nullptr, *auth2 = nullptr, *code2 = nullptr;
        same = c1 && c2 && api.proj_coordoperation_get_method_info(ctx, c1, &name1, &auth1, &code1) &&
               api.proj_coordoperation_get_method_info(ctx, c2, &name2, &auth2, &code2);
        same = same && (auth1 && auth2 ? same_id(auth1, code1, auth2, code2)
                                       : plain_name(name1, false) == plain_name(name2, false));
        int n = same ? api.proj_coordoperation_get_param_count(ctx, c1) : 0;
        same = same && n == api.proj_coordoperation_get_param_count(ctx, c2);
        for (int i = 0; same && i < n; i++) {
            const char *pname1 = nullptr, *pauth1 = nullptr, *pcode1 = nullptr;
            double v1 = 0, f1u = 0;
            same = api.proj_coordoperation_get_param(ctx, c1, i, &pname1, &pauth1, &pcode1, &v1, nullptr, &f1u,
                                                     nullptr, nullptr, nullptr, nullptr);
            bool found = false;
            for (int j = 0; same && !found && j < n; j++) {
                const char *pname2 = nullptr, *pauth2 = nullptr, *pcode2 = nullptr;
                double v2 = 0, f2u = 0;
                if (!api.proj_coordoperation_get_param(ctx, c2, j, &pname2, &pauth2, &pcode2, &v2, nullptr, &f2u,
                                                       nullptr, nullptr, nullptr, nullptr))
                    continue;
                bool named = pauth1 && pauth2 ? same_id(pauth1, pcode1, pauth2, pcode2)
                                              : plain_name(pname1, false) == plain_name(pname2, false);
                found = named && near_in(v1, f1u, v2, f2u);
            }
            same = same && found;
        }
    }
    api.proj_destroy(c1);
    api.proj_destroy(c2);

    PJ *n1 = same ? api.proj_normalize_for_visualization(ctx, text) : nullptr;
    PJ *n2 = same ? api.proj_normalize_for_visualization(ctx, entry) : nullptr;
    PJ *cs1 = n1 ? api.proj_crs_get_coordinate_system(ctx, n1) : nullptr;
    PJ *cs2 = n2 ? api.proj_crs_get_coordinate_system(ctx, n2) : nullptr;
    int axes = cs1 && cs2 ? api.proj_cs_get_axis_count(ctx, cs1) : -1;
    same = same && axes > 0 && axes == api.proj_cs_get_axis_count(ctx, cs2);
    for (int i = 0; same && i < axes; i++) {
        const char *d1 = nullptr, *d2 = nullptr;
        double f1a = 0, f2a = 0;
        same = api.proj_cs_get_axis_info(ctx, cs1, i, nullptr, nullptr, &d1, &f1a, nullptr, nullptr, nullptr) &&
               api.proj_cs_get_axis_info(ctx, cs2, i, nullptr, nullptr, &d2, &f2a, nullptr, nullptr, nullptr) &&
               d1 && d2 && plain_name(d1, false) == plain_name(d2, false) && near(f1a, f2a);
    }
    api.proj_destroy(cs1);
    api.proj_destroy(cs2);
    api.proj_destroy(n1);
    api.proj_destroy(n2);
    return same;
}

// A text's datum name is the entry's datum when it is its name (ESRI's D_
// and spelling aside), a name or alias the registry gives it, or no name at
// all ("D_unknown"). A datum the registry knows by that name as another is
// not.
bool proj_context::state::datum_named_as(const char *name, PJ *entry)
{
    PJ *geodetic = api.proj_crs_get_geodetic_crs(ctx, entry);
    PJ *datum = geodetic ? api.proj_crs_get_datum_forced(ctx, geodetic) : nullptr;
    std::string plain = plain_name(name, true);
    bool named = datum && (placeholder(plain) || plain == plain_name(api.proj_get_name(datum), true));
    const char *auth = datum ? api.proj_get_id_auth_name(datum, 0) : nullptr;
    const char *code = datum ? api.proj_get_id_code(datum, 0) : nullptr;
    std::string base = name ? name : "";
    std::replace(base.begin(), base.end(), ' ', '_');
    std::string bare = base.rfind("D_", 0) == 0 ? base.substr(2) : base;
    const PJ_TYPE frames[] = {PJ_TYPE_GEODETIC_REFERENCE_FRAME, PJ_TYPE_DYNAMIC_GEODETIC_REFERENCE_FRAME};
    for (const std::string &spelling : {bare, "D_" + bare}) {
        if (named || !auth || spelling.empty())
            break;
        PJ_OBJ_LIST *found = api.proj_create_from_name(ctx, nullptr, spelling.c_str(), frames, 2, 0, 8, nullptr);
        int n = found ? api.proj_list_get_count(found) : 0;
        for (int i = 0; i < n && !named; i++) {
            PJ *f = api.proj_list_get(ctx, found, i);
            named = f && same_id(api.proj_get_id_auth_name(f, 0), api.proj_get_id_code(f, 0), auth, code);
            api.proj_destroy(f);
        }
        api.proj_list_destroy(found);
    }
    api.proj_destroy(datum);
    api.proj_destroy(geodetic);
    return named;
}

// A text PROJ finds nothing the same as, often only because its numbers
// are rounded or its datum is named by an alias PROJ does not look up or
// not at all, may still name its system. The registry entry of the text's
// own name (a name or an alias: EPSG's, ESRI's) is its system when the two
// are one but for the rounding and the datum agrees with it: it goes first
// at 90 %, below what PROJ finds the same and above what it finds alike.
// One of PROJ's candidates that is one with the text but for the rounding,
// on the datum the text names, is its system under another name, as PROJ
// counts such at 70 %; a datum named by no name does not tell apart the
// systems of one ellipsoid, so such a text is taken only by its own name.
// Either is then taken as a partial match is, where the data lies in its
// area; two that are not one system leave the text as PROJ answered.
void proj_context::state::take_rounded_entry(PJ *obj, identified_record &r)
{
    constexpr int named = 90, renamed = 70;
    int best = r.count > 0 ? r.confidence[0] : 0;
    PJ_TYPE type = api.proj_get_type(obj);
    if (best >= named || (type != PJ_TYPE_PROJECTED_CRS && type != PJ_TYPE_GEOGRAPHIC_2D_CRS))
        return;
    std::vector<std::pair<PJ *, int>> agree;
    auto consider = [&](PJ *entry, int confidence) {
        if (entry && same_but_rounding(obj, entry) && datum_named_as(r.own_datum, entry))
            agree.emplace_back(entry, confidence);
        else
            api.proj_destroy(entry);
    };
    const char *own = api.proj_get_name(obj);
    if (!placeholder(plain_name(own, false))) {
        PJ_OBJ_LIST *found = api.proj_create_from_name(ctx, nullptr, own, &type, 1, 0, 16, nullptr);
        int n = found ? api.proj_list_get_count(found) : 0;
        for (int i = 0; i < n; i++)
            consider(api.proj_list_get(ctx, found, i), named);
        api.proj_list_destroy(found);
    }
    if (best < renamed && !placeholder(plain_name(r.own_datum, true)))
        for (int i = 0; i < r.count; i++)
            consider(api.proj_create_from_database(ctx, r.auth_name[i], r.code[i], PJ_CATEGORY_CRS, 0, nullptr),
                     renamed);
    // The best kind of agreement counts, and deprecated entries only where
    // no current one agrees as well.
    int top = 0;
    bool current = false;
    for (const auto &[e, c] : agree)
        top = std::max(top, c);
    for (const auto &[e, c] : agree)
        current = current || (c == top && !api.proj_is_deprecated(e));
    std::vector<PJ *> kept;
    for (const auto &[e, c] : agree)
        if (c == top && (!current || !api.proj_is_deprecated(e)))
            kept.push_back(e);
    bool one = !kept.empty();
    for (PJ *e : kept)
        one = one && api.proj_is_equivalent_to_with_ctx(ctx, kept.front(), e,
                                                        PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS);
    if (one) {
        auto epsg = std::find_if(kept.begin(), kept.end(), [&](PJ *e) {
            const char *auth = api.proj_get_id_auth_name(e, 0);
            return auth && std::strcmp(auth, "EPSG") == 0;
        });
        PJ *chosen = epsg != kept.end() ? *epsg : kept.front();
        const char *auth = api.proj_get_id_auth_name(chosen, 0);
        const char *code = api.proj_get_id_code(chosen, 0);
        if (auth && code && std::strlen(auth) < sizeof r.auth_name[0] && std::strlen(code) < sizeof r.code[0])
            put_first(r, auth, code, top, chosen);
    }
    for (const auto &[e, c] : agree)
        api.proj_destroy(e);
}

// A text bound to WGS 84 by a TOWGS84 is no registry entry for PROJ, which
// names none for it: the system it is bound from is identified instead, and
// taken as any identification is, by its own confidence and place.
identified_record proj_context::state::identify_subject(PJ *obj)
{
    identified_record r = identify_object(obj);
    if (r.count > 0 || api.proj_get_type(obj) != PJ_TYPE_BOUND_CRS)
        return r;
    PJ *source = api.proj_get_source_crs(ctx, obj);
    if (source && api.proj_get_type(source) != PJ_TYPE_BOUND_CRS)
        r = identify_object(source);
    api.proj_destroy(source);
    return r;
}

bool proj_context::state::is_geographic(PJ *obj)
{
    PJ_TYPE t = api.proj_get_type(obj);
    return t == PJ_TYPE_GEOGRAPHIC_2D_CRS || t == PJ_TYPE_GEOGRAPHIC_3D_CRS || t == PJ_TYPE_GEOGRAPHIC_CRS;
}

crs_kind proj_context::state::kind_of_object(PJ *obj)
{
    switch (api.proj_get_type(obj)) {
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    case PJ_TYPE_GEOGRAPHIC_CRS:
        return crs_kind::geographic;
    case PJ_TYPE_GEOCENTRIC_CRS:
        return crs_kind::geocentric;
    case PJ_TYPE_PROJECTED_CRS:
        return crs_kind::projected;
    case PJ_TYPE_COMPOUND_CRS:
        return crs_kind::compound;
    case PJ_TYPE_VERTICAL_CRS:
        return crs_kind::vertical;
    case PJ_TYPE_ENGINEERING_CRS:
        return crs_kind::engineering;
    case PJ_TYPE_BOUND_CRS: {
        PJ *source = api.proj_get_source_crs(ctx, obj);
        crs_kind k = source && api.proj_get_type(source) != PJ_TYPE_BOUND_CRS ? kind_of_object(source)
                                                                               : crs_kind::other;
        api.proj_destroy(source);
        return k;
    }
    default:
        return crs_kind::other;
    }
}

// The box in longitude and latitude (on WGS 84, or on the text's own
// datum), densified along its edges, and the area of use of the entry
// (AUTH:CODE) the text is taken for.
place_record proj_context::state::place_of(PJ *obj, const std::string &text, const double box[4],
                                           const std::string &entry, bool own_datum)
{
    place_record p;
    p.geographic = is_geographic(obj);
    PJ *visual = held_operation(obj, text, own_datum);
    if (visual && api.proj_trans_bounds(ctx, visual, PJ_FWD, box[0], box[1], box[2], box[3], &p.lonlat[0],
                                        &p.lonlat[1], &p.lonlat[2], &p.lonlat[3], 21))
        p.lonlat_known = std::isfinite(p.lonlat[0]) && std::isfinite(p.lonlat[1]) && std::isfinite(p.lonlat[2]) &&
                         std::isfinite(p.lonlat[3]);
    area_of(entry, p);
    return p;
}

void proj_context::state::hold(std::vector<held_object> &in, std::string key, PJ *pj)
{
    if (in.size() >= most_held) {
        api.proj_destroy(in.front().pj);
        in.erase(in.begin());
    }
    in.push_back({std::move(key), pj});
}

// The text's object (null where PROJ cannot read it), held: the caller
// does not destroy it.
PJ *proj_context::state::held_text(const std::string &text)
{
    for (const held_object &h : objects)
        if (h.key == text)
            return h.pj;
    PJ *obj = object_of(text);
    hold(objects, text, obj);
    return obj;
}

// The operation from the text's system to longitude and latitude (on
// WGS 84, or on its own datum), east first; held as the text is.
PJ *proj_context::state::held_operation(PJ *obj, const std::string &text, bool own_datum)
{
    std::string key = (own_datum ? "o" : "w") + text;
    for (const held_object &h : operations)
        if (h.key == key)
            return h.pj;
    PJ *lonlat = own_datum ? api.proj_crs_get_geodetic_crs(ctx, obj)
                           : api.proj_create(ctx, "+proj=longlat +datum=WGS84 +no_defs +type=crs");
    PJ *op = lonlat ? api.proj_create_crs_to_crs_from_pj(ctx, obj, lonlat, nullptr, nullptr) : nullptr;
    PJ *visual = op ? api.proj_normalize_for_visualization(ctx, op) : nullptr;
    api.proj_destroy(op);
    api.proj_destroy(lonlat);
    hold(operations, std::move(key), visual);
    return visual;
}

void proj_context::state::let_go_of_held()
{
    for (auto *in : {&objects, &operations}) {
        for (held_object &h : *in)
            api.proj_destroy(h.pj);
        in->clear();
    }
}

// The area of use of the entry (AUTH:CODE), where the registry gives one.
void proj_context::state::area_of(const std::string &entry, place_record &p)
{
    size_t colon = entry.find(':');
    if (colon == std::string::npos)
        return;
    std::string auth = entry.substr(0, colon), code = entry.substr(colon + 1);
    PJ *registered = api.proj_create_from_database(ctx, auth.c_str(), code.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
    const char *name = nullptr;
    if (registered &&
        api.proj_get_area_of_use(ctx, registered, &p.area[0], &p.area[1], &p.area[2], &p.area[3], &name))
        p.area_known = p.area[0] > -1000;
    copy_name(p.area_name, name);
    api.proj_destroy(registered);
}

// A registry entry's name, its WKT1 as GDAL writes it, its WKT2 (2015),
// its PROJ string and its WKT1 as ESRI writes a .prj (one line, which is
// that form's only one), each ended by a NUL: empty when PROJ has no entry.
std::string proj_context::state::entry_blob(const std::string &entry)
{
    size_t colon = entry.find(':');
    if (colon == std::string::npos)
        return {};
    std::string auth = entry.substr(0, colon), code = entry.substr(colon + 1);
    PJ *crs = api.proj_create_from_database(ctx, auth.c_str(), code.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
    if (!crs)
        return {};
    const char *one_line[] = {"MULTILINE=NO", nullptr};
    // Each text PROJ gives lives only until it is asked for the next one of
    // the object: each is copied at once.
    std::string blob;
    auto add = [&](const char *piece) {
        blob += piece ? piece : "";
        blob += '\0';
    };
    add(api.proj_get_name(crs));
    add(api.proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, one_line));
    add(api.proj_as_wkt(ctx, crs, PJ_WKT2_2015, one_line));
    add(api.proj_as_proj_string(ctx, crs, PJ_PROJ_4, nullptr));
    add(api.proj_as_wkt(ctx, crs, PJ_WKT1_ESRI, nullptr));
    api.proj_destroy(crs);
    return blob;
}

void proj_context::state::let_go_of_reference()
{
    if (reference)
        api.proj_destroy(reference);
    reference = nullptr;
    reference_text.clear();
}

proj_context::proj_context() : s_(std::make_unique<state>()) {}

proj_context::~proj_context()
{
    close();
}

answer proj_context::answer_here(const job &j, std::string &proj_string)
{
    state &p = *s_;
    const proj_api &api = p.api;
    PJ_CONTEXT *ctx = p.ctx;
    answer a;
    if (j.asks & ask_entry) {
        proj_string = p.entry_blob(j.text);
        a.proj_string_size = static_cast<uint32_t>(std::min<size_t>(proj_string.size(), largest_text));
        proj_string.resize(a.proj_string_size);
        return a;
    }
    if (j.asks & ask_area) {
        p.area_of(j.text, a.place);
        return a;
    }
    PJ *obj = p.held_text(j.text);
    if (obj)
        a.kind = p.kind_of_object(obj);
    if (obj && (j.asks & (ask_proj_string | ask_gdal_wkt1))) {
        const char *one_line[] = {"MULTILINE=NO", nullptr};
        const char *made = (j.asks & ask_gdal_wkt1) ? api.proj_as_wkt(ctx, obj, PJ_WKT1_GDAL, one_line)
                                                    : api.proj_as_proj_string(ctx, obj, PJ_PROJ_4, nullptr);
        proj_string = made ? made : "";
        a.proj_string_size = static_cast<uint32_t>(std::min<size_t>(proj_string.size(), largest_text));
        proj_string.resize(a.proj_string_size);
    }
    if (obj && (j.asks & ask_identify)) {
        PJ *subject = obj;
        if ((j.asks & ask_through_source) && api.proj_get_type(obj) == PJ_TYPE_BOUND_CRS)
            subject = api.proj_get_source_crs(ctx, obj);
        if (subject)
            a.id = subject == obj ? p.identify_subject(subject) : p.identify_object(subject);
        if (subject != obj)
            api.proj_destroy(subject);
    }
    if (obj && (j.asks & ask_place))
        a.place = p.place_of(obj, j.text, j.box, j.reference, j.asks & ask_own_datum);
    if (obj && (j.asks & ask_compare)) {
        // The reference is the same for most questions of a run: it is
        // read once while it stays the same.
        if (!p.reference || p.reference_text != j.reference) {
            api.proj_destroy(p.reference);
            p.reference = p.object_of(j.reference);
            p.reference_text = j.reference;
        }
        a.same = p.reference && api.proj_is_equivalent_to_with_ctx(
                                    ctx, p.reference, obj, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS);
    }
    return a;
}

fault proj_context::open()
{
    if (s_->ctx)
        return {};
    dynamic_library &lib = s_->lib;
    proj_api &api = s_->api;
    bool all = lib.open("libproj.so.25");
#define PELVORN_PROJ_RESOLVE(name) all = all && lib.resolve(#name, api.name);
    PELVORN_PROJ_FUNCTIONS(PELVORN_PROJ_RESOLVE)
#undef PELVORN_PROJ_RESOLVE
    auto cannot = [](const std::string &why) {
        return failure{failure_kind::run, "Cannot load PROJ to compare coordinate systems: " + why + ".", {}, {}, false};
    };
    if (!all)
        return cannot(lib.why());
    if (!open_own())
        return cannot("no context");
    return {};
}

bool proj_context::open_own()
{
    // A worker's copies of the run's reference and held objects are the
    // run's, read through the run's context: they are let go with it, never
    // destroyed here.
    s_->reference = nullptr;
    s_->reference_text.clear();
    s_->objects.clear();
    s_->operations.clear();
    const proj_api &api = s_->api;
    PJ_CONTEXT *&ctx = s_->ctx;
    ctx = api.proj_context_create();
    if (!ctx)
        return false;
    api.proj_log_func(ctx, nullptr, quiet);
    api.proj_log_level(ctx, PJ_LOG_NONE);
    return true;
}

void proj_context::close()
{
    if (!s_->ctx)
        return;
    s_->let_go_of_reference();
    s_->let_go_of_held();
    s_->api.proj_context_destroy(s_->ctx);
    s_->ctx = nullptr;
}

std::string proj_context::database_key()
{
    const proj_api &api = s_->api;
    // PROJ finds its database along its search path: the path, and for
    // each place on it the database file there, by identity, size and time.
    PJ_INFO info = api.proj_info();
    std::string key = std::string("PROJ ") + info.version + "\n" + (info.searchpath ? info.searchpath : "");
    std::string_view path = info.searchpath ? info.searchpath : "";
    while (!path.empty()) {
        size_t colon = path.find(':');
        std::string db = std::string(path.substr(0, colon)) + "/proj.db";
        struct stat st;
        if (::stat(db.c_str(), &st) == 0)
            key += string_format("\n%s %llu %llu %lld %lld.%09ld", db.c_str(), static_cast<unsigned long long>(st.st_dev),
                                 static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                                 static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
        path.remove_prefix(colon == std::string_view::npos ? path.size() : colon + 1);
    }
    return key;
}

std::string proj_context::signature()
{
    const proj_api &api = s_->api;
    PJ_CONTEXT *ctx = s_->ctx;
    std::string s = std::string("PROJ ") + api.proj_info().version;
    for (const char *what : {"EPSG.VERSION", "ESRI.VERSION", "IGNF.VERSION", "PROJ_DATA.VERSION"}) {
        const char *v = api.proj_context_get_database_metadata(ctx, what);
        s += ' ';
        s += what;
        s += '=';
        s += v ? v : "-";
    }
    return s;
}

