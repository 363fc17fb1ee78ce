// A system for a set without a .prj, guessed from where its coordinates
// lie: sets that come together (one folder, one archive) are mostly in one
// system, so a box inside the box of siblings of one srid is most likely in
// theirs; a box that fits in degrees is most likely WGS 84. Either is a
// guess for a person to confirm, which is why it is only ever suggested.
#include "plan.h"

#include "front.h"

#include <algorithm>
#include <climits>
#include <map>
#include <utility>

namespace plan {

namespace {

// The sets of one srid in one place, and the box they cover together.
struct sibling_group {
    const neighbour *first = nullptr; // its system, from the first set
    bounding_box box;
    std::vector<const neighbour *> sets;
};

bool inside(const bounding_box &b, const bounding_box &outer)
{
    return b.xmin >= outer.xmin && b.xmax <= outer.xmax && b.ymin >= outer.ymin && b.ymax <= outer.ymax;
}

bool in_degrees(const bounding_box &b)
{
    return b.xmin >= -180 && b.xmax <= 180 && b.ymin >= -90 && b.ymax <= 90 && b.xmin <= b.xmax && b.ymin <= b.ymax;
}

double area(const bounding_box &b)
{
    return (b.xmax - b.xmin) * (b.ymax - b.ymin);
}

// Whether g is the likelier of two groups whose boxes hold a set: a
// projected one before a geographic one, whose degrees hold any small
// numbers (and whose area in square degrees is no measure against square
// metres), then the smaller box.
bool tighter(const sibling_group &g, const sibling_group &than)
{
    if (g.first->geographic != than.first->geographic)
        return !g.first->geographic;
    return area(g.box) < area(than.box);
}

std::string like_note(const sibling_group &g)
{
    std::string note = "like " + g.sets[0]->name;
    if (g.sets.size() == 2)
        note += " and " + g.sets[1]->name;
    else if (g.sets.size() > 2)
        append_format(note, ", %s and %zu more", g.sets[1]->name.c_str(), g.sets.size() - 2);
    return note + " beside it";
}

} // namespace

std::vector<std::optional<suggestion>> suggest_systems(const std::vector<neighbour> &sets)
{
    // Ordered by place, then srid, so that among boxes of equal size the
    // lowest srid wins whatever order the sets came in.
    std::map<std::pair<std::string, int>, sibling_group> groups;
    for (const neighbour &n : sets) {
        if (!n.has_system)
            continue;
        sibling_group &g = groups[{n.place, n.srid}];
        if (!g.first) {
            g.first = &n;
            g.box = n.box;
        } else {
            g.box.xmin = std::min(g.box.xmin, n.box.xmin);
            g.box.ymin = std::min(g.box.ymin, n.box.ymin);
            g.box.xmax = std::max(g.box.xmax, n.box.xmax);
            g.box.ymax = std::max(g.box.ymax, n.box.ymax);
        }
        g.sets.push_back(&n);
    }
    std::vector<std::optional<suggestion>> out(sets.size());
    for (size_t i = 0; i < sets.size(); i++) {
        const neighbour &n = sets[i];
        if (n.has_system)
            continue;
        const sibling_group *best = nullptr;
        for (auto it = groups.lower_bound({n.place, INT_MIN}); it != groups.end() && it->first.first == n.place;
             ++it)
            if (inside(n.box, it->second.box) && (!best || tighter(it->second, *best)))
                best = &it->second;
        if (best)
            out[i] = suggestion{best->first->srid, best->first->system, best->first->code, like_note(*best)};
        else if (in_degrees(n.box))
            out[i] = suggestion{4326, "WGS 84", "EPSG:4326",
                                "its box lies within longitude -180..180 and latitude -90..90"};
    }
    return out;
}

} // namespace plan
