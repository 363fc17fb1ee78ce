// Whether a set's files are as long as their headers say: a file cut short
// (a copy that stopped, a download that broke) has a whole header and
// reports like a whole file, yet a loader finds fewer shapes or records in
// it; a longer one holds bytes no reader takes.
#pragma once

#include "headers.h"
#include "set_reader.h"

#include <cstdint>
#include <string>
#include <vector>

class json_writer;

/// A file whose size is not the one its header gives.
struct length_note {
    int file = 0;         // file_shp, file_shx or file_dbf
    int64_t size = 0;     // bytes it holds (a member: once inflated)
    int64_t declared = 0; // bytes by its header
};

/// Returns the set's files whose size differs from their header's, in the
/// order main, index, attribute table; an attribute table one byte longer
/// whose last byte is its end-of-file mark is whole (as is a member of an
/// archive one byte longer, whose last byte is not read).
std::vector<length_note> length_notes(const file_read *files, const shape_header &main, const shape_header &index);

/// Returns what a person is told of a file: "x.shp is cut short: 160 bytes
/// of the 46196 its header gives", or for a longer file "x.dbf is longer
/// than its header gives: 5000 bytes, not 4988".
std::string length_words(const file_read *files, const length_note &n);

/// Returns true when the file holds fewer bytes than its header gives.
inline bool cut_short(const length_note &n)
{
    return n.size < n.declared;
}

/// Appends the notes as the full reports' last lines: each a message of
/// its own, a warning for a file cut short.
void append_length_text(std::string &out, const file_read *files, const std::vector<length_note> &notes);

/// Writes the notes as a JSON array of {file, size, header_size, cut_short}.
void append_length_json(json_writer &w, const std::vector<length_note> &notes);
