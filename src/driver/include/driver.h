// The run's main sequence: walk the shapefile sets named after -f, report
// their headers and coordinate-system texts, aggregate their boxes, check
// that they agree, then stop or hand over to the catalogue.
#pragma once

#include "bounding_box.h"
#include "front.h"
#include "options.h"
#include "run_record.h"

#include <span>
#include <string>

class meaning_session;

/// Runs the whole program with what the user asked in opt and what the run
/// finds in rec, asking PROJ through m; returns how the run ends, which the
/// caller alone carries out.
run_end run_program(options &opt, run_record &rec, meaning_session &m, int argc, char **argv);

/// Returns the coordinate-system text of a .prj file from its first bytes:
/// those up to and including the last ']' among its first 2049, without a
/// leading UTF-8 byte order mark, cut at the first NUL. A file without ']'
/// gives an empty text.
std::string read_projection_text(std::span<const unsigned char> bytes);

/// Folds one set's main-file box into the aggregate; the first set's box is
/// taken whole. A NaN on either side gives NaN, so the order of the boxes
/// never matters.
void fold_box(bounding_box &aggregate, const bounding_box &box, bool first);

/// Finds the first value of the box, in file order, that is NaN or
/// infinite; returns false when there is none.
bool first_unbounded(const bounding_box &box, const char *&field, double &value);
