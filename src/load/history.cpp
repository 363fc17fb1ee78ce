// What the history says of a set about to load, the same in either target.
#include "engine.h"

namespace load {

// A false return means the history could not be read; a true return with out.ok still unset means
// no row decided, and the GeoPackage loader then goes on to load.
bool history_says(const std::vector<std::vector<std::string>> &recorded, const std::string &fingerprint,
                  const text_query &query, const std::function<std::string(const std::vector<std::string> &)> &table,
                  child_outcome &out, std::string &why)
{
    const std::vector<std::string> *other = nullptr;
    for (const std::vector<std::string> &row : recorded) {
        if (row.size() < 4) {
            why = "the load history gives a row of " + std::to_string(row.size()) + " columns";
            return false;
        }
        if (row[2] != fingerprint) {
            // Only the first differing row is kept, the latest load in the GeoPackage query's
            // order; the scan goes on because a later row may still match and wins.
            other = other ? other : &row;
            continue;
        }
        std::vector<std::vector<std::string>> count;
        if (!query("SELECT count(*) FROM " + table(row), count, why))
            return false;
        // Compared as text: a recorded "120" against a count of "119" is not held, and the next
        // row is tried.
        if (count.size() == 1 && !count[0].empty() && count[0][0] == row[3]) {
            out.ok = true;
            out.what = {ending::held, std::stoll(row[3]), 0, row[1], fingerprint, ""};
            return true;
        }
    }
    if (other) {
        out.ok = true;
        out.what = {ending::changed, 0, 0, (*other)[1], fingerprint, "DROP TABLE " + table(*other) + ";"};
    }
    return true;
}

child_outcome none_held(child_outcome out, const std::string &fingerprint)
{
    if (!out.ok) {
        out.ok = true;
        out.what = {ending::loaded, 0, 0, "", fingerprint, ""};
    }
    return out;
}

child_outcome rows_committed(const std::vector<std::string> &rows)
{
    child_outcome out;
    out.ok = true;
    // One word per request, in order: "12", "", "7" become "12 -1 7".
    for (const std::string &n : rows)
        out.what.table += (out.what.table.empty() ? "" : " ") + (n.empty() ? std::string("-1") : n);
    return out;
}

} // namespace load
