// Coordinate systems compared by what they mean rather than by their text,
// through PROJ: a .prj written by one tool and the catalogue's text of the
// same system differ in number formats, names and order, yet PROJ finds them
// the same and knows their registry entry. PROJ is loaded only by runs that
// ask for this (-m): a run that does not pays nothing for it.
#pragma once

#include "failure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The confidence, in per cent, from which PROJ's identification of a
/// coordinate system is taken: from 70 PROJ has found the same system,
/// under another name below 100; below 70, only something alike.
inline constexpr int identified_from = 70;

/// How a candidate's area of use stands to where the data lies: the data's
/// box in longitude and latitude against the area widened by a tenth of its
/// span on every side.
enum class area_fit : unsigned char {
    unknown, // not checked, or PROJ could not tell the area or the box in degrees
    holds,   // the box meets the widened area
    outside, // the box lies wholly outside it
};

/// An entry PROJ offers for a text, and what it can tell of it.
struct candidate {
    std::string auth_name, code;
    int confidence = 0;     // per cent
    std::string name;       // the entry's own name; empty where PROJ did not say
    std::string datum;      //     and its datum's
    area_fit fit = area_fit::unknown;
};

/// What PROJ makes of a coordinate-system text.
struct identification {
    bool found = false;    // PROJ named a registry entry
    std::string auth_name; // e.g. EPSG
    std::string code;      // e.g. 32633
    int confidence = 0;    // per cent
    /// The entries PROJ names with the same confidence, the best first: an
    /// EPSG entry first, then PROJ's order (EPSG:2154, IGNF:LAMB93 and
    /// IGNF:RGF93LAMB93 for one writing of Lambert-93); at most a handful.
    std::vector<std::pair<std::string, std::string>> equals;
    /// PROJ's first candidates, at any confidence, in the same order.
    std::vector<candidate> candidates;
    /// PROJ may have named more candidates than are kept.
    bool more = false;
    /// The candidates were checked against where the data lies (placed).
    bool placed = false;
    std::string name, datum; // the text's own system and datum names, where PROJ said
};

/// Puts an EPSG entry first among entries of the same confidence, keeping
/// the order of the rest; auth_name and code follow the first.
void name_epsg_first(identification &id);

/// Where a box of coordinates of a text's system lies on the earth.
struct data_place {
    bool geographic = false;  // the text is a geographic system: the box is in its angles
    bool beyond_angles = false; // geographic, and the box runs beyond -180..180 or -90..90
    bool lonlat_known = false; // PROJ gave the box in longitude and latitude
    double west = 0, south = 0, east = 0, north = 0; // degrees, WGS 84 (where_data_lies)
    bool area_known = false;  // the entry's area of use, as PROJ's registry gives it
    double area_west = 0, area_south = 0, area_east = 0, area_north = 0;
    std::string area_name;
};

/// Returns how the data's box in longitude and latitude stands to the
/// area of use of p (unknown where either is not known); an area or box
/// whose west lies above its east crosses the antimeridian.
area_fit fit_of(const data_place &p);

/// Checks id's candidates against places, where the data lies with the area
/// of use of each candidate (in the order of the candidates): each gets its
/// fit, those of one confidence are ordered holding, unknown, outside, and
/// id names the best candidate that holds the data (auth_name, code,
/// confidence, equals: those of its confidence that hold), or PROJ's own
/// best when none does. An identification at full confidence is left as it
/// is: the text is that entry wherever its data lies.
void check_against_place(identification &id, const std::vector<data_place> &places);

/// What stands against taking id's entry, whatever the confidence asked:
/// nothing at full confidence; below, the candidates not checked against
/// where the data lies, none of them holding the data, another candidate
/// as confident that holds it too (a tie) or whose area or box is not
/// known, or a list cut off where more of that confidence may follow. From
/// 70 % on, candidates of one datum and confidence are one system.
enum class place_doubt { none, unplaced, no_holder, unknown_area, several, cut_off };
place_doubt doubt_of_place(const identification &id);

/// Returns whether id's entry is taken from the confidence accept_from on:
/// at full confidence always; below, only where nothing stands against it.
bool taken_from(const identification &id, int accept_from);

/// The texts PROJ's registry gives an entry, as GDAL writes them into a
/// GeoPackage and PostGIS keeps them.
struct entry_texts {
    bool found = false;
    std::string name;  // e.g. OSGB36 / British National Grid
    std::string wkt1;  // WKT1 as GDAL writes it, on one line
    std::string wkt2;  // WKT2 (2015), on one line
    std::string proj4; // the PROJ string
    std::string esri;  // WKT1 as ESRI writes a .prj; empty where PROJ cannot write one
};

