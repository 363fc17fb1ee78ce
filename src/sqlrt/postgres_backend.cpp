// A catalogue on a PostgreSQL server, through libpq. Connection parameters
// go to libpq as separate keywords, never as one connection string, so a
// database name or password can hold any character without changing what
// else is asked for; whatever is not given (port, TLS, password file) comes
// from libpq's own environment.
#include "backend.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <libpq-fe.h>

namespace sqlrt {

// libpq and the libraries it pulls in (TLS, Kerberos, LDAP) take longer to
// load than a whole info run over a hundred sets, so the library is loaded
// only when a run connects to a server.
#define PELVORN_PQ_FUNCTIONS(X) \
    X(PQclear) X(PQconnectdbParams) X(PQerrorMessage) X(PQexec) X(PQexecParams) X(PQfinish) \
    X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQnfields) X(PQntuples) \
    X(PQparameterStatus) X(PQprepare) X(PQresultErrorField) X(PQresultErrorMessage) \
    X(PQresultStatus) X(PQsendQueryPrepared) X(PQsetNoticeReceiver) X(PQsetSingleRowMode) \
    X(PQstatus)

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
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        void *lib = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            failure = dlerror();
#define PELVORN_PQ_RESOLVE(name)                                                                   \
    if (lib && failure.empty()) {                                                                  \
        api.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));                         \
        if (!api.name)                                                                             \
            failure = "libpq.so.5 has no " #name;                                                  \
    }
        PELVORN_PQ_FUNCTIONS(PELVORN_PQ_RESOLVE)
#undef PELVORN_PQ_RESOLVE
        if (failure.empty())
            pq = &api;
    }
    why = "cannot load the PostgreSQL client library: " + failure;
    return pq != nullptr;
}

// The server-side name of the one prepared statement.
static const char *const statement = "pelvorn_selstmt";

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
static void fail_result(PGconn *conn, const PGresult *r)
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
    fail(code, sql_state, message);
    if (!r)
        return;
    for (int field : {PG_DIAG_MESSAGE_DETAIL, PG_DIAG_MESSAGE_HINT}) {
        const char *more = pq->PQresultErrorField(r, field);
        if (more && *more)
            add_entry(code, sql_state, more);
    }
}

static void ignore_notice(void *, const PGresult *) {}

class postgres_backend final : public backend {
  public:
    explicit postgres_backend(PGconn *conn) : conn_(conn) {}
    ~postgres_backend() override { pq->PQfinish(conn_); }

    void disconnect() override
    {
        pq->PQfinish(conn_);
        conn_ = nullptr;
        succeed();
    }

    void prepare(const std::string &text) override
    {
        finish(pq->PQprepare(conn_, statement, text.c_str(), 0, nullptr), PGRES_COMMAND_OK);
    }

    // Rows stream one at a time, so a large catalogue is never held whole.
    void open_cursor() override
    {
        if (!pq->PQsendQueryPrepared(conn_, statement, 0, nullptr, nullptr, nullptr, 0))
            return fail_result(conn_, nullptr);
        pq->PQsetSingleRowMode(conn_);
        running_ = true;
        succeed();
    }

    void fetch(std::vector<host_value> &into) override
    {
        if (!running_)
            return no_rows();
        PGresult *r = pq->PQgetResult(conn_);
        ExecStatusType s = r ? pq->PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (s == PGRES_SINGLE_TUPLE) {
            convert(r, into);
            pq->PQclear(r);
            return;
        }
        if (s == PGRES_TUPLES_OK)
            no_rows();
        else
            fail_result(conn_, r);
        pq->PQclear(r);
        drain();
    }

    void close_cursor() override
    {
        drain();
        succeed();
    }

    void free_statement() override
    {
        finish(pq->PQexec(conn_, (std::string("DEALLOCATE ") + statement).c_str()), PGRES_COMMAND_OK);
    }

    void select_integer(const std::string &text, int32_t &value, bool &null) override
    {
        PGresult *r = pq->PQexecParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        if (pq->PQresultStatus(r) != PGRES_TUPLES_OK) {
            fail_result(conn_, r);
        } else if (pq->PQnfields(r) != 1) {
            fail(err_data, "07008", "the select must return one column");
        } else if (pq->PQntuples(r) == 0) {
            no_rows();
        } else if (pq->PQntuples(r) > 1) {
            fail(err_data, "21000", "the select returns more than one row");
        } else {
            std::vector<host_value> row(1);
            row[0].type = host_type::integer;
            if (convert_row(r, 0, row)) {
                value = row[0].integer;
                null = row[0].null;
                succeed();
            }
        }
        pq->PQclear(r);
    }

