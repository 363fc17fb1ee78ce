// The catalogue client: the database session with its SQL error report, the
// search for spatial references that can hold the data, and the creation of
// a new one.
#pragma once

#include "run_state.h"

/// Connects to the catalogue named by -D (and -s, -u, -p). Ends the run
/// through the SQL error report when the connection fails.
void open_session(const run_state &st);

/// Prints every catalogue row that can hold the aggregate box, and the
/// count; closes the session and ends the run.
[[noreturn]] void search_spatial_references(const run_state &st);

/// Shows the INSERT statement for a new spatial reference that holds the
/// aggregate box, executes it if the user agrees, closes the session and
/// ends the run.
[[noreturn]] void create_spatial_reference(const run_state &st);
