// Batches of files through io_uring. Opening a set's four files and reading
// their first bytes one system call at a time costs a dozen kernel entries a
// set, which is nearly all of a large run; here a batch of sets costs two or
// three. Each file is a chain of three requests:
//
//   open     into a fixed-file slot, so the process's descriptor table is
//            never touched and the descriptor limit does not matter;
//   fadvise  a no-op on files, refused with ESPIPE on a pipe, so a pipe is
//            never read here;
//   read     its first bytes, without waiting: what would wait (a device,
//            a file not in the page cache) fails with EAGAIN instead.
//
// A request that fails cancels the rest of its chain, and the file is left
// to a plain read, which decides how it fails: so a directory, a pipe or a
// device gives exactly what it gives one file at a time. Only a missing
// file is taken from the open here, since a second try would only say the
// same. A second submission reads the rest of the rare attribute table whose
// header runs past the first read, and the size of each file whose header
// gives its length (see learn_size), from the slot that still holds the
// file: an open into a slot replaces the file the slot held, so the files of
// a batch stay open until the next batch is opened and need no close. A
// third reads the last byte of an attribute table a byte longer than its
// header says, where the second did not learn it.
#include "ring.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <liburing.h>
#include <sys/resource.h>
#include <sys/stat.h>

// The ring takes the kernel's shortcuts where it has them (a completion is
// posted when the program asks for it, by the one thread that submits);
// older kernels refuse these flags and get a plain ring.
// Returns the kernel's features of the ring, or false when it gives none.
static bool init_ring(io_uring &ring, unsigned entries, unsigned &features)
{
    io_uring_params p{};
    p.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER |
              IORING_SETUP_DEFER_TASKRUN;
    if (io_uring_queue_init_params(entries, &ring, &p) != 0) {
        p = io_uring_params{};
        if (io_uring_queue_init_params(entries, &ring, &p) != 0)
            return false;
    }
    features = p.features;
    return true;
}

static constexpr unsigned requests_per_file = 4;

batch_ring::batch_ring() : ring_(std::make_unique<io_uring>()) {}

std::unique_ptr<batch_ring> batch_ring::open(unsigned sets)
{
    // The kernel counts fixed-file slots against the descriptor limit.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(sets) * set_file_count)
        sets = static_cast<unsigned>(limit.rlim_cur / set_file_count);
    if (sets == 0)
        return nullptr;
    std::unique_ptr<batch_ring> r(new batch_ring);
    unsigned slots = sets * set_file_count;
    unsigned features = 0;
    if (!init_ring(*r->ring_, requests_per_file * slots, features))
        return nullptr;
    r->sets_ = sets;
    // Where the kernel can leave out the completions of the opens and
    // probes that succeed, a file costs one completion instead of three.
    r->skip_successes_ = (features & IORING_FEAT_CQE_SKIP) != 0;
    if (io_uring_register_files_sparse(r->ring_.get(), slots) != 0)
        return nullptr;
    r->opened_.resize(slots);
    r->got_.resize(slots);
    r->tails_.resize(slots);
    r->tail_got_.resize(slots);
    return r;
}

batch_ring::~batch_ring()
{
    if (sets_ > 0)
        io_uring_queue_exit(ring_.get());
}

static io_uring_sqe *entry(io_uring &ring, uint64_t tag)
{
    // The ring has room for every entry of a phase, so this never fails.
    io_uring_sqe *e = io_uring_get_sqe(&ring);
    io_uring_sqe_set_data64(e, tag);
    return e;
}

// Transient refusals of a submission (an interrupted wait, a completion
// queue full until it is read, a kernel short of memory for the moment) are
// tried again this many times in a row before the ring is given up.
static constexpr int transient_tries = 64;

// Submits what is queued and waits until count completions have come,
// passing each one's tag and result to done. Returns false when the kernel
// refuses to go on (a profile that allows the ring's set-up but not its
// use, or a transient refusal that does not pass): the caller then reads
// the batch's files one at a time.
template <typename F> bool batch_ring::complete(unsigned count, F done)
{
    int tries = 0;
    while (count > 0) {
        int e = io_uring_submit_and_wait(ring_.get(), count);
        if (e < 0 && e != -EINTR && e != -EAGAIN && e != -EBUSY)
            return false;
        io_uring_cqe *c;
        unsigned head, seen = 0;
        io_uring_for_each_cqe(ring_.get(), head, c)
        {
            done(io_uring_cqe_get_data64(c), c->res);
            seen++;
        }
        io_uring_cq_advance(ring_.get(), seen);
        count -= std::min(count, seen);
        tries = seen > 0 ? 0 : tries + 1;
        if (tries == transient_tries)
            return false;
    }
    return true;
}

