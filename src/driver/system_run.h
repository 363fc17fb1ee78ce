// check and create in the catalogue a spatial database keeps of its
// coordinate systems (PostGIS, GeoPackage).
#pragma once

#include "answer.h"
#include "catalogue.h"
#include "failure.h"
#include "options.h"
#include "report.h"
#include "run_record.h"

/// check and create in a PostGIS or GeoPackage catalogue.
result<answer> run_system_check(const options &opt, session &db, const run_record &rec, final_parts parts);
result<answer> run_system_create(const options &opt, meaning_session &m, session &db, const run_record &rec,
                                 final_parts parts);

/// As create_refusal, in a PostGIS or GeoPackage catalogue that may hold
/// the sets' system already.
result<fault> system_create_refusal(meaning_session &m, session &db, const run_record &rec);
