// The brief view (-b): one line a set, for a person looking over a folder,
// where the reports are what scripts and a single set want.
#pragma once

#include "bounding_box.h"
#include "catalogue.h"
#include "report.h"

#include <string>

/// Returns the name of a shape type ("Polygon", "PointZ"), or "type N".
std::string shape_type_name(int32_t type);

/// Returns how a set's code page is known: the text of its .cpg file, or
/// the code page its attribute table's language driver byte stands for,
/// or "none named".
std::string code_page_of(const std::string &cpg, int language_driver);

/// Returns a box in the brief view's words: "x 1 to 2, y 3 to 4", with z
/// and m where they are not 0; each number without an exponent, in as few
/// digits as read back the same.
std::string brief_box(const bounding_box &b);

/// Writes a set's line: its number, main file, shape type, records,
/// system (and with -m its entry), box, code page, with -g its group
/// (group > 0), and a warning where its index counts other shapes than its
/// attribute table has records, and one for each file not as long as its
/// header says. Reads the set's .cpg (in an archive, through archives).
void write_set_brief(archive_shelf &archives, int32_t number, int32_t group, const file_read *files,
                     const set_headers &h);

/// Returns a catalogue row in a few words: "srid 27700, OSGB36 / British
/// National Grid (EPSG:27700)"; the description where there is one.
std::string brief_row(int64_t srid, const text_column *description, const text_column &auth_name,
                      const text_column &auth_srid);
