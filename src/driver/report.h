// What a run writes about its sets: the text reports, or with -j one JSON
// object a line for each set and one final object for the run.
#pragma once

#include "catalogue.h"
#include "headers.h"
#include "lengths.h"
#include "meaning.h"
#include "run_record.h"
#include "set_reader.h"

#include <functional>

class json_writer;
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
    bool taken = false;           // -m: PROJ's entry reaches the confidence taken (-a, 90 without)
    std::vector<length_note> lengths; // the files not as long as their headers say
};

/// Writes the set's four text reports, then a line for each file not as
/// long as its header says.
void write_set_text(const file_read *files, const set_headers &h);

/// Writes the set as one JSON line; number counts sets from 1, and with -g
/// group is the number of the set's group (0 without). Files not as long as
/// their headers say are listed under "lengths", which is absent without.
void write_set_json(int32_t number, int32_t group, const file_read *files, const set_headers &h);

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

/// What the final JSON object holds beyond the sets and their verdict.
struct final_parts {
    int32_t group = 0;                          // -g: the group's number, from 1
    const std::vector<int32_t> *set_numbers = nullptr; // -g: its sets' numbers
    const char *catalogue = nullptr;            // a PostGIS or GeoPackage catalogue: "postgis"
                                                // or "geopackage"
    const std::string *statement = nullptr;     // check and create: the statement, as run
    std::function<result<int>(json_writer &)> references; // check: writes the rows as they
                                                // are fetched, each flushed; returns how many, or
                                                // the SQL error report
    const int64_t *system_srid = nullptr;       // check by registry entry: the srid of the
                                                // system's row (0: none found)
    const reference_plan *reference = nullptr;  // create: the new reference, as computed
    bool inserted = false;                      // create: whether it was inserted
    const system_plan *system = nullptr;        // create in a PostGIS or GeoPackage
                                                // catalogue: the new row
    const int32_t *unreadable = nullptr;        // -k: how many sets could not be read
    const identification *identified = nullptr; // -m: what the sets' system is identified as
    bool accepted = false;                      //     and whether the catalogue is searched by it
    const struct place_verdict *place = nullptr; // -m: where the data lies
    const std::vector<struct load_set> *load_sets = nullptr; // a PostGIS or GeoPackage answer: the sets
                                                // to load, as read
    class table_names *tables = nullptr;        // and the run's names of their tables (with load_sets)
    std::function<void(json_writer &, const final_parts &)> load; // writes their load lines, once the
                                                // srid is known
};

/// Writes, with -k, the object of a set that could not be read: its number
/// (from 1, counting every set named), the file, the message and the
/// system's reason (null for none).
void write_unreadable_json(int32_t number, const failure &why);

/// Writes the object that says the row under srid, reported inserted, was
/// not kept, and why.
void write_not_kept_json(const final_parts &parts, int32_t srid, const std::string &why);

/// Writes the run's final JSON object and its line end: the number of sets,
/// the aggregate box, the coordinate-system verdict and text, then the
/// parts, then the outcome (for check, "found" or "none found" by the
/// count of rows, when outcome is null). Returns the failure of the
/// references' search, the object left unfinished.
fault write_final_json(const run_record &rec, const char *outcome, const final_parts &parts = {});
