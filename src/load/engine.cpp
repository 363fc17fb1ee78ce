// The child's load. GDAL reads the features in record order, deleted
// records aside; its own reading of the .prj is never asked for: every
// geometry carries the srid the caller chose. The table, its rows, its index
// and the checks share one transaction, so a load that fails at any point
// leaves nothing behind.
#include "engine.h"

#include "gdal.h"
#include "shape.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace load {

namespace {

// GDAL's objects, each freed by its owner.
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

// The runtime's report of a failure: its entries, one after another.
std::string sql_reason(const sqlrt::outcome &o)
{
    std::string text;
    for (const sqlrt::diagnostic &d : o.entries)
        text += (text.empty() ? "" : "; ") + d.message;
    return text.empty() ? "the database failed without a message" : text;
}

struct file_closer {
    const gdal_api *g;
    void operator()(void *h) const { g->VSIFCloseL(h); }
};
using owned_file = std::unique_ptr<void, file_closer>;

// The .dbf beside a .shp, its extension in either case as GDAL finds it.
owned_file open_dbf(const gdal_api &g, const std::string &shp)
{
    std::string base = shp.size() > 4 ? shp.substr(0, shp.size() - 4) : shp;
    owned_file file(nullptr, file_closer{&g});
    for (const char *ext : {".dbf", ".DBF"})
        if (!file)
            file.reset(g.VSIFOpenL((base + ext).c_str(), "rb"));
    return file;
}

bool read_dbf_header(const gdal_api &g, void *file, dbf_layout &layout, std::vector<dbf_field> &fields,
                     std::string &why)
{
    std::vector<unsigned char> header(32);
    size_t got = g.VSIFReadL(header.data(), 1, 32, file);
    if (got == 32) {
        size_t whole = std::max<size_t>(32, dbf_header_size(header.data()));
        header.resize(whole);
        got += g.VSIFReadL(header.data() + 32, 1, whole - 32, file);
    }
    return parse_dbf_header(header.data(), got, layout, fields, why);
}

// A load's state: the connection, and what was sent of the copy.
class loader {
  public:
    loader(const gdal_api &g, const request &r, sqlrt::connection &db) : g_(g), r_(r), db_(db) {}

    child_outcome run()
    {
        child_outcome out;
        if (!open(out.reason))
            return out;
        sqlrt::outcome o = db_.execute_immediate("SET client_encoding = 'UTF8'");
        if (o.failed())
            return failed(o);
        if (!find_postgis(out.reason))
            return out;
        sqlrt::outcome begun;
        sqlrt::transaction tx(db_, "BEGIN", begun);
        if (begun.failed())
            return failed(begun);
        o = db_.execute_immediate(create_statement());
        if (o.failed())
            return failed(o);
        if (!copy_rows(out.reason))
            return out;
        o = db_.execute_immediate("CREATE INDEX ON " + table() + " USING GIST (geom)");
        if (o.failed())
            return failed(o);
        o = db_.execute_immediate("ANALYZE " + table());
        if (o.failed())
            return failed(o);
        if (!check(out.reason))
            return out;
        o = tx.commit();
        if (o.failed())
            return failed(o);
        out.loaded = true;
        out.rows = rows_;
        return out;
    }

  private:
    static child_outcome failed(const sqlrt::outcome &o) { return {false, 0, sql_reason(o)}; }

    std::string table() const { return quoted(r_.schema) + "." + quoted(r_.table); }

    // Opens the set with the shapefile driver alone, under the encoding
    // the caller chose, each feature's dimensions as the main file's shape
    // type gives them (as shp2pgsql takes them), not as its first shape's.
    bool open(std::string &why)
    {
        std::vector<std::string> options = {"ADJUST_GEOM_TYPE=NO"};
        if (!r_.encoding.empty())
            options.push_back("ENCODING=" + r_.encoding);
        std::vector<const char *> option_list;
        for (const std::string &o : options)
            option_list.push_back(o.c_str());
        option_list.push_back(nullptr);
        const char *const drivers[] = {"ESRI Shapefile", nullptr};
        g_.CPLErrorReset();
        dataset_.reset(g_.GDALOpenEx(r_.set.c_str(), gdal_of_vector | gdal_of_verbose_error, drivers,
                                     option_list.data(), nullptr));
        if (!dataset_ || g_.GDALDatasetGetLayerCount(dataset_.get()) != 1) {
            why = gdal_error(g_, "GDAL cannot open the set");
            return false;
        }
        layer_ = g_.GDALDatasetGetLayer(dataset_.get(), 0);
        uint32_t type = g_.OGR_L_GetGeomType(layer_);
        flat_ = g_.OGR_GT_Flatten(type);
        if (!geometry_column_for(flat_, g_.OGR_GT_HasZ(type) != 0, g_.OGR_GT_HasM(type) != 0, geometry_)) {
            why = "the set's shape type has no PostGIS column (GDAL's type " + std::to_string(type) + ")";
            return false;
        }
        std::vector<dbf_field> fields;
        dbf_ = open_dbf(g_, r_.set);
        if (!dbf_) {
            why = "the set has no .dbf file";
            return false;
        }
        if (!read_dbf_header(g_, dbf_.get(), layout_, fields, why))
            return false;
        void *defn = g_.OGR_L_GetLayerDefn(layer_);
        int count = g_.OGR_FD_GetFieldCount(defn);
        if (count < 0 || static_cast<size_t>(count) != fields.size()) {
            why = "GDAL reads " + std::to_string(count) + " fields where the .dbf header has " +
                  std::to_string(fields.size());
            return false;
        }
        std::vector<std::string> names;
        for (int i = 0; i < count; i++) {
            const char *name = g_.OGR_Fld_GetNameRef(g_.OGR_FD_GetFieldDefn(defn, i));
            names.push_back(name ? name : "");
        }
        columns_ = columns_for(names, fields);
        return true;
    }

