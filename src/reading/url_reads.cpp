// Sets at URLs, read as local sets are read: the same first bytes of the
// same files, handed on as file_read, so the reports never tell where a set
// lies but by its name. A batch of sets costs a round of requests in flight
// together (each file's first bytes, the code page), and a second only for
// an attribute table whose header runs past the first read. A file that is
// not there costs nothing more where the bucket's listing says so, and a
// 404 over plain HTTP(S), which is an answer and not a failure.
#include "url_reads.h"

#include "headers.h"
#include "remote.h"
#include "suffixes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace {

// A code page is a word or a number ("UTF-8", "ANSI 1252", "65001").
constexpr size_t code_page_bytes = 64;

// The first bytes of an archive at a URL whose size no listing gave: its
// size comes with them, and a small archive is then in memory whole.
constexpr size_t archive_head = 64 * 1024;

// The object of one URL, read by ranges through the fetcher, with the
// bytes it was first asked for kept.
class url_object final : public object_source {
  public:
    url_object(remote::fetcher &f, remote::location where, uint64_t size, std::string head = {})
        : fetcher_(f), where_(std::move(where)), size_(size), head_(std::move(head))
    {
    }
    uint64_t size() const override { return size_; }
    fault read(uint64_t offset, size_t n, unsigned char *room) override
    {
        if (offset <= head_.size() && n <= head_.size() - offset) {
            std::memcpy(room, head_.data() + offset, n);
            return {};
        }
        for (const auto &[at, bytes] : ahead_)
            if (offset >= at && offset - at <= bytes.size() && n <= bytes.size() - (offset - at)) {
                std::memcpy(room, bytes.data() + (offset - at), n);
                return {};
            }
        std::vector<result<remote::fetched>> got = fetcher_.fetch({{where_, offset, n}});
        if (!got[0])
            return got[0].error();
        if (got[0]->bytes.size() < n)
            return input_failure("Cannot fetch " + where_.name() + ": it is shorter than its size said.", where_.name());
        std::memcpy(room, got[0]->bytes.data(), n);
        return {};
    }

    // The members of a batch lie close together, a set's files one after
    // another: ranges this near are fetched as one, so a batch of sets in
    // an archive costs a few requests in one round. What was fetched for
    // the batch before is let go.
    void prefetch(const std::vector<std::pair<uint64_t, size_t>> &ranges) override
    {
        std::vector<std::pair<uint64_t, size_t>> sorted = ranges;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::pair<uint64_t, uint64_t>> spans; // from, to
        for (const auto &[at, n] : sorted) {
            if (!spans.empty() && at <= spans.back().second + near)
                spans.back().second = std::max(spans.back().second, at + n);
            else
                spans.emplace_back(at, at + n);
        }
        std::vector<remote::range> asked;
        for (const auto &[from, to] : spans)
            asked.push_back({where_, from, to - from});
        ahead_.clear();
        if (asked.empty())
            return;
        std::vector<result<remote::fetched>> got = fetcher_.fetch(asked);
        // A range that could not be fetched is asked again by its read,
        // which then says why.
        for (size_t i = 0; i < got.size(); i++)
            if (got[i])
                ahead_.emplace_back(asked[i].offset, std::move(got[i]->bytes));
    }

  private:
    static constexpr uint64_t near = 16 * 1024;
    remote::fetcher &fetcher_;
    remote::location where_;
    uint64_t size_;
    std::string head_;
    std::vector<std::pair<uint64_t, std::string>> ahead_; // fetched for a batch's reads, by offset
};

// A code page fetched with its set: in memory, or known not to be there.
class kept_object final : public object_source {
  public:
    explicit kept_object(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    fault read(uint64_t offset, size_t n, unsigned char *room) override
    {
        std::memcpy(room, bytes_.data() + offset, std::min<size_t>(n, bytes_.size() - offset));
        return {};
    }

  private:
    std::string bytes_;
};

remote::location location_of(const std::string &url)
{
    // Every URL a set's file is asked under was taken apart once already.
    result<remote::location> l = remote::parse_location(url);
    return l ? std::move(*l) : remote::location{};
}

} // namespace

