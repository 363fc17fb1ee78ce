// The sets of a folder or a tree. A folder of a million sets must not cost
// a million names of memory: its names are sorted in runs of a bounded
// size that go to a temporary file, and merged from there.
#include "names.h"

#include "file_read.h"
#include "suffixes.h"
#include "zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// Sets sort by their names, the entries without their four-character
// extension; of two entries of one set, the lower-case one comes first.
static bool set_order(std::string_view a, std::string_view b)
{
    std::string_view base_a = a.substr(0, a.size() - 4), base_b = b.substr(0, b.size() - 4);
    if (base_a != base_b)
        return base_a < base_b;
    return a.substr(a.size() - 4) > b.substr(b.size() - 4);
}

static bool same_set(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && a.substr(0, a.size() - 4) == b.substr(0, b.size() - 4) && !has_zip_suffix(a) &&
           !has_zip_suffix(b);
}

// One sorted run in the temporary file, read through a buffer of its own.
struct folder_sets::run {
    off_t next = 0;        // offset of the bytes after those in the buffer
    off_t end = 0;         // offset after the run's last name
    std::vector<char> buf; // bytes read and not yet taken
    size_t pos = 0;        // where the untaken bytes begin
    std::string head;      // the name to take next
    bool failed = false;   // the file could not be read

    // Reads the next name into head; false at the end of the run.
    bool advance(int fd)
    {
        for (;;) {
            auto nul = std::find(buf.begin() + static_cast<long>(pos), buf.end(), '\0');
            if (nul != buf.end()) {
                head.assign(buf.begin() + static_cast<long>(pos), nul);
                pos = static_cast<size_t>(nul - buf.begin()) + 1;
                return true;
            }
            if (next >= end)
                return false;
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(pos));
            pos = 0;
            size_t have = buf.size();
            size_t want = static_cast<size_t>(std::min<off_t>(end - next, 8192));
            buf.resize(have + want);
            ssize_t got = ::pread(fd, buf.data() + have, want, next);
            if (got <= 0) {
                failed = true;
                return false;
            }
            buf.resize(have + static_cast<size_t>(got));
            next += got;
        }
    }
};

static void write_run(std::FILE *spill, std::vector<std::string> &names)
{
    std::sort(names.begin(), names.end(), set_order);
    for (const std::string &n : names)
        std::fwrite(n.c_str(), 1, n.size() + 1, spill);
    names.clear();
}

// Orders runs for a heap whose top holds the least head.
static bool later_head(const std::unique_ptr<folder_sets::run> &a,
                       const std::unique_ptr<folder_sets::run> &b)
{
    return set_order(b->head, a->head);
}

// A temporary file for the sorted runs, in $TMPDIR (or /tmp), unlinked at
// once so nothing is left behind however the run ends; null where none can
// be made.
static std::FILE *spill_file()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/pelvorn-sort-XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    ::unlink(path.c_str());
    std::FILE *f = ::fdopen(fd, "w+");
    if (!f)
        ::close(fd);
    return f;
}

