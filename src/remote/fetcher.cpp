// Ranged GETs over libcurl's multi interface, many in flight at once: a set
// needs a few hundred bytes from each of a few objects, so the time of a
// run over a bucket is round trips, and they are spent side by side rather
// than one after another. libcurl is loaded by the first fetcher made.
//
// Each request is retried, after a pause that doubles, when the server
// answers 5xx or the connection is lost or cut short; a request that
// receives nothing for the stall time is given up at once (retrying it
// would only multiply the wait). 403 and 404 are answers, not faults of
// the moment, and are not retried. A server that ignores Range and sends
// the whole object is read only as far as the range asked for.
#include "remote.h"

#include "dynamic_library.h"
#include "remote_private.h"

// The functions are called through pointers; the checking macros that
// would stand in for their names are not wanted.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

namespace remote {

namespace {

#define PELVORN_CURL_FUNCTIONS(X)                                                                                      \
    X(curl_global_init)                                                                                                \
    X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_getinfo) X(curl_easy_strerror)             \
    X(curl_multi_init) X(curl_multi_cleanup) X(curl_multi_add_handle) X(curl_multi_remove_handle)                     \
    X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_info_read) X(curl_multi_strerror)                           \
    X(curl_slist_append) X(curl_slist_free_all)

struct curl_api {
#define PELVORN_CURL_POINTER(name) decltype(&::name) name = nullptr;
    PELVORN_CURL_FUNCTIONS(PELVORN_CURL_POINTER)
#undef PELVORN_CURL_POINTER
};

curl_api api;

fault load_curl()
{
    // Once a process, whoever asks first (as libpq is loaded).
    static dynamic_library lib;
    static std::string why;
    static bool loaded = [] {
        bool all = lib.open("libcurl.so.4");
#define PELVORN_CURL_RESOLVE(name) all = all && lib.resolve(#name, api.name);
        PELVORN_CURL_FUNCTIONS(PELVORN_CURL_RESOLVE)
#undef PELVORN_CURL_RESOLVE
        why = lib.why();
        if (all && api.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            why = "curl_global_init failed";
            return false;
        }
        return all;
    }();
    if (loaded)
        return {};
    return failure{failure_kind::run, "Cannot load libcurl to read URLs: " + why + ".", {}, {}, false};
}

struct easy_free {
    void operator()(CURL *e) const { api.curl_easy_cleanup(e); }
};
struct multi_free {
    void operator()(CURLM *m) const { api.curl_multi_cleanup(m); }
};
struct slist_free {
    void operator()(curl_slist *l) const { api.curl_slist_free_all(l); }
};
using easy_handle = std::unique_ptr<CURL, easy_free>;
using multi_handle = std::unique_ptr<CURLM, multi_free>;
using header_list = std::unique_ptr<curl_slist, slist_free>;

constexpr size_t most_error_body = 64 * 1024;
const char *const empty_payload_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One GET: where it goes, what it asks for, and what came back.
struct job {
    location where;
    std::vector<std::pair<std::string, std::string>> query; // s3 only
    std::string region;        // s3: the bucket's region, when the server said it is not the settings'
    std::string bucket_region; // what the last answer's x-amz-bucket-region said
    uint64_t offset = 0;
    uint64_t length = 0; // 0: to the end
    bool may_be_absent = false;
    // What the last try gave:
    long status = 0;
    std::string body;
    uint64_t total = 0;     // the object's size, from Content-Range
    uint64_t seen = 0;      // bytes of a whole answer received so far
    bool enough = false;    // the range was taken from a whole answer: the transfer was stopped
    bool counted_status = false;
    CURLcode code = CURLE_OK;
    std::string curl_error;
    unsigned tries = 0;
};

// A try in flight: its handle and headers, owned until it ends.
struct in_flight {
    size_t job = 0;
    easy_handle easy;
    header_list headers;
    char error[CURL_ERROR_SIZE] = {};
};

bool ranged(const job &j) { return j.offset > 0 || j.length > 0; }