url_reads::url_reads() = default;
url_reads::~url_reads() = default;

fault url_reads::start()
{
    if (fetcher_)
        return {};
    if (tried_)
        return failed_;
    tried_ = true;
    result<remote::settings> s = remote::read_settings([](const char *name) { return std::getenv(name); });
    if (!s) {
        failed_ = std::move(s.error());
        return failed_;
    }
    result<std::unique_ptr<remote::fetcher>> f = remote::fetcher::open(std::move(*s));
    if (!f) {
        failed_ = std::move(f.error());
        return failed_;
    }
    fetcher_ = std::move(*f);
    return {};
}

url_counts url_reads::counts() const
{
    url_counts c = counts_;
    if (fetcher_) {
        c.requests = fetcher_->counts().requests;
        c.bytes = fetcher_->counts().bytes;
    }
    return c;
}

result<std::vector<set_name>> url_reads::listed(const std::string &url, bool trees)
{
    result<remote::location> where = remote::parse_location(url);
    if (!where)
        return where.error();
    // A presigned URL's signature is shown by no message.
    if (where->scheme != remote::scheme::s3)
        return input_failure("URL " + where->name() + " names neither a .shp file nor a zip archive.", where->name());
    if (fault f = start())
        return *f;
    // A prefix stands for a folder: what is below its last slash.
    std::string prefix = where->key;
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';
    result<remote::listing_page> page = fetcher_->list(where->bucket, prefix, trees ? "" : "/");
    if (!page)
        return page.error();
    std::string origin = "s3://" + where->bucket + "/";
    std::unordered_set<std::string> keys;
    for (const remote::listed_object &o : page->objects)
        keys.insert(o.key);
    std::vector<set_name> sets;
    for (const remote::listed_object &o : page->objects) {
        int kind = extension_kind(o.key);
        if (kind == file_shp) {
            set_name set;
            set.url = true;
            set.base = origin + o.key.substr(0, o.key.size() - 4);
            set.named_suffix = o.key.substr(o.key.size() - 4);
            set.named_file = file_shp;
            std::string key_base = o.key.substr(0, o.key.size() - 4);
            for (int f = 0; f < set_file_count; f++)
                for (int k = 0; const char *suffix = spelling(set, f, k); k++)
                    if (keys.count(key_base + suffix))
                        set.listed |= 1u << (3 * f + k);
            for (int k = 0; k < 2; k++)
                if (keys.count(key_base + code_page_suffix(k)))
                    set.listed |= 1u << (12 + k);
            sets.push_back(std::move(set));
        } else if (has_zip_suffix(o.key)) {
            set_name archive;
            archive.url = true;
            archive.bare = true;
            archive.base = origin + o.key;
            sizes_[archive.base] = o.size;
            sets.push_back(std::move(archive));
        }
    }
    // In byte order of the set names, as a folder's; two spellings of one
    // main file make one set, under the first (upper case).
    std::stable_sort(sets.begin(), sets.end(), [](const set_name &a, const set_name &b) { return a.base < b.base; });
    sets.erase(std::unique(sets.begin(), sets.end(),
                           [](const set_name &a, const set_name &b) { return !a.bare && !b.bare && a.base == b.base; }),
               sets.end());
    if (sets.empty())
        return input_failure("No shapefile sets under " + url + ".", url);
    return sets;
}

