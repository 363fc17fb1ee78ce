// Batches of files through io_uring (see uring.cpp): the opens and first
// reads of many sets with a few system calls.
#pragma once

#include "file_read.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct io_uring;

class batch_ring {
  public:
    /// Returns a ring for batches of up to sets sets, or null where the
    /// kernel or the process limits refuse one.
    static std::unique_ptr<batch_ring> open(unsigned sets);
    ~batch_ring();
    batch_ring(const batch_ring &) = delete;
    batch_ring &operator=(const batch_ring &) = delete;

    /// Returns how many sets a batch holds.
    unsigned sets() const { return sets_; }

    /// Reads every file that is a regular file and can be opened and read
    /// under one of its spellings, and marks those batched, as well as those
    /// that do not exist under any. Leaves the others, whatever the reason,
    /// to a plain read, which then decides how they fail. Once the kernel
    /// refuses a submission, leaves every file to plain reads.
    void read(std::span<file_read> files);

  private:
    batch_ring();
    bool read_round(std::span<file_read> files);
    void learn_size(file_read &f, size_t i);
    void give_up(std::span<file_read> files);
    template <typename F> bool complete(unsigned count, F done);

    std::unique_ptr<io_uring> ring_;
    unsigned sets_ = 0;                  // sets per batch
    bool refused_ = false;               // the kernel refused a submission: no more batches
    bool skip_successes_ = false;        // opens and probes that succeed post no completion
    std::vector<int> opened_;            // per file of a batch: the open's result
    std::vector<int> got_;               // per file of a batch: the read's result
    std::vector<std::array<unsigned char, 3>> tails_; // per file of a batch: the bytes at its end by its header
    std::vector<int> tail_got_;          // per file of a batch: how many of them were read
    std::vector<size_t> todo_;           // files of the round under way
    std::vector<size_t> later_;          // files for the next round
    std::vector<std::unique_ptr<unsigned char[]>> kept_; // rooms requests may still write to
};
