// The one program-wide record: the parsed command line, the host byte order,
// and what the run gathers across sets. It is created at start-up and lives
// until exit; option texts point into argv, which lives as long. What one
// set needs while it is read lives with that set, never here.
#pragma once

#include "bounding_box.h"

#include <cstdint>
#include <string>

/// The -p password. It is moved out of argv when the command line is read
/// and wiped as soon as the connection is made; nothing prints it.
struct secret {
    std::string text;
    bool given = false;
    /// Overwrites the text and gives its memory back.
    void wipe()
    {
        // volatile stores, so the wipe is not dropped as a dead write.
        volatile char *p = text.data();
        for (size_t i = 0; i < text.size(); i++)
            p[i] = 0;
        std::string().swap(text);
    }
};

/// The set and box value that first made an aggregate non-finite.
struct unbounded_box {
    std::string path;            // the set's main file; empty while the box is finite
    const char *field = nullptr; // "xmin" .. "mmax"
    double value = 0;            // NaN or an infinity
};

/// The confidence, in per cent, from which PROJ's identification of a
/// coordinate system is taken (-m).
inline constexpr int identified_from = 90;

struct run_state {
    // Command line. A value is null when its option was not given.
    const char *operation = nullptr; // -o: info, check or create
    const char *database = nullptr;  // -D
    const char *server = nullptr;    // -s
    const char *user = nullptr;      // -u
    secret password;                 // -p
    const char *list = nullptr;      // -l: a file of set names, one a line; "-" standard input
    bool json = false;               // -j: JSON Lines instead of the text reports
    bool answer_yes = false;         // -y: every question is answered yes, none is read
    bool by_meaning = false;         // -m: coordinate systems compared by meaning, through PROJ
    bool files_given = false;        // -f
    char **files = nullptr;          // the set names: after the first "-f" in argv
    int file_count = 0;              // how many there are

    bool host_little_endian = true; // found once at start-up

    int32_t set_count = 0;        // sets taken so far, counted before each is read
    int32_t projection_count = 0; // sets that had a .prj file
    bool boxed = false;           // some main file held shapes; only those are aggregated
    bounding_box aggregate;       // union of their boxes; all zero while there is none
    unbounded_box unbounded;      // what first made the aggregate non-finite

    bool projection_seen = false;      // some set had a .prj file
    std::string first_projection_text; // text of the first .prj file, <= 2049 bytes
    bool projection_differs = false;   // a later text differed from the first
    std::string meaning_auth;          // -m: the registry entry PROJ names for the first text
    std::string meaning_code;          //     with enough confidence; empty when none
};
