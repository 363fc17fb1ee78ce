// Loads into a GeoPackage through GDAL's own GeoPackage driver, as
// ogr2ogr -nlt PROMOTE_TO_MULTI writes a set into one: the fields as GDAL
// reads them, every geometry made multi, an fid key in record order, a
// spatial index. The layer, its features, its checks and the history row
// share one transaction: a child killed at any point leaves SQLite a
// journal it rolls back, and no layer.
#include "engine.h"

#include "shape.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace load {

namespace {

struct srs_releaser {
    const gdal_api *g;
    void operator()(void *h) const { g->OSRRelease(h); }
};
using owned_srs = std::unique_ptr<void, srs_releaser>;

// Counts the history tables the GeoPackage holds (none, or one).
std::string history_presence()
{
    return "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND lower(name) = '" +
           std::string(history_table) + "'";
}

// A GeoPackage open for update, and the SQL it runs (SQLite's own dialect:
// the driver hands statements to SQLite).
class package {
  public:
    explicit package(const gdal_api &g) : g_(g) {}

    bool open(const std::string &path, std::string &why)
    {
        const char *const drivers[] = {"GPKG", nullptr};
        g_.CPLErrorReset();
        ds_.reset(g_.GDALOpenEx(path.c_str(), gdal_of_vector | gdal_of_update | gdal_of_verbose_error, drivers,
                                nullptr, nullptr));
        if (!ds_)
            why = gdal_error(g_, "GDAL cannot open the GeoPackage " + path);
        return ds_ != nullptr;
    }

    bool create(const std::string &path, std::string &why)
    {
        void *driver = g_.GDALGetDriverByName("GPKG");
        g_.CPLErrorReset();
        if (driver)
            ds_.reset(g_.GDALCreate(driver, path.c_str(), 0, 0, 0, 0, nullptr));
        if (!ds_)
            why = gdal_error(g_, "GDAL cannot make the GeoPackage " + path);
        return ds_ != nullptr;
    }

    void *get() const { return ds_.get(); }

    // The rows of a query; also a statement that gives none.
    bool texts(const std::string &query, std::vector<std::vector<std::string>> &rows, std::string &why)
    {
        g_.CPLErrorReset();
        void *result = g_.GDALDatasetExecuteSQL(ds_.get(), query.c_str(), nullptr, nullptr);
        bool failed = g_.CPLGetLastErrorType() >= cpl_failure;
        if (result && !failed) {
            int columns = g_.OGR_FD_GetFieldCount(g_.OGR_L_GetLayerDefn(result));
            for (;;) {
                owned_feature f(g_.OGR_L_GetNextFeature(result), feature_destroyer{&g_});
                if (!f)
                    break;
                rows.emplace_back();
                for (int i = 0; i < columns; i++)
                    rows.back().push_back(g_.OGR_F_IsFieldSetAndNotNull(f.get(), i)
                                              ? g_.OGR_F_GetFieldAsString(f.get(), i)
                                              : "");
            }
            failed = g_.CPLGetLastErrorType() >= cpl_failure;
        }
        if (result)
            g_.GDALDatasetReleaseResultSet(ds_.get(), result);
        if (failed)
            why = gdal_error(g_, "GDAL fails the statement " + query);
        return !failed;
    }

    bool execute(const std::string &statement, std::string &why)
    {
        std::vector<std::vector<std::string>> none;
        return texts(statement, none, why);
    }

    // The one value of a query, "" for none.
    bool value(const std::string &query, std::string &into, std::string &why)
    {
        std::vector<std::vector<std::string>> rows;
        if (!texts(query, rows, why))
            return false;
        into = rows.empty() || rows[0].empty() ? "" : rows[0][0];
        return true;
    }

    // Takes a dataset a load before left open on the same file, or gives
    // this one up to the next load.
    void adopt(owned_dataset ds) { ds_ = std::move(ds); }
    owned_dataset release() { return std::move(ds_); }

    // Ends the dataset, and with it GDAL's writes; false, with GDAL's
    // reason, when they fail.
    bool close(std::string &why)
    {
        g_.CPLErrorReset();
        ds_.reset();
        if (g_.CPLGetLastErrorType() >= cpl_failure) {
            why = gdal_error(g_, "GDAL fails to close the GeoPackage");
            return false;
        }
        return true;
    }

