// The confirmation of an insert. Whatever can make the COMMIT fail happens
// in the insert; the row is committed before the report that names it, so
// a run killed at any moment never leaves a report of a row that is not
// kept.
#include "confirm.h"

#include "answer.h"
#include "front.h"

#include <optional>

// Says that the row under srid, whose statement ran, is not in the
// catalogue after all: in the stream the report would have gone to.
static void report_not_kept(const options &opt, const final_parts &parts, int32_t srid, const std::string &why)
{
    if (opt.json) {
        write_not_kept_json(parts, srid, why);
        return;
    }
    std::string reason = why;
    if (reason.empty() || reason.back() != '.')
        reason += '.';
    print_message("SRID %d was not kept: %s", srid, reason.c_str());
}

// Says whether the row under srid was inserted: with -j in the final
// object, with its statement; else in a line.
static void report_inserted(const options &opt, const run_record &rec, int32_t srid, const std::string &statement,
                            bool inserted, final_parts parts)
{
    if (opt.json) {
        parts.statement = &statement;
        parts.inserted = inserted;
        write_final_json(rec, inserted ? "inserted" : "not inserted", parts);
        return;
    }
    if (inserted)
        print_message("SRID %d inserted%s", srid, ending(parts));
    else
        print_message("INSERT statement not executed%s", ending(parts));
    print_separator();
}

// The failure that ends the run by a signal that arrived while it was held,
// after message (none: the signal alone).
static failure ended_by(int signal, std::string message)
{
    failure f{failure_kind::run, std::move(message), {}, {}, false};
    f.signal = signal;
    return f;
}

// The failure that ends a run whose report of the row under srid could not
// be written: the row is committed, which the user must still learn.
static failure kept_unreported(int32_t srid)
{
    return failure{failure_kind::run,
                   string_format("Write error on standard output.\nSRID %d is kept in the catalogue all the same: "
                                 "it was committed before its report.",
                                 srid),
                   {}, {}, false};
}

result<create_end> create_row(const options &opt, const run_record &rec, session &db, planned_row &row,
                              const create_steps &steps, final_parts parts)
{
    // A run that waits for a typed answer holds no lock while it waits: the
    // other creators of the catalogue would wait on it.
    bool waits = !opt.json && !opt.answer_yes;
    // From the lock to the COMMIT a signal undoes the row before the run
    // ends by it.
    std::optional<held_signals> held;
    std::optional<pending_row> t;
    for (;;) {
        if (!opt.json)
            print_message("INSERT statement to create new spatial reference ...\n\n%s", row.statement.c_str());
        result<bool> go = ask_yes_no(opt, "Do you want to execute the INSERT statement? (y/n) ");
        if (!go)
            return go.error();
        if (!opt.json)
            print_separator();
        if (!*go) {
            t.reset();
            report_inserted(opt, rec, row.srid, row.statement, false, parts);
            return create_end::declined;
        }
        // Shown again under the lock, which is still held.
        if (t)
            break;
        held.emplace();
        result<pending_row> begun = begin_create(db);
        if (!begun)
            return begun.error();
        t.emplace(std::move(*begun));
        // What the catalogue holds once the creators take turns: another may
        // have made the system, or taken the srid, since the statement was
        // shown. The statement that runs is the one shown last.
        int32_t shown = row.srid;
        result<bool> now_held = steps.again(row);
        if (!now_held)
            return now_held.error();
        if (*now_held || row.srid == shown) {
            if (int signal = held->caught())
                return ended_by(signal, {});
            if (*now_held)
                return create_end::held;
            break;
        }
        if (waits) {
            t.reset();
            if (int signal = held->caught())
                return ended_by(signal, {});
            held.reset();
        }
    }
    if (fault f = steps.insert(*t))
        return *f;
    if (int signal = held->caught()) {
        t->rollback();
        return ended_by(signal, string_format("SRID %d was not kept: interrupted.", row.srid));
    }
    // The row is committed before anything names it: a run that ends after
    // this leaves a row no report named, never a report of a row that is
    // not there.
    std::string why;
    failure report;
    if (!t->commit(why, report)) {
        report_not_kept(opt, parts, row.srid, why);
        return report;
    }
    report_inserted(opt, rec, row.srid, row.statement, true, parts);
    if (!flush_report())
        return kept_unreported(row.srid);
    // Kept and said: the signal still ends the run, as it was meant to.
    if (int signal = held->caught())
        return ended_by(signal, {});
    return create_end::inserted;
}
