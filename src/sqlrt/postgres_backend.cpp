// A catalogue on a PostgreSQL server, through libpq. Connection parameters
// go to libpq as separate keywords, never as one connection string, so a
// database name or password can hold any character without changing what
// else is asked for; whatever is not given (port, TLS, password file) comes
// from libpq's own environment. Every request is sent and its answer awaited
// with a deadline, so a server that stops answering ends the run instead of
// hanging it.
#include "backend.h"

#include "dynamic_library.h"
#include "secret.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <poll.h>

namespace sqlrt {

// libpq and the libraries it pulls in (TLS, Kerberos, LDAP) take longer to
// load than a whole info run over a hundred sets, so the library is loaded
// only when a run connects to a server.
#define PELVORN_PQ_FUNCTIONS(X)                                                                    \
    X(PQclear) X(PQcmdTuples) X(PQconnectdbParams) X(PQconnectPoll) X(PQconnectStartParams)        \
    X(PQconnectionNeedsPassword) X(PQconsumeInput) X(PQerrorMessage)                               \
    X(PQfinish) X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQisBusy)           \
    X(PQnfields) X(PQparameterStatus) X(PQpass) X(PQputCopyData) X(PQputCopyEnd)                 \
    X(PQresultErrorField) X(PQresultErrorMessage)                                                  \
    X(PQresultStatus) X(PQsendQuery) X(PQsendQueryParams) X(PQsetNoticeReceiver)                 \
    X(PQsetSingleRowMode) X(PQsocket) X(PQstatus)

struct pq_api {
#define PELVORN_PQ_POINTER(name) decltype(&::name) name = nullptr;
    PELVORN_PQ_FUNCTIONS(PELVORN_PQ_POINTER)
#undef PELVORN_PQ_POINTER
};

static const pq_api *pq = nullptr;

// Loads libpq once; returns false with the reason when it cannot be had.
static bool load_libpq(std::string &why)
{
    static pq_api api;
    static dynamic_library lib;
    static bool loaded = [] {
        if (!lib.open("libpq.so.5"))
            return false;
        bool all = true;
#define PELVORN_PQ_RESOLVE(name) all = all && lib.resolve(#name, api.name);
        PELVORN_PQ_FUNCTIONS(PELVORN_PQ_RESOLVE)
#undef PELVORN_PQ_RESOLVE
        return all;
    }();
    if (loaded)
        pq = &api;
    why = "cannot load the PostgreSQL client library: " + lib.why();
    return loaded;
}

// How long a connection attempt may take unless PGCONNECT_TIMEOUT says.
static constexpr int default_connect_seconds = 30;

// A statement waits at least this long for the server's next word: longer
// than the lock timeout below, so a lock wait ends as the server reports it.
static constexpr int least_answer_seconds = 10;