    // PostGIS's schema: the session resolves names in the system catalogue
    // alone, so its type and its view are named with their schema.
    bool find_postgis(std::string &why)
    {
        sqlrt::outcome o = db_.prepare("postgis", "SELECT n.nspname FROM pg_catalog.pg_extension e "
                                                  "JOIN pg_catalog.pg_namespace n ON n.oid = e.extnamespace "
                                                  "WHERE e.extname = 'postgis'");
        if (!o.failed())
            o = db_.declare_cursor("postgis_schema", "postgis");
        if (!o.failed())
            o = db_.open_cursor("postgis_schema");
        std::vector<sqlrt::host_value> row(1);
        if (!o.failed())
            o = db_.fetch("postgis_schema", row);
        db_.close_cursor("postgis_schema");
        db_.free_cursor("postgis_schema");
        db_.free_statement("postgis");
        if (o.failed()) {
            why = sql_reason(o);
            return false;
        }
        if (o.status == sqlrt::no_more_rows) {
            why = "the database has no PostGIS extension";
            return false;
        }
        postgis_ = quoted(row[0].text);
        return true;
    }

    std::string create_statement() const
    {
        std::string s = "CREATE TABLE " + table() + " (gid serial PRIMARY KEY";
        for (const column &c : columns_)
            s += ", " + quoted(c.name) + " " + c.type;
        s += ", geom " + postgis_ + ".geometry(" + geometry_.modifier + ", " + std::to_string(r_.srid) + "))";
        return s;
    }

    std::string copy_statement() const
    {
        std::string s = "COPY " + table() + " (";
        for (const column &c : columns_)
            s += quoted(c.name) + ", ";
        return s + "geom) FROM STDIN";
    }

    // Appends one feature's row; false, with the reason, for a geometry
    // that cannot be written.
    bool append_row(std::string &out, void *feature, std::string &why)
    {
        for (size_t i = 0; i < columns_.size(); i++) {
            int field = static_cast<int>(i);
            size_t before = out.size();
            bool written = false;
            if (columns_[i].kind == column_kind::digits) {
                std::string_view digits;
                if (!record_digits(feature, columns_[i], digits, why))
                    return false;
                written = append_value(out, column_kind::digits, digits);
            } else if (g_.OGR_F_IsFieldSetAndNotNull(feature, field)) {
                written = append_value(out, columns_[i].kind, g_.OGR_F_GetFieldAsString(feature, field));
            }
            if (!written) {
                out.resize(before);
                out += "\\N";
            }
            out += '\t';
        }
        owned_geometry geometry(g_.OGR_F_StealGeometry(feature), geometry_destroyer{&g_});
        if (!geometry) {
            out += "\\N\n";
            return true;
        }
        // shp2pgsql's columns of lines and polygons are multi, whatever
        // the parts of each record.
        if (flat_ == wkb_polygon)
            geometry.reset(g_.OGR_G_ForceToMultiPolygon(geometry.release()));
        else if (flat_ == wkb_line_string)
            geometry.reset(g_.OGR_G_ForceToMultiLineString(geometry.release()));
        int size = geometry ? g_.OGR_G_WkbSize(geometry.get()) : 0;
        if (size <= 0) {
            why = gdal_error(g_, "GDAL gives no geometry for record " + std::to_string(rows_ + 1));
            return false;
        }
        wkb_.resize(static_cast<size_t>(size));
        if (g_.OGR_G_ExportToIsoWkb(geometry.get(), wkb_ndr, wkb_.data()) != 0 ||
            !append_ewkb_hex(out, wkb_.data(), wkb_.size(), r_.srid)) {
            why = gdal_error(g_, "GDAL gives no whole geometry for record " + std::to_string(rows_ + 1));
            return false;
        }
        out += '\n';
        return true;
    }

