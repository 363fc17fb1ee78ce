// PROJ through dlopen: the library and its database are loaded by a run
// that compares by meaning, and by no other. PROJ's own log is silenced: a
// text it cannot read is an answer here, not a message on standard error.
//
// A text comes from a file anyone may have written, and PROJ has had faults
// that end the process on some well-formed texts (an assertion inside
// BoundCRS::identify, for one). So PROJ reads texts only in worker
// processes: a fault there ends the worker, the run reads the question as
// "not identified" or "not the same", starts another worker and goes on. A
// bound CRS whose own identification fails is identified again through its
// source CRS, the usual remedy for those faults.
//
// Workers live for the run, so PROJ's caches stay warm from one text to
// the next, and there are as many as the processors (at most four): the
// texts a run announces (expect) are answered together. Before PROJ, the
// table of known meanings answers texts written as the registry writes
// them. Answers are kept per text, up to a bounded number of texts, since
// the sets of a run mostly share a few.
#include "meaning.h"

#include "dynamic_library.h"
#include "front.h"
#include "known_meanings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <proj.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

#define PELVORN_PROJ_FUNCTIONS(X)                                                                  \
    X(proj_context_create) X(proj_log_func) X(proj_log_level) X(proj_create_from_wkt)            \
    X(proj_create) X(proj_destroy) X(proj_identify) X(proj_list_get_count) X(proj_list_get)     \
    X(proj_list_destroy) X(proj_int_list_destroy) X(proj_get_id_auth_name) X(proj_get_id_code)  \
    X(proj_is_equivalent_to_with_ctx) X(proj_context_destroy) X(proj_string_list_destroy)       \
    X(proj_get_type) X(proj_get_source_crs) X(proj_info) X(proj_context_get_database_metadata)      \
    X(proj_as_proj_string) X(proj_get_name) X(proj_crs_get_geodetic_crs) X(proj_crs_get_datum_forced)   \
    X(proj_create_crs_to_crs_from_pj) X(proj_normalize_for_visualization) X(proj_trans_bounds)         \
    X(proj_create_from_database) X(proj_get_area_of_use) X(proj_as_wkt)

struct proj_api {
#define PELVORN_PROJ_POINTER(name) decltype(&::name) name = nullptr;
    PELVORN_PROJ_FUNCTIONS(PELVORN_PROJ_POINTER)
#undef PELVORN_PROJ_POINTER
};

proj_api api;
PJ_CONTEXT *ctx = nullptr;
std::map<std::string, identification> known; // text -> identification
std::map<std::string, bool> same_as;         // first text, NUL, other text -> same system

// Texts whose answers are held at most: a run over sets of a million
// distinct texts must not keep a million answers. When the room is full it
// is emptied, and a text seen again is asked again.
constexpr size_t held_texts = 256;

void quiet(void *, int, const char *) {}

// PROJ's object for the text, or null when PROJ cannot read it; the caller
// destroys it.
PJ *object_of(const std::string &text)
{
    if (text.empty())
        return nullptr;
    PROJ_STRING_LIST warnings = nullptr, errors = nullptr;
    PJ *obj = api.proj_create_from_wkt(ctx, text.c_str(), nullptr, &warnings, &errors);
    api.proj_string_list_destroy(warnings);
    api.proj_string_list_destroy(errors);
    return obj;
}

// Candidates kept at most: the best and the few after it.
constexpr int most_candidates = 8;

// A name as a record holds it: cut to fit, never inside a UTF-8 sequence.
template <size_t N> void copy_name(char (&to)[N], const char *from)
{
    size_t n = from ? std::strlen(from) : 0;
    if (n >= N) {
        n = N - 1;
        while (n > 0 && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80)
            n--;
    }
    if (n > 0)
        std::memcpy(to, from, n);
    to[n] = '\0';
}

// An identification as a worker writes it: PROJ's first candidates, the
// best first, with their names and datums, and the text's own.
struct identified_record {
    int count = 0;
    int confidence[most_candidates] = {};
    char auth_name[most_candidates][32] = {};
    char code[most_candidates][32] = {};
    char name[most_candidates][128] = {};
    char datum[most_candidates][96] = {};
    char own_name[128] = {};
    char own_datum[96] = {};
};