// A request's tag: the file's index in the batch and which request it is.
// The first three make a file's chain, the others come later.
enum request : uint64_t { open_file, probe_file, read_file, tail_file };
static constexpr request more_file = read_file; // the rest of a long header

static uint64_t tag(size_t file, request what)
{
    return file * requests_per_file + what;
}

// Reads the files of todo_ once each, under their current spellings.
bool batch_ring::read_round(std::span<file_read> files)
{
    io_uring &ring = *ring_;
    const uint8_t skip = skip_successes_ ? IOSQE_CQE_SKIP_SUCCESS : 0;
    unsigned requests = 0;
    for (size_t i : todo_) {
        auto slot = static_cast<int>(i);
        file_read &f = files[i];
        io_uring_sqe *open = entry(ring, tag(i, open_file));
        // A slot is no descriptor, so there is nothing to close on exec, and
        // the kernel refuses O_CLOEXEC here.
        io_uring_prep_openat_direct(open, AT_FDCWD, f.path.c_str(), O_RDONLY | O_NONBLOCK, 0,
                                    static_cast<unsigned>(slot));
        open->flags |= IOSQE_IO_LINK | skip;
        io_uring_sqe *probe = entry(ring, tag(i, probe_file));
        io_uring_prep_fadvise(probe, slot, 0, 0, POSIX_FADV_NORMAL);
        probe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK | skip;
        requests += 3;
        opened_[i] = 0;
        got_[i] = -ECANCELED;
        size_t want = first_read_size(f.file);
        io_uring_sqe *read = entry(ring, tag(i, read_file));
        io_uring_prep_read(read, slot, f.bytes.make_room(want), static_cast<unsigned>(want), 0);
        read->rw_flags = RWF_NOWAIT;
        read->flags |= IOSQE_FIXED_FILE;
    }
    // Without the shortcut each request of a chain posts its completion
    // (those after a failure as cancelled). With it a chain posts exactly
    // one: that of the request that failed, whose skipped links then post
    // none, or else the read's. Either way the file's results start as
    // "not read", so a chain cut short leaves its file to a plain read.
    return complete(skip ? static_cast<unsigned>(todo_.size()) : requests, [&](uint64_t t, int res) {
        size_t i = t / requests_per_file;
        if (t % requests_per_file == open_file)
            opened_[i] = res;
        else if (t % requests_per_file == read_file)
            got_[i] = res;
    });
}

// Leaves every file of the batch to a plain read and the ring unused from
// now on. The files this batch already read are read again, so the outcome
// is decided one way for every file of the batch.
void batch_ring::give_up(std::span<file_read> files)
{
    refused_ = true;
    for (file_read &f : files) {
        // A request the kernel still holds may yet write into the file's
        // room: that room is kept until the ring is closed, and the plain
        // read gets a new one.
        if (f.bytes.room) {
            kept_.push_back(std::move(f.bytes.room));
            f.bytes.capacity = 0;
            f.bytes.size = 0;
        }
        // A name that stands for what could not be named is never read.
        f.batched = f.set && f.set->bad;
        f.error = 0;
        first_spelling(f);
    }
}

// A file's tail is read from the last byte its header counts: one byte
// more says whether it holds more, and for an attribute table a second
// more whether it holds only its end-of-file mark more.
static unsigned tail_length(int file)
{
    return file == file_dbf ? 3 : 2;
}

// A read that ends at a page's edge may have stopped there for want of the
// next page in the cache rather than at the file's end. No kernel caches
// by pages smaller than this, so its edges are edges of every page size.
static constexpr int64_t smallest_page = 4096;

