// The full reports: what a person reads of one set or a few, every field
// of every header, and each step of the run in a message of its own
// between separator lines.
#include "full_view.h"

#include "aggregate.h"
#include "front.h"
#include "meaning_report.h"

#include <algorithm>
#include <cstdio>

// Turns each step of a run into text for a person: a method takes the facts gathered so far, words
// them as a message and, as a rule, closes it with a separator line. Sets are reported first, then
// the checks on their coordinate systems, the aggregate or the groups, the search with its rows,
// and last an insert or the loads. Helpers outside the class are handed the separator setting, as
// they cannot read the member. Questions hand their result back, so the caller decides how to go
// on. The methods keep little between calls, but loads_begun must come before set_load_ended,
// which uses the unit word it stores.
std::unique_ptr<run_view> make_full_view(const options &opt)
{
    return std::make_unique<full_view>(opt);
}

void full_view::separator() const
{
    if (separators_)
        print_separator();
}

void full_view::set_read(int32_t, int32_t, const file_read *files, const set_headers &h, const std::string &)
{
    // The separator goes before the report here, not after it, so sets_read or set_ends_run has to
    // print the one that closes the last set. Two sets give separator, report, separator, report,
    // separator.
    separator();
    write_set_text(set_report_, files, h);
}

void full_view::set_left_out(int32_t, const failure &why)
{
    say_left_out(why);
}

void full_view::set_ends_run()
{
    // Closes the report of the last set when the run stops among the sets; sets_read does the same
    // once they are all through.
    separator();
}

void full_view::sets_read()
{
    separator();
}

void full_view::systems_differ(const run_record &rec)
{
    print_message("Coordinate system of %s (%s) differs from that of %s (%s).", rec.differing_path.c_str(),
                  system_name(rec.differing_text).c_str(), rec.first_projection_path.c_str(),
                  system_name(rec.first_projection_text).c_str());
    // Sets in several systems are no dead end: -g answers each system.
    print_message("Shapefile data in different coordinate systems ... exiting.\n"
                  "With -g, each coordinate system is answered on its own.");
    separator();
}

// Names the first sets without a .prj file, and counts the rest.
static std::string unknown_sets(const run_record &rec)
{
    std::string text = "Sets without a .prj file: ";
    for (size_t i = 0; i < rec.unknown.size(); i++)
        text += (i ? ", " : "") + rec.unknown[i];
    // rec.unknown holds only the first names, so the full number comes from the counts: 10 sets, 4
    // of them with a projection and 3 names listed, leave 10 - 4 - 3 = 3, printed as "and 3 more".
    // The subtraction is unsigned, so the list must never hold more names than there are sets
    // without a projection, or the rest would wrap to a huge number.
    size_t rest = static_cast<size_t>(rec.set_count - rec.projection_count) - rec.unknown.size();
    if (rest > 0)
        text += " and " + std::to_string(rest) + " more";
    return text + ".";
}

result<bool> full_view::go_on_unknown(const run_record &rec)
{
    // The names are listed only when some sets do have a system; when all lack one, the list would
    // tell nothing new.
    if (rec.projection_count > 0) {
        print_message("WARNING: Coordinate system UNKNOWN for %i of %i shapefiles.", rec.set_count - rec.projection_count,
                      rec.set_count);
        print_message("%s", unknown_sets(rec).c_str());
    } else
        print_message("WARNING: Coordinate system UNKNOWN for all %i shapefiles.", rec.set_count);
    result<bool> go_on = ask_yes_no(opt_, "Do you want to continue? (y/n) ");
    // This tests whether the question got an answer, not whether the answer was yes: a "no" prints
    // the separator too, and only a failure to ask skips it.
    if (go_on)
        separator();
    return go_on;
}

void full_view::aggregate(const run_record &rec)
{
    print_message("Aggregate bounding box for %d shapefiles ...\n\n%s", rec.set_count,
                  format_bounding_box(rec.aggregate).c_str());
    separator();
}

void full_view::answer_leaves_out(const run_record &rec)
{
    print_message("The answer leaves out the %d set%s that could not be read.", rec.unreadable,
                  rec.unreadable == 1 ? "" : "s");
    separator();
}

