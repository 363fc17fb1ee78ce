// Real catalogues for tests: a fresh SQLite file, or a fresh database on the
// PostgreSQL server that the test command starts. Each holds the project's
// own table definition plus whatever a test adds.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testdb {

enum class kind { sqlite, postgres };

/// "sqlite" or "postgres", for test names.
std::string name_of(kind k);

/// True when the PostgreSQL test server is configured. When it is not, a
/// test run under the test command fails; a developer's run skips.
bool postgres_ready(std::string &why);

/// Ends the calling test with a skip or a failure when k is postgres and the
/// server is not there.
#define REQUIRE_DATABASE(k)                                                                        \
    do {                                                                                           \
        std::string why_;                                                                          \
        if ((k) == testdb::kind::postgres && !testdb::postgres_ready(why_)) {                      \
            if (testdb::server_required())                                                         \
                FAIL() << why_;                                                                    \
            GTEST_SKIP() << why_;                                                                  \
        }                                                                                          \
    } while (0)

/// True under the test command, where a missing server is a failure.
bool server_required();

/// The PostgreSQL socket directory and port, and the server text for -s.
std::string pg_socket();
std::string pg_port();
std::string pg_server();

class catalogue {
  public:
    /// A new catalogue with the table, then extra_sql run in it. An sqlite
    /// catalogue is made inside dir.
    catalogue(kind k, const std::string &dir, const std::string &extra_sql = "",
              bool with_table = true, const std::string &template_db = "");
    /// A PostgreSQL catalogue made as a copy of template_db (the test
    /// server's pelvorn_postgis holds the PostGIS extension), then
    /// extra_sql run in it.
    static std::unique_ptr<catalogue> copy_of(const std::string &template_db, const std::string &dir,
                                              const std::string &extra_sql = "");
    /// An existing SQLite file as a catalogue (a GeoPackage GDAL made),
    /// removed with it.
    explicit catalogue(const std::string &sqlite_file);
    ~catalogue();
    catalogue(const catalogue &) = delete;
    catalogue &operator=(const catalogue &) = delete;

    kind type() const { return kind_; }

    /// -D (and -s) arguments naming this catalogue.
    std::vector<std::string> args() const;

    /// Environment the program needs to reach it without -u/-p.
    std::vector<std::string> env() const;

    /// The database name (PostgreSQL) or file path (SQLite).
    const std::string &name() const { return name_; }

    /// The table as the program's statements name it.
    std::string table() const
    {
        return kind_ == kind::postgres ? "public.spatial_references" : "spatial_references";
    }

    /// Runs statements as the owner; throws on failure.
    void exec(const std::string &sql) const;

    /// Returns the rows of a query, columns joined by '|', rows by '\n'
    /// (NULL as the text NULL).
    std::string query(const std::string &sql) const;

  private:
    kind kind_;
    std::string name_;
};

/// Runs statements as postgres on db of the test server; throws on failure.
void pg_exec(const std::string &db, const std::string &sql);

/// Returns the rows of a query run as postgres on db of a server given as
/// socket:port, as catalogue::query gives them; throws on failure.
std::string pg_query(const std::string &server, const std::string &db, const std::string &sql);

/// Runs a shell command and returns what it printed; fails the test on a
/// non-zero exit.
std::string shell(const std::string &command);

/// Returns the value of NAME=VALUE in what scripts/pg-server printed.
std::string pg_setting(const std::string &settings, const std::string &name);

/// The table definition shipped with the program.
std::string schema_sql();

/// The shipped index on srtext for the kind of database.
std::string index_sql(kind k);

} // namespace testdb

#include "run.h"

namespace testdb {

/// Runs pelvorn -o op against cat on the sets, in dir, with extra arguments
/// placed before -f.
testrun::result run_on(const catalogue &cat, const std::string &op, const std::string &dir,
                       const std::vector<std::string> &sets,
                       const std::vector<std::string> &extra = {}, testrun::options opt = {});

} // namespace testdb
