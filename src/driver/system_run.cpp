// check and create against the catalogue a spatial database keeps of its
// coordinate systems (PostGIS, GeoPackage): the rows of the sets' system,
// a new row for a system it lacks, and the command that loads the sets.
#include "system_run.h"

#include "brief.h"
#include "catalogue.h"
#include "confirm.h"
#include "front.h"
#include "load_lines.h"
#include "meaning.h"

#include <vector>

// Reports a row of the sets' system as check does: an element of the JSON
// array w, or its text report.
static void report_row(const session &db, const system_row &r, json_writer *w, bool brief = false)
{
    if (w) {
        append_system_row_json(*w, r);
        w->flush();
        return;
    }
    if (brief) {
        print_message("Spatial reference of the coordinate system: %s", brief_row(r.srid, nullptr, r.auth_name,
                                                                                 r.auth_srid).c_str());
        return;
    }
    std::string out = "Spatial reference of the coordinate system ...\n\n";
    append_system_row_text(out, db.kind, r);
    print_text(out);
    print_separator();
}

// The rows of the sets' system in a PostGIS or GeoPackage catalogue, found
// by registry entry (-m) or by text, each reported as it is fetched (into
// w with -j); the srid of the first is the answer. Returns how many there
// are, or the SQL error report.
static result<int> report_system_rows(session &db, const std::string &statement, system_row &first,
                                      json_writer *w = nullptr, bool brief = false)
{
    int found = 0;
    return search_system_rows(db, statement, [&](const system_row &r) {
        report_row(db, r, w, brief);
        if (found++ == 0)
            first = r;
    });
}

static result<std::string> system_statement(const session &db, const run_record &rec)
{
    return system_search_statement(db, rec.first_projection_text, rec.meaning_auth, rec.meaning_code);
}

// The lines that load the sets into the database under the srid the run
// found or made (0 where the database will make it: a GeoPackage's row of
// a registry's entry, which ogr2ogr adds itself), one a set.
static void print_load_lines(const options &opt, const session &db, const final_parts &parts, int64_t srid,
                             const std::string &auth_name, const std::string &auth_srid)
{
    if (!parts.load_sets)
        return;
    std::vector<load_line> lines = load_lines(opt, db.kind, srid, auth_name, auth_srid, *parts.load_sets, *parts.tables);
    if (lines.empty())
        return;
    std::string text = srid > 0 ? string_format("To load the set%s with srid %lld ...\n\n", lines.size() == 1 ? "" : "s",
                                                static_cast<long long>(srid))
                                : "To load the set" + std::string(lines.size() == 1 ? "" : "s") + " (ogr2ogr adds the " +
                                      "row of " + auth_name + ":" + auth_srid + " itself) ...\n\n";
    // The commands are shell words, which a terminal shows as they are
    // pasted; the rest is shown as any text.
    text = shown_text(stdout, text);
    std::string notes;
    bool any = false;
    for (const load_line &l : lines) {
        if (!l.command.empty())
            text += "    " + l.command + "\n";
        any |= !l.command.empty();
        if (!l.note.empty())
            notes += string_format("%sSet %d: %s.", notes.empty() ? "" : "\n", l.set, l.note.c_str());
    }
    text.pop_back();
    if (any)
        print_shown(text);
    if (!notes.empty())
        print_text(notes);
    print_separator();
}

// Writes the load lines as the final object's "load" array.
static void write_load_lines(json_writer &w, const options &opt, const session &db, const final_parts &parts,
                             int64_t srid, const std::string &auth_name, const std::string &auth_srid)
{
    if (!parts.load_sets)
        return;
    w.key("load").array();
    for (const load_line &l : load_lines(opt, db.kind, srid, auth_name, auth_srid, *parts.load_sets, *parts.tables)) {
        w.object();
        w.key("set").number(l.set);
        w.key("table").string(l.table);
        w.key("command").string_or_null(l.command.empty() ? nullptr : &l.command);
        w.key("note").string_or_null(l.note.empty() ? nullptr : &l.note);
        w.end();
    }
    w.end();
}