static std::string trimmed(const char *text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

static bool has_prefix(const std::string &s, const char *prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

static int code_for_state(const std::string &state)
{
    if (has_prefix(state, "P0"))
        return err_raised;
    if (has_prefix(state, "08") || has_prefix(state, "57P"))
        return err_connection_lost;
    if (has_prefix(state, "28"))
        return err_connect;
    if (state == "42601")
        return err_syntax;
    if (state == "42P01" || state == "42703" || state == "42883" || state == "42704" ||
        state == "3F000")
        return err_undefined;
    if (state == "42501" || state == "25006")
        return err_not_allowed;
    if (has_prefix(state, "42"))
        return err_syntax;
    if (has_prefix(state, "23"))
        return err_constraint;
    if (has_prefix(state, "22") || has_prefix(state, "21"))
        return err_data;
    if (has_prefix(state, "40") || state == "55P03" || state == "55006")
        return err_busy;
    if (has_prefix(state, "0A"))
        return err_unsupported;
    return err_other;
}

// The primary message, then its detail and hint as further entries with the
// same code and state.
static outcome failure(PGconn *conn, const PGresult *r)
{
    // An error without an SQL state comes from libpq itself, not from the
    // server: in practice a connection that broke (libpq may not have
    // marked it bad yet when the server vanished mid-request).
    const char *state = r ? pq->PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    bool lost = pq->PQstatus(conn) == CONNECTION_BAD || !state;
    std::string sql_state = state ? state : "08006";
    int code = lost ? err_connection_lost : code_for_state(sql_state);
    const char *context = r ? pq->PQresultErrorField(r, PG_DIAG_CONTEXT) : nullptr;
    if (context && std::strstr(context, " at RAISE"))
        code = err_raised;

    const char *primary = r ? pq->PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string message = primary ? primary : trimmed(r ? pq->PQresultErrorMessage(r) : "");
    if (message.empty())
        message = trimmed(pq->PQerrorMessage(conn));
    outcome o = failed(code, sql_state, message);
    if (!r)
        return o;
    for (int field : {PG_DIAG_MESSAGE_DETAIL, PG_DIAG_MESSAGE_HINT}) {
        const char *more = pq->PQresultErrorField(r, field);
        if (more && *more)
            add_entry(o, code, sql_state, more);
    }
    return o;
}

static void ignore_notice(void *, const PGresult *) {}

// libpq's results and connections, each freed by its owner.
struct clear_result {
    void operator()(PGresult *r) const { pq->PQclear(r); }
};
struct finish_connection {
    void operator()(PGconn *c) const { pq->PQfinish(c); }
};
using owned_result = std::unique_ptr<PGresult, clear_result>;
using owned_connection = std::unique_ptr<PGconn, finish_connection>;

class postgres_backend final : public backend {
  public:
    postgres_backend(owned_connection conn, int answer_seconds)
        : conn_(std::move(conn)), answer_seconds_(answer_seconds)
    {
    }
    // The current row goes before its connection.
    ~postgres_backend() override { row_.reset(); }

    outcome disconnect() override
    {
        row_.reset();
        conn_.reset();
        return succeeded();
    }

    // The statement is parsed by the server when it is started, in the same
    // round trip as its execution (an unnamed statement, which needs no
    // freeing): a search costs one round trip instead of three. An error in
    // its text is then reported when it is started, with the same report.
    outcome prepare(const std::string &text) override
    {
        prepared_ = text;
        return succeeded();
    }

    outcome release() override
    {
        prepared_.clear();
        return succeeded();
    }

    // Rows stream one at a time, so a large catalogue is never held whole.
    outcome start_prepared() override
    {
        return start(prepared_);
    }

    // Parameterless extended protocol: the server takes exactly one
    // statement, so nothing after the first could ever run.
    outcome start(const std::string &text) override
    {
        finish();
        if (!pq->PQsendQueryParams(conn(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
            return failure(conn(), nullptr);
        return one_row_at_a_time();
    }

    outcome step(bool &row) override
    {
        row = false;
        row_.reset();
        if (!running_)
            return succeeded();
        outcome o;
        owned_result r = next_result(o);
        if (o.status != 0)
            return o;
        switch (r ? pq->PQresultStatus(r.get()) : PGRES_COMMAND_OK) {
        case PGRES_SINGLE_TUPLE:
            row_ = std::move(r);
            row = true;
            return succeeded();
        case PGRES_COMMAND_OK:
            changes_ = 0;
            if (r)
                parse_int64(pq->PQcmdTuples(r.get()), changes_);
            [[fallthrough]];
        case PGRES_TUPLES_OK:
            r.reset();
            return drain();
        default:
            o = failure(conn(), r.get());
            r.reset();
            drain();
            return o;
        }
    }

    void finish() override
    {
        row_.reset();
        drain();
    }

    int64_t rows_changed() const override { return changes_; }

    int columns() const override { return pq->PQnfields(row_.get()); }

    bool is_null(int c) const override { return pq->PQgetisnull(row_.get(), 0, c); }

    std::string_view text(int c) const override
    {
        return {pq->PQgetvalue(row_.get(), 0, c), static_cast<size_t>(pq->PQgetlength(row_.get(), 0, c))};
    }

    bool integer(int c, int64_t &out) const override { return parse_int64(text(c), out); }

    bool real(int c, double &out) const override { return parse_double(text(c), out); }

    outcome copy_begin(const std::string &text) override
    {
        finish();
        if (!pq->PQsendQueryParams(conn(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
            return failure(conn(), nullptr);
        running_ = true;
        outcome o;
        owned_result r = next_result(o);
        if (o.status != 0)
            return o;
        if (r && pq->PQresultStatus(r.get()) == PGRES_COPY_IN)
            return succeeded();
        // Not a copy from the client, or refused: its report, and the rest
        // of its results read.
        o = r && pq->PQresultStatus(r.get()) == PGRES_FATAL_ERROR
                ? failure(conn(), r.get())
                : failed(err_other, "HY000", "the statement is no COPY ... FROM STDIN");
        r.reset();
        drain();
        return o;
    }

    // The connection blocks, so each call returns once libpq has taken the
    // data: a server slower than the reader holds the reader back.
    outcome copy_put(std::string_view data) override
    {
        while (!data.empty()) {
            int n = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
            if (pq->PQputCopyData(conn(), data.data(), n) != 1)
                return failure(conn(), nullptr);
            data.remove_prefix(static_cast<size_t>(n));
        }
        return succeeded();
    }

    outcome copy_end(const char *abandon) override
    {
        if (pq->PQputCopyEnd(conn(), abandon) != 1) {
            outcome o = failure(conn(), nullptr);
            drain();
            return o;
        }
        return results_to_end();
    }

    /// Runs statements of the session's own (settings, probes) and returns
    /// the outcome of the first that fails.
    outcome setup(const char *statements)
    {
        if (!pq->PQsendQuery(conn(), statements))
            return failure(conn(), nullptr);
        running_ = true;
        return results_to_end();
    }

  private:
    PGconn *conn() const { return conn_.get(); }

    // Reads the results of the request under way to their end; returns the
    // outcome of the first that failed, the rows of the last command kept.
    outcome results_to_end()
    {
        outcome first;
        changes_ = 0;
        for (;;) {
            outcome o;
            owned_result r = next_result(o);
            if (o.status != 0)
                return o;
            if (!r)
                break;
            ExecStatusType s = pq->PQresultStatus(r.get());
            if (s == PGRES_COMMAND_OK)
                parse_int64(pq->PQcmdTuples(r.get()), changes_);
            else if (first.status == 0 && s != PGRES_TUPLES_OK)
                first = failure(conn(), r.get());
        }
        running_ = false;
        return first;
    }

    outcome one_row_at_a_time()
    {
        running_ = true;
        if (!pq->PQsetSingleRowMode(conn())) {
            drain();
            return failed(err_other, "HY000", "the server's rows cannot be fetched one at a time");
        }
        return succeeded();
    }

    // Returns the next result of the request under way, null after its last;
    // fails when the server says nothing for the answer wait.
    owned_result next_result(outcome &o)
    {
        using clock = std::chrono::steady_clock;
        auto deadline = clock::now() + std::chrono::seconds(answer_seconds_);
        while (pq->PQisBusy(conn())) {
            int wait = -1;
            if (answer_seconds_ > 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  clock::now());
                if (left.count() <= 0) {
                    running_ = false;
                    o = failed(err_connection_lost, "08006",
                               "the server sent nothing for " + std::to_string(answer_seconds_) +
                                   " seconds; the statement may or may not have taken effect");
                    return nullptr;
                }
                wait = static_cast<int>(left.count());
            }
            pollfd p{pq->PQsocket(conn()), POLLIN, 0};
            int n = ::poll(&p, 1, wait);
            if (n < 0 && errno != EINTR)
                break;
            if (n > 0) {
                if (!pq->PQconsumeInput(conn()))
                    break;
                deadline = clock::now() + std::chrono::seconds(answer_seconds_);
            }
        }
        owned_result r(pq->PQgetResult(conn()));
        if (!r)
            running_ = false;
        return r;
    }

    // Reads what is left of the request under way.
    outcome drain()
    {
        while (running_) {
            outcome o;
            owned_result r = next_result(o);
            if (o.status != 0)
                return o;
        }
        return succeeded();
    }

    owned_connection conn_;
    std::string prepared_;     // the prepared statement's text
    int answer_seconds_;       // 0: wait as long as it takes
    bool running_ = false;     // a request's results are still to come
    owned_result row_;         // the current row
    int64_t changes_ = 0;
};

// libpq's reasons for a failed connect: for a list of servers, one entry a
// server tried, each server once, after the one that says why none would do.
static outcome connect_failure(const std::string &message, bool list, bool writes)
{
    std::string text = trimmed(message.c_str());
    if (!list)
        return failed(err_connect, "08001", text);
    outcome o = failed(err_connect, "08001",
                       writes ? "no server of the list accepts writes"
                              : "no server of the list accepts the connection");
    std::vector<std::string> seen;
    size_t from = 0;
    while (from < text.size()) {
        size_t next = text.find("\nconnection to server", from);
        std::string one = text.substr(from, next == std::string::npos ? next : next - from);
        while (!one.empty() && (one.back() == '\n' || one.back() == ' '))
            one.pop_back();
        if (!one.empty() && std::find(seen.begin(), seen.end(), one) == seen.end()) {
            add_entry(o, err_connect, "08001", one);
            seen.push_back(one);
        }
        if (next == std::string::npos)
            break;
        from = next + 1;
    }
    return o;
}

// The connect timeout libpq will use, in seconds; 0 waits as long as it
// takes.
static int connect_seconds()
{
    const char *env = std::getenv("PGCONNECT_TIMEOUT");
    int64_t seconds = default_connect_seconds;
    if (env && !parse_int64(env, seconds))
        seconds = 0;
    if (seconds <= 0)
        return 0;
    return static_cast<int>(std::min<int64_t>(seconds, 24 * 3600));
}

// libpq keeps the password it connected with for as long as the
// connection lives; overwrite it once it has served.
static void wipe_password(PGconn *conn)
{
    char *kept = pq->PQpass(conn);
    if (kept)
        wipe_bytes(kept, std::strlen(kept));
}

using steady = std::chrono::steady_clock;

// Drives libpq's connect of conn until it is made or has failed; false when
// until comes first (never, with forever).
static bool complete_connect(PGconn *conn, steady::time_point until, bool forever)
{
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        int wait = -1;
        if (!forever) {
            // Rounded up, so a wait that times out ends at until, not a
            // fraction of a millisecond before it: the walk of a list then
            // finds its deadline spent and counts the servers left untried,
            // instead of trying each with a share too short to answer in.
            auto left = until - steady::now();
            if (left <= steady::duration::zero())
                return false;
            wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd p{pq->PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (::poll(&p, 1, wait) == 0)
            continue;
        state = pq->PQconnectPoll(conn);
    }
    return true;
}

// libpq's least connect timeout: a server gets at least this long.
static constexpr int least_server_seconds = 2;

// Connects to one server of a list, walking it once within one deadline
// for the whole attempt (libpq's own walk gives each server the whole
// timeout, and walks twice to prefer a standby). Each server gets a fair
// share of the time left. mode is libpq's target_session_attrs; for
// prefer-standby the first primary that answers is kept while the rest of
// the list is asked for a standby. Returns null with each server's reason
// in reasons and, when the time ran out, how many were not tried.
static owned_connection connect_list(std::vector<const char *> keys, std::vector<const char *> values,
                            const std::vector<server> &servers, const std::string &mode,
                            int seconds, bool wipe, std::string &reasons, size_t &untried,
                            bool &needs_password)
{
    bool prefer_standby = mode == "prefer-standby";
    std::string attrs = prefer_standby ? "any" : mode;
    bool forever = seconds == 0;
    auto deadline = steady::now() + std::chrono::seconds(seconds);
    size_t fixed = keys.size();
    owned_connection primary;
    untried = 0;
    for (size_t i = 0; i < servers.size(); i++) {
        const server &one = servers[i];
        auto now = steady::now();
        if (!forever && now >= deadline) {
            untried = servers.size() - i;
            break;
        }
        auto share = std::max<steady::duration>(std::chrono::seconds(least_server_seconds),
                                                (deadline - now) / static_cast<long>(servers.size() - i));
        auto until = std::min(deadline, now + share);
        keys.resize(fixed);
        values.resize(fixed);
        keys.insert(keys.end(), {"host", "target_session_attrs"});
        values.insert(values.end(), {one.host.c_str(), attrs.c_str()});
        if (!one.port.empty()) {
            keys.push_back("port");
            values.push_back(one.port.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        owned_connection owned(pq->PQconnectStartParams(keys.data(), values.data(), 0));
        PGconn *conn = owned.get();
        bool answered = conn && pq->PQstatus(conn) != CONNECTION_BAD &&
                        complete_connect(conn, until, forever);
        if (wipe && conn)
            wipe_password(conn);
        if (!answered || pq->PQstatus(conn) != CONNECTION_OK) {
            needs_password |= conn && pq->PQconnectionNeedsPassword(conn) == 1;
            if (answered || (conn && pq->PQstatus(conn) == CONNECTION_BAD))
                reasons += trimmed(pq->PQerrorMessage(conn)) + "\n";
            else
                reasons += "connection to server at \"" + one.host + "\"" +
                           (one.port.empty() ? "" : ", port " + one.port) +
                           " failed: no answer within its share of the connect timeout\n";
            continue;
        }
        const char *standby = pq->PQparameterStatus(conn, "in_hot_standby");
        if (!prefer_standby || (standby && std::strcmp(standby, "on") == 0))
            return owned;
        if (!primary)
            primary = std::move(owned);
    }
    return primary;
}

std::unique_ptr<backend> connect_postgres(const target &t, const credentials *c, outcome &why)
{
    std::string reason;
    if (!load_libpq(reason)) {
        why = failed(err_connect, "08001", reason);
        return nullptr;
    }
    std::vector<server> servers;
    if (!parse_servers(t.server, servers, reason)) {
        why = failed(err_connect, "08001", reason);
        return nullptr;
    }
    bool list = servers.size() > 1;
    std::vector<const char *> keys, values;
    auto add = [&](const char *k, const char *v) {
        keys.push_back(k);
        values.push_back(v);
    };
    add("dbname", t.database.c_str());
    if (c) {
        if (c->user)
            add("user", c->user);
        if (c->password)
            add("password", c->password);
    }
    // A server that never answers must not hang the run; libpq's own
    // setting wins when the user gave one.
    int seconds = connect_seconds();
    std::string timeout = std::to_string(default_connect_seconds);
    if (!std::getenv("PGCONNECT_TIMEOUT"))
        add("connect_timeout", timeout.c_str());
    // Over TCP, a peer that vanishes is noticed within the same time.
    std::string user_timeout = std::to_string(std::max(seconds, least_answer_seconds) * 1000);
    add("keepalives", "1");
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    add("tcp_user_timeout", user_timeout.c_str());
    add("fallback_application_name", "pelvorn");

    owned_connection conn;
    if (list) {
        // Of a list of servers, a session that writes takes the primary, one
        // that reads prefers a standby, so reads spread over the replicas.
        // The user's own PGTARGETSESSIONATTRS wins.
        const char *wanted = std::getenv("PGTARGETSESSIONATTRS");
        std::string mode = wanted && *wanted ? wanted : t.writes ? "read-write" : "prefer-standby";
        std::string reasons;
        size_t untried = 0;
        bool needs_password = false;
        conn = connect_list(keys, values, servers, mode, seconds, c != nullptr, reasons, untried,
                            needs_password);
        if (!conn) {
            why = connect_failure(reasons, list, t.writes);
            why.password_needed = needs_password;
            if (untried > 0)
                add_entry(why, err_connect, "08001",
                          std::to_string(untried) + " more server" + (untried == 1 ? "" : "s") +
                              " of the list not tried: the connect timeout of " +
                              std::to_string(seconds) + " seconds was spent");
            return nullptr;
        }
    } else {
        // With no server given, libpq's service names it, and may name a
        // list: a session that writes takes its primary, as of -s's list.
        if (t.server.empty() && t.writes && !std::getenv("PGTARGETSESSIONATTRS"))
            add("target_session_attrs", "read-write");
        add("host", servers[0].host.c_str());
        if (!servers[0].port.empty())
            add("port", servers[0].port.c_str());
        keys.push_back(nullptr);
        values.push_back(nullptr);
        conn.reset(pq->PQconnectdbParams(keys.data(), values.data(), 0));
        if (c)
            wipe_password(conn.get());
        if (pq->PQstatus(conn.get()) != CONNECTION_OK) {
            why = connect_failure(pq->PQerrorMessage(conn.get()), list, t.writes);
            why.password_needed = pq->PQconnectionNeedsPassword(conn.get()) == 1;
            return nullptr;
        }
    }
    // Server notices would reach standard error unasked, out of the order of
    // the program's own output.
    PGconn *pg = conn.get();
    pq->PQsetNoticeReceiver(pg, ignore_notice, nullptr);
    auto session = std::make_unique<postgres_backend>(
        std::move(conn), seconds == 0 ? 0 : std::max(seconds, least_answer_seconds));

    // Statements quote texts as standard SQL literals (quotes doubled,
    // backslashes plain). Make sure the server reads them that way, whatever
    // its configuration says. A table locked by another writer fails a
    // statement after a while instead of hanging the run. Names resolve in
    // the system catalogue alone: no table, function or operator that
    // another role created in a schema on the default path (its own schema
    // named after this login, or a public schema anyone may write to) can
    // stand in for the system's own; the statements name the catalogue
    // table with its schema.
    // As on the embedded catalogue, a database without a catalogue table
    // (the program's own, or PostGIS's) is one the run cannot connect to.
    // All in one round trip, and a second only for a database without the
    // program's own table; a failed statement undoes the settings before
    // it, so the second makes them again.
    const std::string settings = "SET standard_conforming_strings = on; SET lock_timeout = '5s'; "
                                 "SET search_path = pg_catalog, pg_temp; ";
    why = session->setup((settings + "SELECT srid FROM public.spatial_references LIMIT 0").c_str());
    if (why.status == err_undefined) {
        outcome postgis = session->setup((settings + "SELECT srid FROM public.spatial_ref_sys LIMIT 0").c_str());
        if (postgis.status == 0)
            why = postgis;
    }
    if (why.status == err_undefined) {
        why.status = err_connect;
        for (diagnostic &d : why.entries)
            d.code = err_connect;
    }
    if (why.status != 0)
        return nullptr;
    const char *scs = pq->PQparameterStatus(pg, "standard_conforming_strings");
    if (!scs || std::strcmp(scs, "on") != 0) {
        why = failed(err_unsupported, "0A000",
                     "the server does not take standard-conforming string literals");
        return nullptr;
    }
    return session;
}

} // namespace sqlrt
