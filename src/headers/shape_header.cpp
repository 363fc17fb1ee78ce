// Main (.shp) and index (.shx) files share one 100-byte header:
//
//   offset  size  order   field
//        0     4  big     file code
//        4    20          unused, skipped
//       24     4  big     file length in 16-bit words
//       28     4  little  version
//       32     4  little  shape type
//       36  8 x 8 little  xmin ymin xmax ymax zmin zmax mmin mmax
//
// No value is checked: odd file codes, versions and shape types are reported
// as they stand.
#include "headers.h"

#include "front.h"

#include <utility>

static constexpr size_t unused_after_file_code = 20;

shape_header read_shape_header(byte_source &f, bool host_le)
{
    shape_header h;
    h.file_code = read_be32(f, host_le);
    skip_bytes(f, unused_after_file_code);
    h.file_length = read_be32(f, host_le);
    h.version = read_le32(f, host_le);
    h.shape_type = read_le32(f, host_le);
    h.box.xmin = read_le_double(f, host_le);
    h.box.ymin = read_le_double(f, host_le);
    h.box.xmax = read_le_double(f, host_le);
    h.box.ymax = read_le_double(f, host_le);
    h.box.zmin = read_le_double(f, host_le);
    h.box.zmax = read_le_double(f, host_le);
    h.box.mmin = read_le_double(f, host_le);
    h.box.mmax = read_le_double(f, host_le);
    return h;
}

std::string format_bounding_box(const bounding_box &b)
{
    std::string text;
    append_bounding_box(text, b);
    return text;
}

void append_bounding_box(std::string &out, const bounding_box &b)
{
    // Eight "%f" values for every box of every set: formatted with
    // append_fixed, which writes the same bytes as printf's "%f", because
    // printf's exact conversion is most of the cost of a report.
    const std::pair<const char *, double> lines[] = {
        {"Bounding box xmin          = ", b.xmin}, {"Bounding box ymin          = ", b.ymin},
        {"Bounding box xmax          = ", b.xmax}, {"Bounding box ymax          = ", b.ymax},
        {"Bounding box zmin          = ", b.zmin}, {"Bounding box zmax          = ", b.zmax},
        {"Bounding box mmin          = ", b.mmin}, {"Bounding box mmax          = ", b.mmax},
    };
    append_labelled(out, lines, append_fixed, "\n");
}

std::string format_shape_header(const shape_header &h)
{
    std::string text;
    append_shape_report(text, h);
    return text;
}

// The lines printf writes for "File code                  = %i\n" and the
// like, built directly: every set has three reports.
void append_shape_report(std::string &out, const shape_header &h)
{
    const std::pair<const char *, long long> lines[] = {
        {"File code                  = ", h.file_code},
        {"File length (16-bit words) = ", h.file_length},
        {"Version                    = ", h.version},
        {"Shape type                 = ", h.shape_type},
    };
    append_labelled(out, lines, append_decimal, "\n");
    out += '\n';
    append_bounding_box(out, h.box);
}
