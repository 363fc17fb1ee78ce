// Coordinate systems compared by what they mean rather than by their text,
// through PROJ: a .prj written by one tool and the catalogue's text of the
// same system differ in number formats, names and order, yet PROJ finds them
// the same and knows their registry entry. PROJ is loaded only by runs that
// ask for this (-m): a run that does not pays nothing for it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

/// The confidence, in per cent, from which PROJ's identification of a
/// coordinate system is taken: at 90 PROJ has found the same system under
/// another name; below, only something alike.
inline constexpr int identified_from = 90;

/// What PROJ makes of a coordinate-system text.
struct identification {
    bool found = false;    // PROJ named a registry entry
    std::string auth_name; // e.g. EPSG
    std::string code;      // e.g. 32633
    int confidence = 0;    // per cent
    /// The entries PROJ names with the same confidence, the best first, in
    /// its order (IGNF:LAMB93, IGNF:RGF93LAMB93 and EPSG:2154 for one
    /// writing of Lambert-93); at most a handful.
    std::vector<std::pair<std::string, std::string>> equals;
};

/// Loads PROJ; ends the run with a message when it cannot be had.
void load_proj();

/// Returns PROJ's best identification of the text (the one it trusts
/// most); not found when PROJ cannot read the text or names nothing.
identification identify(const std::string &text);

/// Returns how many texts' parses or identifications are held: never more
/// than a fixed bound, however many distinct texts a run has.
size_t texts_held();

/// Returns true when PROJ reads both texts as the same coordinate system.
bool same_meaning(const std::string &a, const std::string &b);
