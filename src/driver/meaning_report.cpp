// -m: which registry entry the sets' system is taken for, what PROJ offers
// below full confidence and what differs there, and where the data lies on
// the earth. A candidate alike but not the same can move the data when it is
// loaded under it, so the user sees what differs before choosing.
#include "meaning_report.h"

#include "front.h"

#include <algorithm>
#include <cctype>
#include <cmath>

void note_identification(run_record &rec, const std::string &text, const identification &id)
{
    if (id.found && id.confidence > rec.best_confidence) {
        rec.best_confidence = id.confidence;
        rec.best_text = text;
    }
}

const std::string &search_text(const run_record &rec)
{
    return rec.best_confidence >= 0 ? rec.best_text : rec.first_projection_text;
}

// Names, as registries and writers spell them: letter case, blanks and
// punctuation aside, and ESRI's "D_" before a datum.
static std::string plain_name(const std::string &name, bool datum)
{
    std::string out;
    size_t from = datum && (name.rfind("D_", 0) == 0 || name.rfind("d_", 0) == 0) ? 2 : 0;
    for (size_t i = from; i < name.size(); i++)
        if (std::isalnum(static_cast<unsigned char>(name[i])))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return out;
}

std::string differences(const identification &id, const candidate &c)
{
    std::string said;
    if (!id.datum.empty() && !c.datum.empty() && plain_name(id.datum, true) != plain_name(c.datum, true))
        said = "the datum (" + id.datum + " here, " + c.datum + " in " + c.auth_name + ":" + c.code + ")";
    return said;
}

std::string entry_at(const identification &id, bool taken)
{
    std::string at = string_format("%s:%s at %d %%", id.auth_name.c_str(), id.code.c_str(), id.confidence);
    return taken ? at : "no match taken; best candidate " + at;
}

void report_candidates(const options &opt, meaning_session &m, const run_record &rec)
{
    if (!opt.by_meaning || rec.best_confidence < 0 || rec.best_confidence >= 100 || opt.json)
        return;
    identification id = m.identify(search_text(rec));
    if (!id.found || id.candidates.empty())
        return;
    std::string text = "Candidates of PROJ for coordinate system \"" + id.name + "\"" +
                       (id.datum.empty() ? std::string() : ", datum \"" + id.datum + "\"") + " ...\n\n";
    const size_t shown = 5;
    for (size_t i = 0; i < id.candidates.size() && i < shown; i++) {
        const candidate &c = id.candidates[i];
        std::string entry = c.auth_name + ":" + c.code;
        append_format(text, "    %-14s %3d %%  %s", entry.c_str(), c.confidence, c.name.c_str());
        if (!c.datum.empty())
            text += ", datum " + c.datum;
        text += '\n';
    }
    if (id.candidates.size() > shown)
        append_format(text, "    and %zu more\n", id.candidates.size() - shown);
    const candidate &best = id.candidates.front();
    std::string entry = best.auth_name + ":" + best.code;
    std::string differs = differences(id, best);
    std::string moves = differs.empty() ? "Accepting a candidate can move the data where the systems differ, "
                                          "which PROJ does not tell here."
                                        : "Accepting it can move the data: here " + differs + " differs.";
    if (id.confidence >= opt.accept_from)
        append_format(text, "\n%s is taken at %d %% confidence (from %d %% on%s). %s", entry.c_str(), id.confidence,
                      opt.accept_from, opt.accept ? ", as -a says" : "; -a sets it", moves.c_str());
    else
        append_format(text, "\nNo candidate is taken below %d %%: the catalogue is searched by the text as "
                            "written. -a %d takes %s. %s",
                      opt.accept_from, id.confidence, entry.c_str(), moves.c_str());
    print_text(text);
    print_separator();
}

// The area of use widened by a tenth of its span on every side; whether
// the box [west, east] x [south, north] meets it. An area or box that
// crosses the antimeridian (west above east) is taken to meet in longitude.
static bool meets_widened_area(const data_place &p)
{
    double lat_margin = (p.area_north - p.area_south) / 10;
    if (p.north < p.area_south - lat_margin || p.south > p.area_north + lat_margin)
        return false;
    if (p.area_west > p.area_east || p.west > p.east)
        return true;
    double lon_margin = (p.area_east - p.area_west) / 10;
    return !(p.east < p.area_west - lon_margin || p.west > p.area_east + lon_margin);
}

place_verdict place_of_sets(const options &opt, meaning_session &m, const run_record &rec)
{
    place_verdict v;
    if (!opt.by_meaning || !rec.projection_seen || !rec.boxed)
        return v;
    v.asked = true;
    identification id = m.identify(search_text(rec));
    v.entry = id.found ? id.auth_name + ":" + id.code : std::string();
    v.candidate = id.found && id.confidence < opt.accept_from;
    const bounding_box &b = rec.aggregate;
    v.place = m.where_data_lies(search_text(rec), b.xmin, b.ymin, b.xmax, b.ymax, v.entry);
    if (v.place.geographic) {
        // Writers' own arithmetic leaves the world's edges a few ulps out
        // (180.00000000000014): a millionth of a degree is no place.
        const double slack = 1e-6;
        v.outside = b.xmin < -180 - slack || b.xmax > 180 + slack || b.ymin < -90 - slack || b.ymax > 90 + slack;
        // Angles no system holds are no place on the earth.
        v.place.lonlat_known &= !v.outside;
    }
    else if (v.place.lonlat_known && v.place.area_known)
        v.outside = !meets_widened_area(v.place);
    return v;
}

void report_place(const options &opt, const run_record &rec, const place_verdict &v)
{
    if (!v.asked || opt.json)
        return;
    std::string text;
    const data_place &p = v.place;
    // The brief view keeps the warnings alone.
    if (p.lonlat_known && !opt.brief)
        append_format(text, "Data in longitude and latitude (degrees, WGS 84): west %f, south %f, east %f, north %f.",
                      p.west, p.south, p.east, p.north);
    if (v.outside && p.geographic) {
        const bounding_box &b = rec.aggregate;
        append_format(text, "%sWARNING: The data's coordinates run from x %f to %f and y %f to %f, beyond the "
                            "longitudes of -180 to 180 and latitudes of -90 to 90 a geographic coordinate system "
                            "holds: its .prj may not be its coordinate system.",
                      text.empty() ? "" : "\n\n", b.xmin, b.xmax, b.ymin, b.ymax);
    } else if (v.outside) {
        // A candidate not taken is no system the data is taken to be in:
        // then the warning is about the candidate, not about the .prj.
        append_format(text, "%sWARNING: The data lies wholly outside the area of use of %s%s (west %f, south %f, "
                            "east %f, north %f), even widened by a tenth: %s.",
                      text.empty() ? "" : "\n\n", v.entry.c_str(), v.candidate ? ", the best candidate, not taken" : "",
                      p.area_west, p.area_south, p.area_east, p.area_north,
                      v.candidate ? "the data is not in that candidate's system"
                                  : "its .prj may not be its coordinate system");
    }
    if (text.empty())
        return;
    print_text(text);
    print_separator();
}
