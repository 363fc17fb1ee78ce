// Readers and report texts for the fixed headers of a shapefile set: the
// 100-byte header the main and index files share, and the attribute table's
// header with its field descriptors. Shapefile headers mix big- and
// little-endian fields, so every multi-byte value goes through one swap
// decision that depends on the host order found at start-up.
#pragma once

#include "run_state.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The start of an open file, read on demand. Header readers take their
/// fields from the current position; bytes past the end of the file read
/// as zero.
struct header_source {
    int fd = -1;                    // the open file; -1 when buf holds all
    std::vector<unsigned char> buf; // bytes read so far, from offset 0
    size_t pos = 0;                 // reading position, may pass the end
    bool at_end = false;            // the file has no bytes beyond buf
};

/// Reads the first block of the source's open file. Returns false when the
/// file cannot be read: a directory, a pipe, a socket, a read error.
bool start_source(header_source &s);

/// Returns a source whose file is exactly these bytes.
header_source source_from_bytes(std::string_view bytes);

/// Copies n bytes from the position into out, zeros past the end of the
/// file, and moves the position on by n.
void take_bytes(header_source &s, unsigned char *out, size_t n);

/// Copies up to n bytes from the position into out and moves on by as many
/// as the file had; returns that count.
size_t take_up_to(header_source &s, unsigned char *out, size_t n);

/// Moves the position n bytes forward.
void skip_bytes(header_source &s, size_t n);

/// Returns true when the host stores the least significant byte first.
bool host_is_little_endian();

/// Returns a raw value loaded from memory on a host of order host_le as the
/// value of a field stored in order file_le.
uint16_t to_host_u16(uint16_t raw, bool file_le, bool host_le);
uint32_t to_host_u32(uint32_t raw, bool file_le, bool host_le);
uint64_t to_host_u64(uint64_t raw, bool file_le, bool host_le);

/// Each takes its field at the source's position and returns it in host
/// order. Bytes past the end of the file read as zero.
int16_t read_le16(header_source &f, bool host_le);
int32_t read_le32(header_source &f, bool host_le);
int32_t read_be32(header_source &f, bool host_le);
double read_le_double(header_source &f, bool host_le);

/// Returns the header of a main or index file positioned at its start.
shape_header read_shape_header(header_source &f, bool host_le);

/// Returns the eight box lines shared by the header and aggregate reports,
/// in file order (xmin, ymin, xmax, ymax, zmin, zmax, mmin, mmax).
std::string format_bounding_box(const bounding_box &b);

/// Returns the main/index header report text.
std::string format_shape_header(const shape_header &h);

/// Returns the attribute table header and its field list, from a file
/// positioned at its start. Ends the run on a negative field count or a
/// missing terminator byte.
dbf_header read_dbf_header(header_source &f, bool host_le);

/// Appends one field line of the attribute table report: the bytes printf
/// writes for " %5i %15s %7c %7i %7o\n" with these values (the decimal
/// count in octal), built without printf because a table has up to 1022.
void append_field_line(std::string &text, int index, const std::string &name, char type,
                       int32_t length, int32_t decimals);

/// Returns the attribute table report text, field list included.
std::string format_dbf_header(const dbf_header &h);
