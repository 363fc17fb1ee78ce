// What a run writes about its sets: the text reports, or with -j one JSON
// object a line for each set and one final object for the run.
#pragma once

#include "headers.h"
#include "meaning.h"
#include "run_state.h"
#include "set_reader.h"

#include <string>

/// A set's headers as read, and its coordinate-system text.
struct set_headers {
    dbf_header dbf;
    shape_header main;
    shape_header index;
    bool have_prj = false;
    std::string prj_text; // when have_prj
    bool identified = false;      // -m: whether PROJ was asked
    identification meaning;       // -m: what PROJ makes of the text
};

/// Writes the set's four text reports.
void write_set_text(const file_read *files, const set_headers &h);

/// Writes the set as one JSON line; number counts sets from 1.
void write_set_json(int32_t number, const file_read *files, const set_headers &h);

/// Returns the run's final JSON object up to, not including, its outcome:
/// the number of sets, the aggregate box and the coordinate-system verdict.
std::string final_json_start(const run_state &st);

/// Writes the final JSON object with the outcome, and its line end.
void write_final_json(const run_state &st, const char *outcome);