// A statx in each file's chain would learn every size, but the kernel
// always hands a statx to its worker threads, which nearly doubles the
// kernel's time for a batch. The tail read, taken from the page cache
// without waiting, tells the sizes of nearly all files, which are as long
// as their headers say: only a file of another size, or whose tail is not
// cached, takes a stat of its own, of its path as the open had it.
void batch_ring::learn_size(file_read &f, size_t i)
{
    file_bytes &b = f.bytes;
    int got = tail_got_[i];
    int64_t declared = declared_size(f.file, b.view());
    bool cut_at_page = got > 0 && static_cast<unsigned>(got) < tail_length(f.file) &&
                       (declared - 1 + got) % smallest_page == 0;
    if (got == 1 && !cut_at_page) {
        b.file_size = declared;
        return;
    }
    if (got == 2 && f.file == file_dbf && !cut_at_page) {
        b.file_size = declared + 1;
        b.end_byte = tails_[i][1];
        return;
    }
    struct stat info;
    if (::stat(f.path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        b.file_size = info.st_size;
}

void batch_ring::read(std::span<file_read> files)
{
    // A file that does not exist under one spelling is looked for under the
    // next in another round; one that exists under none is done.
    if (refused_)
        return;
    todo_.clear();
    for (size_t i = 0; i < files.size(); i++)
        if (!files[i].batched)
            todo_.push_back(i);
    while (!todo_.empty()) {
        if (!read_round(files))
            return give_up(files);
        later_.clear();
        for (size_t i : todo_) {
            file_read &f = files[i];
            if (opened_[i] == -ENOENT) {
                if (next_spelling(f)) {
                    later_.push_back(i);
                } else {
                    name_missing(f);
                    f.batched = true;
                }
                continue;
            }
            if (opened_[i] < 0 || got_[i] < 0)
                continue; // a plain read decides how it fails
            f.batched = true;
            f.error = 0;
            f.bytes.size = static_cast<size_t>(got_[i]);
            f.bytes.file_size = -1;
            f.bytes.end_byte = -1;
        }
        todo_.swap(later_);
    }

    // The rest of long attribute headers, and the tails of sized files.
    unsigned queued = 0;
    for (size_t i = 0; i < files.size(); i++) {
        file_read &f = files[i];
        if (!f.batched || f.error)
            continue;
        auto slot = static_cast<int>(i);
        size_t first = f.bytes.size;
        if (size_t end = extended_read_size(f.file, f.bytes.view())) {
            io_uring_sqe *more = entry(*ring_, tag(i, more_file));
            io_uring_prep_read(more, slot, f.bytes.make_room(end) + first, static_cast<unsigned>(end - first), first);
            more->flags |= IOSQE_FIXED_FILE;
            queued++;
        }
        tail_got_[i] = -ECANCELED;
        if (!sized_file(f.file))
            continue;
        // The length fields sit in the first bytes, which are read whole.
        int64_t declared = declared_size(f.file, f.bytes.view());
        if (declared < 1)
            continue;
        io_uring_sqe *tail = entry(*ring_, tag(i, tail_file));
        io_uring_prep_read(tail, slot, tails_[i].data(), tail_length(f.file), static_cast<uint64_t>(declared - 1));
        tail->rw_flags = RWF_NOWAIT;
        tail->flags |= IOSQE_FIXED_FILE;
        queued++;
    }
    // A read error this far in ends the file there, as a short file would.
    if (!complete(queued, [&](uint64_t t, int res) {
            size_t i = t / requests_per_file;
            if (t % requests_per_file == tail_file)
                tail_got_[i] = res;
            else
                files[i].bytes.size += static_cast<size_t>(res > 0 ? res : 0);
        }))
        return give_up(files);

    // The last byte of attribute tables a byte longer than their headers
    // say, where neither the first bytes nor the tail reached it.
    queued = 0;
    for (size_t i = 0; i < files.size(); i++) {
        file_read &f = files[i];
        if (!f.batched || f.error || !sized_file(f.file))
            continue;
        learn_size(f, i);
        if (f.bytes.end_byte >= 0)
            continue;
        if (int64_t at = end_byte_to_read(f.file, f.bytes); at >= 0) {
            io_uring_sqe *last = entry(*ring_, i);
            io_uring_prep_read(last, static_cast<int>(i), tails_[i].data(), 1, static_cast<uint64_t>(at));
            last->flags |= IOSQE_FIXED_FILE;
            queued++;
        }
    }
    if (!complete(queued, [&](uint64_t i, int res) {
            if (res == 1)
                files[i].bytes.end_byte = tails_[i][0];
        }))
        give_up(files);
}
