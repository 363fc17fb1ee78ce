// What the run finds as it goes: the totals across sets, the aggregate box,
// the coordinate-system verdict and the registry entry to search by. Only
// what the whole run needs; what one set needs is returned with that set.
#pragma once

#include "bounding_box.h"

#include <cstdint>
#include <string>
#include <vector>

/// The set and box value that first made the run's boxes non-finite.
struct unbounded_box {
    std::string path;            // the set's main file; empty while every box is finite
    const char *field = nullptr; // "xmin" .. "mmax"
    double value = 0;            // NaN or an infinity
};

struct run_record {
    bool host_little_endian = true; // found once at start-up

    int32_t set_count = 0;        // sets taken so far, counted before each is read
    int32_t unreadable = 0;       // -k: sets left out because they could not be read
    int32_t projection_count = 0; // sets that had a .prj file
    bool boxed = false;           // some main file held shapes; only those are aggregated
    bounding_box aggregate;       // union of their boxes; all zero while there is none
    bool measured_min = false;    // some of them held a measure minimum, not "no data"
    bool measured_max = false;    //     and a measure maximum
    unbounded_box unbounded;      // the first set whose box is not finite

    bool projection_seen = false;      // some set had a .prj file
    std::string first_projection_text; // text of the first .prj file, <= 2049 bytes
    std::string first_projection_path; // that file
    bool projection_differs = false;   // a later text differed from the first
    std::string differing_path;        // the first .prj file that differed
    std::string differing_text;        //     and its text
    std::vector<std::string> unknown;  // main files of the first sets without a .prj file
    std::string best_text;             // -m: the text PROJ identifies with the most confidence
    int best_confidence = -1;          //     (the first of those), and that confidence; -1: none
    std::string meaning_auth;          // -m: the registry entry PROJ names for the best text
    std::string meaning_code;          //     with enough confidence; empty when none
    bool read_urls = false;            // the run named URLs; what reading them cost:
    uint64_t url_sets = 0;             //     sets read there (in archives there too),
    uint64_t url_requests = 0;         //     requests sent (listings and retries too)
    uint64_t url_bytes = 0;            //     and bytes received
};
