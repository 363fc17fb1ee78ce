// Files are opened in the order main, index, attribute table, projection, but
// reported in the order attribute table, main, index, projection. Per-set
// data lives only while its set is processed, so memory stays flat however
// many sets a run names.
#include "driver.h"

#include "catalogue.h"
#include "front.h"
#include "headers.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string base_name(const std::string &file_name)
{
    static const std::string suffix = ".shp";
    if (file_name.size() >= suffix.size() &&
        file_name.compare(file_name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return file_name.substr(0, file_name.size() - suffix.size());
    return file_name;
}

header_source open_header_file(const std::string &path)
{
    // O_NONBLOCK keeps a FIFO in place of a file from hanging the open, and
    // a device from hanging a read; a regular file ignores it. The first
    // read happens here so that a path that opens but cannot be read counts
    // as not opened, in the order the files are opened.
    header_source s;
    s.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (s.fd >= 0 && !start_source(s)) {
        ::close(s.fd);
        s.fd = -1;
    }
    return s;
}

static header_source open_or_fail(const std::string &path)
{
    header_source s = open_header_file(path);
    if (s.fd < 0)
        fatal_error("File open failed for file %s.", path.c_str());
    return s;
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

void process_shapefile_set(run_state &st, const std::string &base)
{
    const std::string shp_path = base + ".shp";
    const std::string shx_path = base + ".shx";
    const std::string dbf_path = base + ".dbf";
    const std::string prj_path = base + ".prj";

    header_source shp = open_or_fail(shp_path);
    header_source shx = open_or_fail(shx_path);
    header_source dbf = open_or_fail(dbf_path);
    header_source prj = open_header_file(prj_path);
    if (prj.fd >= 0)
        st.projection_count++;

    st.table_header = read_dbf_header(dbf, st.host_little_endian);
    print_header_report(dbf_path, format_dbf_header(st.table_header));

    st.main_header = read_shape_header(shp, st.host_little_endian);
    print_header_report(shp_path, format_shape_header(st.main_header));

    st.index_header = read_shape_header(shx, st.host_little_endian);
    print_header_report(shx_path, format_shape_header(st.index_header));

    if (prj.fd >= 0) {
        st.projection_text = read_projection_text(prj);
        if (st.first_projection_text.empty())
            st.first_projection_text = st.projection_text;
        if (st.projection_text != st.first_projection_text)
            st.projection_differs = true;
        print_message("Coordinate system info from %s ...\n\n%s", prj_path.c_str(),
                      st.projection_text.c_str());
    } else {
        print_message("Coordinate system UNKNOWN ... file %s not found.", prj_path.c_str());
    }

    st.table_header = dbf_header{};
    for (const header_source *s : {&shp, &shx, &dbf, &prj})
        if (s->fd >= 0)
            ::close(s->fd);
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
    for (int i = first + 1; i < argc; i++) {
        print_separator();
        st.set_count++;
        process_shapefile_set(st, base_name(argv[i]));
        fold_box(st, st.main_header.box);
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
