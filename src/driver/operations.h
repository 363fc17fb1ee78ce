// The operation on sets of one coordinate system (check, create, or info's
// final JSON object): in the program's own catalogue, or in a spatial
// database's (PostGIS, GeoPackage).
#pragma once

#include "answer.h"
#include "catalogue.h"
#include "failure.h"
#include "options.h"
#include "run_record.h"
#include "view.h"


/// The operation on sets of one coordinate system, or of none: all the
/// run's, or one group's, told through view. db is the catalogue's session
/// (null for info); loads, in a spatial database, what the load lines need.
/// Returns its answer, or the failure that ends the run.
result<answer> operate(const options &opt, meaning_session &m, run_view &view, session *db, run_record &rec,
                       const load_request &loads);

/// Returns why create cannot make a reference or row for the sets of rec
/// (nothing when it can), asking the catalogue only what it must; or the
/// SQL error report of what it asked.
result<fault> create_refusal(const options &opt, meaning_session &m, session &db, run_record &rec);

/// Whether PROJ matches the system it identified only below the confidence
/// taken (a candidate, none taken): load makes no srid for it.
bool matched_partly(const options &opt, const identification &id);

/// Returns why the sets of rec, matched partly, are not loaded; remedy is
/// set to what would load them.
std::string partial_match_words(const options &opt, meaning_session &m, const run_record &rec, std::string &remedy);
