// What the child processes run: a load, the target's preparation, a
// fingerprint.
#pragma once

#include "child.h"
#include "gdal.h"
#include "load.h"

#include <memory>
#include <string>

namespace load {

/// Loads r into d: GDAL reads the set, and the table or layer is committed
/// only when its checks hold.
child_outcome load_here(const request &r, const destination &d);

/// Makes d ready for loads (load.h's prepare).
child_outcome prepare_here(const destination &d);

/// The set's fingerprint (load.h's fingerprint), read through GDAL's VSI;
/// empty, with the reason in why, when a file of it cannot be read.
std::string fingerprint_of(const gdal_api &g, const std::string &set, std::string &why);

/// The files of a set beside its main file: base is its path without the
/// extension, and the extension is looked for in lower case, then upper.
/// Null when neither is there.
struct file_closer {
    const gdal_api *g;
    void operator()(void *h) const { g->VSIFCloseL(h); }
};
using owned_file = std::unique_ptr<void, file_closer>;
owned_file open_beside(const gdal_api &g, const std::string &shp, const std::string &extension);

/// The history table's name, in either target.
inline constexpr const char *history_table = "pelvorn_loads";

/// The comment a loaded table carries: the set it holds.
inline std::string table_comment(const std::string &set_name)
{
    return "The set " + set_name + ", loaded by pelvorn";
}

/// The GeoPackage target's load and preparation.
child_outcome load_geopackage(const gdal_api &g, const request &r, const std::string &path);
child_outcome prepare_geopackage(const gdal_api &g, const std::string &path);

} // namespace load
