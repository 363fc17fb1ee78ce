// Files are opened in the order main, index, attribute table, projection, but
// reported in the order attribute table, main, index, projection. Per-set
// data lives only while its set is processed, so memory stays flat however
// many sets a run names.
#include "driver.h"

#include "catalogue.h"
#include "front.h"
#include "headers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

std::string base_name(const std::string &file_name)
{
    // A literal, not a static string: the read-ahead thread calls this and
    // may still be running while a fatal error destroys the statics.
    constexpr std::string_view suffix = ".shp";
    if (file_name.size() >= suffix.size() &&
        file_name.compare(file_name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return file_name.substr(0, file_name.size() - suffix.size());
    return file_name;
}

std::string read_projection_text(header_source &f)
{
    unsigned char bytes[projection_read_size];
    size_t n = take_up_to(f, bytes, sizeof bytes);
    while (n > 0 && bytes[n - 1] != ']')
        n--;
    const char *text = reinterpret_cast<const char *>(bytes);
    return std::string(text, strnlen(text, n));
}

static void print_header_report(const std::string &path, const std::string &report)
{
    std::string text = string_format("Header info from %s ...\n\n", path.c_str());
    text += report;
    print_text(text);
}

// Running out of descriptors while sets are open ahead ends the read-ahead,
// which releases its descriptors, and the open is tried once more: a run
// never fails for want of descriptors that a run without read-ahead has.
static void open_left_over(const std::string &path, header_source &s, set_opener &ahead)
{
    int error = open_header_source(path, s);
    if ((error == EMFILE || error == ENFILE) && ahead.shut_down())
        open_header_source(path, s);
}

void process_shapefile_set(run_state &st, const std::string &base, set_opener &ahead)
{
    opened_set files = ahead.next();
    std::string paths[set_file_count];
    for (int i = 0; i < set_file_count; i++) {
        paths[i] = set_file_path(base, i);
        if (i >= files.tried)
            open_left_over(paths[i], files.files[i], ahead);
        if (i < set_file_count - 1 && files.files[i].fd < 0)
            fatal_error("File open failed for file %s.", paths[i].c_str());
    }
    header_source &shp = files.files[0];
    header_source &shx = files.files[1];
    header_source &dbf = files.files[2];
    header_source &prj = files.files[3];
    if (prj.fd >= 0)
        st.projection_count++;

    st.table_header = read_dbf_header(dbf, st.host_little_endian);
    print_header_report(paths[2], format_dbf_header(st.table_header));

    st.main_header = read_shape_header(shp, st.host_little_endian);
    print_header_report(paths[0], format_shape_header(st.main_header));

    st.index_header = read_shape_header(shx, st.host_little_endian);
    print_header_report(paths[1], format_shape_header(st.index_header));

    if (prj.fd >= 0) {
        st.projection_text = read_projection_text(prj);
        if (st.first_projection_text.empty())
            st.first_projection_text = st.projection_text;
        if (st.projection_text != st.first_projection_text)
            st.projection_differs = true;
        print_message("Coordinate system info from %s ...\n\n%s", paths[3].c_str(),
                      st.projection_text.c_str());
    } else {
        print_message("Coordinate system UNKNOWN ... file %s not found.", paths[3].c_str());
    }

    st.table_header = dbf_header{};
    for (const header_source &s : files.files)
        if (s.fd >= 0)
            ::close(s.fd);
}

void fold_box(run_state &st, const bounding_box &b)
{
    bounding_box &a = st.aggregate;
    if (st.set_count == 1) {
        a = b;
        return;
    }
    if (b.xmin < a.xmin)
        a.xmin = b.xmin;
    if (b.ymin < a.ymin)
        a.ymin = b.ymin;
    if (b.zmin < a.zmin)
        a.zmin = b.zmin;
    if (b.mmin < a.mmin)
        a.mmin = b.mmin;
    if (b.xmax > a.xmax)
        a.xmax = b.xmax;
    if (b.ymax > a.ymax)
        a.ymax = b.ymax;
    if (b.zmax > a.zmax)
        a.zmax = b.zmax;
    if (b.mmax > a.mmax)
        a.mmax = b.mmax;
}

// Sets without a .prj file are a question, not an error: the user may know
// the data share a system that the files do not say.
static void check_coordinate_systems(const run_state &st)
{
    if (st.projection_differs) {
        print_message("Shapefile data in different coordinate systems ... exiting.");
        print_separator();
        end_run(0);
    }
    bool some_unknown = st.projection_count < st.set_count;
    if (some_unknown) {
        if (st.projection_count > 0)
            print_message("WARNING: Coordinate system UNKNOWN for %i of %i shapefiles.",
                          st.set_count - st.projection_count, st.set_count);
        else
            print_message("WARNING: Coordinate system UNKNOWN for all %i shapefiles.",
                          st.set_count);
        bool go_on = ask_yes_no("Do you want to continue? (y/n) ");
        print_separator();
        if (!go_on)
            end_run(0);
    }
}

// A password in argv can be read by every user of the machine through ps and
// /proc for as long as the process runs. It is moved into the run state and
// its bytes in argv are cleared, once the file list has been found (a
// password may itself read "-f").
static void hide_password(run_state &st, int argc, char **argv)
{
    if (!st.password)
        return;
    st.password_kept = st.password;
    for (int i = 1; i < argc; i++) {
        if (argv[i] == st.password) {
            std::memset(argv[i], 0, std::strlen(argv[i]));
            break;
        }
    }
    st.password = st.password_kept.c_str();
}

void run_program(run_state &st, int argc, char **argv)
{
    parse_command_line(st, argc, argv);
    st.host_little_endian = host_is_little_endian();
    // Reports of thousands of sets go to files and pipes in large writes; a
    // terminal keeps its line buffering.
    // (glibc takes the size only together with a buffer of the caller's.)
    static char out_buffer[1 << 16];
    if (!::isatty(STDOUT_FILENO))
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

    // An option value may itself be "-f"; the file list starts after the
    // first "-f" among all arguments, whatever role that one played.
    int first = 0;
    while (first < argc && std::strcmp(argv[first], "-f") != 0)
        first++;
    hide_password(st, argc, argv);
    {
        set_opener ahead(argv + std::min(first + 1, argc), argv + argc);
        for (int i = first + 1; i < argc; i++) {
            print_separator();
            st.set_count++;
            process_shapefile_set(st, base_name(argv[i]), ahead);
            fold_box(st, st.main_header.box);
        }
    }
    print_separator();

    if (st.set_count > 1) {
        check_coordinate_systems(st);
        print_message("Aggregate bounding box for %d shapefiles ...\n\n%s", st.set_count,
                      format_bounding_box(st.aggregate).c_str());
        print_separator();
    }

    if (st.database)
        open_session(st);
    if (std::strcmp(st.operation, "check") == 0)
        search_spatial_references(st);
    if (std::strcmp(st.operation, "create") == 0)
        create_spatial_reference(st);
    end_run(0);
}
