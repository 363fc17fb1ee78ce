// What PROJ is asked and answers, in whichever process reads the texts:
// the questions, and the answers as records that cross a worker's socket
// whole (fixed sizes, no pointers).
#pragma once

#include "failure.h"
#include "meaning.h"

#include <cstdint>
#include <memory>
#include <string>

// Candidates kept at most: the best and the few after it.
inline constexpr int most_candidates = 8;

// An identification as a worker writes it: PROJ's first candidates, the
// best first, with their names and datums, and the text's own.
struct identified_record {
    int count = 0;
    int confidence[most_candidates] = {};
    char auth_name[most_candidates][32] = {};
    char code[most_candidates][32] = {};
    char name[most_candidates][128] = {};
    char datum[most_candidates][96] = {};
    char own_name[128] = {};
    char own_datum[96] = {};
};

// The kind of system a text is, as PROJ reads it (a bound system: its
// source's). Each answer kept between runs carries the kind PROJ read its
// text as, and one whose kind is not the text's own is no answer of PROJ's.
enum class crs_kind : uint8_t { none, geographic, geocentric, projected, compound, vertical, engineering, other };

// Where a box lies, as a worker writes it.
struct place_record {
    int32_t geographic = 0;
    int32_t lonlat_known = 0;
    double lonlat[4] = {}; // west, south, east, north
    int32_t area_known = 0;
    double area[4] = {};
    char area_name[128] = {};
};

// What a worker is asked: to identify a text (through a bound CRS's source
// CRS, on a second attempt), to compare it with a reference text, or both;
// for the text's PROJ string; or where a box of it lies (the reference then
// names the entry whose area of use is wanted).
// for the texts of a registry entry (the text is AUTH:CODE); or for the
// text's system in WKT1 as GDAL writes it.
enum : uint32_t {
    ask_identify = 1,
    ask_compare = 2,
    ask_through_source = 4,
    ask_proj_string = 8,
    ask_place = 16,
    ask_entry = 32,
    ask_gdal_wkt1 = 64, // the text's system as GDAL writes WKT1 (instead of a PROJ string)
};

struct request_head {
    uint32_t asks = 0;           // ask_* bits
    uint32_t text_size = 0;      // bytes of the text that follow
    uint32_t reference_size = 0; // bytes of the reference text after it
    double box[4] = {};          // ask_place: xmin, ymin, xmax, ymax
};

struct answer {
    identified_record id;
    int32_t same = 0;              // the text means what the reference means
    place_record place;            // ask_place
    uint32_t proj_string_size = 0; // bytes of the PROJ string that follow
    crs_kind kind = crs_kind::none; // what PROJ read the text as; none: it read no system
};

// A question and, once asked, its answer.
struct job {
    std::string text, reference;
    uint32_t asks = 0;
    double box[4] = {}; // ask_place
    answer got;
    std::string proj_string; // when asked
    bool answered = false;   // false after the run: the worker ended on it
};

// The most bytes a request's text may have: more is no request of the run's.
inline constexpr uint32_t largest_text = 1u << 20;

/// Returns the identification a worker's record carries, EPSG's entries
/// first.
identification identification_of(const identified_record &r);

/// PROJ, loaded at run time, and the context its answers are read through:
/// one a process (the run's, or a worker's own after fork). The objects
/// of proj.h stay within proj_answers.cpp.
class proj_context {
  public:
    proj_context();
    ~proj_context();
    proj_context(const proj_context &) = delete;
    proj_context &operator=(const proj_context &) = delete;

    /// Loads PROJ and opens the context, once; returns why it cannot.
    fault open();

    /// Gives the calling process a context of its own (a worker, after
    /// fork: a registry connection is not to be shared across processes);
    /// false when none can be had.
    bool open_own();

    /// Closes the context.
    void close();

    /// Answers j with PROJ, in this process; a PROJ string or an entry's
    /// texts go to proj_string.
    answer answer_here(const job &j, std::string &proj_string);

    /// Returns what decides the signature without asking PROJ's database:
    /// the loaded PROJ's version and search path, and each database file on
    /// it by identity, size and time. Needs open().
    std::string database_key();

    /// Returns what names the loaded PROJ and the registries it reads.
    std::string signature();

  private:
    struct state;
    std::unique_ptr<state> s_;
};