// The name of a system's datum (of its geodetic system, for a projected
// one), or null.
void datum_name_of(PJ *crs, char (&to)[96])
{
    PJ *geodetic = api.proj_crs_get_geodetic_crs(ctx, crs);
    PJ *datum = geodetic ? api.proj_crs_get_datum_forced(ctx, geodetic) : nullptr;
    copy_name(to, datum ? api.proj_get_name(datum) : nullptr);
    api.proj_destroy(datum);
    api.proj_destroy(geodetic);
}

identified_record identify_object(PJ *obj)
{
    identified_record r;
    copy_name(r.own_name, api.proj_get_name(obj));
    datum_name_of(obj, r.own_datum);
    int *confidence = nullptr;
    PJ_OBJ_LIST *candidates = api.proj_identify(ctx, obj, nullptr, nullptr, &confidence);
    int n = candidates ? api.proj_list_get_count(candidates) : 0;
    for (int i = 0; i < n && r.count < most_candidates; i++) {
        PJ *entry = api.proj_list_get(ctx, candidates, i);
        const char *auth = entry ? api.proj_get_id_auth_name(entry, 0) : nullptr;
        const char *code = entry ? api.proj_get_id_code(entry, 0) : nullptr;
        // A registry's name and code are short; one that would not fit the
        // record is no entry the catalogue could be searched by.
        size_t auth_size = auth ? std::strlen(auth) + 1 : 0, code_size = code ? std::strlen(code) + 1 : 0;
        if (auth && code && auth_size <= sizeof r.auth_name[0] && code_size <= sizeof r.code[0]) {
            std::memcpy(r.auth_name[r.count], auth, auth_size);
            std::memcpy(r.code[r.count], code, code_size);
            copy_name(r.name[r.count], api.proj_get_name(entry));
            datum_name_of(entry, r.datum[r.count]);
            r.confidence[r.count] = confidence[i];
            r.count++;
        } else if (i == 0) {
            api.proj_destroy(entry);
            break;
        }
        api.proj_destroy(entry);
    }
    api.proj_int_list_destroy(confidence);
    api.proj_list_destroy(candidates);
    return r;
}

// Where a box lies, as a worker writes it.
struct place_record {
    int32_t geographic = 0;
    int32_t lonlat_known = 0;
    double lonlat[4] = {}; // west, south, east, north
    int32_t area_known = 0;
    double area[4] = {};
    char area_name[128] = {};
};

bool is_geographic(PJ *obj)
{
    PJ_TYPE t = api.proj_get_type(obj);
    return t == PJ_TYPE_GEOGRAPHIC_2D_CRS || t == PJ_TYPE_GEOGRAPHIC_3D_CRS || t == PJ_TYPE_GEOGRAPHIC_CRS;
}

