// Set names from the command line, from list files and from folders. A
// folder of a million sets must not cost a million names of memory: its
// names are sorted in runs of a bounded size that go to a temporary file,
// and merged from there.
#include "names.h"

#include "front.h"
#include "file_read.h"
#include "zip_archive.h"

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <climits>
#include <dirent.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

static const char *const lower_suffixes[set_file_count] = {".shp", ".shx", ".dbf", ".prj"};
static const char *const upper_suffixes[set_file_count] = {".SHP", ".SHX", ".DBF", ".PRJ"};


static bool same_ignoring_case(std::string_view a, const char *b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

// Returns the kind of file a trailing extension names, or -1.
static int extension_kind(std::string_view name)
{
    if (name.size() < 4)
        return -1;
    std::string_view ext = name.substr(name.size() - 4);
    for (int f = 0; f < set_file_count; f++)
        if (same_ignoring_case(ext, lower_suffixes[f]))
            return f;
    return -1;
}

const char *spelling(const set_name &set, int file, int k)
{
    const char *order[3] = {lower_suffixes[file], upper_suffixes[file], nullptr};
    if (set.named_file == file && set.named_suffix == order[1]) {
        std::swap(order[0], order[1]);
    } else if (set.named_file == file && set.named_suffix != order[0]) {
        order[0] = set.named_suffix.c_str();
        order[1] = lower_suffixes[file];
        order[2] = upper_suffixes[file];
    }
    return k >= 0 && k < 3 ? order[k] : nullptr;
}

const char *lower_spelling(int file)
{
    return lower_suffixes[file];
}

set_name name_set(const std::string &name)
{
    set_name set;
    int kind = extension_kind(name);
    std::string_view ext = kind < 0 ? std::string_view() : std::string_view(name).substr(name.size() - 4);
    struct stat st;
    // Where roads.dbf.shp is a file, the name roads.dbf is that set's base
    // name, not the attribute table of roads.
    if (kind < 0 || (ext != ".shp" && ::stat((name + ".shp").c_str(), &st) == 0)) {
        set.base = name;
        set.bare = kind < 0;
        return set;
    }
    set.base = name.substr(0, name.size() - 4);
    set.named_suffix = std::string(ext);
    set.named_file = kind;
    return set;
}

named_sets::named_sets(std::FILE *list, const char *list_name, std::span<char *const> names, bool trees)
    : list_(list), list_name_(list_name), names_(names), trees_(trees),
      // One name alone names each set once: a folder's entries are unique
      // names, and so are a tree's (a link to a folder is refused) and an
      // archive's (two members of one name refuse it). Only a list or
      // several names can name a set twice, so only they keep fingerprints.
      names_unique_(!list && names.size() == 1)
{
}

named_sets::~named_sets() = default;

size_t named_sets::total() const
{
    return !list_name_ && names_.size() == 1 && !streams_.empty() && streams_.front().folder
               ? streams_.front().folder->count()
               : 0;
}

// A name without an extension stands for the sets of a folder when it is
// one and no main file of that name exists under any spelling.
static bool names_folder(const set_name &set)
{
    struct stat st;
    return set.bare && is_folder(set.base) && ::stat((set.base + ".shp").c_str(), &st) != 0 &&
           ::stat((set.base + ".SHP").c_str(), &st) != 0;
}

// The path of a set as a key: "." steps and repeated slashes do not make
// another set (./a, .//a, a//b/./c). The last part is the start of the
// set's file names, not a step, and stays as it is.
static std::string set_key(const std::string &base)
{
    std::string key;
    key.reserve(base.size());
    if (!base.empty() && base[0] == '/')
        key += '/';
    size_t last = base.rfind('/');
    size_t from = 0;
    while (last != std::string::npos && from <= last) {
        size_t slash = base.find('/', from);
        std::string_view step(base.data() + from, slash - from);
        if (!step.empty() && step != ".") {
            key += step;
            key += '/';
        }
        from = slash + 1;
    }
    key.append(base, last == std::string::npos ? 0 : last + 1);
    return key;
}

uint64_t seen_sets::fingerprint(const std::string &base)
{
    // 0 marks a free slot, so no fingerprint is 0. Most paths are their
    // own key, and hash as it would.
    bool own_key = base.find("./") == std::string::npos && base.find("//") == std::string::npos;
    return (own_key ? std::hash<std::string_view>()(base) : std::hash<std::string>()(set_key(base))) | 1;
}

bool seen_sets::insert(const std::string &base)
{
    uint64_t print = fingerprint(base);
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<uint64_t> old(std::max<size_t>(64, 2 * slots_.size()), 0);
        old.swap(slots_);
        count_ = 0;
        for (uint64_t p : old)
            if (p)
                place(p);
    }
    return place(print);
}

bool seen_sets::place(uint64_t print)
{
    size_t mask = slots_.size() - 1;
    for (size_t at = print & mask;; at = (at + 1) & mask) {
        if (slots_[at] == print)
            return false;
        if (slots_[at] == 0) {
            slots_[at] = print;
            count_++;
            return true;
        }
    }
}