    // Parameterless extended protocol: the server takes exactly one
    // statement, so nothing after the first could ever run.
    void execute_immediate(const std::string &text) override
    {
        PGresult *r = pq->PQexecParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        ExecStatusType s = pq->PQresultStatus(r);
        if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK)
            succeed();
        else
            fail_result(conn_, r);
        pq->PQclear(r);
    }

  private:
    void finish(PGresult *r, ExecStatusType wanted)
    {
        if (pq->PQresultStatus(r) == wanted)
            succeed();
        else
            fail_result(conn_, r);
        pq->PQclear(r);
    }

    void drain()
    {
        while (running_) {
            PGresult *r = pq->PQgetResult(conn_);
            if (!r)
                running_ = false;
            pq->PQclear(r);
        }
    }

    void convert(const PGresult *r, std::vector<host_value> &into)
    {
        if (static_cast<size_t>(pq->PQnfields(r)) != into.size())
            return fail_column_count(pq->PQnfields(r), into.size());
        if (convert_row(r, 0, into))
            succeed();
    }

    static bool convert_row(const PGresult *r, int row, std::vector<host_value> &into)
    {
        for (size_t i = 0; i < into.size(); i++) {
            int col = static_cast<int>(i);
            host_value &v = into[i];
            if (pq->PQgetisnull(r, row, col)) {
                v.null = true;
                continue;
            }
            const char *text = pq->PQgetvalue(r, row, col);
            if (v.type == host_type::text) {
                store_text(v, text, static_cast<size_t>(pq->PQgetlength(r, row, col)));
            } else if (v.type == host_type::integer) {
                if (!parse_int32(text, v.integer)) {
                    fail_conversion(i, "an integer");
                    return false;
                }
            } else if (!parse_double(text, v.real)) {
                fail_conversion(i, "a double");
                return false;
            }
        }
        return true;
    }

    PGconn *conn_;
    bool running_ = false;
};

// SERVER is a host name or address, host:port, [IPv6 address]:port, or a
// socket directory.
static void split_server(const std::string &server, std::string &host, std::string &port)
{
    host = server;
    port.clear();
    size_t colon = std::string::npos;
    if (!server.empty() && server[0] == '[') {
        size_t close = server.find(']');
        if (close != std::string::npos) {
            host = server.substr(1, close - 1);
            if (close + 1 < server.size() && server[close + 1] == ':')
                port = server.substr(close + 2);
            return;
        }
    } else if (server.find(':') == server.rfind(':')) {
        colon = server.find(':');
    }
    if (colon != std::string::npos && colon + 1 < server.size() &&
        server.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
    }
}

std::unique_ptr<backend> connect_postgres(const target &t, const credentials *c)
{
    std::string why;
    if (!load_libpq(why)) {
        fail(err_connect, "08001", why);
        return nullptr;
    }
    std::string host, port;
    split_server(t.server, host, port);
    std::vector<const char *> keys, values;
    auto add = [&](const char *k, const std::string &v) {
        keys.push_back(k);
        values.push_back(v.c_str());
    };
    add("host", host);
    if (!port.empty())
        add("port", port);
    add("dbname", t.database);
    if (c) {
        add("user", c->user);
        add("password", c->password);
    }
    // A server that never answers must not hang the run; libpq's own
    // setting wins when the user gave one.
    static const std::string timeout = "30";
    if (!std::getenv("PGCONNECT_TIMEOUT"))
        add("connect_timeout", timeout);
    static const std::string name = "pelvorn";
    add("fallback_application_name", name);
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn *conn = pq->PQconnectdbParams(keys.data(), values.data(), 0);
    if (pq->PQstatus(conn) != CONNECTION_OK) {
        fail(err_connect, "08001", trimmed(pq->PQerrorMessage(conn)));
        pq->PQfinish(conn);
        return nullptr;
    }
    // Server notices would reach standard error unasked, out of the order of
    // the program's own output.
    pq->PQsetNoticeReceiver(conn, ignore_notice, nullptr);

    // Statements quote texts as standard SQL literals (quotes doubled,
    // backslashes plain). Make sure the server reads them that way, whatever
    // its configuration says. A table locked by another writer fails a
    // statement after a while instead of hanging the run.
    PGresult *r = pq->PQexec(conn, "SET standard_conforming_strings = on; SET lock_timeout = '5s'");
    bool set = pq->PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!set)
        fail_result(conn, r);
    pq->PQclear(r);
    const char *scs = pq->PQparameterStatus(conn, "standard_conforming_strings");
    if (set && (!scs || std::strcmp(scs, "on") != 0)) {
        fail(err_unsupported, "0A000", "the server does not take standard-conforming string literals");
        set = false;
    }
    if (!set) {
        pq->PQfinish(conn);
        return nullptr;
    }
    return std::make_unique<postgres_backend>(conn);
}

} // namespace sqlrt
