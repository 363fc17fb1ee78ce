// -o plan and -o load -i: the decisions of a load written as a plan that a
// person reviews, and a reviewed plan loaded.
#pragma once

#include "catalogue.h"
#include "failure.h"
#include "groups.h"
#include "loads.h"
#include "meaning.h"
#include "options.h"
#include "view.h"

#include <memory>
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
/// for names and boxes, and a child for each set's fingerprint; returns
/// the failure that ends the run.
fault write_load_plan(meaning_session &m, std::vector<set_group> &groups, load_plan &plan, table_names &tables);

/// -o load -i: reads the plan of opt.plan_file and, when every line is
/// sound (well formed; its set's files as the plan found them; its srid in
/// the target of db), makes the target ready (load::prepare) and loads what
/// its load lines say through run_loads, its missing .prj files written
/// first where it asks; otherwise the refusal
/// (with the line's number) is returned and nothing is loaded or written.
/// unloaded is set as run_loads sets it.
fault load_by_plan(const options &opt, meaning_session &m, run_view &view, session &db, const load_target &t,
                   size_t &unloaded);