// With tree, every folder below is walked too, each once: a link that
// leads to a folder walked already (a loop, or a second way in) is said as
// a folder that cannot be read is, rather than read sets twice or leave
// some out unsaid; the walk goes on with the rest.
folder_sets::folder_sets(const std::string &folder, size_t run_names, bool tree) : folder_(folder)
{
    std::vector<off_t> run_ends;
    std::vector<std::string> folders{""}; // still to walk, relative to the top
    std::set<std::pair<dev_t, ino_t>> walked;
    std::string top = folder;
    if (top.empty() || top.back() != '/')
        top += '/';
    struct dir_closer {
        void operator()(DIR *d) const { ::closedir(d); }
    };
    while (!folders.empty()) {
        std::string within = std::move(folders.back());
        folders.pop_back();
        std::string path = within.empty() ? folder : top + within.substr(0, within.size() - 1);
        std::unique_ptr<DIR, dir_closer> d(::opendir(path.c_str()));
        if (!d) {
            could_not(within, file_open_failure(path, errno));
            continue;
        }
        struct stat here;
        if (tree && ::fstat(::dirfd(d.get()), &here) == 0 && !walked.insert({here.st_dev, here.st_ino}).second) {
            could_not(within, input_failure("Folder " + path + " is a folder walked already, reached again "
                                                               "through a link: a tree is walked once.",
                                            path));
            continue;
        }
        while (dirent *e = ::readdir(d.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..")
                continue;
            bool is_dir = e->d_type == DT_DIR;
            if (tree && (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)) {
                struct stat st;
                is_dir = ::stat((top + within + std::string(name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (is_dir) {
                if (tree)
                    folders.push_back(within + std::string(name) + '/');
                continue;
            }
            bool archive = has_zip_suffix(name);
            if (extension_kind(name) != file_shp && !archive)
                continue;
            sorted_.push_back(within + std::string(name));
            // An archive holds sets of a number not known until it is opened.
            if (archive)
                archives_++;
            else
                count_++;
            if (sorted_.size() == run_names) {
                // Past one run the names go to a temporary file; where none can
                // be made they stay in memory.
                if (!spill_)
                    spill_ = spill_file();
                if (spill_) {
                    write_run(spill_, sorted_);
                    run_ends.push_back(std::ftell(spill_));
                }
            }
        }
    }
    if (spill_) {
        if (!sorted_.empty()) {
            write_run(spill_, sorted_);
            run_ends.push_back(std::ftell(spill_));
        }
        if (std::fflush(spill_) != 0) {
            could_not("", failure{failure_kind::run, "Write error on a temporary file.", {}, {}, false});
            runs_.clear();
            run_ends.clear();
        }
        off_t start = 0;
        for (off_t end : run_ends) {
            auto r = std::make_unique<run>();
            r->next = start;
            r->end = end;
            if (r->advance(::fileno(spill_)))
                runs_.push_back(std::move(r));
            else if (r->failed)
                could_not("", failure{failure_kind::run, "Read error on a temporary file.", {}, {}, false});
            start = end;
        }
        std::make_heap(runs_.begin(), runs_.end(), later_head);
    } else {
        std::sort(sorted_.begin(), sorted_.end(), set_order);
    }
    if (sorted_.empty() && runs_.empty() && failures_.empty())
        could_not("", input_failure("No shapefile sets in folder " + folder + ".", folder));
    std::stable_sort(failures_.begin(), failures_.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
}

void folder_sets::could_not(const std::string &path, failure why)
{
    failures_.emplace_back(path, std::move(why));
}

folder_sets::~folder_sets()
{
    if (spill_)
        std::fclose(spill_);
}

// Takes the next name in set order, of the sets not yet handed out.
bool folder_sets::next_name(std::string &name)
{
    if (has_pending_) {
        has_pending_ = false;
        name = std::move(pending_);
        return true;
    }
    if (!spill_) {
        if (taken_ == sorted_.size())
            return false;
        name = std::move(sorted_[taken_++]);
        return true;
    }
    if (runs_.empty())
        return false;
    std::pop_heap(runs_.begin(), runs_.end(), later_head);
    name = runs_.back()->head;
    if (runs_.back()->advance(::fileno(spill_))) {
        std::push_heap(runs_.begin(), runs_.end(), later_head);
    } else {
        if (runs_.back()->failed)
            could_not(name, failure{failure_kind::run, "Read error on a temporary file.", {}, {}, false});
        runs_.pop_back();
    }
    return true;
}

bool folder_sets::next(set_name &set)
{
    std::string path = folder_;
    if (path.empty() || path.back() != '/')
        path += '/';
    std::string name;
    bool have = false;
    do {
        have = next_name(name);
    } while (have && !last_.empty() && same_set(name, last_));
    // A folder that could not be read stands where its sets would have.
    if (failures_out_ < failures_.size() && (!have || failures_[failures_out_].first <= name)) {
        if (have) {
            pending_ = std::move(name);
            has_pending_ = true;
        }
        auto &[where, why] = failures_[failures_out_++];
        set = unreadable_name(where.empty() ? folder_ : path + where.substr(0, where.size() - 1), std::move(why));
        return true;
    }
    if (!have)
        return false;
    last_ = name;
    // set may have held another set before (the reader reuses its names):
    // nothing of that one may stay, its place in an archive least of all.
    set = set_name();
    if (has_zip_suffix(name)) {
        // An archive among the sets: named_sets hands out the sets in it.
        set.base = path + name;
        set.bare = true;
        return true;
    }
    set.base = path + name.substr(0, name.size() - 4);
    set.named_suffix = name.substr(name.size() - 4);
    set.named_file = file_shp;
    return true;
}
