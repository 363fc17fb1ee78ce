// The aggregate box of a run's (or a group's) sets, and whether they share
// one coordinate system.
#include "aggregate.h"

#include "catalogue.h"
#include "driver.h"
#include "front.h"

#include <algorithm>
#include <cmath>

// A main file of this length (in 16-bit words) is its header alone: it
// holds no shapes, and its box is all zeros by convention, not a place.
static constexpr int32_t empty_main_file_length = 50;

// A NaN on either side makes the result NaN, so the aggregate of boxes
// does not depend on their order. The NaN is the set's own, sign included,
// so the aggregate spells it as the set's report does.
static double lower(double a, double b)
{
    return std::isnan(a) ? a : std::isnan(b) ? b : std::min(a, b);
}

static double higher(double a, double b)
{
    return std::isnan(a) ? a : std::isnan(b) ? b : std::max(a, b);
}

void fold_box(bounding_box &a, const bounding_box &b, bool first)
{
    if (first) {
        a = b;
        return;
    }
    a.xmin = lower(a.xmin, b.xmin);
    a.ymin = lower(a.ymin, b.ymin);
    a.zmin = lower(a.zmin, b.zmin);
    a.mmin = lower(a.mmin, b.mmin);
    a.xmax = higher(a.xmax, b.xmax);
    a.ymax = higher(a.ymax, b.ymax);
    a.zmax = higher(a.zmax, b.zmax);
    a.mmax = higher(a.mmax, b.mmax);
}

bool first_unbounded(const bounding_box &b, const char *&field, double &value)
{
    const std::pair<const char *, double> fields[] = {
        {"xmin", b.xmin}, {"ymin", b.ymin}, {"xmax", b.xmax}, {"ymax", b.ymax},
        {"zmin", b.zmin}, {"zmax", b.zmax}, {"mmin", b.mmin}, {"mmax", b.mmax},
    };
    for (const auto &[name, v] : fields) {
        if (!std::isfinite(v)) {
            field = name;
            value = v;
            return true;
        }
    }
    return false;
}

bool holds_shapes(const shape_header &main)
{
    return main.file_length != empty_main_file_length;
}

// Folds a set's main file into the aggregate, unless it holds no shapes,
// and remembers the first set whose own box is not finite: an infinity may
// vanish from the aggregate behind a later set's value, so the aggregate
// alone would make the verdict depend on the order of the sets.
void aggregate_set(run_record &rec, const shape_header &main, const std::string &path)
{
    if (!holds_shapes(main))
        return;
    // A measure below -10^38 is the format's "no data" (files without
    // measures hold -1.797e308 there): it takes no part, so it is folded as
    // the value no minimum or maximum ever takes, and the aggregate's
    // measure range stays that of the sets that measured.
    bounding_box box = main.box;
    bool measured_min = !(box.mmin < no_data_measure), measured_max = !(box.mmax < no_data_measure);
    if (!measured_min)
        box.mmin = INFINITY;
    if (!measured_max)
        box.mmax = -INFINITY;
    fold_box(rec.aggregate, box, !rec.boxed);
    rec.boxed = true;
    rec.measured_min |= measured_min;
    rec.measured_max |= measured_max;
    bounding_box values = main.box;
    if (!measured_min)
        values.mmin = 0;
    if (!measured_max)
        values.mmax = 0;
    if (rec.unbounded.path.empty() &&
        first_unbounded(values, rec.unbounded.field, rec.unbounded.value))
        rec.unbounded.path = path;
}

// With no measured value, the aggregate's measure range is that of sets
// without shapes: zero.
void settle_measures(run_record &rec)
{
    if (!rec.measured_min)
        rec.aggregate.mmin = 0;
    if (!rec.measured_max)
        rec.aggregate.mmax = 0;
}

// Returns the name a coordinate-system text gives its system: its first
// quoted name, or the text itself, cut, when it quotes none.
std::string system_name(const std::string &text)
{
    std::string name = quoted_system_name(text);
    if (name != text)
        return name;
    if (text.empty())
        return "an empty text";
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}
