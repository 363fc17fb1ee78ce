// The order of reading: sets are handed out one by one in the order they
// were named, while the reading below them goes a batch of sets at a time
// where it can. A file the batch did not read, for whatever reason, is read
// on its own (file_read.cpp), and that read decides how the file fails.
#include "set_reader.h"

#include <algorithm>
#include <cerrno>

// Sets per batch: enough that the system calls of a batch cost little per
// set, few enough that the bytes of a batch stay in the processor's caches.
static constexpr unsigned batch_size = 64;

// Below this many sets a ring costs more to set up than it saves.
static constexpr size_t batched_from = 4;

set_reader::set_reader(set_source &source) : source_(source)
{
    source_.leave_folder_looks();
    source_.list_archives_with(archives_);
    source_.read_urls_with(urls_);
    archives_.open_objects_with([this](const std::string &path) { return urls_.open(path); });
}

std::optional<url_counts> set_reader::urls_read() const
{
    if (!urls_.used())
        return std::nullopt;
    return urls_.counts();
}

size_t set_reader::take(size_t from, size_t room)
{
    size_t sets = from;
    while (sets < room && source_.next(names_[sets]))
        sets++;
    return sets;
}

void set_reader::read(size_t from, size_t to)
{
    for (size_t i = from; i < to; i++) {
        for (int f = 0; f < set_file_count; f++) {
            file_read &r = batch_[i * set_file_count + static_cast<size_t>(f)];
            r.set = &names_[i];
            r.file = f;
            spell(r, 0);
            r.error = 0;
            r.failed.reset();
            // What could not be named is not read: it stands for its failure.
            r.batched = static_cast<bool>(names_[i].bad);
        }
    }
    std::span<file_read> files(batch_.data() + from * set_file_count, (to - from) * set_file_count);
    // Sets at URLs are fetched together, a round of requests in flight.
    std::vector<file_read *> at_urls;
    for (size_t i = from; i < to; i++)
        if (names_[i].url && !names_[i].archive_size && !names_[i].bad)
            at_urls.push_back(&batch_[i * set_file_count]);
    urls_.read(at_urls);
    // Members of an archive, and objects at URLs, are no paths the kernel
    // can open.
    bool in_archive = std::any_of(names_.begin() + static_cast<std::ptrdiff_t>(from),
                                  names_.begin() + static_cast<std::ptrdiff_t>(to),
                                  [](const set_name &n) { return n.archive_size > 0 || n.url; });
    if (ring_ && !in_archive) {
        // A ring smaller than this batch (a low descriptor limit) reads it
        // in parts.
        size_t step = ring_->sets() * set_file_count;
        for (size_t at = 0; at < files.size(); at += step)
            ring_->read(files.subspan(at, std::min(step, files.size() - at)));
    }
    // The members of sets in archives at URLs are fetched together first.
    std::vector<const set_name *> in_remote_archives;
    for (size_t i = from; i < to; i++)
        if (names_[i].url && names_[i].archive_size && !names_[i].bad)
            in_remote_archives.push_back(&names_[i]);
    if (!in_remote_archives.empty())
        read_members_ahead(archives_, in_remote_archives);
    for (file_read &r : files)
        if (!r.batched)
            read_spellings(archives_, r);
}

void set_reader::fill()
{
    size_t room = ring_ ? ring_->sets() : batch_size;
    names_.resize(room);
    batch_.resize(std::max(batch_.size(), room * set_file_count));
    size_t sets = take(0, room);
    if (!ring_tried_ && sets >= batched_from) {
        ring_tried_ = true;
        ring_ = batch_ring::open(batch_size);
    }
    read(0, sets);
    // A name left to this look names a folder when no main file of its name
    // exists: the folder's sets then take its place, and the sets after it
    // are named and read again after them.
    for (size_t k = 0; k < sets;) {
        const set_name &n = names_[k];
        if (n.maybe_folder && batch_[k * set_file_count + file_shp].error == ENOENT && is_folder(n.base)) {
            source_.folder_found(n);
            sets = take(k, room);
            read(k, sets);
            continue;
        }
        k++;
    }
    source_.settled();
    filled_ = sets;
    handed_ = 0;
}

const file_read *set_reader::next()
{
    if (handed_ == filled_) {
        fill();
        if (filled_ == 0)
            return nullptr;
    }
    const file_read *files = &batch_[handed_++ * set_file_count];
    if (files[0].set->url && !files[0].set->bad)
        urls_.count_set();
    return files;
}

std::span<const file_read> set_reader::batch_begun() const
{
    if (handed_ != 1)
        return {};
    return {batch_.data(), filled_ * set_file_count};
}
