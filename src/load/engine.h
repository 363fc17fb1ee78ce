// What the child processes run: a load, the target's preparation, a
// fingerprint.
#pragma once

#include "child.h"
#include "gdal.h"
#include "load.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace load {

/// Makes d ready for loads (load.h's prepare).
child_outcome prepare_here(const destination &d);

/// The set's fingerprint (load.h's fingerprint), read through GDAL's VSI;
/// empty, with the reason in why, when a file of it cannot be read.
std::string fingerprint_of(const gdal_api &g, const std::string &set, std::string &why);

/// GDAL's objects, each freed by its owner.
struct dataset_closer {
    const gdal_api *g;
    void operator()(void *h) const { g->GDALClose(h); }
};
struct feature_destroyer {
    const gdal_api *g;
    void operator()(void *h) const { g->OGR_F_Destroy(h); }
};
struct geometry_destroyer {
    const gdal_api *g;
    void operator()(void *h) const { g->OGR_G_DestroyGeometry(h); }
};
using owned_dataset = std::unique_ptr<void, dataset_closer>;
using owned_feature = std::unique_ptr<void, feature_destroyer>;
using owned_geometry = std::unique_ptr<void, geometry_destroyer>;

/// The set r names, opened by GDAL's shapefile driver alone under the
/// encoding r gives; as_written: each feature's dimensions as the main
/// file's shape type gives them (as shp2pgsql takes them), not as GDAL
/// reads them from the first shape (as ogr2ogr takes them). Null, with
/// GDAL's reason in why, for a set it cannot open.
owned_dataset open_set(const gdal_api &g, const request &r, bool as_written, std::string &why);

/// Loads r into d: GDAL reads the set, and the table or layer is committed
/// only when its checks hold. With kept (a worker's), a PostGIS load uses
/// the connection kept there, if any, and keeps its own there after a load
/// that did not fail; with kept_package, a GeoPackage load likewise keeps
/// the file open.
child_outcome load_here(const request &r, const destination &d,
                        std::unique_ptr<sqlrt::connection> *kept = nullptr, owned_dataset *kept_package = nullptr);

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

/// A query's rows, each column's text ("" for a NULL); false, with the
/// target's reason in why, when it fails.
using text_query =
    std::function<bool(const std::string &query, std::vector<std::vector<std::string>> &rows, std::string &why)>;

/// The history's word on a set: recorded holds the history's rows of the
/// set's name whose tables are still there, newest first (schema, table,
/// fingerprint, rows), and table names a row's table in SQL. A recorded
/// table holding this fingerprint with its recorded row count gives
/// ending::held; else one of another fingerprint gives ending::changed,
/// with the statement that drops it; out.ok stays false when the set is to
/// be loaded. False, with the reason, when a count fails.
bool history_says(const std::vector<std::vector<std::string>> &recorded, const std::string &fingerprint,
                  const text_query &query, const std::function<std::string(const std::vector<std::string> &)> &table,
                  child_outcome &out, std::string &why);

/// The history's word of look_up as a child tells it: out as history_says
/// left it, and when it holds neither held nor changed, ok with
/// ending::loaded (a load would load the set) and the fingerprint.
child_outcome none_held(child_outcome out, const std::string &fingerprint);

/// The rows of committed as a child tells them: each a number (-1 for
/// none), one after another, a space between, in the table's place.
child_outcome rows_committed(const std::vector<std::string> &rows);

/// What the children of look_up and committed do.
child_outcome look_up_here(const request &r, const destination &d);
child_outcome committed_here(const std::vector<request> &rs, const destination &d);

/// The GeoPackage target's load and preparation, and the history's word.
/// With kept, the file is left open there for the next load of the same
/// process, and taken from there when a load before left it.
child_outcome load_geopackage(const gdal_api &g, const request &r, const std::string &path,
                              owned_dataset *kept = nullptr);
child_outcome prepare_geopackage(const gdal_api &g, const std::string &path);
child_outcome look_up_geopackage(const gdal_api &g, const request &r, const std::string &path);
child_outcome committed_geopackage(const gdal_api &g, const std::vector<request> &rs, const std::string &path);

} // namespace load
