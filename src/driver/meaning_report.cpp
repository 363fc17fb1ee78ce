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

place_verdict place_of_sets(const options &opt, meaning_session &m, const run_record &rec, const identification &id)
{
    place_verdict v;
    if (!opt.by_meaning || !rec.projection_seen || !rec.boxed)
        return v;
    v.asked = true;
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
