// With -g: the sets grouped by coordinate system, and the operation done
// once for each group.
#pragma once

#include "catalogue.h"
#include "load_lines.h"
#include "options.h"
#include "run_record.h"
#include "view.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// What a load needs of a set's size: its main file's length, which orders
// the loads, and where its attribute table's records lie, which it counts.
struct load_extent {
    int64_t size = 0;
    std::string dbf;           // the attribute table's path; empty in an archive
    int32_t records = 0;       // as its header says
    int64_t header_length = 0;
    int64_t record_length = 0;
};

// The sets in groups of one coordinate system each (one text, or with -m
// one meaning), and a group of the sets without one. A group keeps what its
// operation needs and its set numbers, never its sets' reports.
struct set_group {
    run_record rec;
    std::vector<int32_t> sets;
    std::vector<load_set> loads; // check, create and load: what the sets' load lines need
    std::vector<load_extent> extents; // load: each set's files' extent, in the order of loads
    bool has_srid = false;       // load: the srid the group's sets go under
    int64_t srid = 0;
    std::string unloaded;        //     or why they are not loaded
    std::string remedy;          //     and what would load them; empty: nothing known
};

class set_groups {
  public:
    /// Returns the index of the set's group, a new one for a new system.
    size_t place(const options &opt, meaning_session &m, const set_headers &h, const file_read *files);

    /// Puts set number (from 1) in group g, keeping what its load line
    /// needs when loads says so.
    void add(size_t g, int32_t number, const set_headers &h, const file_read *files, bool loads);

    std::vector<set_group> &groups() { return groups_; }

  private:
    size_t group_of(const options &opt, meaning_session &m, const std::string &text, const std::string &path);
    size_t unknown_group();

    static constexpr size_t texts_remembered = 4096;
    std::vector<set_group> groups_; // in the order of their first sets
    std::unordered_map<std::string, size_t> by_text_;
    size_t unknown_ = SIZE_MAX;
};

/// Each group in turn, told through view: its heading and box, then the
/// operation on its sets in the catalogue of db (null for info). Sets
/// without a coordinate system are reported as a group, not searched.
/// Returns the failure that ends the run.
fault report_groups(const options &opt, meaning_session &m, run_view &view, session *db, set_groups &all,
                    const load_request &run_loads);