std::string range_header(const job &j)
{
    std::string r = "bytes=" + std::to_string(j.offset) + "-";
    if (j.length > 0)
        r += std::to_string(j.offset + j.length - 1);
    return r;
}

// The size after '/' of "bytes A-B/SIZE" or "bytes */SIZE"; 0 for "*".
uint64_t total_of(std::string_view content_range)
{
    size_t slash = content_range.rfind('/');
    uint64_t v = 0;
    if (slash == std::string_view::npos)
        return 0;
    for (char c : content_range.substr(slash + 1)) {
        if (c < '0' || c > '9')
            break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

class curl_fetcher final : public fetcher {
  public:
    curl_fetcher(settings s, fetch_options o, multi_handle m)
        : settings_(std::move(s)), options_(o), multi_(std::move(m))
    {
        options_.in_flight = std::max(1u, options_.in_flight);
    }

    std::vector<result<fetched>> fetch(const std::vector<range> &ranges) override
    {
        std::vector<job> jobs(ranges.size());
        for (size_t i = 0; i < ranges.size(); i++) {
            jobs[i].where = ranges[i].where;
            jobs[i].offset = ranges[i].offset;
            jobs[i].length = ranges[i].length;
            jobs[i].may_be_absent = ranges[i].may_be_absent;
        }
        fault f = run(jobs);
        std::vector<result<fetched>> out;
        out.reserve(jobs.size());
        for (job &j : jobs) {
            if (f) {
                out.emplace_back(*f);
                continue;
            }
            if (j.may_be_absent && j.status == 404 && (j.code == CURLE_OK || j.enough)) {
                fetched none;
                none.absent = true;
                out.emplace_back(std::move(none));
                continue;
            }
            fault bad = judge(j);
            if (bad) {
                out.emplace_back(*bad);
                continue;
            }
            fetched got;
            got.object_size = j.total;
            if (j.status != 416)
                got.bytes = std::move(j.body);
            out.emplace_back(std::move(got));
        }
        return out;
    }

    result<listing_page> list(const std::string &bucket, const std::string &prefix,
                              const std::string &delimiter) override
    {
        listing_page all;
        std::string token;
        location where;
        where.bucket = bucket;
        std::string name = "s3://" + bucket + "/" + prefix;
        do {
            std::vector<job> jobs(1);
            jobs[0].where = where;
            jobs[0].query = {{"list-type", "2"}, {"encoding-type", "url"}, {"prefix", prefix}};
            if (!delimiter.empty())
                jobs[0].query.emplace_back("delimiter", delimiter);
            if (!token.empty())
                jobs[0].query.emplace_back("continuation-token", token);
            if (fault f = run(jobs))
                return *f;
            if (fault bad = judge(jobs[0], name))
                return *bad;
            auto page = parse_listing(jobs[0].body, name);
            if (!page)
                return page.error();
            for (listed_object &o : page->objects)
                all.objects.push_back(std::move(o));
            for (std::string &p : page->prefixes)
                all.prefixes.push_back(std::move(p));
            // A server that hands back the token it was given would list
            // the same page for ever.
            if (page->truncated && page->next_token == token)
                return input_failure("Listing of " + name + " repeats its continuation token.", name);
            token = page->truncated ? page->next_token : std::string();
        } while (!token.empty());
        return all;
    }

    fetch_counts counts() const override { return counts_; }

  private:
    const std::string &region_of(const job &j) const { return j.region.empty() ? settings_.region : j.region; }

    // The failure of a job that ended, or nothing when it gave its bytes.
    fault judge(const job &j, const std::string &listing_name = {}) const
    {
        std::string name = listing_name.empty() ? j.where.name() : listing_name;
        if (j.code != CURLE_OK && !j.enough) {
            std::string why = j.curl_error.empty() ? api.curl_easy_strerror(j.code) : j.curl_error;
            if (j.code == CURLE_OPERATION_TIMEDOUT)
                return input_failure("Cannot fetch " + name + ": the server sent nothing for " +
                                         std::to_string(options_.stall.count()) + " s.",
                                     name);
            if (j.code == CURLE_PARTIAL_FILE)
                return input_failure("Cannot fetch " + name + ": the answer was cut short (" +
                                         std::to_string(j.tries) + " tries).",
                                     name, why);
            return input_failure("Cannot fetch " + name + ".", name, why);
        }
        if (j.status == 200 || j.status == 206 || (j.status == 416 && ranged(j)))
            return {};
        std::string summary = error_summary(j.body);
        std::string said = summary.empty() ? std::string() : " (" + summary + ")";
        if (j.status == 403)
            return input_failure("Access to " + name + " is denied (HTTP 403)" + said + ".", name);
        if (j.status == 404)
            return input_failure(name + " does not exist (HTTP 404)" + said + ".", name);
        if (j.status >= 500)
            return input_failure("Cannot fetch " + name + ": the server answered HTTP " + std::to_string(j.status) +
                                     " to " + std::to_string(j.tries) + " tries" + said + ".",
                                 name);
        return input_failure("Cannot fetch " + name + ": the server answered HTTP " + std::to_string(j.status) + said +
                                 ".",
                             name);
    }

    static bool retried(const job &j)
    {
        if (j.enough)
            return false;
        switch (j.code) {
        case CURLE_OK:
            return j.status >= 500;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return true;
        default:
            return false;
        }
    }

    static size_t on_body(char *p, size_t size, size_t n, void *user)
    {
        auto *t = static_cast<std::pair<curl_fetcher *, job *> *>(user);
        job &j = *t->second;
        size_t bytes = size * n;
        t->first->counts_.bytes += bytes;
        std::string_view data(p, bytes);
        if (j.status == 0)
            return bytes; // no status line yet: cannot be
        if (j.status == 200 && ranged(j)) {
            // The whole object, Range ignored: skip to the offset, keep the
            // range, and stop the transfer once it is there.
            uint64_t before = j.seen;
            j.seen += bytes;
            uint64_t end = j.length > 0 ? j.offset + j.length : UINT64_MAX;
            if (before + bytes > j.offset && before < end) {
                uint64_t from = j.offset > before ? j.offset - before : 0;
                uint64_t to = std::min<uint64_t>(bytes, end - before);
                j.body.append(data.substr(from, to - from));
            }
            if (j.seen >= end) {
                j.enough = true;
                return 0; // stops the transfer: what was asked for is here
            }
            return bytes;
        }
        if (j.status != 200 && j.status != 206) {
            size_t room = most_error_body - std::min(most_error_body, j.body.size());
            j.body.append(data.substr(0, std::min(room, bytes)));
            return bytes;
        }
        j.body.append(data);
        return bytes;
    }

    static size_t on_header(char *p, size_t size, size_t n, void *user)
    {
        auto *t = static_cast<std::pair<curl_fetcher *, job *> *>(user);
        job &j = *t->second;
        std::string_view line(p, size * n);
        if (line.starts_with("HTTP/")) {
            // A new answer (after a 100 Continue, say): what the last said goes.
            size_t sp = line.find(' ');
            j.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
            j.total = 0;
            j.seen = 0;
            j.body.clear();
            j.bucket_region.clear();
            return size * n;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return size * n;
        std::string head(line.substr(0, colon));
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        if (head == "content-range" && j.status != 200)
            j.total = total_of(value);
        else if (head == "x-amz-bucket-region")
            j.bucket_region = std::string(value);
        return size * n;
    }

    // Makes the handle of the next try of job index; a failure (kind run)
    // when it cannot be made or signed.
    result<std::unique_ptr<in_flight>> start(std::vector<job> &jobs, size_t index,
                                             std::vector<std::pair<curl_fetcher *, job *>> &users)
    {
        job &j = jobs[index];
        auto t = std::make_unique<in_flight>();
        t->job = index;
        t->easy.reset(api.curl_easy_init());
        if (!t->easy)
            return failure{failure_kind::run, "libcurl could not make a request.", {}, {}, false};
        std::string url;
        std::vector<std::string> headers;
        if (ranged(j))
            headers.push_back("Range: " + range_header(j));
        if (j.where.scheme == scheme::s3) {
            s3_address a = address_of(settings_, region_of(j), j.where.bucket, j.where.key);
            if (settings_.credentials.anonymous()) {
                std::string query = canonical_query(j.query);
                url = a.origin + uri_encode(a.path, true) + (query.empty() ? "" : "?" + query);
            } else {
                request_to_sign r;
                r.host = a.host;
                r.path = a.path;
                r.query = j.query;
                if (ranged(j))
                    r.headers.emplace_back("range", range_header(j));
                r.headers.emplace_back("x-amz-content-sha256", empty_payload_hash);
                r.payload_hash = empty_payload_hash;
                r.amz_date = amz_date(std::chrono::system_clock::now());
                auto s = sign_v4(r, settings_.credentials, region_of(j), "s3");
                if (!s)
                    return s.error();
                url = a.origin + s->canonical_uri + (s->canonical_query.empty() ? "" : "?" + s->canonical_query);
                headers.push_back("x-amz-date: " + r.amz_date);
                headers.push_back(std::string("x-amz-content-sha256: ") + empty_payload_hash);
                if (!settings_.credentials.session_token.text.empty())
                    headers.push_back("x-amz-security-token: " + settings_.credentials.session_token.text);
                headers.push_back("Authorization: " + s->authorization);
                wipe_bytes(s->signature.data(), s->signature.size());
                wipe_bytes(s->authorization.data(), s->authorization.size());
            }
        } else {
            url = j.where.url;
        }
        for (std::string &h : headers) {
            curl_slist *l = api.curl_slist_append(t->headers.get(), h.c_str());
            wipe_bytes(h.data(), h.size());
            if (!l)
                return failure{failure_kind::run, "libcurl could not make a request.", {}, {}, false};
            t->headers.release();
            t->headers.reset(l);
        }
        j.status = 0;
        j.body.clear();
        j.total = 0;
        j.seen = 0;
        j.enough = false;
        j.code = CURLE_OK;
        j.curl_error.clear();
        j.bucket_region.clear();
        j.tries++;
        users[index] = {this, &j};

        CURL *e = t->easy.get();
        long stall = static_cast<long>(std::max<std::chrono::seconds::rep>(1, options_.stall.count()));
        bool ok = api.curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get()) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &curl_fetcher::on_body) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_WRITEDATA, &users[index]) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &curl_fetcher::on_header) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_HEADERDATA, &users[index]) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error) == CURLE_OK &&
                  // Nothing received for the stall time, headers or body, and
                  // the request is given up.
                  api.curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, stall) == CURLE_OK &&
                  // Verification is never turned off; the bundle named by the
                  // environment replaces the system's store, as curl(1) does.
                  api.curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                  (settings_.ca_file.empty() ||
                   api.curl_easy_setopt(e, CURLOPT_CAINFO, settings_.ca_file.c_str()) == CURLE_OK) &&
                  // A portal's link may lead to a mirror; S3's redirects say
                  // the bucket is elsewhere, and must not be followed with
                  // the signature of this address.
                  api.curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, j.where.scheme == scheme::s3 ? 0L : 1L) ==
                      CURLE_OK &&
                  api.curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
                  // and never from HTTPS to plain HTTP.
                  api.curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                                       j.where.scheme == scheme::http ? "http,https" : "https") == CURLE_OK;
        wipe_bytes(url.data(), url.size());
        if (!ok)
            return failure{failure_kind::run, "libcurl refused a request's settings.", {}, {}, false};
        return t;
    }

    // Runs every job to its end, in_flight at most at once, retrying as the
    // file's comment says. A failure (kind run) only for libcurl itself.
    fault run(std::vector<job> &jobs)
    {
        using clock = std::chrono::steady_clock;
        std::deque<size_t> ready;
        for (size_t i = 0; i < jobs.size(); i++)
            ready.push_back(i);
        std::vector<std::pair<clock::time_point, size_t>> waiting; // retries not yet due
        std::vector<std::pair<curl_fetcher *, job *>> users(jobs.size());
        std::vector<std::unique_ptr<in_flight>> active;
        auto finish_all = [&] {
            for (auto &t : active)
                api.curl_multi_remove_handle(multi_.get(), t->easy.get());
            active.clear();
        };
        while (!ready.empty() || !waiting.empty() || !active.empty()) {
            clock::time_point now = clock::now();
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (it->first <= now) {
                    ready.push_back(it->second);
                    it = waiting.erase(it);
                } else {
                    ++it;
                }
            }
            while (!ready.empty() && active.size() < options_.in_flight) {
                size_t index = ready.front();
                ready.pop_front();
                auto t = start(jobs, index, users);
                if (!t) {
                    finish_all();
                    return t.error();
                }
                if (api.curl_multi_add_handle(multi_.get(), (*t)->easy.get()) != CURLM_OK) {
                    finish_all();
                    return failure{failure_kind::run, "libcurl could not start a request.", {}, {}, false};
                }
                counts_.requests++;
                active.push_back(std::move(*t));
            }
            int running = 0;
            CURLMcode mc = api.curl_multi_perform(multi_.get(), &running);
            if (mc != CURLM_OK) {
                finish_all();
                return failure{failure_kind::run, std::string("libcurl failed: ") + api.curl_multi_strerror(mc) + ".",
                               {}, {}, false};
            }
            int left = 0;
            while (CURLMsg *m = api.curl_multi_info_read(multi_.get(), &left)) {
                if (m->msg != CURLMSG_DONE)
                    continue;
                auto it = std::find_if(active.begin(), active.end(),
                                       [&](const auto &t) { return t->easy.get() == m->easy_handle; });
                if (it == active.end())
                    continue;
                std::unique_ptr<in_flight> t = std::move(*it);
                active.erase(it);
                job &j = jobs[t->job];
                j.code = m->data.result;
                j.curl_error = t->error;
                long status = 0;
                if (api.curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status)
                    j.status = status;
                curl_off_t length = -1;
                if (j.status == 200 &&
                    api.curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                    length >= 0)
                    j.total = static_cast<uint64_t>(length);
                else if (j.status == 200)
                    j.total = j.seen;
                api.curl_multi_remove_handle(multi_.get(), t->easy.get());
                // A bucket in another region than the one signed for is
                // answered 301 (or 400 to a signed request) with its region:
                // asked again there, once.
                if ((j.status == 301 || j.status == 400) && j.where.scheme == scheme::s3 &&
                    !j.bucket_region.empty() && j.region.empty() && j.bucket_region != settings_.region) {
                    j.region = j.bucket_region;
                    ready.push_back(t->job);
                } else if (retried(j) && j.tries <= options_.retries) {
                    auto pause = options_.backoff * (1u << std::min(j.tries - 1, 10u));
                    waiting.emplace_back(clock::now() + pause, t->job);
                }
            }
            if (active.empty() && ready.empty() && !waiting.empty()) {
                auto next = std::min_element(waiting.begin(), waiting.end())->first;
                std::this_thread::sleep_until(next);
                continue;
            }
            if (!active.empty()) {
                mc = api.curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr);
                if (mc != CURLM_OK) {
                    finish_all();
                    return failure{failure_kind::run,
                                   std::string("libcurl failed: ") + api.curl_multi_strerror(mc) + ".", {}, {}, false};
                }
            }
        }
        return {};
    }

    settings settings_;
    fetch_options options_;
    multi_handle multi_;
    fetch_counts counts_;
};

} // namespace

result<std::unique_ptr<fetcher>> fetcher::open(settings s, fetch_options o)
{
    if (fault f = load_curl())
        return *f;
    if (!s.credentials.anonymous())
        if (fault f = load_crypto())
            return *f;
    multi_handle m(api.curl_multi_init());
    if (!m)
        return failure{failure_kind::run, "libcurl could not start.", {}, {}, false};
    return std::unique_ptr<fetcher>(std::make_unique<curl_fetcher>(std::move(s), o, std::move(m)));
}

} // namespace remote
