// -o plan: the run is a load's up to its loads (the same reading, groups,
// srids and table names), and what the loads would do is written as a plan
// instead. Nothing is made in the target: a system it lacks is "new".
#include "plan_out.h"

#include "encoding_guess.h"
#include "front.h"
#include "load.h"
#include "meaning_report.h"
#include "plan.h"
#include "zip_archive.h"

#include <cmath>
#include <map>
#include <set>

namespace {

// Hears of everything and shows nothing.
class plan_view final : public run_view {
  public:
    bool question_waits() const override { return false; }
    void set_read(int32_t, int32_t, const file_read *, const set_headers &, const std::string &) override {}
    void set_left_out(int32_t, const failure &) override {}
    void set_ends_run() override {}
    void sets_read() override {}
    void systems_differ(const run_record &) override {}
    result<bool> go_on_unknown(const run_record &) override { return true; }
    void aggregate(const run_record &) override {}
    void answer_leaves_out(const run_record &) override {}
    void create_refused_for_left_out(const run_record &) override {}
    void run_ended(const run_record &) override {}
    void group_begun(const group_facts &) override {}
    void group_not_searched(const run_record &) override {}
    void group_ended() override {}
    void groups_answered(const std::vector<group_answer> &) override {}
    void answer_begun(const answer_facts &) override {}
    void reported(const run_record &) override {}
    void search_begun(const search_facts &) override {}
    void row_found(const reference_row &) override {}
    void system_row_found(catalogue_kind, const system_row &) override {}
    void search_ended(const search_facts &, const search_end &) override {}
    void held(const held_facts &) override {}
    result<bool> ask_insert(const std::string &) override { return false; }
    void insert_said(const insert_facts &) override {}
    void not_kept(int32_t, const std::string &) override {}
    void loads_after_insert(const load_facts &) override {}
    void loads_begun(const loads_facts &) override {}
    void set_load_ended(const set_load &) override {}
    void loads_ended(const loads_summary &) override {}
};

// What a group's line says of its system.
struct group_system {
    std::string name, code;
    int confidence = -1;
    bool geographic = false;
};

group_system system_of(meaning_session &m, const set_group &g)
{
    group_system s;
    const run_record &rec = g.rec;
    if (!rec.projection_seen)
        return s;
    s.name = quoted_system_name(rec.first_projection_text);
    identification id = m.identify(search_text(rec));
    if (!rec.meaning_auth.empty()) {
        s.code = rec.meaning_auth + ":" + rec.meaning_code;
        s.confidence = id.confidence;
        // The registry's name of the entry taken, where PROJ gave it.
        for (const candidate &c : id.candidates)
            if (c.auth_name == rec.meaning_auth && c.code == rec.meaning_code && !c.name.empty()) {
                s.name = c.name;
                break;
            }
    } else if (!id.candidates.empty()) {
        // A partial match: the candidate a person may take, with its
        // confidence, for review.
        s.code = id.candidates.front().auth_name + ":" + id.candidates.front().code;
        s.confidence = id.candidates.front().confidence;
    }
    const bounding_box &b = rec.aggregate;
    s.geographic = m.where_data_lies(rec.first_projection_text, b.xmin, b.ymin, b.xmax, b.ymax, "").geographic;
    return s;
}

// Where a set lies, for its siblings: its archive, or its folder.
std::string place_of(const load_set &s)
{
    if (s.archive_size)
        return s.main.substr(0, s.archive_size);
    size_t slash = s.main.rfind('/');
    return slash == std::string::npos ? "." : s.main.substr(0, slash);
}

std::string file_name_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string note_of(const set_load &l)
{
    std::string reason = l.reason;
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return l.remedy.empty() ? reason : reason + "; to load it: " + l.remedy;
}

std::string group_comment(size_t number, const set_group &g, const group_system &s)
{
    if (!g.rec.projection_seen)
        return string_format("group %zu: %zu %s without a .prj", number, g.loads.size(),
                             g.loads.size() == 1 ? "set" : "sets");
    std::string c = string_format("group %zu: %s", number, s.name.c_str());
    if (!s.code.empty())
        c += " (" + s.code + ")";
    append_format(c, ", %zu %s", g.loads.size(), g.loads.size() == 1 ? "set" : "sets");
    return c;
}

} // namespace

std::unique_ptr<run_view> make_plan_view()
{
    return std::make_unique<plan_view>();
}

