// -o load -i: a reviewed plan loaded as it stands. Every line is checked
// before anything is made, written or loaded, since a plan is one
// decision: a line that is wrong, a set that changed since the plan was
// written, or a srid the target lacks refuses the whole plan, with the
// line's number. The sets of srid new are read by the run as named sets,
// so their rows are made as a load makes them.
#include "plan_out.h"

#include "encoding_guess.h"
#include "front.h"
#include "load.h"
#include "plan.h"
#include "remote.h"
#include "zip_archive.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace {

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// The plan's text, whole: from standard input for "-".
result<std::string> read_plan_file(const char *path)
{
    std::unique_ptr<std::FILE, file_closer> owned;
    std::FILE *f = stdin;
    if (std::string_view(path) != "-") {
        owned.reset(std::fopen(path, "rb"));
        if (!owned) {
            failure why = file_open_failure(path, errno);
            why.kind = failure_kind::run;
            return why;
        }
        f = owned.get();
    }
    std::string text;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        text.append(block, n);
    if (std::ferror(f)) {
        failure why = file_open_failure(path, EIO);
        why.kind = failure_kind::run;
        return why;
    }
    return text;
}

// A load line made ready: the set to load, and the .prj to write first.
struct checked_line {
    set_to_load set;
    std::string shp;          // where the .prj goes: beside this main file
    std::string prj_text;     // empty: none is written
};

plan::place_kind place_of_set(const load_set &s)
{
    if (s.archive_size)
        return plan::place_kind::archive;
    return remote::names_url(s.main) ? plan::place_kind::url : plan::place_kind::disk;
}

class plan_checker {
  public:
    plan_checker(meaning_session &m, session &db, const std::string &name) : m_(m), db_(db), name_(name) {}

    result<checked_line> check(const plan::numbered_line &n, int32_t number)
    {
        const plan::line &l = n.line;
        if (l.fresh && l.write_prj)
            return refusal(n, "write_prj yes with srid new: a system the load makes comes from the set's own .prj");
        if (l.table.empty())
            return refusal(n, "action load without a table");
        auto [at, fresh] = tables_.emplace(l.table, n.number);
        if (!fresh)
            return refusal(n, string_format("the table %s is on line %d already", l.table.c_str(), at->second));
        // A new srid is the one its group finds or makes when the run
        // answers it, after every line holds.
        result<std::optional<system_row>> row = std::optional<system_row>();
        if (!l.fresh) {
            row = row_of(l.srid);
            if (!row)
                return row.error();
            if (!*row)
                return refusal(n, string_format("the target holds no srid %d", l.srid));
        }
        load_set s;
        s.number = number;
        s.main = l.file;
        s.archive_size = archive_prefix(l.file);
        checked_line c;
        c.shp = l.file;
        std::string source = gdal_open_path(s);
        result<std::string> now = load::fingerprint(source);
        if (!now)
            return refusal(n, "the set " + l.file + " cannot be read: " +
                                  (now.error().reason.empty() ? now.error().message : now.error().reason));
        if (l.fingerprint.empty())
            return refusal(n, "no fingerprint: a load line holds the one -o plan wrote for its set");
        if (*now != l.fingerprint)
            return refusal(n, "the files of " + l.file + " changed since the plan was written");
        if (l.write_prj) {
            if (fault f = plan::prj_refusal(l.file, place_of_set(s)))
                return refusal(n, failure_text(*f));
            result<std::string> esri = esri_text(**row);
            if (!esri)
                return refusal(n, esri.error().message);
            c.prj_text = std::move(*esri);
        }
        struct stat st;
        int64_t size = !s.archive_size && ::stat(l.file.c_str(), &st) == 0 ? st.st_size : 0;
        c.set = {number, l.file, source, l.srid, planned_encoding(l.encoding), l.table, size};
        return c;
    }

  private:
    failure refusal(const plan::numbered_line &n, const std::string &what) const
    {
        return plan::refusal(name_, n.number, what);
    }

    result<std::optional<system_row>> row_of(int64_t srid)
    {
        auto known = rows_.find(srid);
        if (known != rows_.end())
            return known->second;
        std::optional<system_row> found;
        result<int> n = search_system_rows(db_, system_srid_statement(db_, srid),
                                           [&](const system_row &r) { found = r; });
        if (!n)
            return n.error();
        rows_[srid] = found;
        return found;
    }

