// Opening a set's files and reading their first blocks is nearly all of a
// large run's time, and nearly all of it is spent in the kernel. A second
// thread opens the sets ahead of the reports, so that on a machine with two
// or more cores the opens of later sets overlap the reports of earlier ones.
// The reports themselves, and every error, stay on the main thread in set
// order. What the read-ahead changes is when a file is opened: earlier than
// without it, and so a run that ends on a set's missing file or malformed
// header may already have opened (and read the first block of) a few of the
// sets after it. The thread itself touches nothing that the process's exit
// destroys, so a fatal error may end the run while it is still working.
#include "driver.h"

#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

// Each set ahead holds three descriptors and up to three blocks; a fixed
// number of sets ahead keeps the descriptor count and memory small and flat
// however many sets a run names.
static constexpr size_t ready_limit = 16;

// A second thread costs about as much to start, and makes every open and
// close of the process dearer (the descriptor table is then shared), as it
// saves on a few hundred sets; it pays from there on.
static constexpr ptrdiff_t threaded_from = 512;

int open_header_source(const std::string &path, header_source &s)
{
    // O_NONBLOCK keeps a FIFO in place of a file from hanging the open, and
    // a device from hanging a read; a regular file ignores it. The first
    // read happens here so that a path that opens but cannot be read counts
    // as not opened, in the order the files are opened.
    s = header_source{};
    s.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (s.fd < 0)
        return errno;
    if (!start_source(s)) {
        int error = errno;
        ::close(s.fd);
        s.fd = -1;
        return error;
    }
    return 0;
}

std::string set_file_path(const std::string &base, int index)
{
    static const char *const suffixes[set_file_count] = {".shp", ".shx", ".dbf", ".prj"};
    return base + suffixes[index];
}

// Both threads take sets in order from one counter: the opening thread
// claims the next set to open ahead; the main thread, on reaching a set that
// nobody has claimed yet, claims and opens it itself instead of sleeping
// until the other thread gets there. So the work splits itself between the
// threads, and the main thread waits only for a set the other thread is
// opening at that moment; each such wait, and each wake-up, is a system call
// on both sides, dearer than opening a file.
struct set_opener::shared {
    std::mutex lock;
    std::condition_variable taken;   // the main thread took a set
    std::condition_variable added;   // a set was opened, or the thread stopped
    std::deque<opened_set> ready;    // sets the thread opened, in order
    size_t claimed = 0;              // sets [0, claimed) are taken or being opened
    bool done = false;               // the opening thread has stopped
    bool stop = false;               // the main thread wants no more sets
    bool opener_waits = false;       // the opening thread waits for room
    bool main_waits = false;         // the main thread waits for a set
    std::thread opener;
};

set_opener::set_opener(char **first, char **last) : first_(first), last_(last)
{
    if (last - first < threaded_from)
        return;
    // Held by pointer and never freed on the way out of a fatal error: the
    // process ends while the opening thread may still wait on this state,
    // so nothing of it may be destroyed under that thread.
    state_ = new shared;
    state_->opener = std::thread([this] { open_ahead(); });
}

// Opens the main, index and attribute files of a set in order; returns false
// where the run itself would stop, after one of them fails to open. When the
// process runs out of descriptors the file is left untried and false is
// returned too: the main thread then opens that file and every later set
// itself, holding one set's files at a time as a run without read-ahead
// does. The projection file is left to the main thread as it reports the
// set, which evens out the work of the two threads.
static bool open_set(const std::string &base, opened_set &set)
{
    for (int i = 0; i < set_file_count - 1; i++) {
        int error = open_header_source(set_file_path(base, i), set.files[i]);
        if (error == EMFILE || error == ENFILE)
            return false;
        set.tried = i + 1;
        if (set.files[i].fd < 0)
            return false;
    }
    return true;
}

void set_opener::open_ahead()
{
    shared &sh = *state_;
    const size_t count = static_cast<size_t>(last_ - first_);
    for (;;) {
        size_t index;
        {
            std::unique_lock<std::mutex> held(sh.lock);
            if (sh.ready.size() >= ready_limit && !sh.stop) {
                sh.opener_waits = true;
                sh.taken.wait(held, [&] { return sh.ready.size() < ready_limit || sh.stop; });
                sh.opener_waits = false;
            }
            if (sh.stop || sh.claimed == count)
                break;
            index = sh.claimed++;
        }
        opened_set set;
        bool go_on = open_set(base_name(first_[index]), set);
        std::lock_guard<std::mutex> held(sh.lock);
        sh.ready.push_back(std::move(set));
        if (sh.main_waits)
            sh.added.notify_one();
        if (!go_on)
            break;
    }
    std::lock_guard<std::mutex> held(sh.lock);
    sh.done = true;
    sh.added.notify_one();
}

opened_set set_opener::next()
{
    const size_t index = taken_++;
    if (!state_)
        return opened_set{};
    shared &sh = *state_;
    std::unique_lock<std::mutex> held(sh.lock);
    if (sh.claimed == index) {
        sh.claimed++;
        return opened_set{};
    }
    if (sh.ready.empty() && !sh.done) {
        sh.main_waits = true;
        sh.added.wait(held, [&] { return !sh.ready.empty() || sh.done; });
        sh.main_waits = false;
    }
    // The thread stopped without opening this set: the run is past the
    // point where its own opens would have stopped, or out of descriptors.
    if (sh.ready.empty())
        return opened_set{};
    opened_set set = std::move(sh.ready.front());
    sh.ready.pop_front();
    if (sh.opener_waits)
        sh.taken.notify_one();
    return set;
}

bool set_opener::shut_down()
{
    if (!state_)
        return false;
    {
        std::lock_guard<std::mutex> held(state_->lock);
        state_->stop = true;
        state_->taken.notify_one();
    }
    state_->opener.join();
    for (opened_set &set : state_->ready)
        for (const header_source &f : set.files)
            if (f.fd >= 0)
                ::close(f.fd);
    delete state_;
    state_ = nullptr;
    return true;
}

set_opener::~set_opener()
{
    // Only a run that took every set gets here, and the thread stops by
    // itself after the last one.
    if (!state_)
        return;
    state_->opener.join();
    delete state_;
}