fault write_load_plan(meaning_session &m, std::vector<set_group> &groups, load_plan &plan, table_names &tables,
                      const load::destination &where)
{
    std::map<int32_t, const set_to_load *> to_load;
    for (const set_to_load &s : plan.sets)
        to_load[s.number] = &s;
    std::map<int32_t, const set_load *> not_loaded;
    for (const set_load &l : plan.not_loaded)
        not_loaded[l.number] = &l;

    std::vector<group_system> systems;
    std::vector<plan::neighbour> neighbours;
    for (const set_group &g : groups) {
        systems.push_back(system_of(m, g));
        for (size_t i = 0; i < g.loads.size(); i++) {
            plan::neighbour n;
            n.place = place_of(g.loads[i]);
            n.name = file_name_of(g.loads[i].main);
            n.box = g.boxes[i];
            n.has_system = !g.rec.projection_seen ? false : g.has_srid && !g.fresh;
            n.srid = static_cast<int>(g.srid);
            n.geographic = systems.back().geographic;
            n.system = systems.back().name;
            n.code = systems.back().code;
            // A set whose system is known but gets no srid is no sibling
            // to learn from, nor one to suggest a system to.
            if (g.rec.projection_seen && !n.has_system)
                n.box = {NAN, NAN, NAN, NAN};
            neighbours.push_back(std::move(n));
        }
    }
    std::vector<std::optional<plan::suggestion>> suggested = plan::suggest_systems(neighbours);

    std::vector<plan::group> out;
    archive_shelf archives;
    size_t k = 0;
    for (size_t gi = 0; gi < groups.size(); gi++) {
        const set_group &g = groups[gi];
        const group_system &sys = systems[gi];
        plan::group pg;
        pg.comment = group_comment(gi + 1, g, sys);
        for (size_t i = 0; i < g.loads.size(); i++, k++) {
            const load_set &s = g.loads[i];
            plan::line l;
            l.file = s.main;
            l.system = sys.name;
            l.code = sys.code;
            l.confidence = sys.confidence;
            std::string unused;
            std::string code_page = code_page_text(archives, s);
            l.encoding = encoding_to_tell(code_page, s.language_driver, unused);
            if (l.encoding.empty())
                l.encoding = guessed_encoding(g.extents[i], !code_page.empty(), s.language_driver);
            auto loading = to_load.find(s.number);
            // A set to load is asked of the history as load asks it; its
            // fingerprint comes with the answer.
            result<std::string> fingerprint = std::string();
            std::optional<load::loaded> recorded;
            if (loading == to_load.end()) {
                fingerprint = load::fingerprint(gdal_open_path(s));
            } else if (result<load::history_word> word = load::look_up(request_of(*loading->second), where)) {
                fingerprint = word->fingerprint;
                recorded = word->recorded;
            } else {
                fingerprint = word.error();
            }
            if (fingerprint)
                l.fingerprint = *fingerprint;
            if (loading != to_load.end() && recorded) {
                // Load would load nothing: the set is held, or a table of
                // it holds another version, which load leaves alone.
                set_load said = outcome_of(*loading->second, *recorded);
                l.table = said.table;
                l.srid = static_cast<int>(g.srid);
                l.action = plan::action::skip;
                l.note = said.outcome == load_outcome::held ? "held in " + said.table + ": load loads nothing"
                                                            : note_of(said);
            } else if (loading != to_load.end()) {
                l.table = loading->second->table;
                l.srid = static_cast<int>(g.srid);
                l.fresh = g.fresh;
                l.action = plan::action::load;
                l.note = g.fresh ? "load makes the target's row of its system; the srid is fixed then"
                                 : "the target holds its system";
            } else if (suggested[k]) {
                l.srid = suggested[k]->srid;
                l.system = suggested[k]->system;
                l.code = suggested[k]->code;
                l.action = plan::action::review;
                l.note = "no .prj; suggested: " + suggested[k]->note;
            } else {
                auto why = not_loaded.find(s.number);
                // A partial match waits for a person's word; anything else
                // is left out until its files change.
                l.action = g.rec.projection_seen && g.rec.meaning_auth.empty() && !sys.code.empty()
                               ? plan::action::review
                               : plan::action::skip;
                l.note = why == not_loaded.end() ? std::string() : note_of(*why->second);
            }
            if (!fingerprint && l.action != plan::action::skip) {
                l.action = plan::action::skip;
                l.note = fingerprint.error().reason.empty() ? fingerprint.error().message
                                                            : fingerprint.error().reason;
            }
            pg.lines.push_back(std::move(l));
        }
        out.push_back(std::move(pg));
    }
    // A person who turns a line to load finds its table named; the names
    // come after those of the sets loaded, which keep load's.
    for (size_t gi = 0; gi < groups.size(); gi++)
        for (size_t i = 0; i < groups[gi].loads.size(); i++) {
            plan::line &l = out[gi].lines[i];
            std::string unused;
            if (l.table.empty())
                l.table = tables.give(wanted_table(groups[gi].loads[i]), unused);
        }
    // The sets that could not be read are not in any group.
    plan::group unread;
    unread.comment = "sets that cannot be read";
    std::set<int32_t> grouped;
    for (const set_group &g : groups)
        for (const load_set &s : g.loads)
            grouped.insert(s.number);
    for (const set_load &l : plan.not_loaded) {
        if (grouped.count(l.number))
            continue;
        plan::line line;
        line.file = l.file;
        line.action = plan::action::skip;
        line.note = note_of(l);
        unread.lines.push_back(std::move(line));
    }
    if (!unread.lines.empty())
        out.push_back(std::move(unread));
    write_output(plan::write_plan(out));
    if (!flush_output())
        return write_failure();
    return {};
}
