// -g: a folder of sets in many coordinate systems answered in one run, a
// group at a time.
#include "groups.h"

#include "aggregate.h"
#include "front.h"
#include "meaning.h"
#include "meaning_report.h"
#include "operations.h"

#include <cstring>

size_t set_groups::place(const options &opt, meaning_session &m, const set_headers &h, const file_read *files)
{
    return h.have_prj ? group_of(opt, m, h.prj_text, files[file_prj].path) : unknown_group();
}

void set_groups::add(size_t g, int32_t number, const set_headers &h, const file_read *files, bool loads)
{
    set_group &group = groups_[g];
    if (loads) {
        group.loads.push_back(load_set_of(number, files, h.dbf));
        load_extent e;
        e.size = static_cast<int64_t>(h.main.file_length) * 2;
        if (!files[file_shp].set || !files[file_shp].set->archive_size)
            e.dbf = files[file_dbf].path;
        e.records = h.dbf.record_count;
        e.header_length = static_cast<uint16_t>(h.dbf.header_length);
        e.record_length = static_cast<uint16_t>(h.dbf.record_length);
        group.extents.push_back(std::move(e));
    }
    run_record &rec = group.rec;
    rec.set_count++;
    if (h.have_prj)
        rec.projection_count++;
    aggregate_set(rec, h.main, files[file_shp].path);
    if (h.identified)
        note_identification(rec, h.prj_text, h.meaning);
    group.sets.push_back(number);
}

size_t set_groups::group_of(const options &opt, meaning_session &m, const std::string &text, const std::string &path)
{
    auto known = by_text_.find(text);
    if (known != by_text_.end())
        return known->second;
    size_t g = groups_.size();
    for (size_t i = 0; opt.by_meaning && i < groups_.size(); i++) {
        if (groups_[i].rec.projection_seen && m.same_meaning(groups_[i].rec.first_projection_text, text)) {
            g = i;
            break;
        }
    }
    if (g == groups_.size()) {
        groups_.emplace_back();
        run_record &rec = groups_.back().rec;
        rec.projection_seen = true;
        rec.first_projection_text = text;
        rec.first_projection_path = path;
    }
    // By text, a group is its text: one entry each. By meaning, the other
    // texts seen are remembered up to a bound; past it, a text is placed by
    // its meaning again.
    if (opt.by_meaning && by_text_.size() == texts_remembered)
        by_text_.clear();
    by_text_.emplace(text, g);
    return g;
}

size_t set_groups::unknown_group()
{
    if (unknown_ == SIZE_MAX) {
        unknown_ = groups_.size();
        groups_.emplace_back();
    }
    return unknown_;
}

// create asks its question group by group: what no group can be given is
// found for every group before the first question, so a run never adds the
// first groups and then stops at one it cannot hold. Returns, when any
// cannot, which groups and why.
static fault refuse_unmade_groups(const options &opt, meaning_session &m, session &db, std::vector<set_group> &groups)
{
    std::string refused;
    size_t count = 0;
    for (size_t i = 0; i < groups.size(); i++) {
        if (!groups[i].rec.projection_seen)
            continue;
        result<fault> refusal = create_refusal(opt, m, db, groups[i].rec);
        if (!refusal)
            return refusal.error();
        if (const fault &f = *refusal) {
            refused += string_format("Group %zu of %zu (%s) cannot be created: %s\n\n", i + 1, groups.size(),
                                     group_sets(groups[i].sets).c_str(), failure_text(*f).c_str());
            count++;
        }
    }
    if (count == 0)
        return {};
    return failure{failure_kind::run,
                   string_format("%sNothing is asked or inserted: %zu of %zu groups cannot be created.",
                                 refused.c_str(), count, groups.size()),
                   {}, {}, false};
}

// What the answers say of a group.
static group_answer answer_of(const options &opt, meaning_session &m, size_t number, const run_record &rec,
                              const answer &a)
{
    group_answer g;
    g.number = number;
    g.set_count = rec.set_count;
    g.has_system = rec.projection_seen;
    if (rec.projection_seen)
        g.system_text = rec.first_projection_text;
    g.meaning_asked = opt.by_meaning && rec.projection_seen;
    if (g.meaning_asked && rec.best_confidence >= 0) {
        g.identified = true;
        g.entry = m.identify(search_text(rec));
        g.taken = g.entry.confidence >= opt.accept_from;
    }
    g.outcome = a.outcome;
    g.has_srid = a.has_srid;
    g.srid = a.srid;
    return g;
}

// load: what create finds or makes for a group is the srid its sets go
// under. A group create cannot give a row, or whose row the user declines,
// is not loaded, and says why; so is one whose system PROJ matches only
// below the confidence taken, for which no srid is made.
static result<answer> answer_for_load(const options &opt, meaning_session &m, run_view &view, session &db,
                                      set_group &g)
{
    run_record &rec = g.rec;
    result<fault> refusal = create_refusal(opt, m, db, rec);
    if (!refusal)
        return refusal.error();
    result<answer> done = *refusal ? answer{"not loaded"} : operate(opt, m, view, &db, rec, {});
    if (!done)
        return done;
    g.has_srid = done->has_srid;
    g.srid = done->srid;
    if (*refusal) {
        g.unloaded = (*refusal)->message;
        view.reported(rec);
    } else if (!done->has_srid && std::strcmp(done->outcome, "not loaded") == 0) {
        g.unloaded = partial_match_words(opt, m, rec, g.remedy);
    } else if (!done->has_srid) {
        g.unloaded = "its coordinate system has no srid in the target, and the row that would give it one was "
                     "not inserted";
        g.remedy = "the same run, answering yes (-y) to the INSERT";
    }
    return done;
}

fault report_groups(const options &opt, meaning_session &m, run_view &view, session *db, set_groups &all,
                    const load_request &run_loads)
{
    std::vector<set_group> &groups = all.groups();
    for (set_group &g : groups)
        settle_measures(g.rec);
    if (db && opt.operation == operation_kind::create)
        if (fault f = refuse_unmade_groups(opt, m, *db, groups))
            return f;
    std::vector<group_answer> answers;
    for (size_t i = 0; i < groups.size(); i++) {
        run_record &rec = groups[i].rec;
        load_request loads = run_loads;
        if (db && db->kind != catalogue_kind::references && opt.operation != operation_kind::load)
            loads.sets = &groups[i].loads;
        view.group_begun({i + 1, groups.size(), &groups[i].sets, &rec});
        answer a;
        if (db && rec.projection_seen && opt.operation == operation_kind::load) {
            result<answer> done = answer_for_load(opt, m, view, *db, groups[i]);
            if (!done)
                return done.error();
            a = *done;
        } else if (rec.projection_seen || opt.operation == operation_kind::info) {
            result<answer> done = operate(opt, m, view, db, rec, loads);
            if (!done)
                return done.error();
            a = *done;
        } else {
            view.group_not_searched(rec);
            a.outcome = "not searched";
            groups[i].unloaded = "it has no .prj file: its coordinate system is not known";
            groups[i].remedy = "a .prj file beside it that names its coordinate system";
        }
        view.group_ended();
        answers.push_back(answer_of(opt, m, i + 1, rec, a));
    }
    view.groups_answered(answers);
    return {};
}
