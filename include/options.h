// What the user asked for: the parsed command line. Filled once, first
// thing, and read-only after; option texts point into argv, which lives as
// long as the run. What the run learns (the catalogue a database holds)
// and the -p password, which is wiped once it has served, are kept apart.
#pragma once

/// The catalogue table a database holds: the program's own, or the one a
/// spatial database keeps for its coordinate systems.
enum class catalogue_kind {
    references, // spatial_references
    postgis,    // PostGIS's spatial_ref_sys, on a server
    geopackage, // GeoPackage's gpkg_spatial_ref_sys, in a file
};

/// What -o asks for.
enum class operation_kind { none, info, check, create, load, plan };

struct options {
    operation_kind operation = operation_kind::none; // -o
    const char *database = nullptr;  // -D
    const char *server = nullptr;    // -s
    const char *service = nullptr;   // PGSERVICE, when -D is a database of the server it names (see
                                     // parse_command_line): no -s, and no file of that name
    const char *user = nullptr;      // -u (-p: see parse_command_line)
    const char *list = nullptr;      // -l: a file of set names, one a line; "-" standard input
    bool json = false;               // -j: JSON Lines instead of the text reports
    bool answer_yes = false;         // -y: every question is answered yes, none is read
    bool by_meaning = false;         // -m: coordinate systems compared by meaning, through PROJ
    bool trees = false;              // -r: a folder stands for the sets of its whole tree
    bool groups = false;             // -g: the sets grouped by coordinate system, an answer a group
    bool keep_going = false;         // -k: a set that cannot be read is said and left out
    bool brief = false;              // -b: one line a set instead of its reports
    const char *accept = nullptr;    // -a: the confidence, in per cent, from which PROJ's best
    int accept_from = 70;            //     candidate is taken (-m); 70 without -a
    const char *threads = nullptr;   // -T: how many loads run at once (load, into PostGIS)
    int load_threads = 0;            //     as a number; 0 without -T: the processors, up to 8
    bool plan_only = false;          // -o plan: load's decisions written as a plan, nothing loaded or
                                     //     made (the run is a load's up to its loads)
    const char *plan_file = nullptr; // -i: load what this plan says, and nothing else
    bool files_given = false;        // -f
    char **files = nullptr;          // the set names: after the first "-f" in argv
    int file_count = 0;              // how many there are
};
