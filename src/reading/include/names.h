// How sets are named: on the command line after -f, one a line in a list
// file (-l), or as a folder that stands for every set in it. A name such as
// roads.dbf means the set roads.dbf where roads.dbf.shp is a file.
#pragma once

#include "failure.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct archive_set;
class archive_shelf;

/// A set as named: where its files are and how they may be spelled.
struct set_name {
    std::string base;         // the path without the extension
    std::string named_suffix; // the extension the name carried, as written; empty when none
    int named_file = -1;      // the file kind of that extension (file_shp .. file_prj)
    bool bare = false;        // named without an extension, so it may be a folder
    size_t archive_size = 0;  // the set lies in the zip archive named by this many bytes of base; 0: none
    bool maybe_folder = false; // bare, and not yet looked at as a folder: left to the reader (set_source)
    fault bad;                 // no set after all: a name, folder or archive that cannot be read, and why
    bool url = false;          // base is a URL (s3://, http://, https://): the files are objects there
    uint32_t listed = 0;       // a set listed in a bucket: bit 3 * file + k when its file's spelling k is
                               // an object there, bits 12 and 13 for .cpg and .CPG; 0: not listed
};

/// Returns the spelling (from 0) under which a file of a set at a URL is
/// asked for, set_file_count standing for the code page; -1 when the set's
/// listing holds none. One spelling is asked: the named file's as named,
/// the others in the letter case the named file's suffix has.
int url_spelling(const set_name &set, int file);

/// Returns the suffix of the code page file of a set at a URL (.cpg, .CPG)
/// that url_spelling gives.
const char *code_page_suffix(int k);

/// Returns a name that stands for what could not be read where a set
/// would have been named: a folder, an archive, a list line.
set_name unreadable_name(const std::string &path, failure why);

/// Returns the suffix of spelling k (from 0) of the set's file, or null
/// past the last. A file is looked for under the spelling the name carried
/// when it is of that kind, then in lower case, then in upper case.
const char *spelling(const set_name &set, int file, int k);

/// Returns the lower-case suffix of a file kind: the spelling under which a
/// file that exists under none is reported.
const char *lower_spelling(int file);

/// Returns how a name on the command line or in a list names its set. A
/// URL (see remote::names_url) names its set, or with no set's suffix a
/// prefix or an archive, as written. Otherwise a trailing ".shp" is dropped; a trailing .shp, .shx, .dbf or .prj in any
/// other letter case is dropped too, unless the name with ".shp" added is a
/// file (which is what such a name meant before).
set_name name_set(const std::string &name);

class url_reads;

/// Where set names come from, in order.
class set_source {
  public:
    virtual ~set_source() = default;
    /// Fills the next set's name; false after the last, or for a pause
    /// (see settled).
    virtual bool next(set_name &set) = 0;

    // Whether a bare name is a folder costs a look of its own, unless it is
    // left to the reader, which opens the set's main file anyway: a name can
    // be a folder only where no main file of its name exists. A source that
    // leaves it marks such names maybe_folder; the reader then says, in the
    // order the names were handed out, which ones are folders (folder_found)
    // and, after each batch, that the others are not (settled).

    /// From now on, may leave the look to the caller.
    virtual void leave_folder_looks() {}
    /// From now on, lists archives through archives, the reader's, which
    /// then holds them open for the reads of their members.
    virtual void list_archives_with(archive_shelf &archives) { (void)archives; }
    /// From now on, lists buckets through urls, the reader's.
    virtual void read_urls_with(url_reads &urls) { (void)urls; }
    /// set, handed out since the last settled(), is a folder: it and the
    /// sets handed out after it are taken back, and next() goes on with the
    /// folder's sets, then those sets again.
    virtual void folder_found(const set_name &set) { (void)set; }
    /// The names marked maybe_folder and handed out so far are sets. A
    /// source may pause (next() false) until this is called, but only after
    /// it handed out a set since the last call.
    virtual void settled() {}
};

class folder_sets;

/// The sets handed out so far, as 64-bit fingerprints of their paths
/// ("./" steps and repeated slashes aside) in an open-addressing table: 16
/// bytes a set at most, whatever the length of its name.
class seen_sets {
  public:
    /// Returns true, and remembers it, when no set of this base name was
    /// seen before.
    bool insert(const std::string &base);
    /// Forgets a base name that insert took.
    void erase(const std::string &base);

  private:
    static uint64_t fingerprint(const std::string &base);
    bool place(uint64_t print);
    std::vector<uint64_t> slots_; // 0: free; a power of two long, at most half full
    size_t count_ = 0;
};

