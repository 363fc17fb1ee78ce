// What a run tells as it goes. The operations (reading the sets, their
// aggregate and verdict, the groups, check and create) say what happened
// through a view and never ask which one it is; each view (the full
// reports, the brief view of -b, JSON Lines of -j) owns its stream and
// its framing: separators, blank lines, the final object.
#pragma once

#include "catalogue.h"
#include "failure.h"
#include "load_lines.h"
#include "meaning_report.h"
#include "options.h"
#include "report.h"
#include "run_record.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// A group of -g as it begins: its number (from 1) among count, its sets'
/// numbers and its record.
struct group_facts {
    size_t number = 0;
    size_t count = 0;
    const std::vector<int32_t> *sets = nullptr;
    const run_record *rec = nullptr;
};

/// What -g's answers say of one group.
struct group_answer {
    size_t number = 0;
    int32_t set_count = 0;
    bool has_system = false;
    std::string system_text;   // its first text, with has_system
    bool meaning_asked = false; // -m, with a system
    bool identified = false;    //     whether PROJ named an entry for some text
    identification entry;       //     which (with identified)
    bool taken = false;         //     and whether it reaches the confidence taken
    const char *outcome = "reported";
    bool has_srid = false;
    int64_t srid = 0;
};

/// What is known of the sets of one system before the catalogue is asked.
struct answer_facts {
    const run_record *rec = nullptr;
    bool identified = false;  // -m with a text: what the sets' system is identified as
    identification entry;
    bool accepted = false;    //     and whether the catalogue is searched by it
    place_verdict place;      // -m: where the data lies
};

/// The lines that load the sets under the srid found or made (0 where the
/// database makes it: auth_name:auth_srid's row, which ogr2ogr adds).
struct load_facts {
    std::vector<load_line> lines;
    int64_t srid = 0;
    std::string auth_name, auth_srid;
};

/// A search of the program's own catalogue or of a spatial database's.
struct search_facts {
    const run_record *rec = nullptr;
    const std::string *statement = nullptr;
    const kind_traits *traits = nullptr; // a spatial database's catalogue; null: the program's own
    bool by_text_unidentified = false;        // -m, and no entry is taken: searched by the text
};

/// How a search ended: the rows fetched and the srid of the first.
struct search_end {
    int found = 0;
    int64_t first_srid = 0;
    bool one_system = false; // by registry entry: the rows are one system (the program's own catalogue)
    std::string auth_name;   //     the entry searched by
    std::string code;
    const load_facts *load = nullptr; // a spatial database: the sets' load lines (none: null)
};

/// What a create says of its row once the question is answered or the row
/// committed.
struct insert_facts {
    const run_record *rec = nullptr;
    int32_t srid = 0;
    const std::string *statement = nullptr; // as run
    bool inserted = false;
    const reference_plan *reference = nullptr; // the program's own catalogue: the new reference
    const system_plan *system = nullptr;       // a spatial database's: the new row
    const kind_traits *traits = nullptr;  //     and its catalogue
    const load_facts *load = nullptr;     // inserted in a spatial database: the load lines
};

/// The rows of the sets' system that a spatial database holds already.
struct held_facts {
    const run_record *rec = nullptr;
    const kind_traits *traits = nullptr;
    const std::string *statement = nullptr;
    const std::vector<system_row> *rows = nullptr; // not empty
    const load_facts *load = nullptr;
};

/// What came of one set of -o load.
enum class load_outcome { loaded, held, failed, not_loaded };

/// One set's load as it ended, or a set that is not loaded and why.
struct set_load {
    int32_t number = 0;
    std::string file;          // the set as the run names it
    std::string table;         // loaded, held, failed: its table (held: the one holding it); empty for none
    int64_t srid = 0;          // 0: none was found or made
    load_outcome outcome = load_outcome::not_loaded;
    int64_t rows = 0;
    int64_t deleted = 0;       // the records marked deleted, which no load takes
    double seconds = 0;
    std::string reason;        // failed, not loaded: why; empty for none
    std::string remedy;        // not loaded: what would load it; empty for nothing known
};

/// The loads as they begin: how many sets, how many run at once, into what.
struct loads_facts {
    size_t sets = 0;      // to be loaded
    int at_once = 1;
    const kind_traits *traits = nullptr; // the target's catalogue
};

