// The run's main sequence: walk the shapefile sets named after -f, report
// their headers and coordinate-system texts, aggregate their boxes, check
// that they agree, then stop or hand over to the catalogue.
#pragma once

#include "headers.h"
#include "run_state.h"

#include <string>

/// The most bytes of a .prj file that count towards its text.
inline constexpr size_t projection_read_size = 2049;

/// Runs the whole program; every path ends the process.
[[noreturn]] void run_program(run_state &st, int argc, char **argv);

/// Returns the set's base name: the file name without a trailing ".shp".
std::string base_name(const std::string &file_name);

/// Opens path and reads its first block. The returned source's fd is -1
/// when the path cannot be opened or read as a file (missing, unreadable, a
/// directory, a pipe, a symlink loop). Never blocks on a pipe or device.
header_source open_header_file(const std::string &path);

/// Opens, reports and releases one set; adds to the projection count and
/// tracks the projection texts. Ends the run when a file cannot be opened or
/// the attribute table is malformed.
void process_shapefile_set(run_state &st, const std::string &base);

/// Returns the coordinate-system text of an open .prj file: its first bytes
/// up to and including the last ']' among them, cut at the first NUL. A file
/// without ']' gives an empty text.
std::string read_projection_text(header_source &f);

/// Folds one set's main-file box into the aggregate; the first set's box is
/// taken whole. A NaN never replaces a value.
void fold_box(run_state &st, const bounding_box &box);
