// JSON Lines (-j): one object a set, an object for each set left out or
// row not kept, and one final object for the run (or each group) that
// holds its answer. The rows a search finds go out inside the final object
// as they are fetched, each flushed, so a million-row answer takes no more
// memory than one row.
#include "view.h"

#include "front.h"

namespace {

// The new reference as computed (the catalogue stores the statement's
// six-decimal values).
void append_reference_json(json_writer &w, const reference_plan &p)
{
    w.object();
    w.key("srid").number(p.srid);
    const new_reference &r = p.values;
    const std::pair<const char *, double> values[] = {
        {"falsex", r.falsex}, {"falsey", r.falsey}, {"xyunits", r.xyunits}, {"falsez", r.falsez},
        {"zunits", r.zunits}, {"falsem", r.falsem}, {"munits", r.munits}};
    for (const auto &[name, v] : values)
        w.key(name).real(v);
    w.key("srtext").string(p.srtext);
    w.end();
}

void append_system_plan_json(json_writer &w, const system_plan &p)
{
    w.object();
    w.key("srid").number(p.srid);
    w.key("srtext").string(p.srtext);
    if (!p.proj4text.empty())
        w.key("proj4text").string(p.proj4text);
    w.end();
}

// The load lines as the final object's "load" array.
void append_load_json(json_writer &w, const load_facts &load)
{
    w.key("load").array();
    for (const load_line &l : load.lines) {
        w.object();
        w.key("set").number(l.set);
        w.key("table").string(l.table);
        w.key("command").string_or_null(l.command.empty() ? nullptr : &l.command);
        w.key("note").string_or_null(l.note.empty() ? nullptr : &l.note);
        w.end();
    }
    w.end();
}

class json_view : public run_view {
  public:
    explicit json_view(const options &opt) : opt_(opt) {}

    bool question_waits() const override { return false; }

    void set_read(int32_t number, int32_t group, const file_read *files, const set_headers &h,
                  const std::string &) override
    {
        write_set_json(set_line_, number, group, files, h);
    }

    // The set's own object, then the message a person reads on standard
    // error.
    void set_left_out(int32_t number, const failure &why) override
    {
        // A load's sets are each one load object, this one's outcome "not
        // loaded" with the same reason: it is not written twice.
        if (opt_.operation == operation_kind::load) {
            unreadable_++;
            say_left_out(why);
            return;
        }
        json_writer w;
        w.object();
        w.key("set").number(number);
        w.key("file").string(why.file);
        w.key("error").string(why.message);
        w.key("reason").string_or_null(why.reason.empty() ? nullptr : &why.reason);
        w.end();
        w.line();
        unreadable_++;
        say_left_out(why);
    }

    void set_ends_run() override {}
    void sets_read() override {}
    void systems_differ(const run_record &rec) override { final_alone(rec, "sets differ"); }

    // JSON output has no room for a question: -y answers it, or it is
    // answered no, as end of input would.
    result<bool> go_on_unknown(const run_record &rec) override
    {
        if (!opt_.answer_yes)
            final_alone(rec, "declined");
        return opt_.answer_yes;
    }

    void aggregate(const run_record &) override {}
    void answer_leaves_out(const run_record &) override {}
    // The sets that were read are in the output: its end says the run made
    // nothing of them.
    void create_refused_for_left_out(const run_record &rec) override { final_alone(rec, "sets left out"); }
    void run_ended(const run_record &rec) override
    {
        say_unreadable_count(rec);
        say_urls_read(rec);
    }

    void group_begun(const group_facts &g) override
    {
        group_ = static_cast<int32_t>(g.number);
        sets_ = g.sets;
        meaning_ = {};
    }

    void group_not_searched(const run_record &rec) override { final_alone(rec, "not searched"); }
    void group_ended() override {}
    void groups_answered(const std::vector<group_answer> &) override {}

    void answer_begun(const answer_facts &f) override { meaning_ = f; }
    void reported(const run_record &rec) override { final_alone(rec, "reported"); }

    // The final object up to its rows, which follow as they are fetched.
    void search_begun(const search_facts &s) override
    {
        open_final(*s.rec);
        if (s.traits)
            w_.key("catalogue").string(s.traits->key);
        w_.key("statement").string(*s.statement);
        w_.key("references").array();
        w_.flush();
    }

    void row_found(const reference_row &r) override
    {
        append_row_json(w_, r);
        w_.flush();
    }

    void system_row_found(catalogue_kind, const system_row &r) override
    {
        append_system_row_json(w_, r);
        w_.flush();
    }

    void search_ended(const search_facts &, const search_end &e) override
    {
        w_.end();
        // By registry entry the rows are one system: the srid to use.
        if (e.found > 0)
            w_.key("srid").number(e.first_srid);
        if (e.load)
            append_load_json(w_, *e.load);
        close_final(e.found > 0 ? "found" : "none found");
    }

    void held(const held_facts &f) override
    {
        open_final(*f.rec);
        w_.key("catalogue").string(f.traits->key);
        w_.key("statement").string(*f.statement);
        w_.key("references").array();
        w_.flush();
        for (const system_row &r : *f.rows) {
            append_system_row_json(w_, r);
            w_.flush();
        }
        w_.end();
        w_.key("srid").number(f.rows->front().srid);
        if (f.load)
            append_load_json(w_, *f.load);
        close_final("held");
    }

