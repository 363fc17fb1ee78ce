// The load plan: one line a set saying what a load would do with it, as a
// plain tab-separated table that a person reviews in an editor, or a
// script with awk, before the load takes it back (-i). Its fields are
// escaped as PostgreSQL's COPY text format escapes them, so any file name,
// whatever bytes it holds, survives the trip.
#pragma once

#include "bounding_box.h"
#include "failure.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plan {

enum class action { load, skip, review };

/// One set's line: what the load does with it, and why.
struct line {
    std::string file;         // the set as the run names it
    std::string fingerprint;  // as the load records it; empty when the set could not be read
    std::string table;        // the table it goes to
    int srid = 0;             // the target's srid; 0 with fresh false: none (an empty field)
    bool fresh = false;       // srid "new": a system the load creates, its srid fixed then
    std::string system;       // the system's name
    std::string code;         // its registry code, AUTH:CODE; empty for none
    int confidence = -1;      // per cent, PROJ's for the text; -1: none (an empty field)
    std::string encoding;     // the .dbf's, as GDAL names it; empty: GDAL's own reading
    plan::action action = action::review;
    bool write_prj = false;   // the load writes the missing .prj from the registry's ESRI text
    std::string note;         // why
};

/// Lines under one comment: the sets of a group, the comment saying what
/// they share.
struct group {
    std::string comment;      // written as "# COMMENT" above the lines; none when empty
    std::vector<line> lines;
};

/// The header line's fields, in the order of every line's.
inline constexpr const char *columns =
    "file\tfingerprint\ttable\tsrid\tsystem\tcode\tconfidence\tencoding\taction\twrite_prj\tnote";

/// Appends bytes as a field of the plan: a tab, a line feed, a carriage
/// return and a backslash as \t, \n, \r and \\, every other control
/// character and every byte that is not part of valid UTF-8 as \xHH, and a
/// leading '#' (which would start a comment) as \x23.
void append_field(std::string &out, std::string_view bytes);

/// Returns the plan's text: the header line, then each group's comment
/// line and its sets' lines, each line ended by a line feed.
std::string write_plan(const std::vector<group> &groups);

/// A line read back, with its place in the plan.
struct numbered_line {
    int number = 0;           // from 1, counting every line of the plan
    plan::line line;
};

/// Returns the refusal of line number of the plan name (kind run): "Plan
/// NAME line N: WHAT."
failure refusal(const std::string &name, int number, const std::string &what);

/// Returns the lines of a plan's text (name is the plan as the run names
/// it, for the messages), comment lines and empty lines aside; a line ended
/// by a carriage return and a line feed is read as ended by the line feed.
/// A plan without its header first, a line with too few or too many
/// fields, an escape the writer does not write, an unknown action, a bad
/// srid, confidence or write_prj is refused (kind run) with the line's
/// number, and then no line is returned.
result<std::vector<numbered_line>> read_plan(std::string_view text, const std::string &name);

/// What a set beside others is known by, for the suggestion of a system to
/// a set without a .prj.
struct neighbour {
    std::string place;        // the folder of a set on disk, or the archive a member lies in
    std::string name;         // its file name, as the suggestion's note names it (gauges.shp)
    bounding_box box;         // its main file's box
    bool has_system = false;  // its srid is known
    int srid = 0;             // the target's srid (has_system)
    bool geographic = false;  // the system's coordinates are angles
    std::string system, code; // the system's name and registry code
};

/// A system suggested for a set without a .prj: always for review, never
/// loaded until a person says so.
struct suggestion {
    int srid = 0;
    std::string system, code;
    std::string note;         // why: the siblings it is like, or its box in degrees
};

/// Returns, for each set without a system, the system it is suggested: a
/// set whose box lies inside the box of the sets of one srid in the same
/// place gets that srid (where several hold it, a projected system's
/// before a geographic one's, then the smallest box), a
/// box within -180..180 and -90..90 otherwise EPSG:4326; nothing for the
/// rest, and for the sets with a system.
std::vector<std::optional<suggestion>> suggest_systems(const std::vector<neighbour> &sets);

/// Where a set lies, for writing beside it.
enum class place_kind { disk, archive, url };

/// Returns why write_prj would write nothing for the set: it lies inside
/// an archive or at a URL, or a .prj of either letter case is there.
fault prj_refusal(const std::string &shp, place_kind where);

/// Writes the missing .prj of the set whose main file is shp (its suffix's
/// letter case is kept: roads.SHP gets roads.PRJ) with text, the registry's
/// ESRI text of its system. Never replaces a file: a .prj of either case
/// already there is a failure, and the file is made only if it does not
/// exist (O_EXCL); a part written is removed. A set inside an archive or at
/// a URL is refused, nothing written.
fault write_prj(const std::string &shp, place_kind where, std::string_view text);

} // namespace plan
