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

identification entry_of_sets(const options &opt, meaning_session &m, const run_record &rec)
{
    const std::string &text = search_text(rec);
    identification id = m.identify(text);
    if (!opt.by_meaning || !rec.boxed)
        return id;
    const bounding_box &b = rec.aggregate;
    return m.placed(text, id, b.xmin, b.ymin, b.xmax, b.ymax);
}

bool entry_taken(const options &opt, const identification &id)
{
    return taken_from(id, opt.accept_from);
}

std::string why_not_taken(const identification &id)
{
    switch (doubt_of_place(id)) {
    case place_doubt::none:
        return {};
    case place_doubt::unplaced:
        return "where the data lies is not known";
    case place_doubt::no_holder:
        return id.more ? "the data lies outside the area of use of each of PROJ's first candidates"
                       : "the data lies outside the area of use of every candidate";
    case place_doubt::unknown_area:
        return "a candidate whose area of use or place is not known may hold the data";
    case place_doubt::several:
        return string_format("several candidates at %d %% hold the data", id.confidence);
    case place_doubt::cut_off:
        return string_format("PROJ names more candidates at %d %% than are listed, which may hold the data too",
                             id.confidence);
    }
    return {};
}

place_verdict place_of_sets(const options &opt, meaning_session &m, const run_record &rec, const identification &id)
{
    place_verdict v;
    if (!opt.by_meaning || !rec.projection_seen || !rec.boxed)
        return v;
    v.asked = true;
    v.entry = id.found ? id.auth_name + ":" + id.code : std::string();
    v.candidate = id.found && !entry_taken(opt, id);
    const bounding_box &b = rec.aggregate;
    v.place = m.where_data_lies(search_text(rec), b.xmin, b.ymin, b.xmax, b.ymax, v.entry);
    // A geographic system's angles are checked before its area of use.
    v.outside = v.place.beyond_angles || fit_of(v.place) == area_fit::outside;
    return v;
}
