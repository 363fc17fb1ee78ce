// The full reports: each set's four reports, then the run's messages
// between separator lines. The brief view is these messages, shorter.
#pragma once

#include "view.h"

class full_view : public run_view {
  public:
    explicit full_view(const options &opt) : opt_(opt) {}

    bool question_waits() const override { return !opt_.answer_yes; }

    void set_read(int32_t number, int32_t group, const file_read *files, const set_headers &h,
                  const std::string &code_page) override;
    void set_left_out(int32_t number, const failure &why) override;
    void set_ends_run() override;
    void sets_read() override;
    void systems_differ(const run_record &rec) override;
    result<bool> go_on_unknown(const run_record &rec) override;
    void aggregate(const run_record &rec) override;
    void answer_leaves_out(const run_record &rec) override;
    void create_refused_for_left_out(const run_record &) override {}
    void run_ended(const run_record &rec) override;

    void group_begun(const group_facts &g) override;
    void group_not_searched(const run_record &rec) override;
    void group_ended() override {}
    void groups_answered(const std::vector<group_answer> &answers) override;

    void answer_begun(const answer_facts &f) override;
    void reported(const run_record &) override {}
    void search_begun(const search_facts &s) override;
    void row_found(const reference_row &r) override;
    void system_row_found(catalogue_kind k, const system_row &r) override;
    void search_ended(const search_facts &s, const search_end &e) override;
    void held(const held_facts &f) override;
    result<bool> ask_insert(const std::string &statement) override;
    void insert_said(const insert_facts &f) override;
    void not_kept(int32_t srid, const std::string &why) override;
    void loads_after_insert(const load_facts &load) override;

    void loads_begun(const loads_facts &f) override;
    void set_load_ended(const set_load &s) override;
    void loads_ended(const loads_summary &s) override;

  protected:
    /// The end of a message that ends an operation: " ... exiting." for the
    /// run's own, "." for one group's among others, where the run goes on.
    const char *ending() const { return in_group_ ? "." : " ... exiting."; }
    /// The separator line between reports, unless this view leaves them out.
    void separator() const;

    /// The candidates below full confidence and where the data lies; the
    /// box in longitude and latitude with lonlat.
    void say_meaning(const answer_facts &f, bool lonlat);
    /// What a search is about to do; its statement with statement.
    void say_search(const search_facts &s, bool statement);
    /// The answers' lines for each group.
    static std::string answer_lines(const std::vector<group_answer> &answers);
    /// "in coordinate system "X"" or "without a coordinate system".
    static std::string group_system(const run_record &rec);
    /// The end of the groups' answers: the run's last line, or where the
    /// loads follow, not yet.
    const char *groups_ending() const { return opt_.operation == operation_kind::load ? "." : " ... exiting."; }

    const options &opt_;
    bool in_group_ = false;
    bool separators_ = true; // the brief view draws none
    std::string set_report_; // a set's reports, in the room of the set before
    std::string row_report_; // a row's report, in the room of the one before
    const char *load_unit_ = "table"; // what a load makes in the target: a table, a GeoPackage's layer
};
