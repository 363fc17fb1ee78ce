// Files are opened in the order main, index, attribute table, projection, but
// reported in the order attribute table, main, index, projection. What one
// set needs lives only while its set is reported, so memory stays flat
// however many sets a run names.
#include "driver.h"

#include "aggregate.h"
#include "catalogue.h"
#include "front.h"
#include "groups.h"
#include "headers.h"
#include "load.h"
#include "load_lines.h"
#include "loads.h"
#include "meaning.h"
#include "meaning_report.h"
#include "names.h"
#include "plan_out.h"
#include "operations.h"
#include "report.h"
#include "set_reader.h"
#include "view.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <strings.h>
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

// Takes a set that was read into the run's counts and verdict, and tells
// it to view, with its code page when code_page says so (its .cpg read
// through archives for a set in one). The headers are read before anything
// of the set is printed, so a malformed one leaves only the set's
// separator; then the set's reports go out in one write.
static void report_set(const options &opt, meaning_session &m, run_view &view, bool code_page,
                       archive_shelf &archives, run_record &rec,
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
            note_identification(rec, h.prj_text, h.meaning);
            // A set's own candidates are checked against its own box.
            const bounding_box &b = h.main.box;
            if (holds_shapes(h.main))
                h.meaning = m.placed(h.prj_text, h.meaning, b.xmin, b.ymin, b.xmax, b.ymax);
            h.taken = entry_taken(opt, h.meaning);
        }
    }
    // The .cpg is read for a view that shows it, and where the language
    // driver byte names a code page it may contradict.
    load_set s = load_set_of(number, files, h.dbf);
    std::string cpg = code_page || s.language_driver != 0 ? code_page_text(archives, s) : std::string();
    h.code_pages = code_pages_of(cpg, s.language_driver);
    view.set_read(number, group, files, h, code_page ? cpg : std::string());
}

// The end of a run that went as far as it should: with -k and sets left
// out, the count of them is said and the status is 2, as it is when
// unloaded sets of a load are neither loaded nor held.
static run_end finish(run_view &view, const run_record &rec, size_t unloaded = 0)
{
    view.run_ended(rec);
    if (rec.unreadable == 0 && unloaded == 0)
        return {};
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

    void step(int32_t sets, size_t total, const std::optional<url_counts> &urls)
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
        if (urls)
            line = "Reading sets at URLs: " + url_cost_words(urls->sets, urls->requests, urls->bytes);
        show_progress(line);
    }

  private:
    bool on_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{};
};

// What the reading of the sets keeps for the answer: with -g the groups,
// and against a spatial database each set's load line's needs.
struct sets_kept {
    set_groups groups;
    std::vector<load_set> loads;
    std::vector<set_load> left_out; // load: the sets that could not be read
    given_plan *plan = nullptr;     // load -i: the plan given
    size_t unloaded = 0;            // load: the sets named that are neither loaded nor held
};

// load: a set that could not be read is one not loaded.
static set_load left_out_load(int32_t number, const failure &why)
{
    set_load l;
    l.number = number;
    l.file = why.file;
    l.reason = why.reason.empty() ? why.message : why.message + " (" + why.reason + ")";
    l.remedy = "its files whole and readable";
    return l;
}

// Reads every set named, telling each through view, into rec and kept.
// Returns the failure that ends the run.
static fault read_sets(const options &opt, meaning_session &m, run_view &view, run_record &rec, sets_kept &kept)
{
    struct list_closer {
        void operator()(std::FILE *f) const
        {
            if (f != stdin)
                std::fclose(f);
        }
    };
    // Asked before any file is open, as a sanitizer's first look at the
    // view needs descriptors of its own: the brief view names each set's
    // code page, which its .cpg says.
    bool code_page = view.wants_code_page();
    std::unique_ptr<std::FILE, list_closer> list;
    if (opt.list) {
        list.reset(std::strcmp(opt.list, "-") == 0 ? stdin : std::fopen(opt.list, "r"));
        // A folder opens but is no file of names.
        struct stat info;
        if (!list)
            return file_open_failure(opt.list, errno);
        if (::fstat(::fileno(list.get()), &info) == 0 && S_ISDIR(info.st_mode))
            return file_open_failure(opt.list, EISDIR);
    }
    named_sets names(list.get(), opt.list, {opt.files, static_cast<size_t>(opt.file_count)}, opt.trees);
    set_reader reader(names);
    progress shown;
    set_headers h; // the set being read, in the room of the set before
    int32_t number = 0; // of the set in the run, read or not
    bool keep_loads = opt.operation == operation_kind::load || may_be_spatial_catalogue(opt);
    while (const file_read *files = reader.next()) {
        if (opt.by_meaning)
            announce_texts(m, rec, reader.batch_begun());
        number++;
        fault bad = read_set(opt, rec, files, h);
        if (bad && (!opt.keep_going || bad->kind != failure_kind::input)) {
            view.set_ends_run();
            return bad;
        }
        if (bad) {
            view.set_left_out(number, *bad);
            if (opt.operation == operation_kind::load)
                kept.left_out.push_back(left_out_load(number, *bad));
            rec.unreadable++;
            continue;
        }
        rec.set_count++;
        size_t group = opt.groups ? kept.groups.place(opt, m, h, files) : 0;
        report_set(opt, m, view, code_page, reader.archives(), rec, number,
                   opt.groups ? static_cast<int32_t>(group + 1) : 0, files, h);
        aggregate_set(rec, h.main, files[file_shp].path);
        if (opt.groups)
            kept.groups.add(group, number, h, files, keep_loads);
        else if (keep_loads)
            kept.loads.push_back(load_set_of(number, files, h.dbf));
        shown.step(rec.set_count, names.total(), reader.urls_read());
    }
    clear_progress();
    if (std::optional<url_counts> urls = reader.urls_read()) {
        rec.read_urls = true;
        rec.url_sets = urls->sets;
        rec.url_requests = urls->requests;
        rec.url_bytes = urls->bytes;
        // Each group's final object says what the run's reading cost.
        for (set_group &g : kept.groups.groups()) {
            g.rec.read_urls = true;
            g.rec.url_sets = urls->sets;
            g.rec.url_requests = urls->requests;
            g.rec.url_bytes = urls->bytes;
        }
    }
    settle_measures(rec);
    view.sets_read();
    return {};
}

