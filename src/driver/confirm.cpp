// The confirmation of an insert. Whatever can make the COMMIT fail happens
// in the insert; the row is committed before the report that names it, so
// a run killed at any moment never leaves a report of a row that is not
// kept.
#include "confirm.h"

#include "answer.h"
#include "front.h"

#include <optional>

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

result<create_end> create_row(run_view &view, session &db, planned_row &row, const create_steps &steps)
{
    // A run that waits for a typed answer holds no lock while it waits: the
    // other creators of the catalogue would wait on it.
    bool waits = view.question_waits();
    // From the lock to the COMMIT a signal undoes the row before the run
    // ends by it.
    std::optional<held_signals> held;
    std::optional<pending_row> t;
    for (;;) {
        result<bool> go = view.ask_insert(row.statement);
        if (!go)
            return go.error();
        if (!*go) {
            t.reset();
            steps.said(row, false);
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
        view.not_kept(row.srid, why);
        return report;
    }
    steps.said(row, true);
    if (!flush_report())
        return kept_unreported(row.srid);
    // Kept and said: the signal still ends the run, as it was meant to.
    if (int signal = held->caught())
        return ended_by(signal, {});
    return create_end::inserted;
}
