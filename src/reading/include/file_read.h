// One file of a set and its plain read: one open, positioned reads and a
// close, for the first bytes the reports need. This read decides how a file
// fails, whichever way the others were read.
#pragma once

#include "names.h"

class archive_shelf;

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

/// The files of a set, in the order they are opened.
enum set_file : int { file_shp, file_shx, file_dbf, file_prj, set_file_count };

/// Returns the bytes of each file a first read takes.
size_t first_read_size(int file);

/// Returns the bytes of each file a first read of an archive member takes:
/// an attribute table's fixed header, which says how far to go on.
size_t member_read_size(int file);

/// Returns the size to which a file's first read must be extended: for an
/// attribute table whose header reaches past a full first read, the end of
/// that header; otherwise 0.
size_t extended_read_size(int file, std::span<const unsigned char> first);

/// Room for the first bytes of a file, reused from set to set. It grows
/// when a file needs more and is never cleared: a read costs only the bytes
/// it brings.
struct file_bytes {
    std::unique_ptr<unsigned char[]> room;
    size_t capacity = 0;
    size_t size = 0; // bytes read
    int64_t file_size = -1; // bytes the file holds (a member: once inflated), for
                            // the files whose headers give their length; -1: not learned
    int end_byte = -1;      // an attribute table's last byte, where it may be its
                            // end-of-file mark (see end_byte_to_read); -1: not learned
    /// Returns room for n bytes from the start, keeping the bytes read.
    unsigned char *make_room(size_t n);
    std::span<const unsigned char> view() const { return {room.get(), size}; }
};

/// Returns true for the files whose headers give their length (main, index,
/// attribute table): their size is learned with their first bytes.
bool sized_file(int file);

/// Returns the bytes a sized file holds by its header, from its first bytes
/// (missing bytes count as zero): a main or index file's length field, an
/// attribute table's header and records. May be zero or, for a main or
/// index file, negative.
int64_t declared_size(int file, std::span<const unsigned char> first);

/// For an attribute table one byte longer than its header says, whose last
/// byte tells whether that byte is its end-of-file mark: takes that byte
/// from the bytes read where they reach it, or else returns its offset, for
/// the caller to read into end_byte. Returns -1 when no byte is to be read.
int64_t end_byte_to_read(int file, file_bytes &b);

/// One file of a set: where it is and, once read, its first bytes or why
/// it could not be read.
struct file_read {
    std::string path;               // base name and suffix
    int file = 0;                   // file_shp .. file_prj
    const set_name *set = nullptr;  // the set's name; null: path is the only spelling
    int spelling = 0;               // which of the set's suffixes path holds
    file_bytes bytes;               // the first bytes, as many as the headers need
    int error = 0;                  // 0, or the errno that made it fail
    fault failed;                   // a member of an archive that cannot be read, and why
    bool batched = false;           // the batch read it
};

/// Points f at spelling k (from 0) of its file's suffix.
void spell(file_read &f, int k);

/// Points f at the next spelling of its file's suffix (upper case after
/// lower case); returns false when there is none.
bool next_spelling(file_read &f);

/// Points f back at the first spelling of its file's suffix.
void first_spelling(file_read &f);

/// Marks f as existing under no spelling: ENOENT, no bytes, and the path
/// with the lower-case suffix, under which the reports name it.
void name_missing(file_read &f);

/// Returns the failure of f, found under no spelling: "File open failed for
/// file NAME." under the name the reports give it, and each name it was
/// looked for under with why that failed, so a mistyped name shows what
/// became of it (roads.shpx was looked for as roads.shpx.shp).
failure missing_file_failure(const file_read &f);

/// Has the first bytes of the members of sets that lie in archives at URLs
/// (each file under each spelling, and the code page) fetched together,
/// ahead of their reads: a round of requests for all of them.
void read_members_ahead(archive_shelf &archives, const std::vector<const set_name *> &sets);

/// Reads f from its first spelling on, one file at a time: a spelling that
/// does not exist gives way to the next. When none exists, f is marked as
/// name_missing says. A member of an archive is read through archives.
void read_spellings(archive_shelf &archives, file_read &f);

/// Returns the text of the set's code page file (.cpg, any letter case,
/// beside its main file or in its archive), blanks around it dropped;
/// empty where there is none. Only runs that use it read it.
std::string read_code_page(archive_shelf &archives, const std::string &base, size_t archive_size);

/// Returns whether the archive holds a member of that name, or may: one
/// that cannot be read now is taken to.
bool archive_may_hold(archive_shelf &archives, const std::string &archive, const std::string &member);

/// Reads the start of path with one open, positioned reads and a close:
/// first_read_size(file) bytes, and for an attribute table whatever more its
/// header announces; learns the size of a sized_file and, where it is
/// wanted, an attribute table's last byte. Returns 0, or the errno of the
/// open or the first read:
/// a path that opens but cannot be read as a file (a directory, a pipe) fails
/// like one that does not open. Never blocks on a pipe or device.
int read_start(const std::string &path, int file, file_bytes &out);