void seen_sets::erase(const std::string &base)
{
    uint64_t print = fingerprint(base);
    size_t mask = slots_.size() - 1, at = print & mask;
    while (slots_[at] != print) {
        if (slots_[at] == 0)
            return;
        at = (at + 1) & mask;
    }
    // Linear probing finds a print by walking from its home slot to it
    // without meeting a free slot: each print after the hole whose walk
    // would cross the hole moves into it.
    for (size_t next = (at + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
        size_t home = slots_[next] & mask;
        bool crosses = at <= next ? (home <= at || home > next) : (home <= at && home > next);
        if (crosses) {
            slots_[at] = slots_[next];
            at = next;
        }
    }
    slots_[at] = 0;
    count_--;
}

set_name unreadable_name(const std::string &path, failure why)
{
    set_name set;
    set.base = path;
    set.bad = std::move(why);
    return set;
}

fault named_sets::hand_out_archive(const std::string &archive)
{
    result<std::vector<archive_set>> sets = archive_sets(archive);
    if (!sets)
        return sets.error();
    stream s;
    s.archive = archive;
    s.members = std::move(*sets);
    streams_.push_back(std::move(s));
    return {};
}

void named_sets::hand_out_folder(const std::string &folder)
{
    stream s;
    s.folder = std::make_unique<folder_sets>(folder, folder_sets::default_run_names, trees_);
    streams_.push_back(std::move(s));
}

bool named_sets::stream::next(set_name &set)
{
    if (folder)
        return folder->next(set);
    if (!again.empty()) {
        set = std::move(again.back());
        again.pop_back();
        return true;
    }
    if (member == members.size())
        return false;
    const archive_set &m = members[member++];
    set = set_name();
    set.base = archive + "/" + m.member_base;
    set.named_suffix = m.suffix;
    set.named_file = file_shp;
    set.archive_size = archive.size();
    return true;
}

void named_sets::leave_folder_looks()
{
    // A single folder named alone is looked at first: its count of sets is
    // shown while the run goes.
    leave_looks_ = list_name_ || names_.size() != 1;
}

bool named_sets::offer(const set_name &set)
{
    // What could not be read is said wherever it is met.
    bool handed = set.bad || names_unique_ || seen_.insert(set.base);
    // Only a name handed out can turn out a folder; so a pause always
    // follows a set handed out since the last settled().
    if (!offered_.empty() || (set.maybe_folder && handed))
        offered_.push_back({set, handed});
    return handed;
}

void named_sets::folder_found(const set_name &set)
{
    auto from = std::find_if(offered_.begin(), offered_.end(), [&](const offered &o) {
        return o.handed && o.set.maybe_folder && o.set.base == set.base;
    });
    if (from == offered_.end())
        return;
    stream taken;
    for (auto o = offered_.rbegin(); o.base() != from; ++o) {
        if (o->handed && !o->set.bad)
            seen_.erase(o->set.base);
        if (o.base() != from + 1)
            taken.again.push_back(std::move(o->set));
    }
    offered_.clear();
    streams_.push_back(std::move(taken));
    hand_out_folder(set.base);
}

void named_sets::settled()
{
    offered_.clear();
}

bool named_sets::next(set_name &set)
{
    for (;;) {
        if (offered_.size() >= offered_kept)
            return false;
        if (!streams_.empty()) {
            stream &s = streams_.back();
            if (!s.next(set)) {
                streams_.pop_back();
            } else if (s.folder && set.bare && !set.bad && is_archive(set.base)) {
                if (fault why = hand_out_archive(set.base)) {
                    set = unreadable_name(set.base, std::move(*why));
                    if (offer(set))
                        return true;
                }
            } else if (offer(set)) {
                return true;
            }
            continue;
        }
        if (!next_name(set))
            return false;
        if (set.bad && offer(set))
            return true;
        // An archive is a file, so never a folder: asked first, it costs a
        // name that is one a single look.
        if (set.bare && is_archive(set.base)) {
            if (fault why = hand_out_archive(set.base)) {
                set = unreadable_name(set.base, std::move(*why));
                if (offer(set))
                    return true;
            }
            continue;
        }
        set.archive_size = archive_prefix(set.base);
        // A path through an archive is no folder either.
        if (set.bare && !set.archive_size && leave_looks_) {
            set.maybe_folder = true;
        } else if (names_folder(set)) {
            hand_out_folder(set.base);
            continue;
        }
        if (offer(set))
            return true;
    }
}

bool named_sets::next_name(set_name &set)
{
    while (list_) {
        int c;
        line_.clear();
        line_number_++;
        // No file has a name longer than PATH_MAX, so a longer line (an
        // endless one from /dev/zero included) names nothing and is not read
        // further; its final carriage return is allowed for.
        // After a line too long, or a read error, the list cannot be read
        // on: the names end there, with a failure that ends the run.
        auto list_ends = [&](std::string message) {
            list_ = nullptr;
            set = unreadable_name(list_name_, failure{failure_kind::run, std::move(message), list_name_, {}, true});
            return true;
        };
        while ((c = std::getc(list_)) != EOF && c != '\n') {
            line_ += static_cast<char>(c);
            if (line_.size() > PATH_MAX)
                return list_ends(string_format("Line %zu of list file %s is too long to name a file.",
                                               line_number_, list_name_));
        }
        if (c == EOF && std::ferror(list_))
            return list_ends(string_format("Read error on list file %s.", list_name_));
        if (c == EOF && line_.empty()) {
            list_ = nullptr;
            break;
        }
        if (!line_.empty() && line_.back() == '\r')
            line_.pop_back();
        if (line_.size() >= PATH_MAX)
            return list_ends(string_format("Line %zu of list file %s is too long to name a file.", line_number_,
                                           list_name_));
        if (line_.find('\0') != std::string::npos) {
            set = unreadable_name(list_name_,
                                  input_failure(string_format("Line %zu of list file %s holds a NUL byte, which no "
                                                              "file name can.",
                                                              line_number_, list_name_),
                                                list_name_));
            return true;
        }
        if (!line_.empty()) {
            set = name_set(line_);
            return true;
        }
    }
    if (taken_ == names_.size())
        return false;
    set = name_set(names_[taken_++]);
    return true;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
