// check and create against the catalogue a spatial database keeps of its
// coordinate systems (PostGIS, GeoPackage): the rows of the sets' system,
// a new row for a system it lacks, and the command that loads the sets.
#include "system_run.h"

#include "catalogue.h"
#include "confirm.h"
#include "front.h"
#include "load_lines.h"
#include "meaning.h"

#include <optional>
#include <vector>

// The rows of the sets' system in a PostGIS or GeoPackage catalogue, found
// by registry entry (-m) or by text, each told as it is fetched; the first
// is the answer. Returns how many there are, or the SQL error report.
static result<int> tell_system_rows(run_view &view, session &db, const std::string &statement, system_row &first)
{
    int found = 0;
    return search_system_rows(db, statement, [&](const system_row &r) {
        view.system_row_found(db.kind, r);
        if (found++ == 0)
            first = r;
    });
}

// A GeoPackage keeps a system of no registry's as GDAL writes it (create
// writes it so, as ogr2ogr does), or as an older create wrote it, the text
// itself: by text, either is the system's row. Without PROJ, GDAL's form
// is not known, and the text alone is looked for.
static std::string gdal_form_of(meaning_session &m, const session &db, const run_record &rec)
{
    if (db.kind != catalogue_kind::geopackage || !rec.meaning_auth.empty() || !rec.projection_seen)
        return {};
    if (m.load_proj())
        return {};
    return m.gdal_wkt1_of(rec.first_projection_text);
}

static result<std::string> system_statement(meaning_session &m, const session &db, const run_record &rec)
{
    return system_search_statement(db, rec.first_projection_text, rec.meaning_auth, rec.meaning_code,
                                   gdal_form_of(m, db, rec));
}

// The lines that load the sets into the database under the srid the run
// found or made (0 where the database will make it: a GeoPackage's row of
// a registry's entry, which ogr2ogr adds itself), one a set; none without
// sets to load.
static std::optional<load_facts> loads_of(const options &opt, const session &db, const load_request &loads,
                                          int64_t srid, const std::string &auth_name, const std::string &auth_srid)
{
    if (!loads.sets)
        return std::nullopt;
    return load_facts{load_lines(opt, db.kind, srid, auth_name, auth_srid, *loads.sets, *loads.tables), srid, auth_name,
                      auth_srid};
}

static const load_facts *or_null(const std::optional<load_facts> &f)
{
    return f ? &*f : nullptr;
}

// check in a PostGIS or GeoPackage catalogue: the rows of the sets' system.
result<answer> run_system_check(const options &opt, meaning_session &m, run_view &view, session &db,
                                const run_record &rec, const load_request &loads)
{
    if (!rec.projection_seen)
        return failure{failure_kind::run,
                       string_format("No set has a coordinate system: a %s catalogue is searched by coordinate "
                                     "system only.",
                                     db.traits->title),
                       {}, {}, false};
    result<std::string> statement = system_statement(m, db, rec);
    if (!statement)
        return statement.error();
    search_facts s{&rec, &*statement, db.traits, opt.by_meaning && rec.meaning_auth.empty()};
    view.search_begun(s);
    system_row first;
    result<int> searched = tell_system_rows(view, db, *statement, first);
    if (!searched)
        return searched.error();
    search_end e;
    e.found = *searched;
    e.first_srid = first.srid;
    std::optional<load_facts> load;
    if (e.found > 0)
        load = loads_of(opt, db, loads, first.srid, first.auth_name.text, first.auth_srid.text);
    // ogr2ogr adds the row of a registry's entry to a GeoPackage itself.
    else if (db.kind == catalogue_kind::geopackage && !rec.meaning_auth.empty())
        load = loads_of(opt, db, loads, 0, rec.meaning_auth, rec.meaning_code);
    e.load = or_null(load);
    view.search_ended(s, e);
    return e.found > 0 ? answer{"found", true, first.srid} : answer{"none found"};
}

// The PROJ string PostGIS keeps of the sets' system, as PROJ makes it.
static result<std::string> proj4text_for(meaning_session &m, const session &db, const run_record &rec)
{
    if (db.kind != catalogue_kind::postgis || !rec.projection_seen)
        return std::string();
    if (fault f = m.load_proj())
        return *f;
    return m.proj4text_of(rec.first_projection_text);
}

// The statement that finds the sets' system, and the rows the catalogue
// holds of it: a handful.
struct held_system {
    std::string statement;
    std::vector<system_row> rows;
};

static result<held_system> held_rows(meaning_session &m, session &db, const run_record &rec)
{
    result<std::string> statement = system_statement(m, db, rec);
    if (!statement)
        return statement.error();
    held_system held{std::move(*statement), {}};
    if (!rec.projection_seen)
        return held;
    result<int> found =
        search_system_rows(db, held.statement, [&](const system_row &r) { held.rows.push_back(r); });
    if (!found)
        return found.error();
    return held;
}

// Why a row of the sets' system would be of no use to the database: PROJ,
// which the database reads its rows with, cannot read the text.
static fault unreadable_system(meaning_session &m, const run_record &rec)
{
    if (fault f = m.load_proj())
        return f;
    // What PROJ read names its system, or an entry it matches.
    identification id = m.identify(rec.first_projection_text);
    if (id.found || !id.name.empty() || !id.candidates.empty())
        return {};
    return failure{failure_kind::run,
                   "PROJ cannot read the coordinate system of " + rec.first_projection_path +
                       ": the database could not use a row of it, so none is made.",
                   rec.first_projection_path, {}, true};
}

