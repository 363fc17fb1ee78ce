// What an identification holds, and in which order: a registry's entries
// of the best confidence with EPSG's first, as the catalogues number them;
// below full confidence, the candidates checked against where the data
// lies, and which of them is taken.
#include "meaning.h"
#include "proj_answers.h"

#include <algorithm>

void name_epsg_first(identification &id)
{
    auto epsg = [](const std::string &auth) { return auth == "EPSG"; };
    std::stable_partition(id.equals.begin(), id.equals.end(), [&](const auto &e) { return epsg(e.first); });
    // Among the candidates, only those of the best confidence move.
    auto top = std::find_if(id.candidates.begin(), id.candidates.end(),
                            [&](const candidate &c) { return c.confidence != id.confidence; });
    std::stable_partition(id.candidates.begin(), top, [&](const candidate &c) { return epsg(c.auth_name); });
    if (!id.equals.empty()) {
        id.auth_name = id.equals.front().first;
        id.code = id.equals.front().second;
    }
}

identification identification_of(const identified_record &r)
{
    identification id;
    id.name = r.own_name;
    id.datum = r.own_datum;
    for (int i = 0; i < r.count; i++)
        id.candidates.push_back({r.auth_name[i], r.code[i], r.confidence[i], r.name[i], r.datum[i]});
    if (r.count > 0) {
        id.found = true;
        id.confidence = r.confidence[0];
        for (int i = 0; i < r.count && r.confidence[i] == r.confidence[0]; i++)
            id.equals.emplace_back(r.auth_name[i], r.code[i]);
    }
    id.more = r.count == most_candidates;
    name_epsg_first(id);
    return id;
}

area_fit fit_of(const data_place &p)
{
    if (!p.lonlat_known || !p.area_known)
        return area_fit::unknown;
    double lat_margin = (p.area_north - p.area_south) / 10;
    if (p.north < p.area_south - lat_margin || p.south > p.area_north + lat_margin)
        return area_fit::outside;
    // Longitudes on the circle: an area or box whose west lies above its
    // east crosses the antimeridian and runs on past 180.
    double area_east = p.area_east < p.area_west ? p.area_east + 360 : p.area_east;
    double east = p.east < p.west ? p.east + 360 : p.east;
    double lon_margin = (area_east - p.area_west) / 10;
    for (double turn : {-360.0, 0.0, 360.0})
        if (!(east + turn < p.area_west - lon_margin || p.west + turn > area_east + lon_margin))
            return area_fit::holds;
    return area_fit::outside;
}

void check_against_place(identification &id, const std::vector<data_place> &places)
{
    if (!id.found || id.confidence >= 100 || places.size() != id.candidates.size())
        return;
    id.placed = true;
    for (size_t i = 0; i < places.size(); i++)
        id.candidates[i].fit = fit_of(places[i]);
    auto rank = [](area_fit f) { return f == area_fit::holds ? 0 : f == area_fit::unknown ? 1 : 2; };
    std::stable_sort(id.candidates.begin(), id.candidates.end(), [&](const candidate &a, const candidate &b) {
        if (a.confidence != b.confidence)
            return a.confidence > b.confidence;
        return rank(a.fit) < rank(b.fit);
    });
    auto best = std::find_if(id.candidates.begin(), id.candidates.end(),
                             [](const candidate &c) { return c.fit == area_fit::holds; });
    // With none that holds the data, PROJ's own best stays named: what the
    // run warns of is then about it.
    if (best == id.candidates.end())
        return;
    id.confidence = best->confidence;
    id.equals.clear();
    for (const candidate &c : id.candidates)
        if (c.confidence == id.confidence && c.fit == area_fit::holds)
            id.equals.emplace_back(c.auth_name, c.code);
    std::stable_partition(id.equals.begin(), id.equals.end(), [](const auto &e) { return e.first == "EPSG"; });
    id.auth_name = id.equals.front().first;
    id.code = id.equals.front().second;
}

place_doubt doubt_of_place(const identification &id)
{
    if (!id.found || id.confidence >= 100)
        return place_doubt::none;
    if (!id.placed)
        return place_doubt::unplaced;
    auto chosen = std::find_if(id.candidates.begin(), id.candidates.end(), [&](const candidate &c) {
        return c.auth_name == id.auth_name && c.code == id.code;
    });
    if (chosen == id.candidates.end() || chosen->fit != area_fit::holds)
        return std::any_of(id.candidates.begin(), id.candidates.end(),
                           [](const candidate &c) { return c.fit == area_fit::unknown; })
                   ? place_doubt::unknown_area
                   : place_doubt::no_holder;
    // From 70 % on PROJ finds each candidate the text's own system under
    // another name: those of one datum are one system, whichever registry
    // numbers it (Lambert-93 is EPSG:2154, IGNF:LAMB93 and IGNF:RGF93LAMB93).
    bool equivalent = id.confidence >= 70;
    for (const candidate &c : id.candidates) {
        if (&c == &*chosen || c.confidence < id.confidence || c.fit == area_fit::outside)
            continue;
        if (equivalent && c.confidence == id.confidence && !c.datum.empty() && c.datum == chosen->datum)
            continue;
        return c.fit == area_fit::holds ? place_doubt::several : place_doubt::unknown_area;
    }
    if (!equivalent && id.more && id.candidates.back().confidence >= id.confidence)
        return place_doubt::cut_off;
    return place_doubt::none;
}

bool taken_from(const identification &id, int accept_from)
{
    return id.found && id.confidence >= accept_from && doubt_of_place(id) == place_doubt::none;
}
