// Files are opened in the order main, index, attribute table, projection, but
// reported in the order attribute table, main, index, projection. What one
// set needs lives only while its set is reported, so memory stays flat
// however many sets a run names.
#include "driver.h"

#include "catalogue.h"
#include "front.h"
#include "headers.h"
#include "meaning.h"
#include "names.h"
#include "groups.h"
#include "meaning_report.h"
#include "operations.h"
#include "report.h"
#include "set_reader.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::string read_projection_text(std::span<const unsigned char> bytes)
{
    size_t n = std::min(bytes.size(), projection_read_size);
    while (n > 0 && bytes[n - 1] != ']')
        n--;
    const char *text = reinterpret_cast<const char *>(bytes.data());
    // A UTF-8 byte order mark (Windows editors write one) says how the text
    // is written, and is no part of the coordinate system.
    size_t mark = n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    return std::string(text + mark, strnlen(text + mark, n - mark));
}

// A measure below this is the format's "no data", not a value.
static constexpr double no_data_measure = -1e38;

// Sets without a .prj file named in the warning; the rest are counted.
static constexpr size_t named_unknown = 5;

// A main file of this length (in 16-bit words) is its header alone: it
// holds no shapes, and its box is all zeros by convention, not a place.
static constexpr int32_t empty_main_file_length = 50;

// Reads one set's headers into h; returns why the set cannot be read.
// Nothing of the run is changed by a set that cannot be read.
static fault read_set(const options &opt, const run_record &rec, const file_read *files, set_headers &h)
{
    if (const fault &bad = files[file_shp].set ? files[file_shp].set->bad : fault())
        return bad;
    for (int i = file_shp; i <= file_dbf; i++) {
        if (files[i].failed)
            return files[i].failed;
        if (files[i].error)
            return file_open_failure(files[i].path, files[i].error);
    }
    // Only a .prj that does not exist is missing; one that exists but cannot
    // be read is as much an error as any other file of the set.
    const file_read &prj = files[file_prj];
    if (prj.failed)
        return prj.failed;
    if (prj.error && prj.error != ENOENT)
        return file_open_failure(prj.path, prj.error);

    byte_source dbf{files[file_dbf].bytes.view()};
    result<dbf_header> table = read_dbf_header(dbf, rec.host_little_endian);
    if (!table) {
        failure why = std::move(table.error());
        why.file = files[file_dbf].path;
        return why;
    }
    h.dbf = std::move(*table);
    byte_source shp{files[file_shp].bytes.view()};
    h.main = read_shape_header(shp, rec.host_little_endian);
    byte_source shx{files[file_shx].bytes.view()};
    h.index = read_shape_header(shx, rec.host_little_endian);
    h.have_prj = prj.error == 0;
    h.identified = h.have_prj && opt.by_meaning;
    h.prj_text = h.have_prj ? read_projection_text(prj.bytes.view()) : std::string();
    return {};
}

// Takes a set that was read into the run's counts and verdict, and reports
// it. The headers are read before anything of the set is printed, so a
// malformed one leaves only the set's separator; then the set's reports go
// out in one write.
static void report_set(const options &opt, run_record &rec, int32_t number, int32_t group, const file_read *files,
                       set_headers &h)
{
    const file_read &prj = files[file_prj];
    if (h.have_prj)
        rec.projection_count++;
    else if (rec.unknown.size() < named_unknown)
        rec.unknown.push_back(files[file_shp].path);
    if (h.have_prj) {
        // The first .prj sets the text the others must match, even when it
        // holds no text: so the verdict never depends on the order of sets.
        // By meaning, texts that PROJ reads as one system agree.
        if (!rec.projection_seen) {
            rec.projection_seen = true;
            rec.first_projection_text = h.prj_text;
            rec.first_projection_path = prj.path;
        }
        if (h.prj_text != rec.first_projection_text && !rec.projection_differs &&
            !(opt.by_meaning && same_meaning(rec.first_projection_text, h.prj_text))) {
            rec.projection_differs = true;
            rec.differing_path = prj.path;
            rec.differing_text = h.prj_text;
        }
        if (h.identified) {
            h.meaning = identify(h.prj_text);
            note_identification(rec, h.prj_text, h.meaning);
        }
    }
    if (opt.json)
        write_set_json(number, group, files, h);
    else
        write_set_text(files, h);
}