  private:
    const gdal_api &g_;
    owned_dataset ds_{nullptr, dataset_closer{&g_}};
};

// A GeoPackage transaction, rolled back when it goes uncommitted.
class package_transaction {
  public:
    package_transaction(const gdal_api &g, package &p) : g_(g), p_(p) {}
    ~package_transaction()
    {
        if (begun_)
            g_.GDALDatasetRollbackTransaction(p_.get());
    }
    package_transaction(const package_transaction &) = delete;
    package_transaction &operator=(const package_transaction &) = delete;

    bool begin(std::string &why)
    {
        g_.CPLErrorReset();
        begun_ = g_.GDALDatasetStartTransaction(p_.get(), 0) == ogr_none;
        if (!begun_)
            why = gdal_error(g_, "GDAL cannot begin a transaction in the GeoPackage");
        return begun_;
    }

    bool commit(std::string &why)
    {
        g_.CPLErrorReset();
        begun_ = false;
        if (g_.GDALDatasetCommitTransaction(p_.get()) != ogr_none) {
            why = gdal_error(g_, "GDAL cannot commit the GeoPackage's transaction");
            return false;
        }
        return true;
    }

  private:
    const gdal_api &g_;
    package &p_;
    bool begun_ = false;
};

// The file's writers, one at a time: loads into one GeoPackage may start
// together, each loading GDAL and reading its set while another writes,
// and take the file in turn. The lock (flock's, apart from SQLite's own
// locks) goes with the descriptor, so a child that dies lets it go.
class writer_lock {
  public:
    writer_lock() = default;
    writer_lock(const writer_lock &) = delete;
    writer_lock &operator=(const writer_lock &) = delete;
    ~writer_lock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool take(const std::string &path, std::string &why)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        int error = fd_ < 0 ? errno : 0;
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            error = errno;
            if (error != EINTR)
                break;
            error = 0;
        }
        if (fd_ < 0 || error != 0) {
            why = "the GeoPackage " + path + " cannot be taken for writing: " + std::strerror(error);
            return false;
        }
        return true;
    }

  private:
    int fd_ = -1;
};

// GDAL's codes of the multi types, and their names in gpkg_geometry_columns.
bool multi_type(uint32_t flat, uint32_t &multi, std::string &name)
{
    switch (flat) {
    case wkb_point:
    case wkb_multi_point:
        multi = wkb_multi_point;
        name = "MULTIPOINT";
        return true;
    case wkb_line_string:
        multi = 5;
        name = "MULTILINESTRING";
        return true;
    case wkb_polygon:
        multi = 6;
        name = "MULTIPOLYGON";
        return true;
    default:
        return false;
    }
}

class geopackage_loader {
  public:
    geopackage_loader(const gdal_api &g, const request &r) : g_(g), r_(r), gpkg_(g) {}

    // With kept, the file stays open from one load to the next (what a
    // load before left there is taken): opening a GeoPackage reads every
    // layer it holds, which a folder of small sets would pay again a set.
    // After a failure it is closed, and the next load opens it anew.
    child_outcome perform(const std::string &path, owned_dataset *kept)
    {
        child_outcome out;
        std::string why;
        fingerprint_ = fingerprint_of(g_, r_.set, why);
        if (fingerprint_.empty() || !open_source(why) || !lock_.take(path, why))
            return child_failed(why);
        if (kept && *kept)
            gpkg_.adopt(std::move(*kept));
        else if (!gpkg_.open(path, why))
            return child_failed(why);
        {
            package_transaction tx(g_, gpkg_);
            if (!tx.begin(why) || !ask_history(out, why))
                return child_failed(why);
            if (out.ok)
                return out;
            if (!create_layer(why) || !copy_features(why) || !check(why) || !record(why) || !tx.commit(why))
                return child_failed(why);
        }
        if (kept)
            *kept = gpkg_.release();
        else if (!gpkg_.close(why))
            return child_failed(why);
        out.ok = true;
        out.what = {ending::loaded, rows_, 0, r_.table, fingerprint_, ""};
        return out;
    }