// check in a PostGIS or GeoPackage catalogue: the rows of the sets' system.
result<answer> run_system_check(const options &opt, session &db, const run_record &rec, final_parts parts)
{
    if (!rec.projection_seen)
        return failure{failure_kind::run,
                       string_format("No set has a coordinate system: a %s catalogue is searched by coordinate "
                                     "system only.",
                                     db.traits->title),
                       {}, {}, false};
    result<std::string> statement = system_statement(db, rec);
    if (!statement)
        return statement.error();
    system_row first;
    if (opt.json) {
        parts.catalogue = db.traits->key;
        parts.statement = &*statement;
        parts.references = [&](json_writer &w) { return report_system_rows(db, *statement, first, &w); };
        parts.system_srid = &first.srid;
        parts.load = [&](json_writer &w, const final_parts &p) {
            if (first.srid != 0)
                write_load_lines(w, opt, db, p, first.srid, first.auth_name.text, first.auth_srid.text);
            else if (!rec.meaning_auth.empty() && db.kind == catalogue_kind::geopackage)
                write_load_lines(w, opt, db, p, 0, rec.meaning_auth, rec.meaning_code);
        };
        if (fault f = write_final_json(rec, nullptr, parts))
            return *f;
        return first.srid != 0 ? answer{"found", true, first.srid} : answer{"none found"};
    }
    print_message("Catalogue %s: it keeps coordinates as doubles, so every row of the sets' "
                  "coordinate system holds the data, whatever the box.",
                  db.traits->title);
    if (opt.by_meaning && rec.meaning_auth.empty())
        print_message("Coordinate system not identified with %d %% confidence: searching by its "
                      "text.",
                      opt.accept_from);
    if (!opt.brief) {
        print_message("Checking for spatial references of the coordinate system ...\n\n%s", statement->c_str());
        print_separator();
    }
    result<int> searched = report_system_rows(db, *statement, first, nullptr, opt.brief);
    if (!searched)
        return searched.error();
    int found = *searched;
    if (found == 0) {
        print_message("No spatial references of the coordinate system found%s", ending(parts));
        if (!opt.by_meaning)
            print_message("The text was searched for as written; -m finds a system the "
                          "catalogue holds in other words.");
        print_separator();
        // ogr2ogr adds the row of a registry's entry to a GeoPackage itself.
        if (db.kind == catalogue_kind::geopackage && !rec.meaning_auth.empty())
            print_load_lines(opt, db, parts, 0, rec.meaning_auth, rec.meaning_code);
        return answer{"none found"};
    }
    std::string more = found == 1 ? std::string()
                       : " (" + std::to_string(found - 1) + " more row" + (found == 2 ? " holds" : "s hold") +
                             " it)";
    print_message("The coordinate system is srid %lld in this catalogue%s%s", static_cast<long long>(first.srid),
                  more.c_str(), ending(parts));
    print_separator();
    print_load_lines(opt, db, parts, first.srid, first.auth_name.text, first.auth_srid.text);
    return answer{"found", true, first.srid};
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

static result<held_system> held_rows(session &db, const run_record &rec)
{
    result<std::string> statement = system_statement(db, rec);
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
    result<held_system> held = held_rows(db, rec);
    if (!held)
        return held.error();
    if (!held->rows.empty())
        return fault();
    return new_row_refusal(m, db, rec);
}

// Reports the rows of the sets' system that the catalogue holds already,
// as create does: the first is the answer, and nothing is added.
static answer report_held(const options &opt, const session &db, const run_record &rec, const held_system &held,
                          final_parts parts)
{
    const system_row &first = held.rows.front();
    if (opt.json) {
        parts.catalogue = db.traits->key;
        parts.statement = &held.statement;
        parts.references = [&](json_writer &w) -> result<int> {
            for (const system_row &r : held.rows)
                report_row(db, r, &w);
            return static_cast<int>(held.rows.size());
        };
        parts.system_srid = &first.srid;
        parts.load = [&](json_writer &w, const final_parts &p) {
            write_load_lines(w, opt, db, p, first.srid, first.auth_name.text, first.auth_srid.text);
        };
        write_final_json(rec, "held", parts);
    } else {
        print_message("The coordinate system is srid %lld in this catalogue already: nothing to "
                      "create%s",
                      static_cast<long long>(first.srid), ending(parts));
        print_separator();
        print_load_lines(opt, db, parts, first.srid, first.auth_name.text, first.auth_srid.text);
    }
    return answer{"held", true, first.srid};
}

// create in a PostGIS or GeoPackage catalogue: a row for a system the
// catalogue lacks; one it holds already, or that another creator made
// meanwhile, is named, not added again.
result<answer> run_system_create(const options &opt, meaning_session &m, session &db, const run_record &rec,
                                 final_parts parts)
{
    result<held_system> held = held_rows(db, rec);
    if (!held)
        return held.error();
    if (!held->rows.empty())
        return report_held(opt, db, rec, *held, parts);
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
    if (!rec.meaning_auth.empty()) {
        entry_texts t = m.texts_of_entry(rec.meaning_auth, rec.meaning_code);
        entry = {t.name, t.wkt1, t.wkt2, t.proj4};
    }
    auto make_plan = [&] {
        return plan_system_row(db, rec.first_projection_text, rec.meaning_auth, rec.meaning_code, *proj4text,
                               rec.aggregate, rec.meaning_auth.empty() ? nullptr : &entry);
    };
    result<system_plan> plan = make_plan();
    if (!plan)
        return plan.error();
    parts.catalogue = db.traits->key;
    parts.system = &*plan;
    parts.load = [&](json_writer &w, const final_parts &p) {
        if (p.inserted)
            write_load_lines(w, opt, db, p, plan->srid, plan->auth_name, plan->auth_srid);
    };
    planned_row row{plan->srid, plan->statement};
    create_steps steps;
    steps.again = [&](planned_row &now) -> result<bool> {
        result<held_system> again = held_rows(db, rec);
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
    result<create_end> end = create_row(opt, rec, db, row, steps, parts);
    if (!end)
        return end.error();
    if (*end == create_end::held) {
        parts.system = nullptr;
        return report_held(opt, db, rec, *held, parts);
    }
    if (*end == create_end::declined)
        return answer{"not inserted"};
    if (!opt.json)
        print_load_lines(opt, db, parts, plan->srid, plan->auth_name, plan->auth_srid);
    return answer{"inserted", true, plan->srid};
}