    // The .prj of a srid: its registry entry's ESRI text, as PROJ writes it.
    result<std::string> esri_text(const system_row &r)
    {
        if (r.auth_name.null || r.auth_srid.null || r.auth_name.text.empty() || r.auth_srid.text.empty())
            return failure{failure_kind::run,
                           string_format("srid %lld names no registry entry, whose ESRI text the .prj would be",
                                         static_cast<long long>(r.srid)),
                           {}, {}, false};
        if (fault f = m_.load_proj())
            return *f;
        entry_texts t = m_.texts_of_entry(r.auth_name.text, r.auth_srid.text);
        if (t.esri.empty())
            return failure{failure_kind::run,
                           "PROJ writes no ESRI text of " + r.auth_name.text + ":" + r.auth_srid.text +
                               ", which the .prj would be",
                           {}, {}, false};
        return t.esri;
    }

    meaning_session &m_;
    session &db_;
    const std::string &name_;
    std::map<std::string, int> tables_;               // a load line's table: its line
    std::map<int64_t, std::optional<system_row>> rows_; // the target's row of each srid asked
};

} // namespace

fault take_plan(options &opt, given_plan &p)
{
    p.name = opt.plan_file;
    result<std::string> text = read_plan_file(opt.plan_file);
    if (!text)
        return text.error();
    result<std::vector<plan::numbered_line>> lines = plan::read_plan(*text, p.name);
    if (!lines)
        return lines.error();
    p.lines = std::move(*lines);
    for (const plan::numbered_line &n : p.lines)
        if (n.line.action == plan::action::load && n.line.fresh)
            p.fresh.push_back(n.line.file);
    for (std::string &f : p.fresh)
        p.fresh_names.push_back(f.data());
    opt.files = p.fresh_names.data();
    opt.file_count = static_cast<int>(p.fresh_names.size());
    return {};
}

fault check_plan(meaning_session &m, session &db, given_plan &p)
{
    plan_checker checker(m, db, p.name);
    int32_t number = 0;
    for (const plan::numbered_line &n : p.lines) {
        number++;
        if (n.line.action != plan::action::load)
            continue;
        result<checked_line> c = checker.check(n, number);
        if (!c)
            return c.error();
        p.sets.push_back(std::move(c->set));
        p.prj_texts.push_back(std::move(c->prj_text));
    }
    return {};
}

// The set of file as the run read it into a group, and that group.
static const set_group *group_of(const std::vector<set_group> &groups, const std::string &file)
{
    for (const set_group &g : groups)
        for (const load_set &s : g.loads)
            if (s.main == file)
                return &g;
    return nullptr;
}

fault load_by_plan(const options &opt, run_view &view, const load_target &t, given_plan &p,
                   const std::vector<set_group> &groups, size_t &unloaded)
{
    // Every line holds: the target is made ready (its history), the .prj
    // files asked for are written, then the sets loaded. A .prj that cannot
    // be written keeps its set from loading.
    if (fault f = load::prepare(t.where))
        return f;
    load_plan plan;
    for (size_t i = 0; i < p.sets.size(); i++) {
        set_to_load &s = p.sets[i];
        set_load not_loaded;
        not_loaded.number = s.number;
        not_loaded.file = s.file;
        if (s.srid == 0) {
            const set_group *g = group_of(groups, s.file);
            if (g && g->has_srid) {
                s.srid = g->srid;
            } else {
                not_loaded.reason = g ? g->unloaded : "it could not be read";
                not_loaded.remedy = g ? g->remedy : std::string();
                plan.not_loaded.push_back(std::move(not_loaded));
                continue;
            }
        }
        if (!p.prj_texts[i].empty())
            if (fault f = plan::write_prj(s.file, plan::place_kind::disk, p.prj_texts[i])) {
                not_loaded.srid = s.srid;
                not_loaded.reason = failure_text(*f);
                not_loaded.remedy = "the plan's write_prj no, or the file out of the way";
                plan.not_loaded.push_back(std::move(not_loaded));
                continue;
            }
        plan.sets.push_back(std::move(s));
    }
    return run_loads(opt, view, t, plan, unloaded);
}
