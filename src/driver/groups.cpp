// -g: a folder of sets in many coordinate systems answered in one run, a
// group at a time.
#include "groups.h"

#include "aggregate.h"
#include "brief.h"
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
    if (loads)
        group.loads.push_back(load_set_of(number, files, h.dbf));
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

// Names a group's sets: all of them up to six, else the first five and how
// many more.
static std::string group_sets(const std::vector<int32_t> &sets)
{
    std::string text = sets.size() == 1 ? "set " : "sets ";
    size_t shown = sets.size() <= 6 ? sets.size() : 5;
    for (size_t i = 0; i < shown; i++) {
        if (i > 0)
            text += i + 1 == sets.size() ? " and " : ", ";
        text += std::to_string(sets[i]);
    }
    if (shown < sets.size())
        text += " and " + std::to_string(sets.size() - shown) + " more";
    return text;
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

// One line of the answers: the group's sets, its system, the entry it is
// taken for with -m, the srid and the outcome.
static std::string answer_line(const options &opt, meaning_session &m, size_t number, const run_record &rec,
                               const answer &a)
{
    std::string line = string_format("Group %zu: %d set%s, ", number, rec.set_count, rec.set_count == 1 ? "" : "s");
    if (rec.projection_seen)
        line.append("\"").append(system_name(rec.first_projection_text)).append("\"");
    else
        line += "no coordinate system";
    if (opt.by_meaning && rec.projection_seen) {
        if (rec.best_confidence >= 0) {
            identification id = m.identify(search_text(rec));
            line += ", " + entry_at(id, id.confidence >= opt.accept_from);
        } else {
            line += ", not identified";
        }
    }
    if (a.has_srid)
        line += string_format(", srid %lld", static_cast<long long>(a.srid));
    return line + ", " + a.outcome + "\n";
}

fault report_groups(const options &opt, meaning_session &m, session *db, set_groups &all, const final_parts &run_parts)
{
    std::vector<set_group> &groups = all.groups();
    for (set_group &g : groups)
        settle_measures(g.rec);
    if (db && opt.operation == operation_kind::create)
        if (fault f = refuse_unmade_groups(opt, m, *db, groups))
            return f;
    std::string answers;
    for (size_t i = 0; i < groups.size(); i++) {
        run_record &rec = groups[i].rec;
        final_parts parts = run_parts;
        parts.group = static_cast<int32_t>(i + 1);
        parts.set_numbers = &groups[i].sets;
        if (db && db->kind != catalogue_kind::references)
            parts.load_sets = &groups[i].loads;
        std::string system = rec.projection_seen
                                 ? "in coordinate system \"" + system_name(rec.first_projection_text) + "\""
                                 : std::string("without a coordinate system");
        // Briefly, a group is named only before what it has to say.
        if (opt.brief) {
            hold_line(string_format("Group %zu of %zu: %d set%s (%s) %s, %s ...", i + 1, groups.size(),
                                    rec.set_count, rec.set_count == 1 ? "" : "s", group_sets(groups[i].sets).c_str(),
                                    system.c_str(), brief_box(rec.aggregate).c_str()));
        } else if (!opt.json) {
            print_message("Group %zu of %zu: %d shapefile%s (%s) %s ...\n\nAggregate bounding box ...\n\n%s",
                          i + 1, groups.size(), rec.set_count, rec.set_count == 1 ? "" : "s",
                          group_sets(groups[i].sets).c_str(), system.c_str(),
                          format_bounding_box(rec.aggregate).c_str());
            print_separator();
        }
        answer a;
        if (rec.projection_seen || opt.operation == operation_kind::info) {
            result<answer> done = operate(opt, m, db, rec, parts);
            if (!done)
                return done.error();
            a = *done;
        } else if (opt.json) {
            write_final_json(rec, "not searched", parts);
            a.outcome = "not searched";
        } else {
            print_message("Sets without a coordinate system are not searched for.");
            print_separator();
            a.outcome = "not searched";
        }
        drop_held_line();
        answers += answer_line(opt, m, i + 1, rec, a);
    }
    if (opt.json)
        return {};
    if (opt.brief) {
        write_output(string_format("\nAnswers for %zu group%s:\n", groups.size(), groups.size() == 1 ? "" : "s") +
                     answers);
        print_message("%zu group%s answered ... exiting.", groups.size(), groups.size() == 1 ? "" : "s");
        return {};
    }
    print_message("Answers for %zu group%s ...\n\n%s", groups.size(), groups.size() == 1 ? "" : "s",
                  answers.c_str());
    print_separator();
    print_message("%zu group%s answered ... exiting.", groups.size(), groups.size() == 1 ? "" : "s");
    print_separator();
    return {};
}
