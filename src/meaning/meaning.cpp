// PROJ through dlopen: the library and its database are loaded by a run
// that compares by meaning, and by no other. PROJ's own log is silenced: a
// text it cannot read is an answer here, not a message on standard error.
//
// A text comes from a file anyone may have written, and PROJ has had faults
// that end the process on some well-formed texts (an assertion inside
// BoundCRS::identify, for one). So every call of PROJ on a text runs in a
// child process of its own: a fault there ends the child, the run reads it
// as "not identified" or "not the same", and goes on. The child writes its
// answer, a small fixed record, into a pipe. A bound CRS whose own
// identification fails is identified again through its source CRS, the
// usual remedy for those faults. Answers are kept per text, up to a bounded
// number of texts, since the sets of a run mostly share a few.
#include "meaning.h"

#include "dynamic_library.h"
#include "front.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <proj.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace {

#define PELVORN_PROJ_FUNCTIONS(X)                                                                  \
    X(proj_context_create) X(proj_log_func) X(proj_log_level) X(proj_create_from_wkt)            \
    X(proj_create) X(proj_destroy) X(proj_identify) X(proj_list_get_count) X(proj_list_get)     \
    X(proj_list_destroy) X(proj_int_list_destroy) X(proj_get_id_auth_name) X(proj_get_id_code)  \
    X(proj_is_equivalent_to_with_ctx) X(proj_context_destroy) X(proj_string_list_destroy)       \
    X(proj_get_type) X(proj_get_source_crs)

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

void release_proj()
{
    api.proj_context_destroy(ctx);
    ctx = nullptr;
}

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

// Runs work in a child process and returns its answer; none when the child
// did not end normally with a whole answer (a fault of PROJ). Where no child
// can be started, work runs here, unguarded, rather than change an answer.
template <class T, class F> std::optional<T> guarded(F work)
{
    static_assert(std::is_trivially_copyable_v<T>);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return work();
    // What is buffered for standard output must not be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        return work();
    }
    if (child == 0) {
        // A fault's own words (an assertion's message) and its core file
        // are not the run's.
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0)
            ::dup2(null, STDERR_FILENO);
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        T answer = work();
        ssize_t n = ::write(pipe_ends[1], &answer, sizeof answer);
        ::_exit(n == static_cast<ssize_t>(sizeof answer) ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    T answer{};
    size_t got = 0;
    while (got < sizeof answer) {
        ssize_t n = ::read(pipe_ends[0], reinterpret_cast<char *>(&answer) + got, sizeof answer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != sizeof answer || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

// Entries of the same confidence kept at most.
constexpr int most_equals = 8;

// An identification as the child writes it: the entries PROJ names with
// its best confidence, the best first.
struct identified_record {
    int count = 0;
    int confidence = 0;
    char auth_name[most_equals][32] = {};
    char code[most_equals][32] = {};
};

// PROJ's best identification of the text; with through_source, a bound
// CRS is identified through its source CRS.
identified_record identify_here(const std::string &text, bool through_source)
{
    identified_record r;
    PJ *obj = object_of(text);
    if (obj && through_source && api.proj_get_type(obj) == PJ_TYPE_BOUND_CRS) {
        PJ *source = api.proj_get_source_crs(ctx, obj);
        api.proj_destroy(obj);
        obj = source;
    }
    if (!obj)
        return r;
    int *confidence = nullptr;
    PJ_OBJ_LIST *candidates = api.proj_identify(ctx, obj, nullptr, nullptr, &confidence);
    int n = candidates ? api.proj_list_get_count(candidates) : 0;
    for (int i = 0; i < n && r.count < most_equals; i++) {
        if (i > 0 && confidence[i] != confidence[0])
            break;
        PJ *entry = api.proj_list_get(ctx, candidates, i);
        const char *auth = entry ? api.proj_get_id_auth_name(entry, 0) : nullptr;
        const char *code = entry ? api.proj_get_id_code(entry, 0) : nullptr;
        // A registry's name and code are short; one that would not fit the
        // record is no entry the catalogue could be searched by.
        size_t auth_size = auth ? std::strlen(auth) + 1 : 0, code_size = code ? std::strlen(code) + 1 : 0;
        if (auth && code && auth_size <= sizeof r.auth_name[0] && code_size <= sizeof r.code[0]) {
            std::memcpy(r.auth_name[r.count], auth, auth_size);
            std::memcpy(r.code[r.count], code, code_size);
            r.confidence = confidence[0];
            r.count++;
        } else if (i == 0) {
            api.proj_destroy(entry);
            break;
        }
        api.proj_destroy(entry);
    }
    api.proj_int_list_destroy(confidence);
    api.proj_list_destroy(candidates);
    api.proj_destroy(obj);
    return r;
}

} // namespace

void load_proj()
{
    if (ctx)
        return;
    static dynamic_library lib;
    bool all = lib.open("libproj.so.25");
#define PELVORN_PROJ_RESOLVE(name) all = all && lib.resolve(#name, api.name);
    PELVORN_PROJ_FUNCTIONS(PELVORN_PROJ_RESOLVE)
#undef PELVORN_PROJ_RESOLVE
    if (!all)
        fatal_error("Cannot load PROJ to compare coordinate systems: %s.", lib.why().c_str());
    ctx = api.proj_context_create();
    if (!ctx)
        fatal_error("Cannot load PROJ to compare coordinate systems: no context.");
    api.proj_log_func(ctx, nullptr, quiet);
    api.proj_log_level(ctx, PJ_LOG_NONE);
    // The registry is opened once, here, so the children that ask PROJ about
    // texts find it open and do not each open it again.
    api.proj_destroy(api.proj_create(ctx, "EPSG:4326"));
    std::atexit(release_proj);
}

identification identify(const std::string &text)
{
    auto at = known.find(text);
    if (at != known.end())
        return at->second;
    std::optional<identified_record> r =
        guarded<identified_record>([&] { return identify_here(text, false); });
    if (!r)
        r = guarded<identified_record>([&] { return identify_here(text, true); });
    identification id;
    if (r && r->count > 0) {
        id.found = true;
        id.auth_name = r->auth_name[0];
        id.code = r->code[0];
        id.confidence = r->confidence;
        for (int i = 0; i < r->count; i++)
            id.equals.emplace_back(r->auth_name[i], r->code[i]);
    }
    if (known.size() == held_texts)
        known.clear();
    known.emplace(text, id);
    return id;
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
    if (at != same_as.end())
        return at->second;
    std::optional<bool> same = guarded<bool>([&] {
        PJ *x = object_of(a), *y = object_of(b);
        bool equal = x && y &&
                     api.proj_is_equivalent_to_with_ctx(ctx, x, y,
                                                        PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS);
        api.proj_destroy(x);
        api.proj_destroy(y);
        return equal;
    });
    if (same_as.size() == held_texts)
        same_as.clear();
    same_as.emplace(key, same.value_or(false));
    return same.value_or(false);
}
