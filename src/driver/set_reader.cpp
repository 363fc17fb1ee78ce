// The order of reading: sets are handed out one by one in the order they
// were named, while the reading below them goes a batch of sets at a time
// where it can. A file the batch did not read, for whatever reason, is read
// here on its own, and that read decides how the file fails: so a missing
// file, a directory or a pipe is reported the same either way.
#include "set_reader.h"

#include "driver.h"
#include "headers.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// One read of this size takes an attribute table's header whole unless it
// has more than 126 fields.
static constexpr size_t block = 4096;

// Sets per batch: enough that the system calls of a batch cost little per
// set, few enough that the bytes of a batch stay in the processor's caches.
static constexpr unsigned batch_size = 64;

// Below this many sets a ring costs more to set up than it saves.
static constexpr size_t batched_from = 4;

static const char *const suffixes[set_file_count] = {".shp", ".shx", ".dbf", ".prj"};

size_t first_read_size(int file)
{
    switch (file) {
    case file_shp:
    case file_shx:
        return shape_header_size;
    case file_dbf:
        return block;
    default:
        return projection_read_size;
    }
}

size_t extended_read_size(int file, std::span<const unsigned char> first)
{
    if (file != file_dbf || first.size() < block)
        return 0;
    size_t end = dbf_header_extent(first);
    return end > first.size() ? end : 0;
}

static ssize_t pread_retrying(int fd, unsigned char *to, size_t n, off_t at)
{
    ssize_t got;
    do
        got = ::pread(fd, to, n, at);
    while (got < 0 && errno == EINTR);
    return got;
}

int read_start(const std::string &path, int file, std::vector<unsigned char> &out)
{
    out.clear();
    // O_NONBLOCK keeps a FIFO in place of a file from hanging the open, and
    // a device from hanging a read; a regular file ignores it. Reads are
    // positioned, so a pipe or socket fails at once with ESPIPE and a
    // directory with EISDIR: what cannot be read as a file counts as a file
    // that cannot be opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    out.resize(first_read_size(file));
    ssize_t got = pread_retrying(fd, out.data(), out.size(), 0);
    if (got < 0) {
        int error = errno;
        ::close(fd);
        out.clear();
        return error;
    }
    // A file gives less than asked only at its end, so a short read needs
    // no second read to confirm it.
    out.resize(static_cast<size_t>(got));
    if (size_t end = extended_read_size(file, out)) {
        // A read error this far in ends the file there, as a short file would.
        out.resize(end);
        got = pread_retrying(fd, out.data() + block, end - block, block);
        out.resize(block + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    }
    ::close(fd);
    return 0;
}

set_reader::set_reader(std::span<char *const> names) : names_(names)
{
    if (names.size() >= batched_from)
        ring_.reset(open_batch_ring(batch_size));
    size_t sets = ring_ ? batch_sets(*ring_) : 1;
    batch_.resize(sets * set_file_count);
}

set_reader::~set_reader() = default;

bool set_reader::batched() const
{
    return ring_ != nullptr;
}

void set_reader::fill()
{
    size_t sets = std::min(batch_.size() / set_file_count, names_.size() - named_);
    for (size_t i = 0; i < sets; i++) {
        std::string base = base_name(names_[named_ + i]);
        for (int f = 0; f < set_file_count; f++) {
            file_read &r = batch_[i * set_file_count + static_cast<size_t>(f)];
            r.path.assign(base).append(suffixes[f]);
            r.file = f;
            r.error = 0;
            r.batched = false;
        }
    }
    std::span<file_read> files(batch_.data(), sets * set_file_count);
    if (ring_)
        read_batch(*ring_, files);
    for (file_read &r : files)
        if (!r.batched)
            r.error = read_start(r.path, r.file, r.bytes);
    named_ += sets;
    filled_ = sets;
    handed_ = 0;
}

const file_read *set_reader::next()
{
    if (handed_ == filled_) {
        if (named_ == names_.size())
            return nullptr;
        fill();
    }
    return &batch_[handed_++ * set_file_count];
}