/// The loads' end: the count of each outcome, the rows and the time; a
/// signal that ended the loads under way (0: none).
struct loads_summary {
    size_t named = 0;
    size_t loaded = 0, held = 0, failed = 0, not_loaded = 0;
    int64_t rows = 0;
    double seconds = 0;
    int signal = 0;
    size_t ended = 0; // by the signal: the loads rolled back
};

class run_view {
  public:
    virtual ~run_view() = default;

    /// Whether a set's event must carry its code page (read from its .cpg).
    virtual bool wants_code_page() const { return false; }
    /// Whether a question waits for a person's typed answer.
    virtual bool question_waits() const = 0;

    // The sets.
    /// A set was read; group is its group's number with -g (0 without), and
    /// code_page its code page when wants_code_page().
    virtual void set_read(int32_t number, int32_t group, const file_read *files, const set_headers &h,
                          const std::string &code_page) = 0;
    /// With -k, a set that cannot be read is left out.
    virtual void set_left_out(int32_t number, const failure &why) = 0;
    /// A set that cannot be read ends the run.
    virtual void set_ends_run() = 0;
    /// The last set was read.
    virtual void sets_read() = 0;
    /// The sets' texts differ: the run answers nothing.
    virtual void systems_differ(const run_record &rec) = 0;
    /// Some sets have no system: asks whether to go on; a no is said.
    virtual result<bool> go_on_unknown(const run_record &rec) = 0;
    /// The aggregate box of the run's sets (more than one, without -g).
    virtual void aggregate(const run_record &rec) = 0;
    /// With -k and a catalogue: the answer leaves out the sets not read.
    virtual void answer_leaves_out(const run_record &rec) = 0;
    /// create makes nothing while sets are left out.
    virtual void create_refused_for_left_out(const run_record &rec) = 0;
    /// The run went as far as it should.
    virtual void run_ended(const run_record &rec) = 0;

    // -g.
    virtual void group_begun(const group_facts &g) = 0;
    /// Sets without a coordinate system are not searched for.
    virtual void group_not_searched(const run_record &rec) = 0;
    virtual void group_ended() = 0;
    virtual void groups_answered(const std::vector<group_answer> &answers) = 0;

    // The sets of one system.
    virtual void answer_begun(const answer_facts &f) = 0;
    /// info: nothing more to say.
    virtual void reported(const run_record &rec) = 0;
    virtual void search_begun(const search_facts &s) = 0;
    virtual void row_found(const reference_row &r) = 0;
    virtual void system_row_found(catalogue_kind k, const system_row &r) = 0;
    virtual void search_ended(const search_facts &s, const search_end &e) = 0;
    /// A spatial database holds the sets' system: nothing is created.
    virtual void held(const held_facts &f) = 0;
    /// Shows the statement and asks whether to run it.
    virtual result<bool> ask_insert(const std::string &statement) = 0;
    virtual void insert_said(const insert_facts &f) = 0;
    /// The row under srid, whose statement ran, was not kept.
    virtual void not_kept(int32_t srid, const std::string &why) = 0;
    /// The row inserted is committed and said: the lines that load the sets.
    virtual void loads_after_insert(const load_facts &load) = 0;

    // -o load.
    /// The sets that are not loaded are said first, then the loads begin.
    virtual void loads_begun(const loads_facts &f) = 0;
    /// A set's outcome: not loaded (before the loads begin), or its load
    /// ended.
    virtual void set_load_ended(const set_load &s) = 0;
    virtual void loads_ended(const loads_summary &s) = 0;
};

/// Returns the word of a load's outcome: "loaded", "held", "failed", "not
/// loaded".
inline const char *load_outcome_word(load_outcome o)
{
    const char *const words[] = {"loaded", "held", "failed", "not loaded"};
    return words[static_cast<int>(o)];
}

/// Returns the view the command line asks for.
std::unique_ptr<run_view> make_view(const options &opt);

std::unique_ptr<run_view> make_full_view(const options &opt);
std::unique_ptr<run_view> make_brief_view(const options &opt);
std::unique_ptr<run_view> make_json_view(const options &opt);