void full_view::run_ended(const run_record &rec)
{
    say_unreadable_count(rec);
    say_urls_read(rec);
}

std::string full_view::group_system(const run_record &rec)
{
    // Goes by projection_seen and not by the text, since a .prj file without a ']' gives an empty
    // text. The phrase is worded to fit in the middle of the sentence group_begun prints.
    return rec.projection_seen ? "in coordinate system \"" + system_name(rec.first_projection_text) + "\""
                               : std::string("without a coordinate system");
}

void full_view::group_begun(const group_facts &g)
{
    // Raised by the first group and not lowered by the steps that follow, so it holds for the rest
    // of the groups as well.
    in_group_ = true;
    const run_record &rec = *g.rec;
    // group_system returns a temporary string; it lives until the end of this whole call, so its
    // c_str() stays valid here. Keeping that pointer in a variable beforehand would leave it
    // dangling.
    print_message("Group %zu of %zu: %d shapefile%s (%s) %s ...\n\nAggregate bounding box ...\n\n%s", g.number,
                  g.count, rec.set_count, rec.set_count == 1 ? "" : "s", group_sets(*g.sets).c_str(),
                  group_system(rec).c_str(), format_bounding_box(rec.aggregate).c_str());
    separator();
}

void full_view::group_not_searched(const run_record &)
{
    print_message("Sets without a coordinate system are not searched for.");
    separator();
}

// One line of the answers: the group's sets, its system, the entry it is
// taken for with -m, the srid and the outcome.
std::string full_view::answer_lines(const std::vector<group_answer> &answers)
{
    std::string lines;
    for (const group_answer &a : answers) {
        // The parts are joined by commas and the optional ones simply drop out: group 2 with one
        // set, no system, no meaning asked, no srid and the outcome "not searched" reads "Group 2:
        // 1 set, no coordinate system, not searched".
        std::string line = string_format("Group %zu: %d set%s, ", a.number, a.set_count, a.set_count == 1 ? "" : "s");
        if (a.has_system)
            line.append("\"").append(system_name(a.system_text)).append("\"");
        else
            line += "no coordinate system";
        // Three cases: without -m nothing is said of an entry, with it either the entry or "not
        // identified" appears, so a reader can tell a failed identification from one not asked
        // for.
        if (a.meaning_asked)
            line += ", " + (a.identified ? entry_at(a.entry, a.taken) : std::string("not identified"));
        if (a.has_srid)
            line += string_format(", srid %lld", static_cast<long long>(a.srid));
        lines += line + ", " + a.outcome + "\n";
    }
    return lines;
}

void full_view::groups_answered(const std::vector<group_answer> &answers)
{
    size_t n = answers.size();
    print_message("Answers for %zu group%s ...\n\n%s", n, n == 1 ? "" : "s", answer_lines(answers).c_str());
    separator();
    print_message("%zu group%s answered%s", n, n == 1 ? "" : "s", groups_ending());
    separator();
}

