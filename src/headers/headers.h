// Readers and report texts for the fixed headers of a shapefile set: the
// 100-byte header the main and index files share, and the attribute table's
// header with its field descriptors. Shapefile headers mix big- and
// little-endian fields, so every multi-byte value goes through one swap
// decision that depends on the host order found at start-up.
#pragma once

#include "run_state.h"

#include <cstdint>
#include <cstdio>
#include <string>

/// Returns true when the host stores the least significant byte first.
bool host_is_little_endian();

/// Returns a raw value loaded from memory on a host of order host_le as the
/// value of a field stored in order file_le.
uint16_t to_host_u16(uint16_t raw, bool file_le, bool host_le);
uint32_t to_host_u32(uint32_t raw, bool file_le, bool host_le);
uint64_t to_host_u64(uint64_t raw, bool file_le, bool host_le);

/// Each reads its field at the file's position with one block read and
/// returns it in host order. Bytes past the end of the file read as zero.
int16_t read_le16(std::FILE *f, bool host_le);
int32_t read_le32(std::FILE *f, bool host_le);
int32_t read_be32(std::FILE *f, bool host_le);
double read_le_double(std::FILE *f, bool host_le);

/// Returns the header of a main or index file positioned at its start.
shape_header read_shape_header(std::FILE *f, bool host_le);

/// Returns the eight box lines shared by the header and aggregate reports,
/// in file order (xmin, ymin, xmax, ymax, zmin, zmax, mmin, mmax).
std::string format_bounding_box(const bounding_box &b);

/// Returns the main/index header report text.
std::string format_shape_header(const shape_header &h);

/// Returns the attribute table header and its field list, from a file
/// positioned at its start. Ends the run on a negative field count or a
/// missing terminator byte.
dbf_header read_dbf_header(std::FILE *f, bool host_le);

/// Returns the attribute table report text, field list included.
std::string format_dbf_header(const dbf_header &h);
