// check and create against the catalogue a spatial database keeps of its
// coordinate systems (PostGIS, GeoPackage): the rows of the sets' system,
// a new row for a system it lacks, and the command that loads the sets.
#include "operations.h"

#include "catalogue.h"
#include "front.h"
#include "meaning.h"

#include <vector>

// Reports a row of the sets' system as check does: an element of the JSON
// array w, or its text report.
static void report_row(const options &opt, const system_row &r, json_writer *w)
{
    if (w) {
        append_system_row_json(*w, r);
        w->flush();
        return;
    }
    std::string out = "Spatial reference of the coordinate system ...\n\n";
    append_system_row_text(out, opt.catalogue, r);
    print_text(out);
    print_separator();
}

// The rows of the sets' system in a PostGIS or GeoPackage catalogue, found
// by registry entry (-m) or by text, each reported as it is fetched (into
// w with -j); the srid of the first is the answer. Returns how many there
// are.
static int report_system_rows(const options &opt, const std::string &statement, system_row &first,
                              json_writer *w = nullptr)
{
    int found = 0;
    return search_system_rows(statement, [&](const system_row &r) {
        report_row(opt, r, w);
        if (found++ == 0)
            first = r;
    });
}

static std::string system_statement(const options &opt, const run_record &rec)
{
    return system_search_statement(opt, rec.first_projection_text, rec.meaning_auth, rec.meaning_code);
}

// The command that loads the sets into the database under the srid the run
// found or made, for the first set and the others alike: shp2pgsql for
// PostGIS; for a GeoPackage ogr2ogr, whose -a_srs takes a registry entry
// (a system of one's own, organization NONE, it would add again as its own
// row, so no command is offered for one).
static void print_loader_line(const options &opt, const run_record &rec, int64_t srid,
                              const std::string &auth_name, const std::string &auth_srid)
{
    const std::string &prj = rec.first_projection_path;
    std::string set = prj.substr(0, prj.size() - 4);
    std::string command;
    if (opt.catalogue == catalogue_kind::postgis) {
        command = "shp2pgsql -s " + std::to_string(srid) + " " + shell_word(set) + " | psql";
        // A server named as HOST or HOST:PORT (a socket folder is a host
        // to psql too); a list of servers is left to the user.
        std::string server = opt.server ? opt.server : "";
        if (!server.empty() && server.find(',') == std::string::npos) {
            size_t colon = server.rfind(':');
            command += " -h " + shell_word(server.substr(0, colon));
            if (colon != std::string::npos)
                command += " -p " + shell_word(server.substr(colon + 1));
        }
        command += " -d " + shell_word(opt.database);
    } else {
        if (auth_name.empty() || auth_name == "NONE")
            return;
        command = "ogr2ogr -update -f GPKG " + shell_word(opt.database) + " " + shell_word(set + ".shp") +
                  " -a_srs " + shell_word(auth_name + ":" + auth_srid);
    }
    std::string others = rec.set_count > 1 ? " (and the same for the other " + std::to_string(rec.set_count - 1) +
                                                 (rec.set_count == 2 ? " set)" : " sets)")
                                           : std::string();
    print_message("To load %s with srid %lld%s:\n\n    %s", rec.set_count > 1 ? "the first set" : "the set",
                  static_cast<long long>(srid), others.c_str(), command.c_str());
    print_separator();
}