// With -k, a set that cannot be read is said on standard error, and with
// -j as an object of its own, and the run goes on without it.
static void report_unreadable(const options &opt, int32_t number, const failure &why)
{
    if (opt.json)
        write_unreadable_json(number, why);
    flush_output();
    clear_progress();
    write_framed(stderr, failure_text(why));
    std::fflush(stderr);
}

// Ends a run that went as far as it should: with -k and sets left out, the
// count of them is said and a normal end becomes status 2.
[[noreturn]] static void finish(const run_record &rec, int status)
{
    if (rec.unreadable > 0) {
        flush_output();
        std::fprintf(stderr, "\n%d set%s could not be read.\n", rec.unreadable, rec.unreadable == 1 ? "" : "s");
        if (status == 0)
            status = 2;
    }
    end_run(status);
}

// By meaning, the texts of a batch of sets are announced before its first
// set is reported, so PROJ answers them together, on as many processors as
// it has; each is compared with the run's first text while no text has
// differed yet.
static void announce_texts(const run_record &rec, std::span<const file_read> batch)
{
    std::string reference = rec.projection_seen ? rec.first_projection_text : std::string();
    for (size_t at = 0; at + set_file_count <= batch.size(); at += set_file_count) {
        const file_read &prj = batch[at + file_prj];
        if (prj.error)
            continue;
        std::string text = read_projection_text(prj.bytes.view());
        if (reference.empty())
            reference = text;
        expect(text, rec.projection_differs ? std::string() : reference);
    }
}

// A NaN on either side makes the result NaN, so the aggregate of boxes
// does not depend on their order. The NaN is the set's own, sign included,
// so the aggregate spells it as the set's report does.
static double lower(double a, double b)
{
    return std::isnan(a) ? a : std::isnan(b) ? b : std::min(a, b);
}

static double higher(double a, double b)
{
    return std::isnan(a) ? a : std::isnan(b) ? b : std::max(a, b);
}

void fold_box(bounding_box &a, const bounding_box &b, bool first)
{
    if (first) {
        a = b;
        return;
    }
    a.xmin = lower(a.xmin, b.xmin);
    a.ymin = lower(a.ymin, b.ymin);
    a.zmin = lower(a.zmin, b.zmin);
    a.mmin = lower(a.mmin, b.mmin);
    a.xmax = higher(a.xmax, b.xmax);
    a.ymax = higher(a.ymax, b.ymax);
    a.zmax = higher(a.zmax, b.zmax);
    a.mmax = higher(a.mmax, b.mmax);
}

bool first_unbounded(const bounding_box &b, const char *&field, double &value)
{
    const std::pair<const char *, double> fields[] = {
        {"xmin", b.xmin}, {"ymin", b.ymin}, {"xmax", b.xmax}, {"ymax", b.ymax},
        {"zmin", b.zmin}, {"zmax", b.zmax}, {"mmin", b.mmin}, {"mmax", b.mmax},
    };
    for (const auto &[name, v] : fields) {
        if (!std::isfinite(v)) {
            field = name;
            value = v;
            return true;
        }
    }
    return false;
}

// Folds a set's main file into the aggregate, unless it holds no shapes,
// and remembers the first set whose own box is not finite: an infinity may
// vanish from the aggregate behind a later set's value, so the aggregate
// alone would make the verdict depend on the order of the sets.
void aggregate_set(run_record &rec, const shape_header &main, const std::string &path)
{
    if (main.file_length == empty_main_file_length)
        return;
    // A measure below -10^38 is the format's "no data" (files without
    // measures hold -1.797e308 there): it takes no part, so it is folded as
    // the value no minimum or maximum ever takes, and the aggregate's
    // measure range stays that of the sets that measured.
    bounding_box box = main.box;
    bool measured_min = !(box.mmin < no_data_measure), measured_max = !(box.mmax < no_data_measure);
    if (!measured_min)
        box.mmin = INFINITY;
    if (!measured_max)
        box.mmax = -INFINITY;
    fold_box(rec.aggregate, box, !rec.boxed);
    rec.boxed = true;
    rec.measured_min |= measured_min;
    rec.measured_max |= measured_max;
    bounding_box values = main.box;
    if (!measured_min)
        values.mmin = 0;
    if (!measured_max)
        values.mmax = 0;
    if (rec.unbounded.path.empty() &&
        first_unbounded(values, rec.unbounded.field, rec.unbounded.value))
        rec.unbounded.path = path;
}

