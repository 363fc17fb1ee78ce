// The table of known meanings: PROJ's identification of every text of the
// catalogue that comes with pelvorn, made once by the catalogue's generator
// and read by a run that compares by meaning, so that a text written as the
// registry writes it is identified with one lookup instead of PROJ's search.
#pragma once

#include "meaning.h"

#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/// Returns the bytes of the regular file at path, or nothing when it is no
/// regular file, cannot be read or holds more than most bytes.
std::string read_regular_file(const std::string &path, size_t most = SIZE_MAX);

/// Returns the bytes of the open file fd as read_regular_file does, read
/// from where fd stands; fd stays open.
std::string read_regular_descriptor(int fd, size_t most = SIZE_MAX);

// The table's file, mapped: a lookup touches the few pages its search
// reads, so a run pays nothing for the thousands of lines it never asks.
class mapped_file {
  public:
    mapped_file() = default;
    mapped_file(const mapped_file &) = delete;
    mapped_file &operator=(const mapped_file &) = delete;
    ~mapped_file() { unmap(); }

    /// Maps the regular file at path; false when it is no regular file or
    /// cannot be mapped.
    bool map(const std::string &path)
    {
        unmap();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void *at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED) {
                data_ = static_cast<const char *>(at);
                size_ = static_cast<size_t>(st.st_size);
            }
        }
        ::close(fd);
        return data_ != nullptr;
    }

    void unmap()
    {
        if (data_)
            ::munmap(const_cast<char *>(data_), size_);
        data_ = nullptr;
        size_ = 0;
    }

    std::string_view bytes() const { return {data_, size_}; }

  private:
    const char *data_ = nullptr;
    size_t size_ = 0;
};

/// The table a run reads.
class known_meanings {
  public:
    /// Reads the table, when one is found for the PROJ and registries whose
    /// signature is given; without one, every lookup misses.
    void open(const std::string &signature);

    /// Returns the table's identification of the text with this key, if any.
    std::optional<identification> find(std::string_view key) const;

  private:
    std::string_view line_at_or_after(std::string_view key) const;

    mapped_file file_;
    std::string_view body_; // the table's lines after the first, in key order
};
