// The one program-wide record: the parsed command line, the host byte order,
// and what the run has gathered across sets. It is created at start-up and
// lives until exit; option texts point into argv, which lives as long.
#pragma once

#include "bounding_box.h"

#include <cstdint>
#include <string>
#include <vector>

/// Header shared by the main (.shp) and index (.shx) files.
struct shape_header {
    int32_t file_code = 0;   // offset 0, big-endian
    int32_t file_length = 0; // offset 24, big-endian, in 16-bit words
    int32_t version = 0;     // offset 28, little-endian
    int32_t shape_type = 0;  // offset 32, little-endian
    bounding_box box;        // offsets 36..99, little-endian doubles
};

/// Attribute table (.dbf) header with its field list.
struct dbf_header {
    int file_code = 0;         // offset 0, version byte
    int year = 0;              // offset 1, as stored (years since 1900)
    int month = 0;             // offset 2
    int day = 0;               // offset 3
    int32_t record_count = 0;  // offset 4, little-endian
    int16_t header_length = 0; // offset 8, little-endian, bytes
    int16_t record_length = 0; // offset 10, little-endian, bytes
    int32_t field_count = 0;   // derived from header_length, never stored
    std::vector<std::string> fnam; // descriptor offset 0, up to 11 bytes
    std::vector<char> ftyp;        // descriptor offset 11
    std::vector<int32_t> flen;     // descriptor offset 16, unsigned byte
    std::vector<int32_t> fdec;     // descriptor offset 17, unsigned byte
};

struct run_state {
    // Command line. A value is null when its option was not given; -f has
    // only a presence flag because the driver finds the file list itself.
    const char *operation = nullptr; // -o: info, check or create
    const char *database = nullptr;  // -D
    const char *server = nullptr;    // -s
    const char *user = nullptr;      // -u
    const char *password = nullptr;  // -p; never printed, points into password_kept
    std::string password_kept;       // -p value, moved out of argv at start-up
    bool files_given = false;        // -f

    bool host_little_endian = true; // found once at start-up

    int32_t set_count = 0;        // sets taken so far, counted before each is read
    int32_t projection_count = 0; // sets whose .prj could be opened
    bounding_box aggregate;       // union of the main-file boxes so far

    shape_header main_header;  // current set's .shp
    shape_header index_header; // current set's .shx
    dbf_header table_header;   // current set's .dbf

    std::string first_projection_text; // first non-empty .prj text, <= 2049 bytes
    std::string projection_text;       // current set's .prj text, <= 2049 bytes
    bool projection_differs = false;   // a later text differed from the first
};
