// check and create in the catalogue a spatial database keeps of its
// coordinate systems (PostGIS, GeoPackage).
#pragma once

#include "answer.h"
#include "catalogue.h"
#include "failure.h"
#include "options.h"
#include "run_record.h"
#include "view.h"

#include <cstdint>
#include <optional>

/// check and create in a PostGIS or GeoPackage catalogue.
result<answer> run_system_check(const options &opt, meaning_session &m, run_view &view, session &db,
                                const run_record &rec, const load_request &loads);
result<answer> run_system_create(const options &opt, meaning_session &m, run_view &view, session &db,
                                 const run_record &rec, const load_request &loads);

/// As create_refusal, in a PostGIS or GeoPackage catalogue that may hold
/// the sets' system already.
result<fault> system_create_refusal(meaning_session &m, session &db, const run_record &rec);

/// Returns the srid of the first row of the sets' system that a PostGIS or
/// GeoPackage catalogue holds, nothing when it holds none; or the SQL error
/// report. Writes nothing and tells nothing.
result<std::optional<int64_t>> held_system_srid(meaning_session &m, session &db, const run_record &rec);
