// check and create in the program's own catalogue, and the choice between
// it and a spatial database's.
#include "operations.h"

#include "brief.h"
#include "confirm.h"
#include "front.h"
#include "meaning.h"
#include "meaning_report.h"
#include "system_run.h"

#include <algorithm>
#include <cstring>
#include <string>

// By meaning, the catalogue is searched by the registry entry of the sets'
// text when PROJ names one with enough confidence and a numeric code. Of the
// entries PROJ names with the same confidence (Lambert-93 is IGNF:LAMB93,
// IGNF:RGF93LAMB93 and EPSG:2154 to it), check takes the first one the
// catalogue holds, or else the first with a numeric code.
static fault choose_search_entry(const options &opt, meaning_session &m, session *db, run_record &rec)
{
    if (!opt.by_meaning || !rec.projection_seen)
        return {};
    identification id = m.identify(search_text(rec));
    if (!id.found || id.confidence < opt.accept_from)
        return {};
    auto numeric = [](const std::string &code) {
        return !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::pair<std::string, std::string> *pick = nullptr;
    for (const auto &entry : id.equals) {
        if (!numeric(entry.second))
            continue;
        if (!pick)
            pick = &entry;
        if (!db)
            break;
        result<bool> held = catalogue_holds(*db, entry.first, entry.second);
        if (!held)
            return held.error();
        if (*held) {
            pick = &entry;
            break;
        }
    }
    if (pick) {
        rec.meaning_auth = pick->first;
        rec.meaning_code = pick->second;
    }
    return {};
}

// The rows of a search by registry entry are one system: the entry's own
// row, which the catalogue lists first, and its copies in older writings.
// Only the first is reported, and the report says which srid it is.
static bool one_system(const run_record &rec)
{
    return !rec.meaning_auth.empty();
}

// check: the statement, every row that can hold the box, and their count.
static result<answer> run_check(const options &opt, session &db, const run_record &rec, final_parts parts)
{
    result<std::string> statement =
        search_statement(db, rec.aggregate, rec.first_projection_text, rec.meaning_auth, rec.meaning_code);
    if (!statement)
        return statement.error();
    int64_t chosen = 0; // the srid of the first row: the system's, by entry
    int fetched = 0;
    // Whether a fetched row is reported: every row, or by entry the first.
    auto reported = [&](const reference_row &r) {
        if (fetched++ == 0)
            chosen = r.srid;
        return !one_system(rec) || fetched == 1;
    };
    if (opt.json) {
        auto rows = [&](json_writer &w) -> result<int> {
            result<int> found = search_spatial_references(db, *statement, [&](const reference_row &r) {
                if (!reported(r))
                    return;
                append_row_json(w, r);
                w.flush();
            });
            if (!found)
                return found;
            return one_system(rec) ? std::min(fetched, 1) : fetched;
        };
        parts.statement = &*statement;
        parts.references = rows;
        parts.system_srid = &chosen;
        if (fault f = write_final_json(rec, nullptr, parts))
            return *f;
        return fetched > 0 ? answer{"found", true, chosen} : answer{"none found"};
    }
    // By meaning, a text PROJ could not name with confidence is searched for
    // as it is written; say so, since the user asked for more.
    if (opt.by_meaning && rec.meaning_auth.empty() && !rec.first_projection_text.empty())
        print_message("Coordinate system not identified with %d %% confidence: searching by its "
                      "text.",
                      opt.accept_from);
    // No text to match: the search is by the box alone, which the user may
    // not expect of a catalogue of thousands of systems.
    if (!rec.projection_seen)
        print_message("No set has a coordinate system: every spatial reference that holds the "
                      "box qualifies.");
    if (!opt.brief) {
        print_message("Checking for qualified spatial references ...\n\n%s", statement->c_str());
        print_separator();
    }
    // Each row's report reuses the room of the one before.
    std::string report;
    result<int> searched = search_spatial_references(db, *statement, [&](const reference_row &r) {
        if (!reported(r))
            return;
        if (opt.brief) {
            print_message("Qualified spatial reference: %s",
                          brief_row(r.srid, &r.description, r.auth_name, r.auth_srid).c_str());
            return;
        }
        report = "Qualified spatial reference ...\n\n";
        append_row_text(report, r);
        print_text(report);
        print_separator();
    });
    if (!searched)
        return searched.error();
    int found = *searched;
    if (one_system(rec) && found > 0) {
        std::string more = found == 1 ? std::string()
                           : " (" + std::to_string(found - 1) + " more row" +
                                 (found == 2 ? " holds" : "s hold") + " it in older writings)";
        print_message("Spatial reference system %s:%s is srid %lld in this catalogue%s.",
                      rec.meaning_auth.c_str(), rec.meaning_code.c_str(), static_cast<long long>(chosen),
                      more.c_str());
        found = 1;
    }
    if (found == 0) {
        print_message("No qualified spatial references found%s", ending(parts));
        // A text written by another tool misses the catalogue's writing of
        // the same system: say what finds it.
        if (!opt.by_meaning && !rec.first_projection_text.empty())
            print_message("The text was searched for as written; -m finds a system the "
                          "catalogue holds in other words.");
    } else if (found == 1)
        print_message("One qualified spatial reference found%s", ending(parts));
    else
        print_message("%d qualified spatial references found%s", found, ending(parts));
    print_separator();
    return found > 0 ? answer{"found", true, chosen} : answer{"none found"};
}

// create: the new reference for the aggregate box, under the next srid
// when the creators take turns.
static result<answer> run_create(const options &opt, session &db, const run_record &rec, final_parts parts)
{
    result<reference_plan> plan = plan_spatial_reference(db, rec.aggregate, rec.first_projection_text);
    if (!plan)
        return plan.error();
    parts.reference = &*plan;
    planned_row row{plan->srid, plan->statement};
    create_steps steps;
    steps.again = [&](planned_row &now) -> result<bool> {
        result<reference_plan> again = plan_spatial_reference(db, rec.aggregate, rec.first_projection_text);
        if (!again)
            return again.error();
        *plan = std::move(*again);
        now = {plan->srid, plan->statement};
        return false;
    };
    steps.insert = [&](pending_row &t) { return insert_spatial_reference(db, t, *plan); };
    result<create_end> end = create_row(opt, rec, db, row, steps, parts);
    if (!end)
        return end.error();
    if (*end == create_end::inserted)
        return answer{"inserted", true, plan->srid};
    return answer{"not inserted"};
}

result<fault> create_refusal(const options &opt, meaning_session &m, session &db, run_record &rec)
{
    if (db.kind == catalogue_kind::references)
        return reference_refusal(rec.aggregate, rec.first_projection_text);
    if (fault f = choose_search_entry(opt, m, &db, rec))
        return *f;
    return system_create_refusal(m, db, rec);
}

result<answer> operate(const options &opt, meaning_session &m, session *db, run_record &rec, final_parts parts)
{
    bool other_kind = db && db->kind != catalogue_kind::references;
    bool check = opt.operation == operation_kind::check, create = opt.operation == operation_kind::create;
    // create asks the catalogue which entry it holds only of a spatial
    // database, whose row it may name instead of making one.
    if (fault f = choose_search_entry(opt, m, check || other_kind ? db : nullptr, rec))
        return *f;
    report_candidates(opt, m, rec);
    place_verdict place = place_of_sets(opt, m, rec);
    report_place(opt, rec, place);
    identification taken;
    if (opt.by_meaning && rec.projection_seen) {
        taken = m.identify(search_text(rec));
        parts.identified = &taken;
        parts.accepted = !rec.meaning_auth.empty();
    }
    if (place.asked)
        parts.place = &place;
    if (db && check)
        return other_kind ? run_system_check(opt, *db, rec, parts) : run_check(opt, *db, rec, parts);
    if (db && create)
        return other_kind ? run_system_create(opt, m, *db, rec, parts) : run_create(opt, *db, rec, parts);
    if (opt.json)
        write_final_json(rec, "reported", parts);
    return answer{};
}
