// One database session a run: the connection (the password asked for on a
// terminal when the server wants one), the kind of catalogue it holds, and
// the checks of -D that come before any set is read.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

session::session() = default;
session::~session() = default;

result<std::unique_ptr<session>> open_session(const options &opt, secret &password)
{
    auto s = std::make_unique<session>();
    s->database = opt.database;
    // Without -s, a service names the server (an empty server: libpq's).
    s->on_server = opt.server || opt.service;
    sqlrt::target t;
    t.database = opt.database;
    t.has_server = s->on_server;
    if (opt.server)
        t.server = opt.server;
    t.writes = opt.operation == operation_kind::create || opt.operation == operation_kind::load;
    // Without -p, libpq's own sources give the password (PGPASSWORD,
    // ~/.pgpass, a service file).
    sqlrt::credentials c{opt.user, password.given ? password.text.c_str() : nullptr};
    sqlrt::outcome o;
    s->conn = sqlrt::connection::open(t, opt.user ? &c : nullptr, o);
    // The password has served: no copy of it outlives the connect.
    password.wipe();
    // A server that asks for a password none of them gave: on a terminal
    // the user types it, as psql asks for it.
    if (!s->conn && s->on_server && !password.given && o.password_needed) {
        secret typed;
        result<bool> asked =
            read_secret(opt.user ? std::string("Password for user ") + opt.user + ": " : "Password: ", typed);
        if (!asked)
            return asked.error();
        if (*asked) {
            sqlrt::credentials again{opt.user, typed.text.c_str()};
            s->conn = sqlrt::connection::open(t, &again, o);
            typed.wipe();
        }
    }
    if (!s->conn)
        return sql_failure(o);
    result<catalogue_kind> k = find_catalogue_kind(*s->conn, s->on_server);
    if (!k)
        return k.error();
    s->kind = *k;
    s->traits = &traits_of(*k);
    s->table = s->on_server ? s->traits->server_table : s->traits->file_table;
    return s;
}

// Every SQLite file starts so; an empty one is an empty database to SQLite.
static bool may_be_sqlite_file(const char *path)
{
    static const char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    char header[sizeof magic];
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return true; // the connect says why it cannot be read
    size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    return got == 0 || (got == sizeof header && std::memcmp(header, magic, sizeof magic) == 0);
}

// A file that is no database at all (an attribute table given to -D for a
// set) is refused before the sets, whose reports would otherwise bury the
// error; the connect's own report says it, and the line after names the
// file. Whether an SQLite file holds a catalogue is left to the session.
static fault refuse_other_file(const char *database)
{
    if (may_be_sqlite_file(database))
        return {};
    sqlrt::target t;
    t.database = database;
    sqlrt::outcome o;
    if (sqlrt::connection::open(t, nullptr, o))
        return {};
    failure f = sql_failure(o);
    f.file = database;
    f.reason = "neither a catalogue nor a GeoPackage";
    return f;
}

fault refuse_missing_catalogue(const options &opt)
{
    if (!opt.database || opt.server || opt.service)
        return {};
    struct stat info;
    int error = ::stat(opt.database, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error == 0)
        return refuse_other_file(opt.database);
    // pelvorn-make-catalogue makes the program's own catalogue only, and
    // create writes into a GeoPackage but never makes one: GDAL does.
    std::string_view name(opt.database);
    bool geopackage = name.size() >= 5 && strcasecmp(opt.database + name.size() - 5, ".gpkg") == 0;
    const std::string way =
        geopackage ? ": -D names an existing GeoPackage (ogr2ogr -f GPKG " + shell_word(opt.database) +
                         " SET.shp makes one from a set), or with -s SERVER a PostgreSQL database."
                   : ": -D names an existing SQLite file (pelvorn-make-catalogue makes one), or with -s "
                     "SERVER a PostgreSQL database.";
    return failure{failure_kind::run,
                   std::string("Catalogue file ") + opt.database +
                       (error == ENOENT ? " does not exist" : " cannot be opened") + way,
                   opt.database, error == ENOENT ? std::string() : std::strerror(error), true};
}

bool may_be_spatial_catalogue(const options &opt)
{
    if (!opt.database)
        return false;
    if (opt.server || opt.service)
        return true;
    // A GeoPackage says so in its SQLite header: the application id at
    // offset 68, "GPKG" (or "GP10", "GP11" before version 1.2).
    unsigned char header[72] = {};
    std::FILE *f = std::fopen(opt.database, "rb");
    if (!f)
        return false;
    size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    return got == sizeof header && header[68] == 'G' && header[69] == 'P';
}

fault close_session(session &s)
{
    sqlrt::outcome o = s.conn->disconnect();
    if (o.failed())
        return sql_failure(o);
    return {};
}