// The candidates PROJ offers below full confidence, whether the best is
// taken, and how to take it and what taking it can move.
static void say_candidates(const options &opt, const answer_facts &f, bool separators)
{
    const run_record &rec = *f.rec;
    // A confidence of 100 leaves nothing to choose and a negative one nothing to show, so only 0
    // to 99 gets a report.
    if (!opt.by_meaning || rec.best_confidence < 0 || rec.best_confidence >= 100)
        return;
    const identification &id = f.entry;
    // The test for an empty list also guards the call of front() further down, which needs at
    // least one candidate.
    if (!id.found || id.candidates.empty())
        return;
    std::string text = "Candidates of PROJ for coordinate system \"" + id.name + "\"" +
                       (id.datum.empty() ? std::string() : ", datum \"" + id.datum + "\"") + " ...\n\n";
    // Caps the list: of 8 candidates, 5 get a line and the last line says "and 3 more".
    const size_t shown = 5;
    for (size_t i = 0; i < id.candidates.size() && i < shown; i++) {
        const candidate &c = id.candidates[i];
        std::string entry = c.auth_name + ":" + c.code;
        // The entry is padded to 14 characters so that the percentages line up; a longer one is
        // not cut but pushes the rest of its line to the right.
        append_format(text, "    %-14s %3d %%  %s", entry.c_str(), c.confidence, c.name.c_str());
        if (!c.datum.empty())
            text += ", datum " + c.datum;
        // Only a clear miss is noted; any other fit leaves the line as it is.
        if (c.fit == area_fit::outside)
            text += "; the data lies outside its area of use";
        text += '\n';
    }
    if (id.candidates.size() > shown)
        append_format(text, "    and %zu more\n", id.candidates.size() - shown);
    // The entry the identification names need not be the first candidate, and may even lie beyond
    // the five shown, so it is looked up by authority and code. The first candidate stands in when
    // none matches.
    auto named = std::find_if(id.candidates.begin(), id.candidates.end(), [&](const candidate &c) {
        return c.auth_name == id.auth_name && c.code == id.code;
    });
    const candidate &best = named != id.candidates.end() ? *named : id.candidates.front();
    std::string entry = best.auth_name + ":" + best.code;
    // An empty text means no difference could be named, not that the systems agree, so the wording
    // then stays general instead of promising that nothing moves.
    std::string differs = differences(id, best);
    std::string moves = differs.empty() ? "Accepting a candidate can move the data where the systems differ, "
                                          "which PROJ does not tell here."
                                        : "Accepting it can move the data: here " + differs + " differs.";
    std::string why = why_not_taken(id);
    // The order of the cases matters: an entry that is taken is reported as such, then a stated
    // reason against taking one, and only when neither applies is the threshold to blame. With a
    // threshold of 90 and a confidence of 70, the last case says that nothing is taken below 90 %
    // and offers "-a 70".
    if (entry_taken(opt, id))
        append_format(text, "\n%s is taken at %d %% confidence (from %d %% on%s). %s", entry.c_str(), id.confidence,
                      opt.accept_from, opt.accept ? ", as -a says" : "; -a sets it", moves.c_str());
    else if (!why.empty())
        append_format(text, "\nNo candidate is taken: %s. The catalogue is searched by the text as written.",
                      why.c_str());
    else
        append_format(text, "\nNo candidate is taken below %d %%: the catalogue is searched by the text as "
                            "written. -a %d takes %s. %s",
                      opt.accept_from, id.confidence, entry.c_str(), moves.c_str());
    print_text(text);
    if (separators)
        print_separator();
}

// The box in longitude and latitude (with lonlat), and the warning of data
// that lies where its system cannot be.
static void say_place(const run_record &rec, const place_verdict &v, bool lonlat, bool separators)
{
    if (!v.asked)
        return;
    std::string text;
    const data_place &p = v.place;
    // lonlat turns off only this line about the position; the warnings below are given either way.
    if (p.lonlat_known && lonlat)
        append_format(text, "Data in longitude and latitude (degrees, WGS 84): west %f, south %f, east %f, north %f.",
                      p.west, p.south, p.east, p.north);
    // At most one warning is given. Coordinates that cannot be degrees at all come first, and the
    // area of use is mentioned only when they pass that test.
    if (p.beyond_angles) {
        const bounding_box &b = rec.aggregate;
        // The leading %s puts a blank line before the warning only if the position was printed
        // above it, so a warning on its own does not start with empty lines.
        append_format(text, "%sWARNING: The data's coordinates run from x %f to %f and y %f to %f, beyond the "
                            "longitudes of -180 to 180 and latitudes of -90 to 90 a geographic coordinate system "
                            "holds: its .prj may not be its coordinate system.",
                      text.empty() ? "" : "\n\n", b.xmin, b.xmax, b.ymin, b.ymax);
    } else if (v.outside) {
        // A candidate not taken is no system the data is taken to be in:
        // then the warning is about the candidate, not about the .prj.
        append_format(text, "%sWARNING: The data lies wholly outside the area of use of %s%s (west %f, south %f, "
                            "east %f, north %f), even widened by a tenth: %s.",
                      text.empty() ? "" : "\n\n", v.entry.c_str(), v.candidate ? ", the best candidate, not taken" : "",
                      p.area_west, p.area_south, p.area_east, p.area_north,
                      v.candidate ? "the data is not in that candidate's system"
                                  : "its .prj may not be its coordinate system");
    }
    // Leaves before the separator as well, so that a place with nothing to report does not produce
    // two separator lines in a row.
    if (text.empty())
        return;
    print_text(text);
    if (separators)
        print_separator();
}

