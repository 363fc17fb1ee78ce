// Set names from the command line and from list files, with the folders
// and archives they name giving way to the sets in them.
#include "names.h"

#include "file_read.h"
#include "front.h"
#include "remote.h"
#include "url_reads.h"
#include "zip_archive.h"

#include <algorithm>
#include <climits>
#include <sys/stat.h>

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

fault named_sets::hand_out_archive(const std::string &archive)
{
    result<std::vector<archive_set>> sets = archives_ ? archives_->sets(archive) : archive_shelf().sets(archive);
    if (!sets)
        return sets.error();
    stream s;
    s.archive = archive;
    s.members = std::move(*sets);
    streams_.push_back(std::move(s));
    return {};
}

fault named_sets::hand_out_listing(const std::string &url)
{
    if (!urls_)
        return failure{failure_kind::run, "URL " + url + " names sets that this reader does not read.", url, {}, false};
    result<std::vector<set_name>> sets = urls_->listed(url, trees_);
    if (!sets)
        return sets.error();
    stream s;
    s.again.assign(std::make_move_iterator(sets->rbegin()), std::make_move_iterator(sets->rend()));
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
    set.url = remote::names_url(archive);
    return true;
}

void named_sets::leave_folder_looks()
{
    // A single folder named alone is looked at first: its count of sets is
    // shown while the run goes.
    leave_looks_ = list_name_ || names_.size() != 1;
}

void named_sets::list_archives_with(archive_shelf &archives)
{
    archives_ = &archives;
}

void named_sets::read_urls_with(url_reads &urls)
{
    urls_ = &urls;
}

// The name a set is remembered by: a URL is no path, though ./s3://b/x,
// with its "./" and doubled slash taken as a path's, would read as one.
static std::string seen_as(const set_name &set)
{
    return set.url ? "\n" + set.base : set.base;
}

bool named_sets::offer(const set_name &set)
{
    // What could not be read is said wherever it is met.
    bool handed = set.bad || names_unique_ || seen_.insert(seen_as(set));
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
            seen_.erase(seen_as(o->set));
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
            } else if ((s.folder && set.bare && !set.bad && is_archive(set.base)) ||
                       (set.url && set.bare && !set.bad)) {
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
        // A URL names an archive, a prefix of a bucket or one set: no look
        // on the local disk tells which.
        if (set.url && set.bare) {
            fault why = has_zip_suffix(set.base) ? hand_out_archive(set.base) : hand_out_listing(set.base);
            if (why) {
                set = unreadable_name(set.base, std::move(*why));
                if (offer(set))
                    return true;
            }
            continue;
        }
        if (set.url) {
            if (offer(set))
                return true;
            continue;
        }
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