    // A numeric field's value as the .dbf spells it, empty for none: GDAL
    // gives it as a double, which holds no more than 15 of its digits. The
    // feature's id is its record's number.
    bool record_digits(void *feature, const column &c, std::string_view &digits, std::string &why)
    {
        int64_t record = g_.OGR_F_GetFID(feature);
        uint64_t at = layout_.header_size + static_cast<uint64_t>(record) * layout_.record_size + c.offset;
        raw_.resize(c.width);
        if (record < 0 || record >= layout_.records || g_.VSIFSeekL(dbf_.get(), at, SEEK_SET) != 0 ||
            g_.VSIFReadL(raw_.data(), 1, raw_.size(), dbf_.get()) != raw_.size()) {
            why = "the .dbf's record " + std::to_string(record + 1) + " cannot be read";
            return false;
        }
        digits = raw_;
        size_t first = digits.find_first_not_of(' ');
        if (first == std::string_view::npos || digits[first] == '*')
            digits = {};
        return true;
    }

    bool copy_rows(std::string &why)
    {
        sqlrt::outcome o = db_.copy_in(copy_statement());
        if (o.failed()) {
            why = sql_reason(o);
            return false;
        }
        constexpr size_t batch = 1 << 18;
        std::string buffer;
        buffer.reserve(batch + 4096);
        g_.CPLErrorReset();
        for (;;) {
            owned_feature feature(g_.OGR_L_GetNextFeature(layer_), feature_destroyer{&g_});
            if (!feature)
                break;
            if (!append_row(buffer, feature.get(), why)) {
                db_.end_copy(why.c_str());
                return false;
            }
            rows_++;
            if (buffer.size() >= batch) {
                o = db_.copy_data(buffer);
                buffer.clear();
                if (o.failed())
                    break;
            }
        }
        // A read that stopped on an error, not at the end of the records.
        if (!o.failed() && g_.CPLGetLastErrorType() >= cpl_failure) {
            why = gdal_error(g_, "GDAL failed to read the set");
            db_.end_copy(why.c_str());
            return false;
        }
        if (!o.failed() && !buffer.empty())
            o = db_.copy_data(buffer);
        sqlrt::outcome ended = db_.end_copy();
        if (o.failed() || ended.failed()) {
            why = sql_reason(ended.failed() ? ended : o);
            return false;
        }
        copied_ = db_.rows_changed();
        return true;
    }

    // The table as the target holds it, before the commit: every record
    // there, and its geometry column of the chosen srid and the set's type,
    // listed in geometry_columns.
    bool check(std::string &why)
    {
        int32_t count = 0, srid = 0, dimension = 0, listed = 0;
        bool null = false;
        sqlrt::outcome o = db_.select_integer("SELECT count(*) FROM " + table(), count, null);
        if (o.failed()) {
            why = sql_reason(o);
            return false;
        }
        int64_t expected = r_.expected_rows >= 0 ? r_.expected_rows : rows_;
        if (count != rows_ || count != copied_ || count != expected) {
            why = "the table holds " + std::to_string(count) + " rows where the set has " +
                  std::to_string(expected) + " records (" + std::to_string(rows_) + " read, " +
                  std::to_string(copied_) + " copied)";
            return false;
        }
        std::string where = " FROM " + postgis_ + ".geometry_columns WHERE f_table_schema = " +
                            literal(r_.schema) + " AND f_table_name = " + literal(r_.table) +
                            " AND f_geometry_column = 'geom'";
        o = db_.select_integer("SELECT count(*)" + where, listed, null);
        if (!o.failed() && listed != 1) {
            why = "the table's geometry column is not listed in geometry_columns";
            return false;
        }
        if (!o.failed())
            o = db_.select_integer("SELECT srid" + where, srid, null);
        if (!o.failed() && srid != r_.srid) {
            why = "the table's geometry column has srid " + std::to_string(srid) + ", not " +
                  std::to_string(r_.srid);
            return false;
        }
        if (!o.failed())
            o = db_.select_integer("SELECT count(*)" + where + " AND type = " + literal(geometry_.listed) +
                                       " AND coord_dimension = " + std::to_string(geometry_.dimension),
                                   dimension, null);
        if (!o.failed() && dimension != 1) {
            why = "the table's geometry column is not of type " + geometry_.modifier;
            return false;
        }
        if (o.failed()) {
            why = sql_reason(o);
            return false;
        }
        return true;
    }

    const gdal_api &g_;
    const request &r_;
    sqlrt::connection &db_;
    owned_dataset dataset_{nullptr, dataset_closer{&g_}};
    void *layer_ = nullptr;
    uint32_t flat_ = 0;
    geometry_column geometry_;
    std::vector<column> columns_;
    owned_file dbf_{nullptr, file_closer{&g_}};
    dbf_layout layout_;
    std::string raw_;
    std::string postgis_;
    std::vector<unsigned char> wkb_;
    int64_t rows_ = 0, copied_ = 0;
};

} // namespace

child_outcome load_here(const request &r, const sqlrt::target &t, const sqlrt::credentials *c)
{
    std::string why;
    const gdal_api *g = load_gdal(why);
    if (!g)
        return {false, 0, why};
    sqlrt::outcome o;
    std::unique_ptr<sqlrt::connection> db = sqlrt::connection::open(t, c, o);
    if (!db)
        return {false, 0, "cannot connect: " + sql_reason(o)};
    return loader(*g, r, *db).run();
}

} // namespace load
