// PROJ through dlopen: the library and its database are loaded by a run
// that compares by meaning, and by no other. Results are kept per text, since
// the sets of a run mostly share one text, up to a bounded number of texts. PROJ's own log is silenced: a text
// it cannot read is an answer here, not a message on standard error.
#include "meaning.h"

#include "dynamic_library.h"
#include "front.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <proj.h>
#include <utility>

namespace {

#define PELVORN_PROJ_FUNCTIONS(X)                                                                  \
    X(proj_context_create) X(proj_log_func) X(proj_log_level) X(proj_create_from_wkt)            \
    X(proj_destroy) X(proj_identify) X(proj_list_get_count) X(proj_list_get) X(proj_list_destroy) \
    X(proj_int_list_destroy) X(proj_get_id_auth_name) X(proj_get_id_code)                       \
    X(proj_is_equivalent_to_with_ctx) X(proj_context_destroy) X(proj_string_list_destroy)

struct proj_api {
#define PELVORN_PROJ_POINTER(name) decltype(&::name) name = nullptr;
    PELVORN_PROJ_FUNCTIONS(PELVORN_PROJ_POINTER)
#undef PELVORN_PROJ_POINTER
};

proj_api api;
PJ_CONTEXT *ctx = nullptr;
std::map<std::string, PJ *> parsed;           // text -> PROJ's object, or null
std::map<std::string, identification> known;  // text -> identification

// Texts held at most, parsed and identified alike: a run over sets of a
// million distinct texts must not keep a million of PROJ's objects. The
// sets of a run mostly share a few texts, which stay; when the room is full
// it is emptied, and a text seen again is parsed again.
constexpr size_t held_texts = 256;

void quiet(void *, int, const char *) {}

// PROJ's objects and context go before the process does, so a leak checker
// sees only what was lost; registered after the maps exist, so it runs
// before they are destroyed.
void forget_parsed()
{
    for (auto &[text, obj] : parsed)
        if (obj)
            api.proj_destroy(obj);
    parsed.clear();
}

void release_proj()
{
    forget_parsed();
    api.proj_context_destroy(ctx);
    ctx = nullptr;
}

// Makes room for the two texts a call may add. Only here, before a call
// takes any object, so no object a call holds is ever freed under it.
void make_room()
{
    if (parsed.size() + 2 > held_texts)
        forget_parsed();
    if (known.size() + 1 > held_texts)
        known.clear();
}

// PROJ's object for the text, or null when PROJ cannot read it.
PJ *object_of(const std::string &text)
{
    auto at = parsed.find(text);
    if (at != parsed.end())
        return at->second;
    PROJ_STRING_LIST warnings = nullptr, errors = nullptr;
    PJ *obj = text.empty() ? nullptr
                           : api.proj_create_from_wkt(ctx, text.c_str(), nullptr, &warnings, &errors);
    api.proj_string_list_destroy(warnings);
    api.proj_string_list_destroy(errors);
    parsed.emplace(text, obj);
    return obj;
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
    std::atexit(release_proj);
}

identification identify(const std::string &text)
{
    make_room();
    auto at = known.find(text);
    if (at != known.end())
        return at->second;
    identification id;
    if (PJ *obj = object_of(text)) {
        int *confidence = nullptr;
        PJ_OBJ_LIST *candidates = api.proj_identify(ctx, obj, nullptr, nullptr, &confidence);
        if (candidates && api.proj_list_get_count(candidates) > 0) {
            PJ *best = api.proj_list_get(ctx, candidates, 0);
            const char *auth = best ? api.proj_get_id_auth_name(best, 0) : nullptr;
            const char *code = best ? api.proj_get_id_code(best, 0) : nullptr;
            if (auth && code) {
                id.found = true;
                id.auth_name = auth;
                id.code = code;
                id.confidence = confidence[0];
            }
            api.proj_destroy(best);
        }
        api.proj_int_list_destroy(confidence);
        api.proj_list_destroy(candidates);
    }
    known.emplace(text, id);
    return id;
}

size_t texts_held()
{
    return std::max(parsed.size(), known.size());
}

bool same_meaning(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    make_room();
    PJ *x = object_of(a), *y = object_of(b);
    return x && y &&
           api.proj_is_equivalent_to_with_ctx(ctx, x, y, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS);
}
