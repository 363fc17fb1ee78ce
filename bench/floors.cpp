// The floors for header reports: what any program must spend to read the
// first bytes of each set's four files and write about as much text per set
// as pelvorn writes, three ways, so that the benchmark can put pelvorn next
// to the best reader this machine allows. All three format alike (numbers
// through to_chars, one 64 KiB output buffer); they differ only in reading:
//
//   plain    one thread: open, one read, close, file after file;
//   threads  a second thread reads the sets ahead into a bounded queue of
//            64 sets while the first formats them;
//   uring    one thread, io_uring: per file an open into a fixed slot, a
//            read, a close, chained, 64 sets a submission, two batches in
//            flight; a missing .prj is looked for as .PRJ, in the
//            submission of the next batch, as pelvorn looks for it.
//
// No checks and no byte-order handling beyond what the text needs; a file
// that cannot be read reads as empty.
//   floors plain|threads|uring SET...
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <liburing.h>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int files_per_set = 4;
const char *const suffixes[files_per_set] = {".shp", ".shx", ".dbf", ".prj"};
const size_t read_sizes[files_per_set] = {100, 100, 4096, 2049};
constexpr unsigned batch = 64;
constexpr uint64_t open_failed = 1ull << 32; // tags the completion of a failed open

struct set_bytes {
    const char *base = nullptr;
    std::string bytes[files_per_set];
};

std::string out;

void flush_out()
{
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
}

void put(std::string_view s)
{
    out += s;
}

void put_number(long long v)
{
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void put_fixed(double v)
{
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    out.append(buf, end);
}

unsigned byte_at(const std::string &s, size_t i)
{
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

double double_at(const std::string &s, size_t i)
{
    double v = 0;
    if (i + 8 <= s.size())
        std::memcpy(&v, s.data() + i, 8);
    return v;
}

void shape_report(const char *base, const char *suffix, const std::string &h)
{
    put("\nHeader info from ");
    put(base);
    put(suffix);
    put(" ...\n\nFile code                  = ");
    put_number((byte_at(h, 0) << 24) | (byte_at(h, 1) << 16) | (byte_at(h, 2) << 8) | byte_at(h, 3));
    put("\nFile length (16-bit words) = ");
    put_number((byte_at(h, 24) << 24) | (byte_at(h, 25) << 16) | (byte_at(h, 26) << 8) |
               byte_at(h, 27));
    put("\nVersion                    = ");
    put_number(byte_at(h, 28) | (byte_at(h, 29) << 8));
    put("\nShape type                 = ");
    put_number(byte_at(h, 32));
    put("\n\n");
    static const char *const labels[8] = {"xmin", "ymin", "xmax", "ymax",
                                          "zmin", "zmax", "mmin", "mmax"};
    for (int i = 0; i < 8; i++) {
        put("Bounding box ");
        put(labels[i]);
        put("          = ");
        put_fixed(double_at(h, 36 + 8 * static_cast<size_t>(i)));
        put("\n");
    }
}

void report(const set_bytes &s)
{
    const std::string &dbf = s.bytes[2];
    put("\n------------------------------------------------------------\n\nHeader info from ");
    put(s.base);
    put(".dbf ...\n\n");
    const char *labels[] = {"File code                  = ", "\nYear                       = ",
                            "\nMonth                      = ", "\nDay                        = "};
    for (int i = 0; i < 4; i++) {
        put(labels[i]);
        put_number(byte_at(dbf, static_cast<size_t>(i)));
    }
    put("\nNumber of records          = ");
    put_number(byte_at(dbf, 4) | (byte_at(dbf, 5) << 8));
    put("\nNumber of bytes in header  = ");
    put_number(byte_at(dbf, 8) | (byte_at(dbf, 9) << 8));
    put("\nNumber of bytes in record  = ");
    put_number(byte_at(dbf, 10) | (byte_at(dbf, 11) << 8));
    put("\n\n  Field            fnam    ftyp    flen    fdec\n\n");
    for (size_t f = 0; 64 + 32 * f <= dbf.size() && dbf[32 + 32 * f] != 0x0D; f++) {
        const char *d = dbf.data() + 32 + 32 * f;
        put("     ");
        put_number(static_cast<long long>(f + 1));
        put(std::string(15 - strnlen(d, 11), ' '));
        out.append(d, strnlen(d, 11));
        put("       ");
        out += d[11];
        put("     ");
        put_number(static_cast<unsigned char>(d[16]));
        put("       ");
        put_number(static_cast<unsigned char>(d[17]));
        put("\n");
    }
    shape_report(s.base, ".shp", s.bytes[0]);
    shape_report(s.base, ".shx", s.bytes[1]);
    put("\nCoordinate system info from ");
    put(s.base);
    put(".prj ...\n\n");
    put(s.bytes[3]);
    put("\n");
    if (out.size() > (1 << 16))
        flush_out();
}

void read_plain(set_bytes &s, std::string &path)
{
    for (int f = 0; f < files_per_set; f++) {
        path.assign(s.base).append(suffixes[f]);
        std::string &b = s.bytes[f];
        b.resize(read_sizes[f]);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = fd < 0 ? -1 : read(fd, b.data(), b.size());
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (fd >= 0)
            close(fd);
    }
}

void run_plain(int n, char **names)
{
    set_bytes s;
    std::string path;
    for (int i = 0; i < n; i++) {
        s.base = names[i];
        read_plain(s, path);
        report(s);
    }
}

void run_threads(int n, char **names)
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<set_bytes> ready;
    std::thread reader([&] {
        std::string path;
        for (int i = 0; i < n; i++) {
            set_bytes s;
            s.base = names[i];
            read_plain(s, path);
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return ready.size() < batch; });
            ready.push_back(std::move(s));
            changed.notify_all();
        }
    });
    for (int i = 0; i < n; i++) {
        set_bytes s;
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return !ready.empty(); });
            s = std::move(ready.front());
            ready.pop_front();
            changed.notify_all();
        }
        report(s);
    }
    reader.join();
}