// check in a PostGIS or GeoPackage catalogue: the rows of the sets' system.
answer run_system_check(const options &opt, const run_record &rec, final_parts parts)
{
    if (!rec.projection_seen)
        fatal_error("No set has a coordinate system: a %s catalogue is searched by coordinate system "
                    "only.",
                    catalogue_title(opt.catalogue));
    std::string statement = system_statement(opt, rec);
    system_row first;
    if (opt.json) {
        parts.catalogue = catalogue_key(opt.catalogue);
        parts.statement = &statement;
        parts.references = [&](json_writer &w) { return report_system_rows(opt, statement, first, &w); };
        parts.system_srid = &first.srid;
        write_final_json(rec, nullptr, parts);
        return first.srid != 0 ? answer{"found", true, first.srid} : answer{"none found"};
    }
    print_message("Catalogue %s: it keeps coordinates as doubles, so every row of the sets' "
                  "coordinate system holds the data, whatever the box.",
                  catalogue_title(opt.catalogue));
    if (opt.by_meaning && rec.meaning_auth.empty())
        print_message("Coordinate system not identified with %d %% confidence: searching by its "
                      "text.",
                      opt.accept_from);
    print_message("Checking for spatial references of the coordinate system ...\n\n%s", statement.c_str());
    print_separator();
    int found = report_system_rows(opt, statement, first);
    if (found == 0) {
        print_message("No spatial references of the coordinate system found%s", ending(parts));
        if (!opt.by_meaning)
            print_message("The text was searched for as written; -m finds a system the "
                          "catalogue holds in other words.");
        print_separator();
        return {"none found"};
    }
    std::string more = found == 1 ? std::string()
                       : " (" + std::to_string(found - 1) + " more row" + (found == 2 ? " holds" : "s hold") +
                             " it)";
    print_message("The coordinate system is srid %lld in this catalogue%s%s", static_cast<long long>(first.srid),
                  more.c_str(), ending(parts));
    print_separator();
    print_loader_line(opt, rec, first.srid, first.auth_name.text, first.auth_srid.text);
    return {"found", true, first.srid};
}

// The PROJ string PostGIS keeps of the sets' system, as PROJ makes it.
static std::string proj4text_for(const options &opt, const run_record &rec)
{
    if (opt.catalogue != catalogue_kind::postgis || !rec.projection_seen)
        return {};
    if (fault f = load_proj())
        end_with(*f);
    return proj4text_of(rec.first_projection_text);
}

fault system_create_refusal(const options &opt, const run_record &rec)
{
    int held = 0;
    if (rec.projection_seen)
        held = search_system_rows(system_statement(opt, rec), [](const system_row &) {});
    if (held > 0)
        return {};
    return system_row_refusal(opt.catalogue, rec.first_projection_text, proj4text_for(opt, rec));
}

// create in a PostGIS or GeoPackage catalogue: a row for a system the
// catalogue lacks; one it holds already is named, not added again.
answer run_system_create(const options &opt, const run_record &rec, final_parts parts)
{
    std::string statement = system_statement(opt, rec);
    // The rows of one system: a handful.
    std::vector<system_row> held;
    if (rec.projection_seen)
        search_system_rows(statement, [&](const system_row &r) { held.push_back(r); });
    if (!held.empty()) {
        const system_row &first = held.front();
        if (opt.json) {
            parts.catalogue = catalogue_key(opt.catalogue);
            parts.statement = &statement;
            parts.references = [&](json_writer &w) {
                for (const system_row &r : held)
                    report_row(opt, r, &w);
                return static_cast<int>(held.size());
            };
            parts.system_srid = &first.srid;
            write_final_json(rec, "held", parts);
        } else {
            print_message("The coordinate system is srid %lld in this catalogue already: nothing to "
                          "create%s",
                          static_cast<long long>(first.srid), ending(parts));
            print_separator();
            print_loader_line(opt, rec, first.srid, first.auth_name.text, first.auth_srid.text);
        }
        return {"held", true, first.srid};
    }
    std::string proj4text = proj4text_for(opt, rec);
    system_plan plan =
        plan_system_row(opt, rec.first_projection_text, rec.meaning_auth, rec.meaning_code, proj4text, rec.aggregate);
    parts.catalogue = catalogue_key(opt.catalogue);
    parts.system = &plan;
    bool inserted = create_row(opt, rec, plan.srid, plan.statement, [&] { insert_system_row(opt, plan); }, parts);
    if (inserted && !opt.json)
        print_loader_line(opt, rec, plan.srid, plan.auth_name.empty() ? "NONE" : plan.auth_name, plan.auth_srid);
    return inserted ? answer{"inserted", true, plan.srid} : answer{"not inserted"};
}