    // What perform would find in the history, nothing made or changed; a
    // GeoPackage no load was made ready for holds no history.
    child_outcome history_word_of(const std::string &path)
    {
        child_outcome out;
        std::string why, present;
        fingerprint_ = fingerprint_of(g_, r_.set, why);
        if (fingerprint_.empty() || !gpkg_.open(path, why) || !gpkg_.value(history_presence(), present, why) ||
            (present != "0" && !ask_history(out, why)))
            return child_failed(why);
        return none_held(out, fingerprint_);
    }

  private:
    // The set as ogr2ogr reads it: the dimensions GDAL finds in it.
    bool open_source(std::string &why)
    {
        set_ = open_set(g_, r_, false, why);
        if (!set_)
            return false;
        source_ = g_.GDALDatasetGetLayer(set_.get(), 0);
        uint32_t type = g_.OGR_L_GetGeomType(source_);
        z_ = g_.OGR_GT_HasZ(type) != 0;
        m_ = g_.OGR_GT_HasM(type) != 0;
        uint32_t multi = 0;
        if (!multi_type(g_.OGR_GT_Flatten(type), multi, type_name_)) {
            why = "the set's shape type has no GeoPackage layer type (GDAL's type " + std::to_string(type) + ")";
            return false;
        }
        type_ = g_.OGR_GT_SetModifier(multi, z_, m_);
        return true;
    }

    bool ask_history(child_outcome &out, std::string &why)
    {
        std::vector<std::vector<std::string>> recorded;
        if (!gpkg_.texts("SELECT '', table_name, fingerprint, rows FROM " + std::string(history_table) +
                             " WHERE set_name = " + literal(r_.name) +
                             " AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND"
                             " lower(name) = lower(table_name)) ORDER BY loaded DESC, table_name",
                         recorded, why))
            return false;
        return history_says(
            recorded, fingerprint_,
            [&](const std::string &query, std::vector<std::vector<std::string>> &rows, std::string &reason) {
                return gpkg_.texts(query, rows, reason);
            },
            [](const std::vector<std::string> &row) { return quoted(row[1]); }, out, why);
    }

    // The layer, under the system of the srs_id the caller chose: the row
    // it made in gpkg_spatial_ref_sys is read back and handed to GDAL,
    // which finds that row by its authority or, for a system of no
    // registry, by a definition in GDAL's own form. An EPSG row is handed
    // over as GDAL makes the entry itself: GDAL compares the system it is
    // given with its own of the row's entry, and the row's WKT1 of a
    // system whose registry axes run north first (EPSG:3035) reads as
    // another axis order.
    bool create_layer(std::string &why)
    {
        std::vector<std::vector<std::string>> row;
        if (!gpkg_.texts("SELECT definition, upper(organization), organization_coordsys_id FROM "
                         "gpkg_spatial_ref_sys WHERE srs_id = " + std::to_string(r_.srid),
                         row, why))
            return false;
        if (row.empty() || row[0].size() < 3 || row[0][0].empty()) {
            why = "the GeoPackage has no system of srs_id " + std::to_string(r_.srid);
            return false;
        }
        const std::string &definition = row[0][0];
        g_.CPLErrorReset();
        owned_srs srs(nullptr, srs_releaser{&g_});
        if (row[0][1] == "EPSG" && !row[0][2].empty() && row[0][2].size() <= 9 &&
            row[0][2].find_first_not_of("0123456789") == std::string::npos) {
            srs.reset(g_.OSRNewSpatialReference(nullptr));
            if (srs && g_.OSRImportFromEPSG(srs.get(), std::stoi(row[0][2])) != ogr_none)
                srs.reset();
        }
        if (!srs)
            srs.reset(g_.OSRNewSpatialReference(definition.c_str()));
        if (!srs) {
            why = gdal_error(g_, "GDAL cannot read the definition of srs_id " + std::to_string(r_.srid));
            return false;
        }
        std::string description = "DESCRIPTION=" + table_comment(r_.name);
        char *options[] = {description.data(), nullptr};
        g_.CPLErrorReset();
        layer_ = g_.GDALDatasetCreateLayer(gpkg_.get(), r_.table.c_str(), srs.get(), type_, options);
        if (!layer_) {
            why = gdal_error(g_, "GDAL cannot make the layer " + r_.table);
            return false;
        }
        void *defn = g_.OGR_L_GetLayerDefn(source_);
        for (int i = 0, n = g_.OGR_FD_GetFieldCount(defn); i < n; i++)
            if (g_.OGR_L_CreateField(layer_, g_.OGR_FD_GetFieldDefn(defn, i), 1) != ogr_none) {
                why = gdal_error(g_, "GDAL cannot make the layer's field " + std::to_string(i + 1));
                return false;
            }
        return true;
    }

