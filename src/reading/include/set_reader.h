// Reading the sets: for each set in order, the first bytes of its main,
// index, attribute and projection files, as far as the reports need them.
// Where the kernel offers io_uring, whole batches of sets are opened and read
// with a few system calls; elsewhere, and for every file the batch could not
// read as a plain file, one open, read and close per file. Both give the same
// bytes and the same errors, so the reports never depend on the way taken.
#pragma once

#include "file_read.h"
#include "names.h"
#include "ring.h"
#include "url_reads.h"
#include "zip_archive.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

class set_reader {
  public:
    /// Reads the sets the source names, in order.
    explicit set_reader(set_source &source);
    set_reader(const set_reader &) = delete;
    set_reader &operator=(const set_reader &) = delete;

    /// Returns the next set's set_file_count files, or null after the last;
    /// they stay valid until the next call. Sets after it may already have
    /// been opened and read.
    const file_read *next();

    /// Returns the files of the set next() returned last and of the sets
    /// after it that are already read, when that set began a batch; else
    /// nothing. What a set's reports will ask can be announced from them.
    std::span<const file_read> batch_begun() const;

    /// Returns the archives the reader holds open, through which what else
    /// a set's archive holds is read while the reader lives.
    archive_shelf &archives() { return archives_; }

    /// Returns what the sets at URLs cost so far, or nothing when the run
    /// named no URL.
    std::optional<url_counts> urls_read() const;

  private:
    void fill();
    /// Names the sets of the batch from position from on; returns the
    /// position after the last.
    size_t take(size_t from, size_t room);
    /// Reads the files of the batch's sets from .. to.
    void read(size_t from, size_t to);

    set_source &source_;
    std::vector<set_name> names_;       // the batch's sets
    std::vector<file_read> batch_;      // set_file_count per set
    size_t filled_ = 0;                 // sets in the batch
    size_t handed_ = 0;                 // of those, handed out
    std::unique_ptr<batch_ring> ring_;  // null: one set at a time
    bool ring_tried_ = false;
    url_reads urls_;                    // the sets, archives and listings at URLs
    archive_shelf archives_;            // the archives of the sets named and read
};