void full_view::say_meaning(const answer_facts &f, bool lonlat)
{
    // The candidates come first because the warning about the place may speak of "the best
    // candidate, not taken", which the reader should have met by then.
    say_candidates(opt_, f, separators_);
    say_place(*f.rec, f.place, lonlat, separators_);
}

void full_view::answer_begun(const answer_facts &f)
{
    say_meaning(f, true);
}

void full_view::say_search(const search_facts &s, bool statement)
{
    const run_record &rec = *s.rec;
    // s.traits decides the kind of search: when set, rows are matched by coordinate system alone
    // and the box plays no part; when null, the box counts too, and the method goes on below.
    // search_ended splits on the same pointer, so both must get the same facts.
    if (s.traits) {
        print_message("Catalogue %s: it keeps coordinates as doubles, so every row of the sets' "
                      "coordinate system holds the data, whatever the box.",
                      s.traits->title);
        if (s.by_text_unidentified)
            print_message("Coordinate system not identified with %d %% confidence: searching by its text.",
                          opt_.accept_from);
        // s.statement is dereferenced only when statement is true, here and in the other branch.
        if (statement) {
            print_message("Checking for spatial references of the coordinate system ...\n\n%s", s.statement->c_str());
            separator();
        }
        return;
    }
    // By meaning, a text PROJ could not name with confidence is searched for
    // as it is written; say so, since the user asked for more.
    if (s.by_text_unidentified)
        print_message("Coordinate system not identified with %d %% confidence: searching by its text.",
                      opt_.accept_from);
    // No text to match: the search is by the box alone, which the user may
    // not expect of a catalogue of thousands of systems.
    if (!rec.projection_seen)
        print_message("No set has a coordinate system: every spatial reference that holds the box qualifies.");
    if (statement) {
        print_message("Checking for qualified spatial references ...\n\n%s", s.statement->c_str());
        separator();
    }
}

void full_view::search_begun(const search_facts &s)
{
    say_search(s, true);
}

void full_view::row_found(const reference_row &r)
{
    // Each row's report reuses the room of the one before.
    row_report_ = "Qualified spatial reference ...\n\n";
    // This appends, so the heading assigned just above is also what clears the row before; without
    // that assignment each report would repeat all the earlier ones.
    append_row_text(row_report_, r);
    print_text(row_report_);
    separator();
}

void full_view::system_row_found(catalogue_kind k, const system_row &r)
{
    std::string out = "Spatial reference of the coordinate system ...\n\n";
    append_system_row_text(out, k, r);
    print_text(out);
    separator();
}

// The lines that load the sets into the database, one a set, and the notes
// on them.
static void say_load_lines(const load_facts &load, bool separators)
{
    const std::vector<load_line> &lines = load.lines;
    // Without lines there is no separator either, so callers need not check for an empty list
    // themselves.
    if (lines.empty())
        return;
    // (A GeoPackage's system without a row has no lines: load_lines.)
    std::string text = string_format("To load the set%s with srid %lld ...\n\n", lines.size() == 1 ? "" : "s",
                                     static_cast<long long>(load.srid));
    // The commands are shell words, which a terminal shows as they are
    // pasted; the rest is shown as any text.
    text = shown_text(stdout, text);
    // Notes are gathered apart from the commands, so that the commands stay one block that can be
    // copied whole; each note carries its set's number to keep the link.
    std::string notes;
    bool any = false;
    for (const load_line &l : lines) {
        if (!l.command.empty())
            text += "    " + l.command + "\n";
        any |= !l.command.empty();
        if (!l.note.empty())
            notes += string_format("%sSet %d: %s.", notes.empty() ? "" : "\n", l.set, l.note.c_str());
    }
    // Drops the newline after the last command. The heading makes sure the text is never empty; if
    // no command was added, this cuts the heading instead, which is harmless as the text is then
    // not printed.
    text.pop_back();
    // A heading with no command under it would be misleading, so when every line has only a note,
    // the notes alone are printed.
    if (any)
        print_shown(text);
    if (!notes.empty())
        print_text(notes);
    if (separators)
        print_separator();
}

