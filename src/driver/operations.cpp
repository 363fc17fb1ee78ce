// check and create in the program's own catalogue, and the choice between
// it and a spatial database's.
#include "operations.h"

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
static fault choose_search_entry(const options &opt, session *db, run_record &rec, const identification &id)
{
    if (!opt.by_meaning || !rec.projection_seen)
        return {};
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
static result<answer> run_check(const options &opt, run_view &view, session &db, const run_record &rec)
{
    result<std::string> statement =
        search_statement(db, rec.aggregate, rec.first_projection_text, rec.meaning_auth, rec.meaning_code);
    if (!statement)
        return statement.error();
    search_facts s{&rec, &*statement, nullptr,
                   opt.by_meaning && rec.meaning_auth.empty() && !rec.first_projection_text.empty()};
    view.search_begun(s);
    search_end e;
    e.one_system = one_system(rec);
    e.auth_name = rec.meaning_auth;
    e.code = rec.meaning_code;
    int fetched = 0;
    result<int> searched = search_spatial_references(db, *statement, [&](const reference_row &r) {
        if (fetched++ == 0)
            e.first_srid = r.srid;
        // By entry, only the system's own row.
        if (!e.one_system || fetched == 1)
            view.row_found(r);
    });
    if (!searched)
        return searched.error();
    e.found = *searched;
    view.search_ended(s, e);
    return e.found > 0 ? answer{"found", true, e.first_srid} : answer{"none found"};
}

// create: the new reference for the aggregate box, under the next srid
// when the creators take turns.
static result<answer> run_create(run_view &view, session &db, const run_record &rec)
{
    result<reference_plan> plan = plan_spatial_reference(db, rec.aggregate, rec.first_projection_text);
    if (!plan)
        return plan.error();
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
    steps.said = [&](const planned_row &r, bool inserted) {
        view.insert_said({&rec, r.srid, &r.statement, inserted, &*plan, nullptr, nullptr, nullptr});
    };
    result<create_end> end = create_row(view, db, row, steps);
    if (!end)
        return end.error();
    if (*end == create_end::inserted)
        return answer{"inserted", true, plan->srid};
    return answer{"not inserted"};
}

bool matched_partly(const options &opt, const identification &id)
{
    return !id.candidates.empty() && !(id.found && id.confidence >= opt.accept_from);
}

std::string partial_match_words(const options &opt, meaning_session &m, const run_record &rec, std::string &remedy)
{
    identification id = m.identify(search_text(rec));
    const candidate &best = id.candidates.front();
    std::string entry = best.auth_name + ":" + best.code;
    remedy = string_format("-a %d takes %s, which can move the data where the systems differ", best.confidence,
                           entry.c_str());
    return string_format("PROJ matches its coordinate system to %s at %d %% only, below the %d %% taken, and no "
                         "srid is made for a partial match",
                         entry.c_str(), best.confidence, opt.accept_from);
}

result<fault> create_refusal(const options &opt, meaning_session &m, session &db, run_record &rec)
{
    if (db.kind == catalogue_kind::references)
        return reference_refusal(rec.aggregate, rec.first_projection_text);
    identification id;
    if (opt.by_meaning && rec.projection_seen)
        id = m.identify(search_text(rec));
    if (fault f = choose_search_entry(opt, &db, rec, id))
        return *f;
    return system_create_refusal(m, db, rec);
}

result<answer> operate(const options &opt, meaning_session &m, run_view &view, session *db, run_record &rec,
                       const load_request &loads)
{
    bool other_kind = db && db->kind != catalogue_kind::references;
    bool check = opt.operation == operation_kind::check;
    bool create = opt.operation == operation_kind::create || opt.operation == operation_kind::load;
    // What PROJ makes of the sets' system, asked once.
    answer_facts facts;
    facts.rec = &rec;
    facts.identified = opt.by_meaning && rec.projection_seen;
    if (facts.identified)
        facts.entry = m.identify(search_text(rec));
    // create asks the catalogue which entry it holds only of a spatial
    // database, whose row it may name instead of making one.
    if (fault f = choose_search_entry(opt, check || other_kind ? db : nullptr, rec, facts.entry))
        return *f;
    facts.accepted = !rec.meaning_auth.empty();
    facts.place = place_of_sets(opt, m, rec, facts.entry);
    view.answer_begun(facts);
    if (db && opt.operation == operation_kind::load && matched_partly(opt, facts.entry)) {
        view.reported(rec);
        return answer{"not loaded"};
    }
    if (db && check)
        return other_kind ? run_system_check(opt, view, *db, rec, loads) : run_check(opt, view, *db, rec);
    if (db && create)
        return other_kind ? run_system_create(opt, m, view, *db, rec, loads) : run_create(view, *db, rec);
    view.reported(rec);
    return answer{};
}