    bool copy_features(std::string &why)
    {
        void *defn = g_.OGR_L_GetLayerDefn(layer_);
        g_.CPLErrorReset();
        for (;;) {
            owned_feature from(g_.OGR_L_GetNextFeature(source_), feature_destroyer{&g_});
            if (!from)
                break;
            owned_geometry geometry(g_.OGR_F_StealGeometry(from.get()), geometry_destroyer{&g_});
            owned_feature to(g_.OGR_F_Create(defn), feature_destroyer{&g_});
            if (!to || g_.OGR_F_SetFrom(to.get(), from.get(), 1) != ogr_none) {
                why = gdal_error(g_, "GDAL cannot copy record " + std::to_string(rows_ + 1));
                return false;
            }
            if (geometry) {
                void *multi = g_.OGR_G_ForceTo(geometry.release(), type_, nullptr);
                if (!multi || g_.OGR_F_SetGeometryDirectly(to.get(), multi) != ogr_none) {
                    if (multi)
                        g_.OGR_G_DestroyGeometry(multi);
                    why = gdal_error(g_, "GDAL cannot make the shape of record " + std::to_string(rows_ + 1) +
                                             " a " + type_name_);
                    return false;
                }
            }
            if (g_.OGR_L_CreateFeature(layer_, to.get()) != ogr_none) {
                why = gdal_error(g_, "GDAL cannot write record " + std::to_string(rows_ + 1));
                return false;
            }
            rows_++;
        }
        if (g_.CPLGetLastErrorType() >= cpl_failure) {
            why = gdal_error(g_, "GDAL failed to read the set");
            return false;
        }
        // What GDAL defers (the spatial index, the layer's extent) is
        // written now, inside the transaction.
        if (g_.OGR_L_SyncToDisk(layer_) != ogr_none) {
            why = gdal_error(g_, "GDAL cannot write the layer " + r_.table);
            return false;
        }
        return true;
    }

    // The layer as the GeoPackage holds it, before the commit: every
    // record there, and its geometry column registered with the srs_id
    // chosen and the type and dimensions of the set.
    bool check(std::string &why)
    {
        std::string count;
        if (!gpkg_.value("SELECT count(*) FROM " + quoted(r_.table), count, why))
            return false;
        int64_t expected = r_.expected_rows >= 0 ? r_.expected_rows : rows_;
        if (count != std::to_string(rows_) || rows_ != expected) {
            why = "the layer holds " + count + " rows where the set has " + std::to_string(expected) +
                  " records (" + std::to_string(rows_) + " read)";
            return false;
        }
        std::vector<std::vector<std::string>> listed;
        if (!gpkg_.texts("SELECT g.srs_id, g.geometry_type_name, g.z, g.m, c.data_type, c.srs_id AS contents_srs_id FROM "
                         "gpkg_geometry_columns g JOIN gpkg_contents c ON lower(c.table_name) = lower(g.table_name) "
                         "WHERE lower(g.table_name) = lower(" +
                             literal(r_.table) + ")",
                         listed, why))
            return false;
        if (listed.size() != 1 || listed[0].size() != 6 || listed[0][4] != "features") {
            why = "the layer is not registered in gpkg_geometry_columns and gpkg_contents";
            return false;
        }
        const std::vector<std::string> &row = listed[0];
        std::string srid = std::to_string(r_.srid);
        if (row[0] != srid || row[5] != srid) {
            why = "GDAL made the layer under srs_id " + row[0] + ", not " + srid +
                  ": its definition of the system differs from the one of srs_id " + srid;
            return false;
        }
        if (row[1] != type_name_ || row[2] != (z_ ? "1" : "0") || row[3] != (m_ ? "1" : "0")) {
            why = "the layer's geometry column is " + row[1] + " (z " + row[2] + ", m " + row[3] + "), not " +
                  type_name_;
            return false;
        }
        return true;
    }