    result<bool> ask_insert(const std::string &) override { return opt_.answer_yes; }

    void insert_said(const insert_facts &f) override
    {
        open_final(*f.rec);
        if (f.traits)
            w_.key("catalogue").string(f.traits->key);
        w_.key("statement").string(*f.statement);
        w_.key("reference");
        if (f.reference)
            append_reference_json(w_, *f.reference);
        else
            append_system_plan_json(w_, *f.system);
        w_.key("inserted").boolean(f.inserted);
        if (f.inserted)
            w_.key("srid").number(f.srid);
        if (f.inserted && f.load)
            append_load_json(w_, *f.load);
        close_final(f.inserted ? "inserted" : "not inserted");
    }

    // In the stream the final object would have gone to.
    void not_kept(int32_t srid, const std::string &why) override
    {
        json_writer w;
        w.object();
        if (sets_)
            w.key("group").number(group_);
        w.key("srid").number(srid);
        w.key("reason").string(why);
        w.key("outcome").string("not kept");
        w.end();
        w.line();
    }

    void loads_after_insert(const load_facts &) override {}

    void loads_begun(const loads_facts &) override {}

    // A set's object of its load.
    void set_load_ended(const set_load &s) override
    {
        json_writer w;
        w.object();
        w.key("set").number(s.number);
        w.key("file").string(s.file);
        if (!s.table.empty())
            w.key("table").string(s.table);
        if (s.srid != 0)
            w.key("srid").number(s.srid);
        w.key("rows").number(s.rows);
        if (s.deleted > 0)
            w.key("deleted").number(s.deleted);
        w.key("seconds").real(s.seconds);
        if (!s.reason.empty())
            w.key("reason").string(s.reason);
        if (!s.remedy.empty())
            w.key("remedy").string(s.remedy);
        w.key("outcome").string(load_outcome_word(s.outcome));
        w.end();
        w.line();
    }

    void loads_ended(const loads_summary &s) override
    {
        json_writer w;
        w.object();
        w.key("sets").number(static_cast<long long>(s.named));
        const std::pair<const char *, size_t> counts[] = {
            {"loaded", s.loaded}, {"held", s.held}, {"failed", s.failed}, {"not_loaded", s.not_loaded}};
        for (const auto &[name, n] : counts)
            w.key(name).number(static_cast<long long>(n));
        w.key("rows").number(s.rows);
        w.key("seconds").real(s.seconds);
        if (s.signal) {
            w.key("signal").number(s.signal);
            w.key("rolled_back").number(static_cast<long long>(s.ended));
        }
        w.key("outcome").string("loads ended");
        w.end();
        w.line();
    }

  private:
    // The final object's first members: with -g the group, then the number
    // of sets, the aggregate box, the coordinate-system verdict and text,
    // and with -m what the system is identified as and where the data lies.
    void open_final(const run_record &rec)
    {
        w_.object();
        if (sets_) {
            w_.key("group").number(group_);
            w_.key("set_numbers").array();
            for (int32_t n : *sets_)
                w_.number(n);
            w_.end();
        }
        w_.key("sets").number(rec.set_count);
        w_.key("aggregate");
        append_box_json(w_, rec.aggregate);
        w_.key("coordinate_systems").string(rec.projection_differs                 ? "differ"
                                            : rec.projection_count == 0            ? "unknown"
                                            : rec.projection_count < rec.set_count ? "partly unknown"
                                                                                   : "same");
        w_.key("text").string_or_null(rec.projection_seen ? &rec.first_projection_text : nullptr);
        if (rec.read_urls) {
            w_.key("fetched").object();
            w_.key("sets").number(static_cast<long long>(rec.url_sets));
            w_.key("requests").number(static_cast<long long>(rec.url_requests));
            w_.key("bytes").number(static_cast<long long>(rec.url_bytes));
            w_.end();
        }
        if (meaning_.identified) {
            w_.key("identified");
            append_identification_json(w_, meaning_.entry);
            w_.key("accepted").boolean(meaning_.accepted);
        }
        if (meaning_.place.asked) {
            const data_place &p = meaning_.place.place;
            w_.key("lonlat");
            if (p.lonlat_known) {
                w_.object();
                w_.key("west").real(p.west);
                w_.key("south").real(p.south);
                w_.key("east").real(p.east);
                w_.key("north").real(p.north);
                w_.end();
            } else {
                w_.null();
            }
            w_.key("outside").boolean(meaning_.place.outside);
        }
    }

    // Its last members: with -k how many sets could not be read, then the
    // outcome.
    void close_final(const char *outcome)
    {
        if (opt_.keep_going)
            w_.key("unreadable").number(unreadable_);
        w_.key("outcome").string(outcome);
        w_.end();
        w_.line();
    }

    void final_alone(const run_record &rec, const char *outcome)
    {
        open_final(rec);
        close_final(outcome);
    }

    const options &opt_;
    json_writer set_line_; // a set's line, in the room of the set before
    json_writer w_;        // the final object
    int32_t group_ = 0;
    const std::vector<int32_t> *sets_ = nullptr; // -g: the group's sets
    answer_facts meaning_;
    int32_t unreadable_ = 0; // -k: the sets left out
};

} // namespace

std::unique_ptr<run_view> make_json_view(const options &opt)
{
    return std::make_unique<json_view>(opt);
}