void full_view::search_ended(const search_facts &s, const search_end &e)
{
    const run_record &rec = *s.rec;
    // A copy, because several rows for one system are counted as one further down.
    int found = e.found;
    if (s.traits) {
        if (found == 0) {
            print_message("No spatial references of the coordinate system found%s", ending());
            if (!opt_.by_meaning)
                print_message("The text was searched for as written; -m finds a system the "
                              "catalogue holds in other words.");
            separator();
        } else {
            // The first row is named by its srid, so only the others are counted: 2 found gives
            // "(1 more row holds it)", 3 found gives "(2 more rows hold it)", and 1 found adds
            // nothing.
            std::string more = found == 1 ? std::string()
                                          : " (" + std::to_string(found - 1) + " more row" +
                                                (found == 2 ? " holds" : "s hold") + " it)";
            print_message("The coordinate system is srid %lld in this catalogue%s%s",
                          static_cast<long long>(e.first_srid), more.c_str(), ending());
            separator();
        }
        // The load lines follow the separator as a block of their own and bring their own closing
        // separator.
        if (e.load)
            say_load_lines(*e.load, separators_);
        return;
    }
    if (e.one_system && found > 0) {
        std::string more = found == 1 ? std::string()
                                      : " (" + std::to_string(found - 1) + " more row" +
                                            (found == 2 ? " holds" : "s hold") + " it in older writings)";
        print_message("Spatial reference system %s:%s is srid %lld in this catalogue%s.", e.auth_name.c_str(),
                      e.code.c_str(), static_cast<long long>(e.first_srid), more.c_str());
        // Rows that all stand for one system count as one answer: with 3 found, the message above
        // mentions 2 more rows and the closing line still says that one reference was found. With
        // no row found this is skipped, so zero stays zero.
        found = 1;
    }
    if (found == 0) {
        print_message("No qualified spatial references found%s", ending());
        // A text written by another tool misses the catalogue's writing of
        // the same system: say what finds it.
        if (!opt_.by_meaning && !rec.first_projection_text.empty())
            print_message("The text was searched for as written; -m finds a system the "
                          "catalogue holds in other words.");
    } else if (found == 1)
        print_message("One qualified spatial reference found%s", ending());
    else
        print_message("%d qualified spatial references found%s", found, ending());
    separator();
}

void full_view::held(const held_facts &f)
{
    // Needs at least one row, since front() on an empty list is undefined; the first row's srid is
    // the one reported.
    print_message("The coordinate system is srid %lld in this catalogue already: nothing to create%s",
                  static_cast<long long>(f.rows->front().srid), ending());
    separator();
    if (f.load)
        say_load_lines(*f.load, separators_);
}

result<bool> full_view::ask_insert(const std::string &statement)
{
    // The full statement is shown before the question, so the user agrees to exactly the text on
    // the screen.
    print_message("INSERT statement to create new spatial reference ...\n\n%s", statement.c_str());
    result<bool> go = ask_yes_no(opt_, "Do you want to execute the INSERT statement? (y/n) ");
    // As in go_on_unknown, this is true for a "no" as well; the separator is left out only if the
    // question itself failed.
    if (go)
        separator();
    return go;
}

void full_view::insert_said(const insert_facts &f)
{
    if (f.inserted)
        print_message("SRID %d inserted%s", f.srid, ending());
    else
        print_message("INSERT statement not executed%s", ending());
    separator();
}

void full_view::not_kept(int32_t srid, const std::string &why)
{
    std::string reason = why;
    // Ends the sentence with one full stop whether or not the reason brings its own. The empty
    // test must come first, as back() on an empty string is undefined.
    if (reason.empty() || reason.back() != '.')
        reason += '.';
    print_message("SRID %d was not kept: %s", srid, reason.c_str());
}

void full_view::loads_after_insert(const load_facts &load)
{
    say_load_lines(load, separators_);
}