    bool record(std::string &why)
    {
        return gpkg_.execute("INSERT INTO " + std::string(history_table) +
                                 " (table_name, set_name, fingerprint, srid, rows, loaded) VALUES (" +
                                 literal(r_.table) + ", " + literal(r_.name) + ", " + literal(fingerprint_) + ", " +
                                 std::to_string(r_.srid) + ", " + std::to_string(rows_) +
                                 ", strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                             why);
    }

    const gdal_api &g_;
    const request &r_;
    writer_lock lock_; // after the package has closed
    package gpkg_;
    owned_dataset set_{nullptr, dataset_closer{&g_}};
    void *source_ = nullptr, *layer_ = nullptr;
    uint32_t type_ = 0;
    std::string type_name_, fingerprint_;
    bool z_ = false, m_ = false;
    int64_t rows_ = 0;
};

} // namespace

child_outcome load_geopackage(const gdal_api &g, const request &r, const std::string &path, owned_dataset *kept)
{
    return geopackage_loader(g, r).perform(path, kept);
}

child_outcome look_up_geopackage(const gdal_api &g, const request &r, const std::string &path)
{
    return geopackage_loader(g, r).history_word_of(path);
}

child_outcome committed_geopackage(const gdal_api &g, const std::vector<request> &rs, const std::string &path)
{
    package gpkg(g);
    std::string why, present;
    if (!gpkg.open(path, why) || !gpkg.value(history_presence(), present, why))
        return child_failed(why);
    std::vector<std::string> rows;
    for (const request &r : rs) {
        std::string n;
        if (present != "0" &&
            !gpkg.value("SELECT rows FROM " + std::string(history_table) + " WHERE table_name = " +
                            literal(r.table) + " AND set_name = " + literal(r.name),
                        n, why))
            return child_failed(why);
        rows.push_back(n);
    }
    return rows_committed(rows);
}

child_outcome prepare_geopackage(const gdal_api &g, const std::string &path)
{
    package gpkg(g);
    std::string why;
    std::error_code error;
    bool made = !std::filesystem::exists(path, error) && !error;
    if (!(made ? gpkg.create(path, why) : gpkg.open(path, why)))
        return child_failed(why);
    if (!g.GDALDatasetGetLayerByName(gpkg.get(), history_table)) {
        std::string description = "DESCRIPTION=The sets pelvorn loaded";
        char variant[] = "ASPATIAL_VARIANT=GPKG_ATTRIBUTES";
        char *options[] = {variant, description.data(), nullptr};
        g.CPLErrorReset();
        void *layer = g.GDALDatasetCreateLayer(gpkg.get(), history_table, nullptr, wkb_none, options);
        if (!layer)
            return child_failed(gdal_error(g, "GDAL cannot make the table " + std::string(history_table)));
        const std::pair<const char *, int> fields[] = {
            {"table_name", oft_string}, {"set_name", oft_string}, {"fingerprint", oft_string},
            {"srid", oft_integer},      {"rows", oft_integer64},  {"loaded", oft_date_time},
        };
        for (const auto &[name, type] : fields) {
            void *field = g.OGR_Fld_Create(name, type);
            int made_field = g.OGR_L_CreateField(layer, field, 0);
            g.OGR_Fld_Destroy(field);
            if (made_field != ogr_none)
                return child_failed(gdal_error(g, "GDAL cannot make the field " + std::string(name)));
        }
        if (g.OGR_L_SyncToDisk(layer) != ogr_none)
            return child_failed(gdal_error(g, "GDAL cannot write the table " + std::string(history_table)));
    }
    if (!gpkg.close(why))
        return child_failed(why);
    child_outcome out;
    out.ok = true;
    return out;
}

} // namespace load
