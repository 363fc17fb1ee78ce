// PROJ's answers kept between runs, when the user asks for it: in the
// folder PELVORN_CACHE_DIR names, one file for each PROJ and registries.
// Without the variable nothing is read or written. A folder or file that
// is not the user's own, or that group or others may write, is not used,
// and the run says why, once, on standard error.
#pragma once

#include "proj_answers.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The folder PELVORN_CACHE_DIR names, opened once while the variable says
// the same; every file of the cache is read and written through it, so the
// folder checked is the one used.
class cache_folder {
  public:
    cache_folder() = default;
    cache_folder(const cache_folder &) = delete;
    cache_folder &operator=(const cache_folder &) = delete;
    ~cache_folder() { close(); }

    /// The folder's descriptor; -1 when no folder is named or it is not
    /// to be used.
    int fd();
    std::string path_of(const std::string &name) const { return path_ + "/" + name; }
    /// Says, once a run for each path, why the cache at path is not used.
    void say_ignored(const std::string &path, const std::string &why);

  private:
    int open_folder(const std::string &path);
    void close();
    std::string path_;
    int fd_ = -1;
    bool opened_ = false;
    std::set<std::string> told_;
};

/// What a cache holds, by question.
struct answers {
    std::unordered_map<std::string, identified_record> identifications;
    std::unordered_map<std::string, bool> comparisons;
    std::unordered_map<std::string, place_record> places;
    std::vector<std::pair<std::string, std::string>> bodies; // key and body, in the file's order
};

/// The cache a run reads and adds its answers to.
class answer_cache {
  public:
    /// Reads the cache of the PROJ and registries of signature, when
    /// PELVORN_CACHE_DIR names a folder (made when missing). A file that is
    /// damaged, of another PROJ or no cache at all is ignored, and replaced
    /// by the next save.
    void open(const std::string &signature);

    /// Returns the identification the cache holds for text, if any.
    std::optional<identified_record> cached_identification(const std::string &text) const;

    /// Returns whether the cache holds text to mean what reference means,
    /// if it holds the pair.
    std::optional<bool> cached_comparison(const std::string &reference, const std::string &text) const;

    /// Returns where the cache says the box of text lies, with the area of
    /// use of entry, if it holds that question.
    std::optional<place_record> cached_place(const std::string &text, const std::string &entry,
                                             const double box[4]) const;

    /// Keeps an answer PROJ gave, to be saved, with the kind of system PROJ
    /// read text as; one of another kind than kind_of_text(text) is not kept.
    void cache_identification(const std::string &text, const identified_record &r, crs_kind kind);
    void cache_comparison(const std::string &reference, const std::string &text, bool same, crs_kind kind);
    void cache_place(const std::string &text, const std::string &entry, const double box[4],
                     const place_record &p, crs_kind kind);

    /// Writes the answers this run added, with those the file holds by then
    /// (another run may have saved meanwhile), newest first and within the
    /// cache's bound, through a new file that replaces the old one whole:
    /// two runs saving at once never leave a file torn. Does nothing when no
    /// answer was added; the answers written are not written again.
    void save();

    /// Returns the signature remembered in PELVORN_CACHE_DIR for the PROJ
    /// whose database key is key (proj_context::database_key), or empty:
    /// none remembered, another key, a damaged file, or no folder named.
    std::string remembered_signature(const std::string &key);

    /// Remembers the signature of the PROJ of key in PELVORN_CACHE_DIR (made
    /// when missing), replacing the file whole: for a run that found none
    /// remembered under key. Without the variable, does nothing.
    void remember_signature(const std::string &key, const std::string &signature);

  private:
    void add(std::string key, std::string body);

    cache_folder folder_;
    std::string name_; // in the folder; empty: no cache to use
    std::string signature_;
    answers cache_;
    std::vector<std::pair<std::string, std::string>> added_; // key and body of this run's answers
    std::unordered_set<std::string> added_keys_;
};

/// Returns the kind of system a WKT text is, by its first keyword (a bound
/// system: its source's), without PROJ; none for a text that begins with
/// no keyword of a system.
crs_kind kind_of_text(std::string_view text);

/// Returns the name of the cache file for signature in its folder.
std::string answer_cache_name(const std::string &signature);
