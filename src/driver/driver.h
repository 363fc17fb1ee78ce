// The run's main sequence: walk the shapefile sets named after -f, report
// their headers and coordinate-system texts, aggregate their boxes, check
// that they agree, then stop or hand over to the catalogue.
#pragma once

#include "headers.h"
#include "run_state.h"

#include <string>

/// The most bytes of a .prj file that count towards its text.
inline constexpr size_t projection_read_size = 2049;

/// Runs the whole program; every path ends the process.
[[noreturn]] void run_program(run_state &st, int argc, char **argv);

/// Returns the set's base name: the file name without a trailing ".shp".
std::string base_name(const std::string &file_name);

/// Opens path into s and reads its first block; returns 0, or the errno
/// that made it fail. On failure s.fd is -1: the path cannot be opened or
/// read as a file (missing, unreadable, a directory, a pipe, a symlink
/// loop). Never blocks on a pipe or device.
int open_header_source(const std::string &path, header_source &s);

/// The files of a set, in the order they are opened.
inline constexpr int set_file_count = 4;

/// Returns the path of a set's file: base with ".shp", ".shx", ".dbf" or
/// ".prj" for index 0 to 3.
std::string set_file_path(const std::string &base, int index);

/// A set's files as far as they have been opened ahead of its report.
struct opened_set {
    header_source files[set_file_count]; // main, index, attribute table, projection
    int tried = 0;                       // files[0..tried) were opened or failed to
};

/// Opens the sets named by [first, last) ahead of their reports, on a
/// second thread when there are enough of them to pay for it. The caller
/// takes the sets in order and owns their descriptors.
class set_opener {
public:
    set_opener(char **first, char **last);
    set_opener(const set_opener &) = delete;
    set_opener &operator=(const set_opener &) = delete;
    /// Waits for the next set's files; files it holds no attempt for are
    /// left to the caller to open (the set and all after it, once the
    /// thread has stopped).
    opened_set next();
    /// Stops the thread and closes what it opened ahead; from then on next
    /// leaves every file to the caller. Returns false when no thread ran.
    bool shut_down();
    /// Waits for the thread; only valid once every set has been taken.
    ~set_opener();

private:
    struct shared;
    void open_ahead();
    char **first_;
    char **last_;
    shared *state_ = nullptr;
    size_t taken_ = 0; // sets handed out so far
};

/// Takes the next set from ahead, opens whatever files of it are left to
/// open, reports and releases them; adds to the projection count and tracks
/// the projection texts. Ends the run when a file cannot be opened or the
/// attribute table is malformed.
void process_shapefile_set(run_state &st, const std::string &base, set_opener &ahead);

/// Returns the coordinate-system text of an open .prj file: its first bytes
/// up to and including the last ']' among them, cut at the first NUL. A file
/// without ']' gives an empty text.
std::string read_projection_text(header_source &f);

/// Folds one set's main-file box into the aggregate; the first set's box is
/// taken whole. A NaN never replaces a value.
void fold_box(run_state &st, const bounding_box &box);
