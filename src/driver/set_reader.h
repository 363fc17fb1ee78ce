// Reading the sets: for each set in order, the first bytes of its main,
// index, attribute and projection files, as far as the reports need them.
// Where the kernel offers io_uring, whole batches of sets are opened and read
// with a few system calls; elsewhere, and for every file the batch could not
// read as a plain file, one open, read and close per file. Both give the same
// bytes and the same errors, so the reports never depend on the way taken.
#pragma once

#include "names.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

/// The files of a set, in the order they are opened.
enum set_file : int { file_shp, file_shx, file_dbf, file_prj, set_file_count };

/// Returns the bytes of each file a first read takes.
size_t first_read_size(int file);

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
    /// Returns room for n bytes from the start, keeping the bytes read.
    unsigned char *make_room(size_t n);
    std::span<const unsigned char> view() const { return {room.get(), size}; }
};

/// One file of a set: where it is and, once read, its first bytes or why
/// it could not be read.
struct file_read {
    std::string path;               // base name and suffix
    int file = 0;                   // file_shp .. file_prj
    const set_name *set = nullptr;  // the set's name; null: path is the only spelling
    int spelling = 0;               // which of the set's suffixes path holds
    file_bytes bytes;               // the first bytes, as many as the headers need
    int error = 0;                  // 0, or the errno that made it fail
    bool batched = false;           // the batch read it
};

/// Points f at the next spelling of its file's suffix (upper case after
/// lower case); returns false when there is none.
bool next_spelling(file_read &f);

/// Points f back at the first spelling of its file's suffix.
void first_spelling(file_read &f);

/// Marks f as existing under no spelling: ENOENT, no bytes, and the path
/// with the lower-case suffix, under which the reports name it.
void name_missing(file_read &f);

/// Reads f from its first spelling on, one file at a time: a spelling that
/// does not exist gives way to the next. When none exists, f is marked as
/// name_missing says.
void read_spellings(file_read &f);

/// Reads the start of path with one open, positioned reads and a close:
/// first_read_size(file) bytes, and for an attribute table whatever more its
/// header announces. Returns 0, or the errno of the open or the first read:
/// a path that opens but cannot be read as a file (a directory, a pipe) fails
/// like one that does not open. Never blocks on a pipe or device.
int read_start(const std::string &path, int file, file_bytes &out);

/// A ring that reads batches of files; see uring.cpp.
struct batch_ring;

/// Returns a ring for batches of up to sets sets, to be closed with
/// close_batch_ring, or null where the kernel or the process limits refuse
/// one.
batch_ring *open_batch_ring(unsigned sets);

/// Returns how many sets a batch of the ring holds.
unsigned batch_sets(const batch_ring &r);

/// Reads every file that is a regular file and can be opened and read under
/// one of its spellings, and marks those batched, as well as those that do
/// not exist under any. Leaves the others, whatever the reason, to a plain
/// read, which then decides how they fail.
void read_batch(batch_ring &r, std::span<file_read> files);

/// Closes the ring.
void close_batch_ring(batch_ring *r);

class set_reader {
  public:
    /// Reads the sets the source names, in order; with a ring of an outer
    /// reader, through that ring.
    explicit set_reader(set_source &source, batch_ring *shared = nullptr);
    ~set_reader();
    set_reader(const set_reader &) = delete;
    set_reader &operator=(const set_reader &) = delete;

    /// Returns the next set's set_file_count files, or null after the last;
    /// they stay valid until the next call. Sets after it may already have
    /// been opened and read. A name that stands for a folder gives way to
    /// the folder's sets.
    const file_read *next();

  private:
    struct ring_closer {
        void operator()(batch_ring *r) const { close_batch_ring(r); }
    };
    void fill();

    set_source &source_;
    std::vector<set_name> names_;  // the batch's sets
    std::vector<file_read> batch_; // set_file_count per set
    size_t filled_ = 0;            // sets in the batch
    size_t handed_ = 0;            // of those, handed out
    std::unique_ptr<batch_ring, ring_closer> own_ring_;
    batch_ring *ring_ = nullptr;   // null: one set at a time
    bool ring_tried_ = false;
    std::unique_ptr<folder_sets> folder_;  // a folder named in place of a set
    std::unique_ptr<set_reader> inner_;    // reading that folder's sets
};
