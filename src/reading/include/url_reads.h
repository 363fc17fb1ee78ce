// Sets at URLs: in a bucket (s3://BUCKET/PREFIX, s3://BUCKET/KEY.shp) or on
// a web server (https://HOST/PATH.shp, its siblings by the same name), and
// zip archives at either. Their files are read as local ones are, a batch
// of sets at a time, but by ranged requests with many in flight: the first
// bytes the reports need and no more. libcurl is loaded by the first run
// that names a URL.
#pragma once

#include "file_read.h"
#include "names.h"
#include "zip_archive.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace remote {
class fetcher;
}

/// What the reads at URLs cost.
struct url_counts {
    uint64_t sets = 0;     // sets read at URLs (in archives there too)
    uint64_t requests = 0; // requests sent, listings and retries included
    uint64_t bytes = 0;    // bytes of the answers' bodies
};

class url_reads {
  public:
    url_reads();
    ~url_reads();
    url_reads(const url_reads &) = delete;
    url_reads &operator=(const url_reads &) = delete;

    /// Returns the sets and archives under a prefix of a bucket (the bare
    /// name url, s3://BUCKET[/PREFIX]), as a folder's are: each set listed
    /// with the spellings of its files that the listing holds, each archive
    /// a bare name; with trees from every depth below it. In byte order of
    /// their names. Why there are none: the listing failed, or holds none.
    result<std::vector<set_name>> listed(const std::string &url, bool trees);

    /// Reads the files of the sets (set_file_count each, from the pointer
    /// on) by ranges, and the code page of each, and marks them batched.
    void read(const std::vector<file_read *> &sets);

    /// Opens the object of path by ranges; null when path is no URL.
    result<std::unique_ptr<object_source>> open(const std::string &path);

    /// Returns true once a URL was read.
    bool used() const { return fetcher_ != nullptr || tried_; }
    /// Counts sets read at URLs: the reader tells them.
    void count_set() { counts_.sets++; }
    url_counts counts() const;

  private:
    /// Opens the fetcher, once: the failure of that, every time.
    fault start();

    std::unique_ptr<remote::fetcher> fetcher_;
    bool tried_ = false;
    fault failed_;
    url_counts counts_;
    std::unordered_map<std::string, uint64_t> sizes_;      // of archives listed, by URL
    // The code pages of the sets read last, by URL under each spelling:
    // their bytes, or nothing where there is none.
    std::unordered_map<std::string, std::optional<std::string>> code_pages_;
};