// Why no row of the sets' system can be made, when the catalogue does not
// hold one: the text the catalogue cannot carry or PROJ cannot read, the
// PROJ string that names a file.
static result<fault> new_row_refusal(meaning_session &m, session &db, const run_record &rec)
{
    if (fault f = system_row_refusal(db.kind, rec.first_projection_text, ""))
        return f;
    if (fault f = unreadable_system(m, rec))
        return f;
    result<std::string> proj4text = proj4text_for(m, db, rec);
    if (!proj4text)
        return proj4text.error();
    return system_row_refusal(db.kind, rec.first_projection_text, *proj4text);
}

result<fault> system_create_refusal(meaning_session &m, session &db, const run_record &rec)
{
    result<held_system> held = held_rows(m, db, rec);
    if (!held)
        return held.error();
    if (!held->rows.empty())
        return fault();
    return new_row_refusal(m, db, rec);
}

result<std::optional<int64_t>> held_system_srid(meaning_session &m, session &db, const run_record &rec)
{
    result<held_system> held = held_rows(m, db, rec);
    if (!held)
        return held.error();
    if (held->rows.empty())
        return std::optional<int64_t>();
    return std::optional<int64_t>(held->rows.front().srid);
}

// Tells the rows of the sets' system that the catalogue holds already, as
// create does: the first is the answer, and nothing is added.
static answer tell_held(const options &opt, run_view &view, const session &db, const run_record &rec,
                        const held_system &held, const load_request &loads)
{
    const system_row &first = held.rows.front();
    std::optional<load_facts> load = loads_of(opt, db, loads, first.srid, first.auth_name.text, first.auth_srid.text);
    view.held({&rec, db.traits, &held.statement, &held.rows, or_null(load)});
    return answer{"held", true, first.srid};
}

// create in a PostGIS or GeoPackage catalogue: a row for a system the
// catalogue lacks; one it holds already, or that another creator made
// meanwhile, is named, not added again.
result<answer> run_system_create(const options &opt, meaning_session &m, run_view &view, session &db,
                                 const run_record &rec, const load_request &loads)
{
    result<held_system> held = held_rows(m, db, rec);
    if (!held)
        return held.error();
    if (!held->rows.empty())
        return tell_held(opt, view, db, rec, *held, loads);
    if (fault f = system_row_refusal(db.kind, rec.first_projection_text, ""))
        return *f;
    if (fault f = unreadable_system(m, rec))
        return *f;
    result<std::string> proj4text = proj4text_for(m, db, rec);
    if (!proj4text)
        return proj4text.error();
    // The system taken for a registry's entry gets the row the database's
    // own tools write for that entry.
    entry_row_texts entry;
    bool by_entry = !rec.meaning_auth.empty();
    if (by_entry) {
        entry_texts t = m.texts_of_entry(rec.meaning_auth, rec.meaning_code);
        entry = {t.name, t.wkt1, t.wkt2, t.proj4};
    }
    // A system of no registry's is kept in a GeoPackage as GDAL writes the
    // .prj, so that GDAL's driver, writing a layer in it, finds this row
    // rather than adding one of its own.
    else if (db.kind == catalogue_kind::geopackage)
        entry.wkt1 = m.gdal_wkt1_of(rec.first_projection_text);
    bool with_texts = by_entry || !entry.wkt1.empty();
    auto make_plan = [&] {
        return plan_system_row(db, rec.first_projection_text, rec.meaning_auth, rec.meaning_code, *proj4text,
                               rec.aggregate, with_texts ? &entry : nullptr);
    };
    result<system_plan> plan = make_plan();
    if (!plan)
        return plan.error();
    planned_row row{plan->srid, plan->statement};
    std::optional<load_facts> load;
    create_steps steps;
    steps.again = [&](planned_row &now) -> result<bool> {
        result<held_system> again = held_rows(m, db, rec);
        if (!again)
            return again.error();
        if (!again->rows.empty()) {
            *held = std::move(*again);
            return true;
        }
        result<system_plan> replanned = make_plan();
        if (!replanned)
            return replanned.error();
        *plan = std::move(*replanned);
        now = {plan->srid, plan->statement};
        return false;
    };
    steps.insert = [&](pending_row &t) { return insert_system_row(db, t, *plan); };
    steps.said = [&](const planned_row &r, bool inserted) {
        if (inserted)
            load = loads_of(opt, db, loads, plan->srid, plan->auth_name, plan->auth_srid);
        insert_facts f{&rec, r.srid, &r.statement, inserted, nullptr, &*plan, db.traits, or_null(load)};
        view.insert_said(f);
    };
    result<create_end> end = create_row(view, db, row, steps);
    if (!end)
        return end.error();
    if (*end == create_end::held)
        return tell_held(opt, view, db, rec, *held, loads);
    if (*end == create_end::declined)
        return answer{"not inserted"};
    if (load)
        view.loads_after_insert(*load);
    return answer{"inserted", true, plan->srid};
}
