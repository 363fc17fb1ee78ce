// The confirmation of an insert: the statement shown, the question, the
// creators' lock, the row inserted and committed, then the report.
#pragma once

#include "catalogue.h"
#include "view.h"

#include <cstdint>
#include <functional>
#include <string>

/// The row a create means to add: its srid and the INSERT statement that
/// adds it, as printed.
struct planned_row {
    int32_t srid = 0;
    std::string statement;
};

/// How a create ended without failing.
enum class create_end {
    inserted, // the row is committed and reported
    declined, // the user said no: reported
    held,     // another creator made the system meanwhile: nothing reported yet
};

/// What a create asks of its catalogue under the creators' lock.
struct create_steps {
    /// Looks at the catalogue again: returns true when it holds the system
    /// now, else brings row (and the caller's plan) up to what would run
    /// now; or the SQL error report.
    std::function<result<bool>(planned_row &row)> again;
    /// Inserts the planned row in the transaction and checks it.
    std::function<fault(pending_row &)> insert;
    /// Says whether row was inserted (committed) or not (declined).
    std::function<void(const planned_row &row, bool inserted)> said;
};

/// Shows row's statement and asks (through view); on yes takes the creators' lock, looks
/// again (a statement whose srid was taken meanwhile is shown again, and
/// asked again where the run asks), inserts, commits, then reports. Returns
/// the failure that ends the run: the lock's or the insert's SQL error
/// report, a COMMIT that failed (the row not kept, which is said first),
/// output that could not take the report of a row that is kept (which is
/// said on standard error), or a signal that arrived meanwhile (the row
/// undone unless it was kept).
result<create_end> create_row(run_view &view, session &db, planned_row &row, const create_steps &steps);