void full_view::loads_begun(const loads_facts &f)
{
    bool geopackage = f.traits->kind == catalogue_kind::geopackage;
    const char *target = geopackage ? "the GeoPackage" : "PostGIS";
    // Kept for set_load_ended, whose facts do not say which kind of target is being loaded. It
    // points to a string literal, so it stays valid for the whole run.
    load_unit_ = geopackage ? "layer" : "table";
    // No more loads can run together than there are sets: 3 sets with 8 allowed reads "3 at a
    // time", and a single set reads "one at a time". Zero sets also gives 0 here, which is why
    // that case is tested first.
    size_t at_once = std::min(f.sets, static_cast<size_t>(f.at_once));
    if (f.sets == 0)
        print_message("No set to load into %s.", target);
    else if (at_once == 1)
        print_message("Loading %zu set%s into %s, one at a time ...", f.sets, f.sets == 1 ? "" : "s", target);
    else
        print_message("Loading %zu sets into %s, %zu at a time ...", f.sets, target, at_once);
}

// A reason as the end of a sentence: GDAL's and the server's own end in a
// full stop or not.
static std::string without_stop(std::string text)
{
    // Strips a whole run of stops and newlines, so "no such table.\n" becomes "no such table" and
    // the caller can add its own full stop. It stops at any other character, a trailing space
    // included.
    while (!text.empty() && (text.back() == '.' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// One line a set, whatever came of it.
void full_view::set_load_ended(const set_load &s)
{
    std::string line = string_format("Set %d (%s) ", s.number, s.file.c_str());
    long long srid = static_cast<long long>(s.srid), rows = static_cast<long long>(s.rows);
    // Each case completes the sentence begun above and sets its own full stop. There is no
    // default, so a new outcome needs a case here, or its line would end after the file name.
    switch (s.outcome) {
    case load_outcome::loaded:
        append_format(line, "loaded into %s %s, srid %lld: %s row%s in %.2f s", load_unit_, s.table.c_str(), srid,
                      grouped_number(rows).c_str(), rows == 1 ? "" : "s", s.seconds);
        // Records marked deleted are mentioned only if there were some, so that a row count lower
        // than the file's record count is explained.
        if (s.deleted > 0)
            append_format(line, " (%s record%s marked deleted left out)", grouped_number(s.deleted).c_str(),
                          s.deleted == 1 ? "" : "s");
        line += '.';
        break;
    case load_outcome::held:
        append_format(line, "held: %s %s holds it already, srid %lld, %s row%s; nothing loaded.", load_unit_,
                      s.table.c_str(), srid, grouped_number(rows).c_str(), rows == 1 ? "" : "s");
        break;
    case load_outcome::failed:
        append_format(line, "failed: nothing of it is in %s %s: %s.", load_unit_, s.table.c_str(),
                      without_stop(s.reason).c_str());
        break;
    case load_outcome::not_loaded:
        append_format(line, "not loaded: %s.", without_stop(s.reason).c_str());
        // The remedy is a second sentence, added only when there is one; it is printed as given,
        // with a full stop after it, so it should not end in one.
        if (!s.remedy.empty())
            append_format(line, " To load it: %s.", s.remedy.c_str());
        break;
    }
    // The line goes in as an argument and not as the format, because a file name or a reason may
    // contain a percent sign, which would be read as a conversion.
    print_message("%s", line.c_str());
}

void full_view::loads_ended(const loads_summary &s)
{
    // set_load_ended prints no separators, so this one closes the whole block of lines, one for
    // each set.
    separator();
    std::string counts = string_format("%zu loaded", s.loaded);
    // The loaded count is stated even when it is zero, the others only when they are not: 3
    // loaded, 0 held, 1 failed and 0 not loaded reads "3 loaded, 1 failed".
    const std::pair<size_t, const char *> others[] = {{s.held, "held"}, {s.failed, "failed"}, {s.not_loaded, "not loaded"}};
    for (const auto &[n, word] : others)
        if (n > 0)
            append_format(counts, ", %zu %s", n, word);
    // A signal adds this message but does not replace the summary, which still follows with the
    // counts of what was done before the stop.
    if (s.signal)
        print_message("Loads ended by signal %d: %zu under way rolled back, none of them left in the target.",
                      s.signal, s.ended);
    long long rows = static_cast<long long>(s.rows);
    print_message("%zu set%s: %s; %s row%s loaded in %.2f s ... exiting.", s.named, s.named == 1 ? "" : "s",
                  counts.c_str(), grouped_number(rows).c_str(), rows == 1 ? "" : "s", s.seconds);
    separator();
}
