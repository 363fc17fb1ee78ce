// Files are opened in the order main, index, attribute table, projection, but
// reported in the order attribute table, main, index, projection. What one
// set needs lives only while its set is reported, so memory stays flat
// however many sets a run names.
#include "driver.h"

#include "aggregate.h"
#include "brief.h"
#include "catalogue.h"
#include "front.h"
#include "groups.h"
#include "headers.h"
#include "meaning.h"
#include "meaning_report.h"
#include "names.h"
#include "operations.h"
#include "report.h"
#include "set_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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

// Sets without a .prj file named in the warning; the rest are counted.
static constexpr size_t named_unknown = 5;

// Reads one set's headers into h; returns why the set cannot be read.
// Nothing of the run is changed by a set that cannot be read.
static fault read_set(const options &opt, const run_record &rec, const file_read *files, set_headers &h)
{
    if (const fault &bad = files[file_shp].set ? files[file_shp].set->bad : fault())
        return bad;
    for (int i = file_shp; i <= file_dbf; i++) {
        if (files[i].failed)
            return files[i].failed;
        if (files[i].error == ENOENT)
            return missing_file_failure(files[i]);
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
    h.lengths = length_notes(files, h.main, h.index);
    return {};
}

// Takes a set that was read into the run's counts and verdict, and reports
// it. The headers are read before anything of the set is printed, so a
// malformed one leaves only the set's separator; then the set's reports go
// out in one write.
static void report_set(const options &opt, meaning_session &m, archive_shelf &archives, run_record &rec,
                       int32_t number, int32_t group, const file_read *files, set_headers &h)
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
            !(opt.by_meaning && m.same_meaning(rec.first_projection_text, h.prj_text))) {
            rec.projection_differs = true;
            rec.differing_path = prj.path;
            rec.differing_text = h.prj_text;
        }
        if (h.identified) {
            h.meaning = m.identify(h.prj_text);
            h.taken = h.meaning.found && h.meaning.confidence >= opt.accept_from;
            note_identification(rec, h.prj_text, h.meaning);
        }
    }
    if (opt.json)
        write_set_json(number, group, files, h);
    else if (opt.brief)
        write_set_brief(archives, number, group, files, h);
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

// The end of a run that went as far as it should: with -k and sets left
// out, the count of them is said and the status is 2.
static run_end finish(const run_record &rec)
{
    if (rec.unreadable == 0)
        return {};
    flush_output();
    std::fprintf(stderr, "\n%d set%s could not be read.\n", rec.unreadable, rec.unreadable == 1 ? "" : "s");
    return {2, {}};
}

// The end of a run by a failure.
static run_end failed(failure why)
{
    return {1, std::move(why)};
}

