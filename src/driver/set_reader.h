// Reading the sets: for each set in order, the first bytes of its main,
// index, attribute and projection files, as far as the reports need them.
// Where the kernel offers io_uring, whole batches of sets are opened and read
// with a few system calls; elsewhere, and for every file the batch could not
// read as a plain file, one open, read and close per file. Both give the same
// bytes and the same errors, so the reports never depend on the way taken.
#pragma once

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

/// Reads the start of path with one open, positioned reads and a close:
/// first_read_size(file) bytes, and for an attribute table whatever more its
/// header announces. Returns 0, or the errno of the open or the first read:
/// a path that opens but cannot be read as a file (a directory, a pipe) fails
/// like one that does not open. Never blocks on a pipe or device.
int read_start(const std::string &path, int file, std::vector<unsigned char> &out);

/// One file of a set: where it is and, once read, its first bytes or why
/// it could not be read.
struct file_read {
    std::string path;                 // base name and suffix
    int file = 0;                     // file_shp .. file_prj
    std::vector<unsigned char> bytes; // the first bytes, as many as the headers need
    int error = 0;                    // 0, or the errno that made it fail
    bool batched = false;             // the batch read it
};

/// A ring that reads batches of files; see uring.cpp.
struct batch_ring;

/// Returns a ring for batches of up to sets sets, to be closed with
/// close_batch_ring, or null where the kernel or the process limits refuse
/// one.
batch_ring *open_batch_ring(unsigned sets);

/// Returns how many sets a batch of the ring holds.
unsigned batch_sets(const batch_ring &r);

/// Reads every file that is a regular file and can be opened and read, and
/// marks those batched. Leaves the others, whatever the reason, to a plain
/// read, which then decides how they fail.
void read_batch(batch_ring &r, std::span<file_read> files);

/// Closes the ring.
void close_batch_ring(batch_ring *r);

class set_reader {
  public:
    /// Reads the sets named on the command line, in order.
    explicit set_reader(std::span<char *const> names);
    ~set_reader();
    set_reader(const set_reader &) = delete;
    set_reader &operator=(const set_reader &) = delete;

    /// Returns the next set's set_file_count files, or null after the last;
    /// they stay valid until the next call. Sets after it may already have
    /// been opened and read.
    const file_read *next();

    /// Returns true when the sets are read in batches.
    bool batched() const;

  private:
    struct ring_closer {
        void operator()(batch_ring *r) const { close_batch_ring(r); }
    };
    void fill();

    std::span<char *const> names_;
    size_t named_ = 0;             // sets whose reading has begun
    std::vector<file_read> batch_; // set_file_count per set
    size_t filled_ = 0;            // sets in the batch
    size_t handed_ = 0;            // of those, handed out
    std::unique_ptr<batch_ring, ring_closer> ring_; // null: one set at a time
};