void url_reads::read(const std::vector<file_read *> &sets)
{
    code_pages_.clear();
    if (sets.empty())
        return;
    fault unstarted = start();
    // What each range is for: a file, or (file null) a set's code page.
    struct asked {
        file_read *file;
        const set_name *set;
        std::string url;
    };
    std::vector<asked> asks;
    std::vector<remote::range> ranges;
    for (file_read *files : sets) {
        const set_name &set = *files[0].set;
        for (int f = 0; f < set_file_count; f++) {
            file_read &r = files[f];
            r.batched = true;
            r.error = 0;
            r.failed.reset();
            int k = url_spelling(set, f);
            if (k < 0) {
                name_missing(r);
                continue;
            }
            spell(r, k);
            if (unstarted) {
                r.failed = unstarted;
                r.error = EIO;
                continue;
            }
            asks.push_back({&r, &set, r.path});
            ranges.push_back({location_of(r.path), 0, first_read_size(f), true});
        }
        for (int k = 0; k < 2; k++)
            code_pages_[set.base + code_page_suffix(k)].reset();
        if (int k = url_spelling(set, set_file_count); k >= 0 && !unstarted) {
            asks.push_back({nullptr, &set, set.base + code_page_suffix(k)});
            ranges.push_back({location_of(asks.back().url), 0, code_page_bytes, true});
        }
    }
    if (ranges.empty())
        return;
    std::vector<result<remote::fetched>> got = fetcher_->fetch(ranges);
    std::vector<remote::range> more; // the rest of attribute tables' headers
    std::vector<file_read *> more_of;
    for (size_t i = 0; i < asks.size(); i++) {
        result<remote::fetched> &g = got[i];
        file_read *r = asks[i].file;
        if (!r) {
            if (g && !g->absent)
                code_pages_[asks[i].url] = std::move(g->bytes);
            continue;
        }
        if (!g) {
            r->failed = std::move(g.error());
            r->error = EIO;
            continue;
        }
        if (g->absent) {
            name_missing(*r);
            continue;
        }
        file_bytes &b = r->bytes;
        std::memcpy(b.make_room(g->bytes.size()), g->bytes.data(), g->bytes.size());
        b.size = g->bytes.size();
        b.file_size = sized_file(r->file) ? static_cast<int64_t>(std::min<uint64_t>(g->object_size, INT64_MAX)) : -1;
        b.end_byte = -1;
        if (size_t end = extended_read_size(r->file, b.view())) {
            more.push_back({ranges[i].where, b.size, end - b.size});
            more_of.push_back(r);
        }
    }
    if (!more.empty()) {
        std::vector<result<remote::fetched>> rest = fetcher_->fetch(more);
        for (size_t i = 0; i < more.size(); i++) {
            file_bytes &b = more_of[i]->bytes;
            // What cannot be fetched this far in ends the file there, as a
            // read error would a local file's.
            if (!rest[i] || rest[i]->absent)
                continue;
            size_t have = b.size;
            std::memcpy(b.make_room(have + rest[i]->bytes.size()) + have, rest[i]->bytes.data(), rest[i]->bytes.size());
            b.size = have + rest[i]->bytes.size();
        }
    }
    // An attribute table's last byte is taken from the bytes fetched where
    // they reach it; unread, its end-of-file mark is taken to be there, as
    // in an archive.
    for (asked &a : asks)
        if (a.file && !a.file->error)
            end_byte_to_read(a.file->file, a.file->bytes);
}

result<std::unique_ptr<object_source>> url_reads::open(const std::string &path)
{
    if (!remote::names_url(path))
        return std::unique_ptr<object_source>();
    // A code page fetched with its set, or known not to be there.
    if (extension_kind(path) < 0 && path.size() > 4) {
        auto kept = code_pages_.find(path);
        if (kept != code_pages_.end() && !kept->second)
            return input_failure(path + " does not exist.", path);
        if (kept != code_pages_.end())
            return std::unique_ptr<object_source>(std::make_unique<kept_object>(*kept->second));
    }
    result<remote::location> where = remote::parse_location(path);
    if (!where)
        return where.error();
    if (fault f = start())
        return *f;
    auto size = sizes_.find(path);
    if (size != sizes_.end())
        return std::unique_ptr<object_source>(std::make_unique<url_object>(*fetcher_, std::move(*where), size->second));
    std::vector<result<remote::fetched>> got = fetcher_->fetch({{*where, 0, archive_head}});
    if (!got[0])
        return got[0].error();
    return std::unique_ptr<object_source>(
        std::make_unique<url_object>(*fetcher_, std::move(*where), got[0]->object_size, std::move(got[0]->bytes)));
}