// By meaning, the texts of a batch of sets are announced before its first
// set is reported, so PROJ answers them together, on as many processors as
// it has; each is compared with the run's first text while no text has
// differed yet.
static void announce_texts(meaning_session &m, const run_record &rec, std::span<const file_read> batch)
{
    std::string reference = rec.projection_seen ? rec.first_projection_text : std::string();
    for (size_t at = 0; at + set_file_count <= batch.size(); at += set_file_count) {
        const file_read &prj = batch[at + file_prj];
        if (prj.error)
            continue;
        std::string text = read_projection_text(prj.bytes.view());
        if (reference.empty())
            reference = text;
        m.expect(text, rec.projection_differs ? std::string() : reference);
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

run_end run_program(options &opt, run_record &rec, meaning_session &m, int argc, char **argv)
{
    secret password; // -p, until the session has connected with it
    result<command_line_asks> asks = parse_command_line(opt, password, argc, argv);
    if (!asks)
        return failed(asks.error());
    if (*asks == command_line_asks::help) {
        print_help();
        return {};
    }
    if (*asks == command_line_asks::version) {
        print_version();
        return {};
    }
    if (opt.by_meaning)
        if (fault f = m.load_proj())
            return failed(*f);
    if (opt.brief)
        leave_out_separators();
    set_groups groups;
    // check and create against a spatial database give each set its load
    // line: what it needs is kept from its reading.
    std::vector<load_set> loads;
    table_names tables;
    rec.host_little_endian = host_is_little_endian();
    // A mistyped catalogue file is said before every set is read, not after.
    if (fault f = refuse_missing_catalogue(opt))
        return failed(*f);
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
                return failed(file_open_failure(opt.list, errno));
            if (::fstat(::fileno(list.get()), &info) == 0 && S_ISDIR(info.st_mode))
                return failed(file_open_failure(opt.list, EISDIR));
        }
        named_sets names(list.get(), opt.list, {opt.files, static_cast<size_t>(opt.file_count)}, opt.trees);
        set_reader reader(names);
        progress shown;
        static set_headers h;
        int32_t number = 0; // of the set in the run, read or not
        bool keep_loads = may_be_spatial_catalogue(opt);
        while (const file_read *files = reader.next()) {
            if (opt.by_meaning)
                announce_texts(m, rec, reader.batch_begun());
            number++;
            fault bad = read_set(opt, rec, files, h);
            if (bad && (!opt.keep_going || bad->kind != failure_kind::input)) {
                if (!opt.json)
                    print_separator();
                return failed(*bad);
            }
            if (bad) {
                report_unreadable(opt, number, *bad);
                rec.unreadable++;
                continue;
            }
            if (!opt.json)
                print_separator();
            rec.set_count++;
            size_t group = opt.groups ? groups.place(opt, m, h, files) : 0;
            report_set(opt, m, reader.archives(), rec, number, opt.groups ? static_cast<int32_t>(group + 1) : 0, files,
                       h);
            aggregate_set(rec, h.main, files[file_shp].path);
            if (opt.groups)
                groups.add(group, number, h, files, keep_loads);
            else if (keep_loads)
                loads.push_back(load_set_of(number, files, h.dbf));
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
        result<bool> go_on = agree_on_system(opt, rec, parts);
        if (!go_on)
            return failed(go_on.error());
        if (!*go_on)
            return finish(rec);
        if (opt.brief) {
            print_message("Aggregate box of %d sets: %s", rec.set_count, brief_box(rec.aggregate).c_str());
        } else if (!opt.json) {
            print_message("Aggregate bounding box for %d shapefiles ...\n\n%s", rec.set_count,
                          format_bounding_box(rec.aggregate).c_str());
            print_separator();
        }
    }

    // What create makes must hold every set; with sets left out, it would
    // not hold those. check answers for the sets it read, and says so.
    if (rec.unreadable > 0 && opt.database) {
        if (opt.operation == operation_kind::create) {
            // The sets that were read are in the output: its end says the
            // run made nothing of them.
            if (opt.json)
                write_final_json(rec, "sets left out", parts);
            return failed(failure{failure_kind::run,
                                  string_format("%d set%s could not be read: create makes nothing while sets are "
                                                "left out, since what it makes must hold them too.",
                                                rec.unreadable, rec.unreadable == 1 ? "" : "s"),
                                  {}, {}, false});
        }
        if (!opt.json) {
            print_message("The answer leaves out the %d set%s that could not be read.", rec.unreadable,
                          rec.unreadable == 1 ? "" : "s");
            print_separator();
        }
    }

    // No spatial reference maps a NaN or an infinity to an integer: refuse
    // before the catalogue is even asked.
    if (opt.database && !rec.unbounded.path.empty())
        return failed(failure{failure_kind::run,
                              string_format("Bounding box %s of %s is %s: a spatial reference holds finite "
                                            "coordinates only.",
                                            rec.unbounded.field, rec.unbounded.path.c_str(),
                                            string_format("%f", rec.unbounded.value).c_str()),
                              {}, {}, false});
    std::unique_ptr<session> db;
    if (opt.database) {
        result<std::unique_ptr<session>> opened = open_session(opt, password);
        if (!opened)
            return failed(opened.error());
        db = std::move(*opened);
    }
    // Load lines are for a spatial database's own catalogue, into tables
    // it does not hold yet.
    if (db && db->kind != catalogue_kind::references) {
        result<std::vector<std::string>> held = names_taken_by_loads(*db);
        if (!held)
            return failed(held.error());
        tables.held(*held, db->kind == catalogue_kind::geopackage);
        parts.load_sets = &loads;
        parts.tables = &tables;
    }
    if (opt.groups) {
        if (fault f = report_groups(opt, m, db.get(), groups, parts))
            return failed(*f);
    } else {
        result<answer> done = operate(opt, m, db.get(), rec, parts);
        if (!done)
            return failed(done.error());
    }
    if (db)
        if (fault f = close_session(*db))
            return failed(*f);
    return finish(rec);
}