// The box in longitude and latitude, densified along its edges, and the
// area of use of the entry (AUTH:CODE) the text is taken for.
place_record place_of(PJ *obj, const double box[4], const std::string &entry)
{
    place_record p;
    p.geographic = is_geographic(obj);
    PJ *lonlat = api.proj_create(ctx, "+proj=longlat +datum=WGS84 +no_defs +type=crs");
    PJ *op = lonlat ? api.proj_create_crs_to_crs_from_pj(ctx, obj, lonlat, nullptr, nullptr) : nullptr;
    PJ *visual = op ? api.proj_normalize_for_visualization(ctx, op) : nullptr;
    if (visual && api.proj_trans_bounds(ctx, visual, PJ_FWD, box[0], box[1], box[2], box[3], &p.lonlat[0],
                                        &p.lonlat[1], &p.lonlat[2], &p.lonlat[3], 21))
        p.lonlat_known = std::isfinite(p.lonlat[0]) && std::isfinite(p.lonlat[1]) && std::isfinite(p.lonlat[2]) &&
                         std::isfinite(p.lonlat[3]);
    api.proj_destroy(visual);
    api.proj_destroy(op);
    api.proj_destroy(lonlat);
    size_t colon = entry.find(':');
    if (colon != std::string::npos) {
        std::string auth = entry.substr(0, colon), code = entry.substr(colon + 1);
        PJ *registered = api.proj_create_from_database(ctx, auth.c_str(), code.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
        const char *name = nullptr;
        if (registered && api.proj_get_area_of_use(ctx, registered, &p.area[0], &p.area[1], &p.area[2], &p.area[3],
                                                   &name))
            p.area_known = p.area[0] > -1000;
        copy_name(p.area_name, name);
        api.proj_destroy(registered);
    }
    return p;
}

// What a worker is asked: to identify a text (through a bound CRS's source
// CRS, on a second attempt), to compare it with a reference text, or both;
// for the text's PROJ string; or where a box of it lies (the reference then
// names the entry whose area of use is wanted).
// for the texts of a registry entry (the text is AUTH:CODE).
enum : uint32_t {
    ask_identify = 1,
    ask_compare = 2,
    ask_through_source = 4,
    ask_proj_string = 8,
    ask_place = 16,
    ask_entry = 32,
};

struct request_head {
    uint32_t asks = 0;           // ask_* bits
    uint32_t text_size = 0;      // bytes of the text that follow
    uint32_t reference_size = 0; // bytes of the reference text after it
    double box[4] = {};          // ask_place: xmin, ymin, xmax, ymax
};

struct answer {
    identified_record id;
    int32_t same = 0;              // the text means what the reference means
    place_record place;            // ask_place
    uint32_t proj_string_size = 0; // bytes of the PROJ string that follow
};

// A question and, once asked, its answer.
struct job {
    std::string text, reference;
    uint32_t asks = 0;
    double box[4] = {}; // ask_place
    answer got;
    std::string proj_string; // when asked
    bool answered = false;   // false after the run: the worker ended on it
};

// The most bytes a request's text may have: more is no request of the run's.
constexpr uint32_t largest_text = 1u << 20;

// Moves all size bytes through one read or send call after another; false
// when the other end is gone or fails.
template <class Byte, class Call> bool whole(Byte *p, size_t size, Call call)
{
    while (size > 0) {
        ssize_t n = call(p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void *data, size_t size)
{
    return whole(static_cast<const char *>(data), size,
                 [fd](const char *p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

bool read_all(int fd, void *data, size_t size)
{
    return whole(static_cast<char *>(data), size, [fd](char *p, size_t n) { return ::read(fd, p, n); });
}

// A registry entry's name, its WKT1 as GDAL writes it, its WKT2 (2015),
// and its PROJ string, each ended by a NUL: empty when PROJ has no entry.
std::string entry_blob(const std::string &entry)
{
    size_t colon = entry.find(':');
    if (colon == std::string::npos)
        return {};
    std::string auth = entry.substr(0, colon), code = entry.substr(colon + 1);
    PJ *crs = api.proj_create_from_database(ctx, auth.c_str(), code.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
    if (!crs)
        return {};
    const char *one_line[] = {"MULTILINE=NO", nullptr};
    // Each text PROJ gives lives only until it is asked for the next one of
    // the object: each is copied at once.
    std::string blob;
    auto add = [&](const char *piece) {
        blob += piece ? piece : "";
        blob += '\0';
    };
    add(api.proj_get_name(crs));
    add(api.proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, one_line));
    add(api.proj_as_wkt(ctx, crs, PJ_WKT2_2015, one_line));
    add(api.proj_as_proj_string(ctx, crs, PJ_PROJ_4, nullptr));
    api.proj_destroy(crs);
    return blob;
}

answer answer_here(const job &j, std::string &proj_string)
{
    answer a;
    if (j.asks & ask_entry) {
        proj_string = entry_blob(j.text);
        a.proj_string_size = static_cast<uint32_t>(std::min<size_t>(proj_string.size(), largest_text));
        proj_string.resize(a.proj_string_size);
        return a;
    }
    PJ *obj = object_of(j.text);
    if (obj && (j.asks & ask_proj_string)) {
        const char *made = api.proj_as_proj_string(ctx, obj, PJ_PROJ_4, nullptr);
        proj_string = made ? made : "";
        a.proj_string_size = static_cast<uint32_t>(std::min<size_t>(proj_string.size(), largest_text));
        proj_string.resize(a.proj_string_size);
    }
    if (obj && (j.asks & ask_identify)) {
        PJ *subject = obj;
        if ((j.asks & ask_through_source) && api.proj_get_type(obj) == PJ_TYPE_BOUND_CRS)
            subject = api.proj_get_source_crs(ctx, obj);
        if (subject)
            a.id = identify_object(subject);
        if (subject != obj)
            api.proj_destroy(subject);
    }
    if (obj && (j.asks & ask_place))
        a.place = place_of(obj, j.box, j.reference);
    if (obj && (j.asks & ask_compare)) {
        // The reference is the same for most questions of a run: it is
        // read once while it stays the same.
        static std::string reference_text;
        static PJ *reference = nullptr;
        if (!reference || reference_text != j.reference) {
            api.proj_destroy(reference);
            reference = object_of(j.reference);
            reference_text = j.reference;
        }
        a.same = reference && api.proj_is_equivalent_to_with_ctx(
                                  ctx, reference, obj, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS);
    }
    api.proj_destroy(obj);
    return a;
}

[[noreturn]] void serve(int fd)
{
    for (;;) {
        request_head head;
        if (!read_all(fd, &head, sizeof head) || head.text_size > largest_text ||
            head.reference_size > largest_text)
            ::_exit(0);
        job j;
        j.asks = head.asks;
        std::memcpy(j.box, head.box, sizeof j.box);
        j.text.resize(head.text_size);
        j.reference.resize(head.reference_size);
        if (!read_all(fd, j.text.data(), j.text.size()) ||
            !read_all(fd, j.reference.data(), j.reference.size()))
            ::_exit(0);
        std::string proj_string;
        answer a = answer_here(j, proj_string);
        if (!write_all(fd, &a, sizeof a) || !write_all(fd, proj_string.data(), proj_string.size()))
            ::_exit(0);
    }
}

struct worker {
    pid_t pid = -1;
    int fd = -1;       // the run's end of the worker's socket
    job *on = nullptr; // the question it is answering
};

std::vector<worker> workers;
size_t questions = 0; // jobs sent to PROJ

void stop(worker &w)
{
    if (w.fd >= 0)
        ::close(w.fd);
    if (w.pid > 0)
        while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    w = worker{};
}

// Starts the worker; false where no process can be started.
bool start(worker &w)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    // What is buffered for standard output must not be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (child == 0) {
        ::close(ends[0]);
        for (const worker &other : workers)
            if (other.fd >= 0)
                ::close(other.fd);
        // A fault's own words (an assertion's message) and its core file
        // are not the run's, and the run's output stays the run's alone.
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0)
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                ::dup2(null, fd);
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // SQLite's rule: a connection is not to be used across fork(). The
        // worker reads the registry through a context, and so a connection,
        // of its own.
        ctx = api.proj_context_create();
        if (!ctx)
            ::_exit(1);
        api.proj_log_func(ctx, nullptr, quiet);
        api.proj_log_level(ctx, PJ_LOG_NONE);
        serve(ends[1]);
    }
    ::close(ends[1]);
    w.pid = child;
    w.fd = ends[0];
    return true;
}

bool send_job(worker &w, job &j)
{
    request_head head{j.asks, static_cast<uint32_t>(j.text.size()), static_cast<uint32_t>(j.reference.size()), {}};
    std::memcpy(head.box, j.box, sizeof head.box);
    return write_all(w.fd, &head, sizeof head) && write_all(w.fd, j.text.data(), j.text.size()) &&
           write_all(w.fd, j.reference.data(), j.reference.size());
}

// Answers every job, as many at a time as there are workers. A job whose
// worker ends is left unanswered; its worker is started again for the next.
void run_jobs(std::vector<job> &jobs)
{
    size_t next = 0, done = 0;
    questions += jobs.size();
    for (job &j : jobs)
        if (j.text.size() > largest_text || j.reference.size() > largest_text) {
            j.answered = false;
            j.asks = 0; // nothing PROJ could be asked about
        }
    while (done < jobs.size()) {
        for (worker &w : workers) {
            while (!w.on && next < jobs.size()) {
                job &j = jobs[next++];
                if (j.asks == 0) {
                    done++;
                    continue;
                }
                if (w.pid < 0 && !start(w)) {
                    // No process to be had: PROJ answers here, unguarded,
                    // rather than change an answer.
                    j.got = answer_here(j, j.proj_string);
                    j.answered = true;
                    done++;
                    continue;
                }
                if (!send_job(w, j)) {
                    stop(w);
                    done++;
                    continue;
                }
                w.on = &j;
            }
        }
        std::vector<pollfd> busy;
        for (const worker &w : workers)
            if (w.on)
                busy.push_back({w.fd, POLLIN, 0});
        if (busy.empty())
            continue;
        if (::poll(busy.data(), busy.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            // No waiting for the workers can be done: their questions go
            // unanswered, as if they had ended on them.
            for (worker &w : workers)
                if (w.on) {
                    w.on = nullptr;
                    done++;
                    stop(w);
                }
            continue;
        }
        for (worker &w : workers) {
            auto ready = std::find_if(busy.begin(), busy.end(), [&](const pollfd &p) { return p.fd == w.fd; });
            if (!w.on || ready == busy.end() || ready->revents == 0)
                continue;
            job &j = *w.on;
            w.on = nullptr;
            done++;
            bool whole_answer = read_all(w.fd, &j.got, sizeof j.got) && j.got.proj_string_size <= largest_text;
            if (whole_answer) {
                j.proj_string.resize(j.got.proj_string_size);
                whole_answer = read_all(w.fd, j.proj_string.data(), j.proj_string.size());
            }
            if (whole_answer)
                j.answered = true;
            else
                stop(w);
        }
    }
}

void stop_workers()
{
    for (worker &w : workers)
        stop(w);
    api.proj_context_destroy(ctx);
    ctx = nullptr;
}

identification identification_of(const identified_record &r)
{
    identification id;
    id.name = r.own_name;
    id.datum = r.own_datum;
    for (int i = 0; i < r.count; i++)
        id.candidates.push_back({r.auth_name[i], r.code[i], r.confidence[i], r.name[i], r.datum[i]});
    if (r.count > 0) {
        id.found = true;
        id.confidence = r.confidence[0];
        for (int i = 0; i < r.count && r.confidence[i] == r.confidence[0]; i++)
            id.equals.emplace_back(r.auth_name[i], r.code[i]);
    }
    name_epsg_first(id);
    return id;
}

// The questions of the jobs whose worker ended, asked the second way: an
// identification through a bound CRS's source CRS, a comparison alone; one
// job each, in the order of the jobs.
std::vector<job> second_tries(const std::vector<job> &jobs)
{
    std::vector<job> again;
    for (const job &j : jobs) {
        if (j.answered)
            continue;
        if (j.asks & ask_identify) {
            job retry;
            retry.text = j.text;
            retry.asks = ask_identify | ask_through_source;
            again.push_back(std::move(retry));
        }
        if (j.asks & ask_compare) {
            job retry;
            retry.text = j.text;
            retry.reference = j.reference;
            retry.asks = ask_compare;
            again.push_back(std::move(retry));
        }
    }
    return again;
}

// Texts announced and not yet answered, with their reference (empty: none).
std::vector<std::pair<std::string, std::string>> announced;

std::optional<identification> from_table(const std::string &text)
{
    return known_meaning(meaning_key(text));
}

// Two texts the table identifies as one entry with full confidence are the
// same system to PROJ, as are two texts of one key.
bool same_without_proj(const std::string &a, const std::string &b)
{
    std::string ka = meaning_key(a), kb = meaning_key(b);
    if (!ka.empty() && ka == kb)
        return true;
    std::optional<identification> ia = known_meaning(ka), ib = known_meaning(kb);
    return ia && ib && ia->found && ib->found && ia->confidence == 100 && ib->confidence == 100 &&
           ia->auth_name == ib->auth_name && ia->code == ib->code;
}

// Answers the announced texts and the ones asked now, together: what the
// table answers, then the rest through the workers; a question whose
// worker ended is asked again the second way (identification through a
// bound CRS's source CRS, comparison alone), and then it is "not
// identified" or "not the same".
//
// An announced comparison is asked together with the text's identification
// only where PROJ must read the text anyway: a run stops comparing at the
// first text that differs, so comparisons asked ahead of time are mostly
// wasted, unless they ride on a reading of the text that happens anyway.
// The first question is the one asked now.
void answer_questions(std::vector<std::pair<std::string, std::string>> asked)
{
    // The answers of this round are held together, so none is let go
    // before it is asked for.
    if (known.size() + asked.size() > held_texts)
        known.clear();
    if (same_as.size() + asked.size() > held_texts)
        same_as.clear();
    std::vector<job> jobs;
    std::map<std::string, bool> queued; // text, NUL, reference
    std::map<std::string, bool> identifying;
    for (auto &[text, reference] : asked) {
        std::string pair_key = reference + '\0' + text;
        if (queued.count(pair_key))
            continue;
        queued[pair_key] = true;
        job j;
        j.text = text;
        if (!known.count(text) && !identifying.count(text)) {
            identifying[text] = true;
            if (std::optional<identification> id = from_table(text))
                known[text] = *id;
            else
                j.asks |= ask_identify;
        }
        bool now = &reference == &asked.front().second;
        if (!reference.empty() && reference != text && !same_as.count(pair_key) &&
            (now || (j.asks & ask_identify))) {
            if (same_without_proj(reference, text))
                same_as[pair_key] = true;
            else {
                j.asks |= ask_compare;
                j.reference = reference;
            }
        }
        if (j.asks)
            jobs.push_back(std::move(j));
    }
    if (jobs.empty())
        return;
    run_jobs(jobs);
    std::vector<job> again = second_tries(jobs);
    run_jobs(again);
    auto keep = [](const job &j) {
        if (j.asks & ask_identify)
            known[j.text] = identification_of(j.answered ? j.got.id : identified_record{});
        if (j.asks & ask_compare)
            same_as[j.reference + '\0' + j.text] = j.answered && j.got.same;
    };
    for (const job &j : jobs)
        if (j.answered)
            keep(j);
    for (const job &j : again)
        keep(j);
}

// The question asked now, then the texts announced, which are let go.
std::vector<std::pair<std::string, std::string>> with_announced(const std::string &text, const std::string &reference)
{
    std::vector<std::pair<std::string, std::string>> asked;
    asked.reserve(announced.size() + 1);
    asked.emplace_back(text, reference);
    for (auto &a : announced)
        asked.push_back(std::move(a));
    announced.clear();
    return asked;
}

} // namespace

fault load_proj()
{
    if (ctx)
        return {};
    static dynamic_library lib;
    bool all = lib.open("libproj.so.25");
#define PELVORN_PROJ_RESOLVE(name) all = all && lib.resolve(#name, api.name);
    PELVORN_PROJ_FUNCTIONS(PELVORN_PROJ_RESOLVE)
#undef PELVORN_PROJ_RESOLVE
    auto cannot = [](const std::string &why) {
        return failure{failure_kind::run, "Cannot load PROJ to compare coordinate systems: " + why + ".", {}, {}, false};
    };
    if (!all)
        return cannot(lib.why());
    ctx = api.proj_context_create();
    if (!ctx)
        return cannot("no context");
    api.proj_log_func(ctx, nullptr, quiet);
    api.proj_log_level(ctx, PJ_LOG_NONE);
    unsigned processors = std::thread::hardware_concurrency();
    workers.resize(std::clamp(processors, 1u, 4u));
    open_known_meanings(proj_signature());
    std::atexit(stop_workers);
    return {};
}

std::string proj_signature()
{
    std::string s = std::string("PROJ ") + api.proj_info().version;
    for (const char *what : {"EPSG.VERSION", "ESRI.VERSION", "IGNF.VERSION", "PROJ_DATA.VERSION"}) {
        const char *v = api.proj_context_get_database_metadata(ctx, what);
        s += ' ';
        s += what;
        s += '=';
        s += v ? v : "-";
    }
    return s;
}

void expect(const std::string &text, const std::string &reference)
{
    // With the question that sends them, the announced texts' answers must
    // fit the room for answers together.
    if (announced.size() + 1 < held_texts)
        announced.emplace_back(text, reference);
}

identification identify(const std::string &text)
{
    auto at = known.find(text);
    if (at == known.end()) {
        answer_questions(with_announced(text, std::string()));
        at = known.find(text);
    }
    return at == known.end() ? identification{} : at->second;
}

size_t proj_questions()
{
    return questions;
}

size_t texts_held()
{
    return std::max(known.size(), same_as.size());
}

bool same_meaning(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    std::string key = a + '\0' + b;
    auto at = same_as.find(key);
    if (at == same_as.end()) {
        answer_questions(with_announced(b, a));
        at = same_as.find(key);
    }
    return at != same_as.end() && at->second;
}

std::vector<identification> identify_all(const std::vector<std::string> &texts)
{
    std::vector<job> jobs(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        jobs[i].text = texts[i];
        jobs[i].asks = ask_identify;
    }
    run_jobs(jobs);
    std::vector<job> again = second_tries(jobs);
    run_jobs(again);
    std::vector<identification> ids;
    size_t retried = 0;
    for (job &j : jobs) {
        // A job with no question left (a text too long to ask) has no retry.
        const job &last = j.answered || !(j.asks & ask_identify) ? j : again[retried++];
        ids.push_back(identification_of(last.answered ? last.got.id : identified_record{}));
    }
    return ids;
}

std::vector<bool> compare_all(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::vector<job> jobs(pairs.size());
    for (size_t i = 0; i < pairs.size(); i++) {
        jobs[i].reference = pairs[i].first;
        jobs[i].text = pairs[i].second;
        jobs[i].asks = ask_compare;
    }
    run_jobs(jobs);
    std::vector<bool> same;
    for (const job &j : jobs)
        same.push_back(j.answered && j.got.same);
    return same;
}

std::string proj4text_of(const std::string &text)
{
    std::vector<job> jobs(1);
    jobs[0].text = text;
    jobs[0].asks = ask_proj_string;
    run_jobs(jobs);
    return jobs[0].answered ? jobs[0].proj_string : std::string();
}

void name_epsg_first(identification &id)
{
    auto epsg = [](const std::string &auth) { return auth == "EPSG"; };
    std::stable_partition(id.equals.begin(), id.equals.end(), [&](const auto &e) { return epsg(e.first); });
    // Among the candidates, only those of the best confidence move.
    auto top = std::find_if(id.candidates.begin(), id.candidates.end(),
                            [&](const candidate &c) { return c.confidence != id.confidence; });
    std::stable_partition(id.candidates.begin(), top, [&](const candidate &c) { return epsg(c.auth_name); });
    if (!id.equals.empty()) {
        id.auth_name = id.equals.front().first;
        id.code = id.equals.front().second;
    }
}

data_place where_data_lies(const std::string &text, double xmin, double ymin, double xmax, double ymax,
                           const std::string &entry)
{
    std::vector<job> jobs(1);
    jobs[0].text = text;
    jobs[0].reference = entry;
    jobs[0].asks = ask_place;
    const double box[4] = {xmin, ymin, xmax, ymax};
    std::memcpy(jobs[0].box, box, sizeof box);
    run_jobs(jobs);
    data_place p;
    if (!jobs[0].answered)
        return p;
    const place_record &r = jobs[0].got.place;
    p.geographic = r.geographic;
    p.lonlat_known = r.lonlat_known;
    p.west = r.lonlat[0];
    p.south = r.lonlat[1];
    p.east = r.lonlat[2];
    p.north = r.lonlat[3];
    p.area_known = r.area_known;
    p.area_west = r.area[0];
    p.area_south = r.area[1];
    p.area_east = r.area[2];
    p.area_north = r.area[3];
    p.area_name = r.area_name;
    return p;
}

entry_texts texts_of_entry(const std::string &auth_name, const std::string &code)
{
    std::vector<job> jobs(1);
    jobs[0].text = auth_name + ":" + code;
    jobs[0].asks = ask_entry;
    run_jobs(jobs);
    entry_texts t;
    if (!jobs[0].answered || jobs[0].proj_string.empty())
        return t;
    std::string *into[] = {&t.name, &t.wkt1, &t.wkt2, &t.proj4};
    size_t from = 0;
    for (std::string *piece : into) {
        size_t end = jobs[0].proj_string.find('\0', from);
        if (end == std::string::npos)
            return entry_texts{};
        *piece = jobs[0].proj_string.substr(from, end - from);
        from = end + 1;
    }
    t.found = !t.wkt1.empty();
    return t;
}
