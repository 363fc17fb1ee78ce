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
#include "report.h"
#include "set_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

std::string base_name(const std::string &file_name)
{
    constexpr std::string_view suffix = ".shp";
    if (file_name.size() >= suffix.size() &&
        file_name.compare(file_name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return file_name.substr(0, file_name.size() - suffix.size());
    return file_name;
}

std::string read_projection_text(std::span<const unsigned char> bytes)
{
    size_t n = std::min(bytes.size(), projection_read_size);
    while (n > 0 && bytes[n - 1] != ']')
        n--;
    const char *text = reinterpret_cast<const char *>(bytes.data());
    return std::string(text, strnlen(text, n));
}

// A main file of this length (in 16-bit words) is its header alone: it
// holds no shapes, and its box is all zeros by convention, not a place.
static constexpr int32_t empty_main_file_length = 50;

// Reports one set and returns its main file's header.
static shape_header report_set(run_state &st, const file_read *files)
{
    for (int i = file_shp; i <= file_dbf; i++)
        if (files[i].error)
            fatal_error("File open failed for file %s.", files[i].path.c_str());
    // Only a .prj that does not exist is missing; one that exists but cannot
    // be read is as much an error as any other file of the set.
    const file_read &prj = files[file_prj];
    if (prj.error && prj.error != ENOENT)
        fatal_error("File open failed for file %s.", prj.path.c_str());
    bool have_prj = prj.error == 0;
    if (have_prj)
        st.projection_count++;

    // The headers are read before anything of the set is printed, so a
    // malformed one leaves only the set's separator; then the set's reports
    // go out in one write.
    static set_headers h;
    byte_source dbf{files[file_dbf].bytes.view()};
    h.dbf = read_dbf_header(dbf, st.host_little_endian);
    byte_source shp{files[file_shp].bytes.view()};
    h.main = read_shape_header(shp, st.host_little_endian);
    byte_source shx{files[file_shx].bytes.view()};
    h.index = read_shape_header(shx, st.host_little_endian);
    h.have_prj = have_prj;
    h.identified = have_prj && st.by_meaning;
    if (have_prj) {
        // The first .prj sets the text the others must match, even when it
        // holds no text: so the verdict never depends on the order of sets.
        // By meaning, texts that PROJ reads as one system agree.
        h.prj_text = read_projection_text(prj.bytes.view());
        if (!st.projection_seen) {
            st.projection_seen = true;
            st.first_projection_text = h.prj_text;
        }
        if (h.prj_text != st.first_projection_text &&
            !(st.by_meaning && same_meaning(st.first_projection_text, h.prj_text)))
            st.projection_differs = true;
        if (h.identified)
            h.meaning = identify(h.prj_text);
    }
    if (st.json)
        write_set_json(st.set_count, files, h);
    else
        write_set_text(files, h);
    return h.main;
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
static void aggregate_set(run_state &st, const shape_header &main, const std::string &path)
{
    if (main.file_length == empty_main_file_length)
        return;
    fold_box(st.aggregate, main.box, !st.boxed);
    st.boxed = true;
    if (st.unbounded.path.empty() &&
        first_unbounded(main.box, st.unbounded.field, st.unbounded.value))
        st.unbounded.path = path;
}

// Sets without a .prj file are a question, not an error: the user may know
// the data share a system that the files do not say.
static void check_coordinate_systems(const run_state &st)
{
    if (st.projection_differs) {
        if (st.json) {
            write_final_json(st, "sets differ");
            end_run(0);
        }
        print_message("Shapefile data in different coordinate systems ... exiting.");
        print_separator();
        end_run(0);
    }
    bool some_unknown = st.projection_count < st.set_count;
    if (some_unknown && st.json) {
        if (!ask_yes_no(st, "Do you want to continue? (y/n) ")) {
            write_final_json(st, "declined");
            end_run(0);
        }
    } else if (some_unknown) {
        if (st.projection_count > 0)
            print_message("WARNING: Coordinate system UNKNOWN for %i of %i shapefiles.",
                          st.set_count - st.projection_count, st.set_count);
        else
            print_message("WARNING: Coordinate system UNKNOWN for all %i shapefiles.",
                          st.set_count);
        bool go_on = ask_yes_no(st, "Do you want to continue? (y/n) ");
        print_separator();
        if (!go_on)
            end_run(0);
    }
}

// By meaning, the catalogue is searched by the registry entry of the sets'
// text when PROJ names one with enough confidence and a numeric code.
static void choose_search_entry(run_state &st)
{
    if (!st.by_meaning || !st.projection_seen)
        return;
    identification id = identify(st.first_projection_text);
    bool numeric = !id.code.empty() && id.code.find_first_not_of("0123456789") == std::string::npos;
    if (id.found && id.confidence >= identified_from && numeric) {
        st.meaning_auth = id.auth_name;
        st.meaning_code = id.code;
    }
}

void run_program(run_state &st, int argc, char **argv)
{
    parse_command_line(st, argc, argv);
    if (st.by_meaning)
        load_proj();
    st.host_little_endian = host_is_little_endian();
    // Reports of thousands of sets go to files and pipes in large writes; a
    // terminal keeps its line buffering.
    // (glibc takes the size only together with a buffer of the caller's.)
    static char out_buffer[1 << 16];
    if (!::isatty(STDOUT_FILENO))
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

    {
        std::FILE *list = nullptr;
        if (st.list) {
            list = std::strcmp(st.list, "-") == 0 ? stdin : std::fopen(st.list, "r");
            // A folder opens but is no file of names.
            struct stat info;
            if (!list || (::fstat(::fileno(list), &info) == 0 && S_ISDIR(info.st_mode)))
                fatal_error("File open failed for file %s.", st.list);
        }
        named_sets names(list, st.list, {st.files, static_cast<size_t>(st.file_count)});
        set_reader reader(names);
        while (const file_read *files = reader.next()) {
            if (!st.json)
                print_separator();
            st.set_count++;
            aggregate_set(st, report_set(st, files), files[file_shp].path);
        }
    }
    if (!st.json)
        print_separator();

    if (st.set_count > 1) {
        check_coordinate_systems(st);
        if (!st.json) {
            print_message("Aggregate bounding box for %d shapefiles ...\n\n%s", st.set_count,
                          format_bounding_box(st.aggregate).c_str());
            print_separator();
        }
    }

    // No spatial reference maps a NaN or an infinity to an integer: refuse
    // before the catalogue is even asked.
    if (st.database && !st.unbounded.path.empty())
        fatal_error("Bounding box %s of %s is %s: a spatial reference holds finite "
                    "coordinates only.",
                    st.unbounded.field, st.unbounded.path.c_str(),
                    string_format("%f", st.unbounded.value).c_str());
    choose_search_entry(st);
    if (st.database)
        open_session(st);
    // The catalogue operations finish the final object that starts here.
    if (st.json && st.database)
        write_output(final_json_start(st));
    if (std::strcmp(st.operation, "check") == 0)
        search_spatial_references(st);
    if (std::strcmp(st.operation, "create") == 0)
        create_spatial_reference(st);
    if (st.json)
        write_final_json(st, "reported");
    end_run(0);
}