/// The names of a list file, one a line (a final carriage return is
/// dropped, empty lines are skipped), then those of the command line. A
/// name that is a folder gives way to the folder's sets, one that is a zip
/// archive to the archive's sets; a name that runs through an archive
/// (data.zip/inner/roads) names a set inside it. A set is handed out
/// once, where it was first named, whatever names reach it again. What
/// cannot be read (a folder, an archive, a list line) is handed out in its
/// place as a name with bad set; a list that cannot be read on ends the
/// names with one of kind run.
class named_sets final : public set_source {
  public:
    /// list is null for none; the caller keeps it open. A list that cannot
    /// be read to its end, or a line longer than PATH_MAX (after which the
    /// list cannot be read on), gives a last name with a failure of kind
    /// run; a line holding a NUL names nothing and gives a bad name.
    named_sets(std::FILE *list, const char *list_name, std::span<char *const> names, bool trees = false);
    ~named_sets() override;
    bool next(set_name &set) override;
    void leave_folder_looks() override;
    void list_archives_with(archive_shelf &archives) override;
    void read_urls_with(url_reads &urls) override;
    void folder_found(const set_name &set) override;
    void settled() override;
    /// Returns how many sets there are when that is known (a single folder
    /// named alone), else 0.
    size_t total() const;

  private:
    bool next_name(set_name &set);
    bool offer(const set_name &set);
    std::FILE *list_;
    const char *list_name_;
    std::span<char *const> names_;
    size_t taken_ = 0;
    size_t line_number_ = 0; // of the line last read, from 1
    std::string line_;
    bool trees_;                          // a folder stands for the sets of its whole tree
    archive_shelf *archives_ = nullptr;   // the reader's; null: each archive listed on a shelf of its own
    url_reads *urls_ = nullptr;           // the reader's; null: URLs name nothing that can be read

    // Where the next sets come from before the next name: the last entry
    // first. A folder's archive goes above the folder; a folder the reader
    // found goes above the sets it took back, which go above the rest.
    struct stream {
        std::unique_ptr<folder_sets> folder; // a folder's sets; else
        std::string archive;                 // an archive's sets,
        std::vector<archive_set> members;
        size_t member = 0;                   // of which the next to hand out; else
        std::vector<set_name> again;         // sets taken back, last first
        bool next(set_name &set);
    };
    std::vector<stream> streams_;
    /// Hands out the sets of the archive next; returns why there are none.
    fault hand_out_archive(const std::string &archive);
    /// Hands out the sets under a prefix of a bucket; returns why there are none.
    fault hand_out_listing(const std::string &url);
    void hand_out_folder(const std::string &folder);

    seen_sets seen_;                      // a set named again is not read again
    bool names_unique_;                   // no set can be named twice: seen_ is not kept

    // While a name marked maybe_folder is unsettled, every set offered
    // since it (handed out or not) is kept, so that it can be offered again
    // after the folder's sets; a pause bounds them.
    struct offered {
        set_name set;
        bool handed;
    };
    static constexpr size_t offered_kept = 256;
    bool leave_looks_ = false;
    std::vector<offered> offered_;
};

/// Returns true when path is a folder.
bool is_folder(const std::string &path);

/// The sets of a folder: each file whose name ends in .shp in any letter
/// case, with its partners, in byte order of the set names; not recursive.
/// Holds a bounded number of names in memory whatever the folder's size:
/// larger folders are sorted in runs through a temporary file.
class folder_sets final : public set_source {
  public:
    /// Names sorted in memory at a time: past this many a folder's names
    /// go to a temporary file in $TMPDIR in sorted runs.
    static constexpr size_t default_run_names = 16384;

    /// The folder's sets; with tree, those of every folder below it too,
    /// named by their paths under it. A folder that cannot be read, a
    /// folder that a link leads to a second time and a folder without a set
    /// are handed out as bad names where they stand in the order.
    explicit folder_sets(const std::string &folder, size_t run_names = default_run_names, bool tree = false);
    ~folder_sets() override;
    bool next(set_name &set) override;
    /// Returns how many main files the folder holds (sets with an upper-
    /// and a lower-case main file count twice).
    size_t count() const { return archives_ ? 0 : count_; }

    struct run;

  private:
    bool next_name(std::string &name);
    /// Notes a failure about path (under the folder, empty for the folder).
    void could_not(const std::string &path, failure why);
    std::string folder_;
    std::vector<std::pair<std::string, failure>> failures_; // by path under the folder, in byte order
    size_t failures_out_ = 0;                  // of which handed out
    std::string pending_;                      // a name taken and not yet handed out
    bool has_pending_ = false;
    std::vector<std::string> sorted_;          // the names, when they fit in memory
    size_t taken_ = 0;
    std::FILE *spill_ = nullptr;               // sorted runs, NUL-terminated names
    std::vector<std::unique_ptr<run>> runs_;   // one reader a run, when spilled
    std::string last_;                         // the last name handed out; empty before the first
    size_t count_ = 0;                         // main files listed
    size_t archives_ = 0;                      // zip archives listed
};
