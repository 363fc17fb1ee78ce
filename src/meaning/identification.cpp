// What an identification holds, and in which order: a registry's entries
// of the best confidence with EPSG's first, as the catalogues number them.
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
    name_epsg_first(id);
    return id;
}