// Queues the chain of one file into slot k: open into the fixed slot, read
// its first bytes, close; only a failed open or the read posts a
// completion (tagged k), the close's is skipped.
void queue_file(io_uring &ring, unsigned k, const std::string &path, std::string &b, size_t size)
{
    b.resize(size);
    io_uring_sqe *open = io_uring_get_sqe(&ring);
    io_uring_prep_openat_direct(open, AT_FDCWD, path.c_str(), O_RDONLY, 0, k);
    open->flags |= IOSQE_IO_LINK | IOSQE_CQE_SKIP_SUCCESS;
    open->user_data = k | open_failed;
    io_uring_sqe *rd = io_uring_get_sqe(&ring);
    io_uring_prep_read(rd, static_cast<int>(k), b.data(), static_cast<unsigned>(b.size()), 0);
    rd->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    rd->user_data = k;
    io_uring_sqe *cl = io_uring_get_sqe(&ring);
    io_uring_prep_close_direct(cl, k);
    cl->flags |= IOSQE_CQE_SKIP_SUCCESS;
    cl->user_data = ~0ull;
}

// Two batches in flight: each submission opens the next batch and tries
// the second spelling (.PRJ) of the missing .prj files of the batch before
// it; a batch is formatted once both have come back. One submission and
// wait a batch, as many lookups as pelvorn makes.
void run_uring(int n, char **names)
{
    io_uring ring;
    constexpr unsigned slots = 2 * files_per_set * batch;
    if (io_uring_queue_init(2 * 3 * slots, &ring, 0) != 0 || io_uring_register_files_sparse(&ring, slots) != 0) {
        std::fprintf(stderr, "floors: no io_uring\n");
        std::exit(1);
    }
    std::vector<set_bytes> sets(2 * batch);
    std::vector<std::string> paths(slots), upper(slots);
    std::vector<int> got(slots);
    std::vector<unsigned> in_batch(2, 0); // sets of each half
    unsigned waiting = 0;               // completions owed
    auto collect = [&] {
        io_uring_submit_and_wait(&ring, waiting);
        io_uring_cqe *c;
        unsigned head, seen = 0;
        io_uring_for_each_cqe(&ring, head, c)
        {
            if (c->user_data != ~0ull) {
                got[c->user_data & ~open_failed] = c->res;
                waiting--;
            }
            seen++;
        }
        io_uring_cq_advance(&ring, seen);
    };
    int next = 0;
    int half = 0; // the half the next batch goes to
    int pending = -1; // the half read and waiting for its retries
    while (next < n || pending >= 0) {
        // The next batch, into its half.
        unsigned count = static_cast<unsigned>(std::min<int>(batch, n - next));
        unsigned base = static_cast<unsigned>(half) * files_per_set * batch;
        for (unsigned i = 0; i < count; i++) {
            set_bytes &s = sets[static_cast<unsigned>(half) * batch + i];
            s.base = names[next + static_cast<int>(i)];
            for (int f = 0; f < files_per_set; f++) {
                unsigned k = base + i * files_per_set + static_cast<unsigned>(f);
                paths[k].assign(s.base).append(suffixes[f]);
                queue_file(ring, k, paths[k], s.bytes[f], read_sizes[f]);
                waiting++;
            }
        }
        in_batch[static_cast<size_t>(half)] = count;
        next += static_cast<int>(count);
        // The second spelling of the pending batch's missing .prj files.
        unsigned retries = 0;
        if (pending >= 0) {
            unsigned pbase = static_cast<unsigned>(pending) * files_per_set * batch;
            for (unsigned i = 0; i < in_batch[static_cast<size_t>(pending)]; i++) {
                unsigned k = pbase + i * files_per_set + 3;
                if (got[k] != -ENOENT)
                    continue;
                set_bytes &s = sets[static_cast<unsigned>(pending) * batch + i];
                upper[k].assign(s.base).append(".PRJ");
                queue_file(ring, k, upper[k], s.bytes[3], read_sizes[3]);
                waiting++;
                retries++;
            }
        }
        collect();
        while (waiting > 0)
            collect();
        if (pending >= 0) {
            for (unsigned i = 0; i < in_batch[static_cast<size_t>(pending)]; i++) {
                set_bytes &s = sets[static_cast<unsigned>(pending) * batch + i];
                for (int f = 0; f < files_per_set; f++) {
                    int r = got[static_cast<unsigned>(pending) * files_per_set * batch + i * files_per_set +
                                static_cast<unsigned>(f)];
                    s.bytes[f].resize(r > 0 ? static_cast<size_t>(r) : 0);
                }
                report(s);
            }
        }
        pending = count > 0 ? half : -1;
        half = 1 - half;
        if (count == 0)
            pending = -1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: floors plain|threads|uring SET...\n");
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "plain")
        run_plain(argc - 2, argv + 2);
    else if (mode == "threads")
        run_threads(argc - 2, argv + 2);
    else if (mode == "uring")
        run_uring(argc - 2, argv + 2);
    else
        return 2;
    put("\n------------------------------------------------------------\n");
    flush_out();
    return 0;
}