// With no measured value, the aggregate's measure range is that of sets
// without shapes: zero.
void settle_measures(run_record &rec)
{
    if (!rec.measured_min)
        rec.aggregate.mmin = 0;
    if (!rec.measured_max)
        rec.aggregate.mmax = 0;
}

// Returns the name a coordinate-system text gives its system: its first
// quoted name, or the text itself, cut, when it quotes none.
std::string system_name(const std::string &text)
{
    std::string name = quoted_system_name(text);
    if (name != text)
        return name;
    if (text.empty())
        return "an empty text";
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

// Names the first sets without a .prj file, and counts the rest.
static std::string unknown_sets(const run_record &rec)
{
    std::string text = "Sets without a .prj file: ";
    for (size_t i = 0; i < rec.unknown.size(); i++)
        text += (i ? ", " : "") + rec.unknown[i];
    size_t rest = static_cast<size_t>(rec.set_count - rec.projection_count) - rec.unknown.size();
    if (rest > 0)
        text += " and " + std::to_string(rest) + " more";
    return text + ".";
}

// Sets without a .prj file are a question, not an error: the user may know
// the data share a system that the files do not say.
static void check_coordinate_systems(const options &opt, const run_record &rec, const final_parts &parts)
{
    if (rec.projection_differs) {
        if (opt.json) {
            write_final_json(rec, "sets differ", parts);
            finish(rec, 0);
        }
        print_message("Coordinate system of %s (%s) differs from that of %s (%s).",
                      rec.differing_path.c_str(), system_name(rec.differing_text).c_str(),
                      rec.first_projection_path.c_str(),
                      system_name(rec.first_projection_text).c_str());
        print_message("Shapefile data in different coordinate systems ... exiting.");
        print_separator();
        finish(rec, 0);
    }
    bool some_unknown = rec.projection_count < rec.set_count;
    if (some_unknown && opt.json) {
        if (!ask_yes_no(opt, "Do you want to continue? (y/n) ")) {
            write_final_json(rec, "declined", parts);
            finish(rec, 0);
        }
    } else if (some_unknown) {
        if (rec.projection_count > 0) {
            print_message("WARNING: Coordinate system UNKNOWN for %i of %i shapefiles.",
                          rec.set_count - rec.projection_count, rec.set_count);
            print_message("%s", unknown_sets(rec).c_str());
        } else
            print_message("WARNING: Coordinate system UNKNOWN for all %i shapefiles.",
                          rec.set_count);
        bool go_on = ask_yes_no(opt, "Do you want to continue? (y/n) ");
        print_separator();
        if (!go_on)
            finish(rec, 0);
    }
}

// By meaning, the catalogue is searched by the registry entry of the sets'
// text when PROJ names one with enough confidence and a numeric code. Of the
// entries PROJ names with the same confidence (Lambert-93 is IGNF:LAMB93,
// IGNF:RGF93LAMB93 and EPSG:2154 to it), check takes the first one the
// catalogue holds, or else the first with a numeric code.
static void choose_search_entry(const options &opt, run_record &rec, bool ask_catalogue)
{
    if (!opt.by_meaning || !rec.projection_seen)
        return;
    identification id = identify(search_text(rec));
    if (!id.found || id.confidence < opt.accept_from)
        return;
    auto numeric = [](const std::string &code) {
        return !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::pair<std::string, std::string> *pick = nullptr;
    for (const auto &entry : id.equals) {
        if (!numeric(entry.second))
            continue;
        if (!pick)
            pick = &entry;
        if (!ask_catalogue)
            break;
        if (catalogue_holds(opt, entry.first, entry.second)) {
            pick = &entry;
            break;
        }
    }
    if (pick) {
        rec.meaning_auth = pick->first;
        rec.meaning_code = pick->second;
    }
}

// A run over many sets with its reports going to a file or a pipe leaves
// the terminal blank: after a second, one line on standard error (when it
// is a terminal) says how many sets are read, and of how many where that is
// known; it is erased at the end.
class progress {
  public:
    progress() : on_(::isatty(STDERR_FILENO) && !::isatty(STDOUT_FILENO)) {}

    void step(int32_t sets, size_t total)
    {
        if (!on_)
            return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - shown_ < std::chrono::milliseconds(100))
            return;
        shown_ = now;
        std::string line = "Reading sets: " + std::to_string(sets);
        if (total > 0)
            line += " of " + std::to_string(total);
        show_progress(line);
    }

  private:
    bool on_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{};
};

// The rows of a search by registry entry are one system: the entry's own
// row, which the catalogue lists first, and its copies in older writings.
// Only the first is reported, and the report says which srid it is.
static bool one_system(const run_record &rec)
{
    return !rec.meaning_auth.empty();
}

const char *ending(const final_parts &parts)
{
    return parts.group > 0 ? "." : " ... exiting.";
}

// check: the statement, every row that can hold the box, and their count.
static answer run_check(const options &opt, const run_record &rec, final_parts parts)
{
    std::string statement = search_statement(opt, rec.aggregate, rec.first_projection_text,
                                             rec.meaning_auth, rec.meaning_code);
    int64_t chosen = 0; // the srid of the first row: the system's, by entry
    int fetched = 0;
    // Whether a fetched row is reported: every row, or by entry the first.
    auto reported = [&](const reference_row &r) {
        if (fetched++ == 0)
            chosen = r.srid;
        return !one_system(rec) || fetched == 1;
    };
    if (opt.json) {
        auto rows = [&](json_writer &w) {
            search_spatial_references(statement, [&](const reference_row &r) {
                if (!reported(r))
                    return;
                append_row_json(w, r);
                w.flush();
            });
            return one_system(rec) ? std::min(fetched, 1) : fetched;
        };
        parts.statement = &statement;
        parts.references = rows;
        parts.system_srid = &chosen;
        write_final_json(rec, nullptr, parts);
        return fetched > 0 ? answer{"found", true, chosen} : answer{"none found"};
    }
    // By meaning, a text PROJ could not name with confidence is searched for
    // as it is written; say so, since the user asked for more.
    if (opt.by_meaning && rec.meaning_auth.empty() && !rec.first_projection_text.empty())
        print_message("Coordinate system not identified with %d %% confidence: searching by its "
                      "text.",
                      opt.accept_from);
    // No text to match: the search is by the box alone, which the user may
    // not expect of a catalogue of thousands of systems.
    if (!rec.projection_seen)
        print_message("No set has a coordinate system: every spatial reference that holds the "
                      "box qualifies.");
    print_message("Checking for qualified spatial references ...\n\n%s", statement.c_str());
    print_separator();
    // Each row's report reuses the room of the one before.
    std::string report;
    int found = search_spatial_references(statement, [&](const reference_row &r) {
        if (!reported(r))
            return;
        report = "Qualified spatial reference ...\n\n";
        append_row_text(report, r);
        print_text(report);
        print_separator();
    });
    if (one_system(rec) && found > 0) {
        std::string more = found == 1 ? std::string()
                           : " (" + std::to_string(found - 1) + " more row" +
                                 (found == 2 ? " holds" : "s hold") + " it in older writings)";
        print_message("Spatial reference system %s:%s is srid %lld in this catalogue%s.",
                      rec.meaning_auth.c_str(), rec.meaning_code.c_str(), static_cast<long long>(chosen),
                      more.c_str());
        found = 1;
    }
    if (found == 0) {
        print_message("No qualified spatial references found%s", ending(parts));
        // A text written by another tool misses the catalogue's writing of
        // the same system: say what finds it.
        if (!opt.by_meaning && !rec.first_projection_text.empty())
            print_message("The text was searched for as written; -m finds a system the "
                          "catalogue holds in other words.");
    } else if (found == 1)
        print_message("One qualified spatial reference found%s", ending(parts));
    else
        print_message("%d qualified spatial references found%s", found, ending(parts));
    print_separator();
    return found > 0 ? answer{"found", true, chosen} : answer{"none found"};
}

// Says that the row under srid, which the report named, is not in the
// catalogue after all: in the stream the report went to.
static void report_not_kept(const options &opt, const final_parts &parts, int32_t srid, const std::string &why)
{
    if (opt.json) {
        write_not_kept_json(parts, srid, why);
        return;
    }
    std::string reason = why;
    if (reason.empty() || reason.back() != '.')
        reason += '.';
    print_message("SRID %d was not kept: %s", srid, reason.c_str());
}

// The statement shown, the question, and the row. Whatever can make the
// COMMIT fail happens in insert(), before the report; the row is committed
// once the report that names it has reached its reader. A signal that ends
// the run meanwhile undoes the row first.
bool create_row(const options &opt, const run_record &rec, int32_t srid, const std::string &statement,
                const std::function<void()> &insert, final_parts parts)
{
    if (!opt.json)
        print_message("INSERT statement to create new spatial reference ...\n\n%s", statement.c_str());
    bool go = ask_yes_no(opt, "Do you want to execute the INSERT statement? (y/n) ");
    if (!opt.json)
        print_separator();
    std::optional<held_signals> held;
    if (go) {
        held.emplace();
        insert();
    }
    auto interrupted = [&] {
        if (int signal = held->caught()) {
            rollback_insert();
            flush_output();
            std::fprintf(stderr, "\nSRID %d was not kept: interrupted.\n", srid);
            held->end_by(signal);
        }
    };
    if (go)
        interrupted();
    if (opt.json) {
        parts.statement = &statement;
        parts.inserted = go;
        write_final_json(rec, go ? "inserted" : "not inserted", parts);
    } else {
        if (go)
            print_message("SRID %d inserted%s", srid, ending(parts));
        else
            print_message("INSERT statement not executed%s", ending(parts));
        print_separator();
    }
    if (go) {
        // A reader that has gone, or output that cannot be written, never
        // saw the srid: the row must not stay.
        bool delivered = output_delivered();
        interrupted();
        if (!delivered) {
            rollback_insert();
            end_write_failed();
        }
        std::string why;
        if (!commit_insert(why)) {
            report_not_kept(opt, parts, srid, why);
            report_last_sql_error();
        }
        // Kept: the signal still ends the run, as it was meant to.
        if (int signal = held->caught())
            held->end_by(signal);
    }
    return go;
}

// create: the new reference for the aggregate box.
static answer run_create(const options &opt, const run_record &rec, final_parts parts)
{
    reference_plan plan = plan_spatial_reference(opt, rec.aggregate, rec.first_projection_text);
    parts.reference = &plan;
    if (create_row(opt, rec, plan.srid, plan.statement, [&] { insert_spatial_reference(opt, plan); }, parts))
        return {"inserted", true, plan.srid};
    return {"not inserted"};
}

fault create_refusal(const options &opt, run_record &rec)
{
    if (opt.catalogue == catalogue_kind::references)
        return reference_refusal(rec.aggregate, rec.first_projection_text);
    choose_search_entry(opt, rec, true);
    return system_create_refusal(opt, rec);
}

// The operation on sets of one coordinate system (or of none): all the
// run's sets, or one group's.
answer operate(const options &opt, run_record &rec, final_parts parts)
{
    bool other_kind = opt.catalogue != catalogue_kind::references;
    bool check = std::strcmp(opt.operation, "check") == 0, create = std::strcmp(opt.operation, "create") == 0;
    choose_search_entry(opt, rec, check || other_kind);
    report_candidates(opt, rec);
    place_verdict place = place_of_sets(opt, rec);
    report_place(opt, rec, place);
    identification taken;
    if (opt.by_meaning && rec.projection_seen) {
        taken = identify(search_text(rec));
        parts.identified = &taken;
        parts.accepted = !rec.meaning_auth.empty();
    }
    if (place.asked)
        parts.place = &place;
    if (check)
        return other_kind ? run_system_check(opt, rec, parts) : run_check(opt, rec, parts);
    if (create)
        return other_kind ? run_system_create(opt, rec, parts) : run_create(opt, rec, parts);
    if (opt.json)
        write_final_json(rec, "reported", parts);
    return {};
}

void run_program(options &opt, run_record &rec, int argc, char **argv)
{
    parse_command_line(opt, argc, argv);
    if (opt.by_meaning)
        if (fault f = load_proj())
            end_with(*f);
    set_groups groups;
    // check and create against a spatial database give each set its load
    // line: what it needs is kept from its reading.
    std::vector<load_set> loads;
    rec.host_little_endian = host_is_little_endian();
    // A mistyped catalogue file is said before every set is read, not after.
    refuse_missing_catalogue(opt);
    // Reports of thousands of sets go to files and pipes in large writes; a
    // terminal keeps its line buffering.
    // (glibc takes the size only together with a buffer of the caller's.)
    static char out_buffer[1 << 16];
    if (!::isatty(STDOUT_FILENO))
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

    {
        struct list_closer {
            void operator()(std::FILE *f) const
            {
                if (f != stdin)
                    std::fclose(f);
            }
        };
        std::unique_ptr<std::FILE, list_closer> list;
        if (opt.list) {
            list.reset(std::strcmp(opt.list, "-") == 0 ? stdin : std::fopen(opt.list, "r"));
            // A folder opens but is no file of names.
            struct stat info;
            if (!list)
                end_with(file_open_failure(opt.list, errno));
            if (::fstat(::fileno(list.get()), &info) == 0 && S_ISDIR(info.st_mode))
                end_with(file_open_failure(opt.list, EISDIR));
        }
        named_sets names(list.get(), opt.list, {opt.files, static_cast<size_t>(opt.file_count)}, opt.trees);
        set_reader reader(names);
        progress shown;
        static set_headers h;
        int32_t number = 0; // of the set in the run, read or not
        bool keep_loads = may_be_spatial_catalogue(opt);
        while (const file_read *files = reader.next()) {
            if (opt.by_meaning)
                announce_texts(rec, reader.batch_begun());
            number++;
            fault bad = read_set(opt, rec, files, h);
            if (bad && (!opt.keep_going || bad->kind != failure_kind::input)) {
                if (!opt.json)
                    print_separator();
                end_with(*bad);
            }
            if (bad) {
                report_unreadable(opt, number, *bad);
                rec.unreadable++;
                continue;
            }
            if (!opt.json)
                print_separator();
            rec.set_count++;
            size_t group = opt.groups ? groups.place(opt, h, files) : 0;
            report_set(opt, rec, number, opt.groups ? static_cast<int32_t>(group + 1) : 0, files, h);
            aggregate_set(rec, h.main, files[file_shp].path);
            if (opt.groups)
                groups.add(group, number, h, files, keep_loads);
            else if (keep_loads)
                loads.push_back(load_set_of(number, files));
            shown.step(rec.set_count, names.total());
        }
        clear_progress();
        settle_measures(rec);
    }
    if (!opt.json)
        print_separator();

    final_parts parts;
    if (opt.keep_going)
        parts.unreadable = &rec.unreadable;
    if (rec.set_count > 1 && !opt.groups) {
        check_coordinate_systems(opt, rec, parts);
        if (!opt.json) {
            print_message("Aggregate bounding box for %d shapefiles ...\n\n%s", rec.set_count,
                          format_bounding_box(rec.aggregate).c_str());
            print_separator();
        }
    }

    // What create makes must hold every set; with sets left out, it would
    // not hold those. check answers for the sets it read, and says so.
    if (rec.unreadable > 0 && opt.database) {
        if (std::strcmp(opt.operation, "create") == 0)
            fatal_error("%d set%s could not be read: create makes nothing while sets are left out, since what it "
                        "makes must hold them too.",
                        rec.unreadable, rec.unreadable == 1 ? "" : "s");
        if (!opt.json) {
            print_message("The answer leaves out the %d set%s that could not be read.", rec.unreadable,
                          rec.unreadable == 1 ? "" : "s");
            print_separator();
        }
    }

    // No spatial reference maps a NaN or an infinity to an integer: refuse
    // before the catalogue is even asked.
    if (opt.database && !rec.unbounded.path.empty())
        fatal_error("Bounding box %s of %s is %s: a spatial reference holds finite "
                    "coordinates only.",
                    rec.unbounded.field, rec.unbounded.path.c_str(),
                    string_format("%f", rec.unbounded.value).c_str());
    if (opt.database)
        open_session(opt);
    // Load lines are for a spatial database's own catalogue.
    if (opt.database && opt.catalogue != catalogue_kind::references)
        parts.load_sets = &loads;
    if (opt.groups)
        report_groups(opt, groups, parts);
    else
        operate(opt, rec, parts);
    if (opt.database)
        close_session();
    finish(rec, 0);
}
