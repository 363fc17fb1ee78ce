// Files are opened in the order main, index, attribute table, projection, but
// reported in the order attribute table, main, index, projection. What one
// set needs lives only while its set is reported, so memory stays flat
// however many sets a run names.
#include "driver.h"

#include "catalogue.h"
#include "front.h"
#include "headers.h"
#include "set_reader.h"

#include <cstdio>
#include <cstring>
#include <string_view>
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

static void print_header_report(const std::string &path, const std::string &report)
{
    std::string text = string_format("Header info from %s ...\n\n", path.c_str());
    text += report;
    print_text(text);
}

// Reports one set and returns its main file's box.
static bounding_box report_set(run_state &st, const file_read *files)
{
    for (int i = file_shp; i <= file_dbf; i++)
        if (files[i].error)
            fatal_error("File open failed for file %s.", files[i].path.c_str());
    const file_read &prj = files[file_prj];
    bool have_prj = prj.error == 0;
    if (have_prj)
        st.projection_count++;

    byte_source dbf{files[file_dbf].bytes};
    print_header_report(files[file_dbf].path,
                        format_dbf_header(read_dbf_header(dbf, st.host_little_endian)));
    byte_source shp{files[file_shp].bytes};
    shape_header main = read_shape_header(shp, st.host_little_endian);
    print_header_report(files[file_shp].path, format_shape_header(main));
    byte_source shx{files[file_shx].bytes};
    print_header_report(files[file_shx].path,
                        format_shape_header(read_shape_header(shx, st.host_little_endian)));

    if (have_prj) {
        std::string text = read_projection_text(prj.bytes);
        if (st.first_projection_text.empty())
            st.first_projection_text = text;
        if (text != st.first_projection_text)
            st.projection_differs = true;
        print_message("Coordinate system info from %s ...\n\n%s", prj.path.c_str(), text.c_str());
    } else {
        print_message("Coordinate system UNKNOWN ... file %s not found.", prj.path.c_str());
    }
    return main.box;
}

void fold_box(bounding_box &a, const bounding_box &b, bool first)
{
    if (first) {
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

    {
        set_reader reader({st.files, static_cast<size_t>(st.file_count)});
        bool first = true;
        while (const file_read *files = reader.next()) {
            print_separator();
            st.set_count++;
            fold_box(st.aggregate, report_set(st, files), first);
            first = false;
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