// Whether the sets of rec may be answered as one: not when their texts
// differ, nor when some have none and the user declines to go on. Sets
// without a .prj file are a question, not an error: the user may know the
// data share a system that the files do not say.
static result<bool> agree_on_system(run_view &view, const run_record &rec)
{
    if (rec.projection_differs) {
        view.systems_differ(rec);
        return false;
    }
    if (rec.projection_count < rec.set_count)
        return view.go_on_unknown(rec);
    return true;
}

// What the sets read allow before a catalogue is asked: the verdict on
// their systems and their aggregate (a run of one system), and refusals of
// what create cannot make of sets left out or of boxes that are not
// finite. Returns whether to go on, or the failure that ends the run.
static result<bool> settle_sets(const options &opt, run_view &view, const run_record &rec)
{
    if (rec.set_count > 1 && !opt.groups) {
        result<bool> go_on = agree_on_system(view, rec);
        if (!go_on || !*go_on)
            return go_on;
        view.aggregate(rec);
    }
    // What create makes must hold every set; with sets left out, it would
    // not hold those. check answers for the sets it read, and says so.
    if (rec.unreadable > 0 && opt.database) {
        if (opt.operation == operation_kind::create) {
            view.create_refused_for_left_out(rec);
            return failure{failure_kind::run,
                           string_format("%d set%s could not be read: create makes nothing while sets are "
                                         "left out, since what it makes must hold them too.",
                                         rec.unreadable, rec.unreadable == 1 ? "" : "s"),
                           {}, {}, false};
        }
        view.answer_leaves_out(rec);
    }
    // No spatial reference maps a NaN or an infinity to an integer: refuse
    // before the catalogue is even asked.
    if (opt.database && !rec.unbounded.path.empty())
        return failure{failure_kind::run,
                       string_format("Bounding box %s of %s is %s: a spatial reference holds finite "
                                     "coordinates only.",
                                     rec.unbounded.field, rec.unbounded.path.c_str(),
                                     string_format("%f", rec.unbounded.value).c_str()),
                       {}, {}, false};
    return true;
}

// The target of load and the login its children connect with.
static load_target target_of(const options &opt, const session &db, const sqlrt::credentials *c)
{
    load_target t;
    t.traits = db.traits;
    load::destination &d = t.where;
    if (db.kind == catalogue_kind::geopackage) {
        d.kind = load::target_kind::geopackage;
        d.path = opt.database;
        return t;
    }
    d.server.database = opt.database;
    d.server.has_server = db.on_server;
    if (opt.server)
        d.server.server = opt.server;
    d.server.writes = true;
    d.credentials = c;
    return t;
}

// load: a -D of a GeoPackage that does not exist names the file the load
// makes.
static bool geopackage_to_make(const options &opt)
{
    if (opt.operation != operation_kind::load || opt.plan_only || opt.server || opt.service)
        return false;
    std::string_view name(opt.database);
    struct stat info;
    return name.size() >= 5 && strcasecmp(opt.database + name.size() - 5, ".gpkg") == 0 &&
           ::stat(opt.database, &info) != 0 && errno == ENOENT;
}

// A copy of the password that connected (-p, or typed at the prompt), which
// the loads' children log in with, wiped when the loads are done.
struct kept_password {
    secret s;
    ~kept_password() { s.wipe(); }
};

// load: the program's own catalogue holds no layers.
static failure no_layers_here(const options &opt)
{
    return failure{failure_kind::run,
                   std::string("Catalogue file ") + opt.database +
                       " is the program's own catalogue, which holds no layers: load takes a GeoPackage (-D "
                       "FILE.gpkg, made when it does not exist) or a PostGIS database (-D DATABASE -s SERVER).",
                   opt.database, {}, true};
}