/// A run's questions to PROJ and what it knows of the answers: PROJ's
/// library and context, the worker processes that read the texts, the
/// table of known meanings, the answers held and the cache of answers kept
/// between runs. The run owns one; it asks PROJ nothing until load_proj.
/// Destroying it ends the workers; what PROJ answered is kept for later
/// runs only by save_answers.
class meaning_session {
  public:
    meaning_session();
    ~meaning_session();
    meaning_session(const meaning_session &) = delete;
    meaning_session &operator=(const meaning_session &) = delete;

    /// Loads PROJ, once; returns why when it cannot be had.
    [[nodiscard]] fault load_proj();

    /// Returns where the box (xmin, ymin, xmax, ymax in the text's system)
    /// lies, and the area of use of the registry entry AUTH:CODE (entry;
    /// may be empty). Nothing is known where PROJ cannot read the text.
    data_place where_data_lies(const std::string &text, double xmin, double ymin, double xmax, double ymax,
                               const std::string &entry);

    /// Returns id (PROJ's identification of text) with its candidates
    /// checked against where the box (in the text's system) lies, as
    /// check_against_place does; one at full confidence, or with no
    /// candidate, is returned as it is, and PROJ is asked nothing.
    identification placed(const std::string &text, const identification &id, double xmin, double ymin,
                          double xmax, double ymax);

    /// Returns PROJ's best identification of the text (the one it trusts
    /// most); not found when PROJ cannot read the text or names nothing.
    identification identify(const std::string &text);

    /// Returns how many texts' parses or identifications are held: never
    /// more than a fixed bound, however many distinct texts a run has.
    size_t texts_held() const;

    /// Returns how many questions have gone to PROJ so far (the table of
    /// known meanings and the answers held take none).
    size_t proj_questions() const;

    /// Returns the PROJ string PROJ makes of the text's coordinate system
    /// (as PostGIS keeps it in proj4text); empty when PROJ cannot read the
    /// text or make one.
    std::string proj4text_of(const std::string &text);

    /// Returns the text's coordinate system in WKT1 as GDAL writes it, on
    /// one line: the definition GDAL's GeoPackage driver gives a system of
    /// a .prj it reads, and looks for among a file's rows; empty when PROJ
    /// cannot read the text or write it so.
    std::string gdal_wkt1_of(const std::string &text);

    /// Returns the texts of the registry entry auth_name:code; not found
    /// where PROJ has none.
    entry_texts texts_of_entry(const std::string &auth_name, const std::string &code);

    /// Returns true when PROJ reads both texts as the same coordinate system.
    bool same_meaning(const std::string &a, const std::string &b);

    /// Announces that identify(text) and, when reference is not empty,
    /// same_meaning(reference, text) will be asked soon: announced texts are
    /// answered together, spread over several PROJ processes.
    void expect(const std::string &text, const std::string &reference);

    /// Returns what names the loaded PROJ and the registries it reads; a
    /// table of known meanings made under another is not used.
    std::string proj_signature();

    /// Returns PROJ's identification of each text, the texts spread over
    /// several PROJ processes; the table of known meanings is not consulted.
    std::vector<identification> identify_all(const std::vector<std::string> &texts);

    /// Returns for each pair whether PROJ reads both texts as the same
    /// system, the pairs spread over several PROJ processes, without the
    /// table.
    std::vector<bool> compare_all(const std::vector<std::pair<std::string, std::string>> &pairs);

    /// Keeps what PROJ answered so far for later runs, in the cache folder
    /// (when PELVORN_CACHE_DIR names one): a run that ends as it should
    /// calls it before it ends; one ended by a signal keeps nothing.
    void save_answers();

    struct state; // what the session holds, known to meaning.cpp alone

  private:
    // One question of asks about text whose answer is a text.
    std::string text_answer(const std::string &text, uint32_t asks);

    std::unique_ptr<state> s_;
};

/// Returns the text with the differences PROJ does not see taken out
/// (blanks, letter case, parameter order, digits beyond the twelfth);
/// empty for a text that is not nested WKT nodes.
std::string meaning_key(std::string_view text);

/// Writes the table of known meanings (key, identification) to path for
/// this signature, leaving out keys whose texts PROJ answered differently
/// and keys whose names a line of the table cannot hold; returns how many
/// were left out, or SIZE_MAX when the file could not be written (nothing
/// is left at path then).
size_t write_known_meanings(const std::string &path, const std::string &signature,
                            const std::vector<std::pair<std::string, identification>> &texts);
