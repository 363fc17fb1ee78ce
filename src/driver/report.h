// What a run writes about its sets: the text reports, or with -j one JSON
// object a line for each set and one final object for the run.
#pragma once

#include "catalogue.h"
#include "headers.h"
#include "lengths.h"
#include "meaning.h"
#include "run_record.h"
#include "set_reader.h"

class json_writer;
#include <string>

/// The code pages a set's .cpg and its attribute table's language driver
/// byte name, where they disagree (found).
struct code_pages_named {
    bool found = false;
    std::string cpg;          // the .cpg's text
    int cpg_code_page = 0;
    int language_driver = 0;  // the byte
    int driver_code_page = 0;
};

/// Returns what the .cpg's text (empty for none) and the language driver
/// byte name, found where they name different code pages.
code_pages_named code_pages_of(const std::string &cpg, int language_driver);

/// Returns the words that say the .cpg and the language driver byte of the
/// set of files disagree, for a sentence.
std::string code_page_words(const file_read *files, const code_pages_named &c);

/// A set's headers as read, and its coordinate-system text.
struct set_headers {
    dbf_header dbf;
    shape_header main;
    shape_header index;
    bool have_prj = false;
    std::string prj_text; // when have_prj
    bool identified = false;      // -m: whether PROJ was asked
    identification meaning;       // -m: what PROJ makes of the text
    bool taken = false;           // -m: PROJ's entry reaches the confidence taken (-a, 70 without)
    std::vector<length_note> lengths; // the files not as long as their headers say
    code_pages_named code_pages;      // where the .cpg and the language driver byte disagree
};

/// Writes the set's four text reports, then a line for each file not as
/// long as its header says; they are built in out, whose room the next set
/// reuses.
void write_set_text(std::string &out, const file_read *files, const set_headers &h);

/// Writes the set as one JSON line; number counts sets from 1, and with -g
/// group is the number of the set's group (0 without). Files not as long as
/// their headers say are listed under "lengths", which is absent without.
/// The line is built in w, whose room the next set reuses.
void write_set_json(json_writer &w, int32_t number, int32_t group, const file_read *files, const set_headers &h);

/// Appends a catalogue row's text report, as check prints it.
void append_row_text(std::string &out, const reference_row &r);

/// Writes a catalogue row as a JSON object: NULL columns are null.
void append_row_json(json_writer &w, const reference_row &r);

/// Appends a PostGIS or GeoPackage catalogue's row as check prints it, in
/// the words of the kind's table.
void append_system_row_text(std::string &out, catalogue_kind k, const system_row &r);

/// Writes such a row as a JSON object (srid, auth_name, auth_srid and
/// srtext, whatever the kind calls them).
void append_system_row_json(json_writer &w, const system_row &r);

/// Writes an identification as JSON: the entry check would use first and
/// PROJ's first candidates; null for a text PROJ names no entry for.
void append_identification_json(json_writer &w, const identification &id);

/// Says on standard error why a set is left out (-k), after what standard
/// output holds.
void say_left_out(const failure &why);

/// Says on standard error, with -k and sets left out, how many.
void say_unreadable_count(const run_record &rec);

/// Returns what reading sets at URLs cost, in words: "1,200 sets in 4,810
/// requests, 1.9 MB".
std::string url_cost_words(uint64_t sets, uint64_t requests, uint64_t bytes);

/// Says on standard error, for a run that named URLs, what reading them
/// cost ("Read 1,200 sets in 4,810 requests, 1.9 MB.").
void say_urls_read(const run_record &rec);

/// Names a group's sets: all of them up to six, else the first five and how
/// many more ("set 3", "sets 1, 2 and 4", "sets 1, 2, 3, 4, 5 and 7 more").
std::string group_sets(const std::vector<int32_t> &sets);