// load: every set given a srid into a table of its own, in the target the
// session opened.
static fault load_sets(const options &opt, meaning_session &m, run_view &view, session &db, table_names &tables,
                       sets_kept &kept, const secret &password)
{
    // The loads' history is made before the first load, after the names
    // the target held were taken: its own name is not one a set gets.
    tables.held({"pelvorn_loads"}, db.kind == catalogue_kind::geopackage);
    load_plan plan = plan_loads(opt, kept.groups.groups(), tables, std::move(kept.left_out));
    sqlrt::credentials c{opt.user, password.given ? password.text.c_str() : nullptr};
    load_target t = target_of(opt, db, opt.user ? &c : nullptr);
    if (opt.plan_only)
        return write_load_plan(m, kept.groups.groups(), plan, tables, t.where);
    if (kept.plan)
        return load_by_plan(opt, view, t, *kept.plan, kept.groups.groups(), kept.unloaded);
    if (fault f = load::prepare(t.where))
        return f;
    return run_loads(opt, view, t, plan, kept.unloaded);
}

// The answer for the sets: the operation on all of them, or on each group,
// in the catalogue of the session it opens with password (none for info)
// and closes.
static fault answer_sets(const options &opt, secret &password, meaning_session &m, run_view &view,
                         run_record &rec, sets_kept &kept)
{
    kept_password for_loads;
    std::unique_ptr<session> db;
    // The GeoPackage a load makes is made before it is opened.
    if (geopackage_to_make(opt)) {
        load::destination made;
        made.kind = load::target_kind::geopackage;
        made.path = opt.database;
        if (fault f = load::prepare(made))
            return f;
    }
    if (opt.database) {
        result<std::unique_ptr<session>> opened =
            open_session(opt, password, opt.operation == operation_kind::load ? &for_loads.s : nullptr);
        if (!opened)
            return opened.error();
        db = std::move(*opened);
        if (opt.operation == operation_kind::load && db->kind == catalogue_kind::references)
            return no_layers_here(opt);
    }
    // Load lines are for a spatial database's own catalogue, into tables
    // it does not hold yet.
    table_names tables;
    load_request loads;
    if (db && db->kind != catalogue_kind::references) {
        result<std::vector<std::string>> held = names_taken_by_loads(*db);
        if (!held)
            return held.error();
        tables.held(*held, db->kind == catalogue_kind::geopackage);
        loads = {&kept.loads, &tables};
    }
    if (opt.groups) {
        // A plan is checked whole before a row is made for it; its sets
        // read are those its load lines make a srid for.
        if (kept.plan)
            if (fault f = check_plan(m, *db, *kept.plan))
                return f;
        if (!kept.plan || !kept.groups.groups().empty())
            if (fault f = report_groups(opt, m, view, db.get(), kept.groups, loads))
                return f;
        if (opt.operation == operation_kind::load)
            if (fault f = load_sets(opt, m, view, *db, tables, kept, for_loads.s))
                return f;
    } else {
        result<answer> done = operate(opt, m, view, db.get(), rec, loads);
        if (!done)
            return done.error();
    }
    if (db)
        return close_session(*db);
    return {};
}

// What the run needs before the first set: PROJ for -m, a catalogue file
// that exists, large writes to files and pipes.
static fault prepare(const options &opt, meaning_session &m, run_record &rec)
{
    if (opt.by_meaning)
        if (fault f = m.load_proj())
            return f;
    rec.host_little_endian = host_is_little_endian();
    // A mistyped catalogue file is said before every set is read, not after.
    if (fault f = geopackage_to_make(opt) ? fault() : refuse_missing_catalogue(opt))
        return f;
    // Nor is a load begun that cannot be done: GDAL missing, or a target
    // that holds no layers.
    if (opt.operation == operation_kind::load) {
        if (fault f = load::gdal_present())
            return f;
        if (!opt.server && !opt.service && !geopackage_to_make(opt) && !may_be_spatial_catalogue(opt))
            return no_layers_here(opt);
    }
    // Reports of thousands of sets go to files and pipes in large writes; a
    // terminal keeps its line buffering.
    // (glibc takes the size only together with a buffer of the caller's.)
    static char out_buffer[1 << 16];
    if (!::isatty(STDOUT_FILENO))
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    return {};
}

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
    if (fault f = prepare(opt, m, rec))
        return failed(*f);
    std::unique_ptr<run_view> view = make_view(opt);
    sets_kept kept;
    given_plan plan;
    if (opt.plan_file) {
        if (fault f = take_plan(opt, plan))
            return failed(*f);
        kept.plan = &plan;
    }
    if (fault f = read_sets(opt, m, *view, rec, kept))
        return failed(*f);
    result<bool> go_on = settle_sets(opt, *view, rec);
    if (!go_on)
        return failed(go_on.error());
    if (!*go_on)
        return finish(*view, rec, kept.unloaded);
    if (fault f = answer_sets(opt, password, m, *view, rec, kept))
        return failed(*f);
    return finish(*view, rec, kept.unloaded);
}
