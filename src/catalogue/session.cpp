// One database session per run. Every statement's status is tested right
// after it; a failure ends the run with the runtime's diagnostics, and
// nothing is rolled back beyond what the database itself does for a failed
// statement.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

void open_session(options &opt)
{
    sqlrt::target t;
    t.database = opt.database;
    t.has_server = opt.server != nullptr;
    if (opt.server)
        t.server = opt.server;
    t.writes = std::strcmp(opt.operation, "create") == 0;
    // Without -p, libpq's own sources give the password (PGPASSWORD,
    // ~/.pgpass, a service file).
    sqlrt::credentials c{opt.user, opt.password.given ? opt.password.text.c_str() : nullptr};
    sqlrt::connect(t, opt.user ? &c : nullptr);
    // The password has served: no copy of it outlives the connect.
    opt.password.wipe();
    // A server that asks for a password none of them gave: on a terminal
    // the user types it, as psql asks for it.
    secret typed;
    if (sqlrt::status() < 0 && opt.server && !opt.password.given && sqlrt::password_needed() &&
        read_secret(opt.user ? std::string("Password for user ") + opt.user + ": " : "Password: ",
                    typed)) {
        sqlrt::credentials again{opt.user, typed.text.c_str()};
        sqlrt::connect(t, &again);
        typed.wipe();
    }
    check_sql_status();
    opt.catalogue = find_catalogue_kind(opt);
}

void refuse_missing_catalogue(const options &opt)
{
    if (!opt.database || opt.server)
        return;
    struct stat info;
    int error = ::stat(opt.database, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error == 0)
        return;
    const std::string way = ": -D names an existing SQLite file (pelvorn-make-catalogue makes one), or with -s "
                            "SERVER a PostgreSQL database.";
    failure f{failure_kind::run,
              std::string("Catalogue file ") + opt.database + (error == ENOENT ? " does not exist" : " cannot be opened") +
                  way,
              opt.database, error == ENOENT ? std::string() : std::strerror(error), true};
    end_with(f);
}

bool may_be_spatial_catalogue(const options &opt)
{
    if (!opt.database)
        return false;
    if (opt.server)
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

void close_session()
{
    sqlrt::disconnect();
    check_sql_status();
}

void check_sql_status()
{
    if (sqlrt::status() < 0)
        report_sql_error();
}

std::string format_sql_error()
{
    std::string text;
    int n = sqlrt::diagnostics_count();
    for (int i = 1; i <= n; i++) {
        sqlrt::diagnostic d = sqlrt::get_diagnostic(i);
        std::string message = d.message.substr(0, sqlrt::message_size);
        if (d.code == sqlrt::err_raised)
            append_format(text, "%6d: (%s) - %s", d.code, d.sql_state.c_str(), message.c_str());
        else
            append_format(text, "%6d: %s", d.code, message.c_str());
        if (i < n)
            text += "\n\n";
    }
    return text;
}

void report_sql_error()
{
    fatal_error("EXEC SQL error ...\n\n%s", format_sql_error().c_str());
}

void report_sql_failure(int code, const std::string &message)
{
    fatal_error("EXEC SQL error ...\n\n%6d: %s", code, message.c_str());
}

std::string table_of(catalogue_kind k, bool on_server)
{
    switch (k) {
    case catalogue_kind::postgis:
        return "public.spatial_ref_sys";
    case catalogue_kind::geopackage:
        return "gpkg_spatial_ref_sys";
    default:
        return on_server ? "public.spatial_references" : "spatial_references";
    }
}

std::string catalogue_table(const options &opt)
{
    return table_of(opt.catalogue, opt.server != nullptr);
}
