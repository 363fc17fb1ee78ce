// -o plan and -o load -i: the decisions of a load written as a plan that a
// person reviews, and a reviewed plan loaded.
#pragma once

#include "catalogue.h"
#include "failure.h"
#include "groups.h"
#include "loads.h"
#include "meaning.h"
#include "options.h"
#include "plan.h"
#include "view.h"

#include <memory>
#include <string>
#include <vector>

/// Returns the view of a plan's run, which shows nothing: standard output
/// holds the plan alone.
std::unique_ptr<run_view> make_plan_view();

/// Writes to standard output the plan of what load does with the sets of
/// groups, as plan_loads left it in plan: one line a set in each group's
/// order, under a comment naming the group, then the sets that could not
/// be read; a set without a .prj gets the system its siblings suggest, to
/// review. A set not loaded is given a table from tables after those
/// loaded, so that the names of those are what load gives. Asks PROJ (m)
/// for names and boxes, and a child for each set's fingerprint; a set load
/// would find held or changed in the history of where (load::look_up) is
/// skip, with what load would say of it. Returns the failure that ends the
/// run.
fault write_load_plan(meaning_session &m, std::vector<set_group> &groups, load_plan &plan, table_names &tables,
                      const load::destination &where);

/// -o load -i: the plan given, and what its check found.
struct given_plan {
    std::string name;                       // -i, as the run names it
    std::vector<plan::numbered_line> lines;
    std::vector<std::string> fresh;         // the files of its load lines of srid new
    std::vector<char *> fresh_names;        //     as the run's set names (opt.files)
    std::vector<set_to_load> sets;          // checked: its load lines' sets; srid 0 for a new one
    std::vector<std::string> prj_texts;     //     and the .prj each asks for; empty: none
};

/// Reads the plan of opt.plan_file into p and names, as the run's sets
/// (opt.files), the sets of its load lines of srid new: the run reads and
/// answers them as load does, which makes their rows. A plan that cannot be
/// read or has a malformed line is refused (kind run) with the line.
fault take_plan(options &opt, given_plan &p);

/// Checks every load line of p before anything is made: its set as the
/// plan found it (fingerprint), its srid in the target of db (a new one
/// left to its group), its table its own, its .prj one that may be written
/// (from the srid's ESRI text). Fills p.sets; returns the refusal, with the
/// line's number, of the first line that is wrong.
fault check_plan(meaning_session &m, session &db, given_plan &p);

/// Makes the target ready (load::prepare), writes the .prj files the plan
/// asks for and loads its checked sets through run_loads, a new srid taken
/// from the group its set was read into (groups); a set whose .prj cannot
/// be written, or whose group got no srid, is not loaded and said so.
/// unloaded is set as run_loads sets it.
fault load_by_plan(const options &opt, run_view &view, const load_target &t, given_plan &p,
                   const std::vector<set_group> &groups, size_t &unloaded);
