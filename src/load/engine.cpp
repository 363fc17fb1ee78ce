// The child's load. GDAL reads the features in record order, deleted
// records aside; its own reading of the .prj is never asked for: every
// geometry carries the srid the caller chose. The table, its rows, its index
// and the checks share one transaction, so a load that fails at any point
// leaves nothing behind.
#include "engine.h"

#include "gdal.h"
#include "shape.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace load {

namespace {

// The runtime's report of a failure: its entries, one after another.
std::string sql_reason(const sqlrt::outcome &o)
{
    std::string text;
    for (const sqlrt::diagnostic &d : o.entries)
        text += (text.empty() ? "" : "; ") + d.message;
    return text.empty() ? "the database failed without a message" : text;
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

// The rows of a query, each column's text ("" for a NULL).
bool query_texts(sqlrt::connection &db, const std::string &query, size_t columns,
                 std::vector<std::vector<std::string>> &rows, std::string &why)
{
    sqlrt::outcome o = db.prepare("texts", query);
    if (!o.failed())
        o = db.declare_cursor("texts_cursor", "texts");
    if (!o.failed())
        o = db.open_cursor("texts_cursor");
    std::vector<sqlrt::host_value> row(columns);
    for (sqlrt::host_value &v : row)
        v.size = 4096;
    while (!o.failed()) {
        o = db.fetch("texts_cursor", row);
        if (o.failed() || o.status == sqlrt::no_more_rows)
            break;
        rows.emplace_back();
        for (const sqlrt::host_value &v : row)
            rows.back().push_back(v.text);
    }
    db.close_cursor("texts_cursor");
    db.free_cursor("texts_cursor");
    db.free_statement("texts");
    if (o.failed()) {
        why = sql_reason(o);
        return false;
    }
    return true;
}

// Whether the target holds the history table yet: a target no load has
// been made ready for holds none.
bool history_present(sqlrt::connection &db, bool &present, std::string &why)
{
    std::vector<std::vector<std::string>> rows;
    if (!query_texts(db, "SELECT to_regclass('public." + std::string(history_table) + "') IS NOT NULL", 1, rows,
                     why))
        return false;
    present = rows.size() == 1 && rows[0][0] == "t";
    return true;
}

// A load's state: the connection, and what was sent of the copy.
class loader {
  public:
    loader(const gdal_api &g, const request &r, sqlrt::connection &db) : g_(g), r_(r), db_(db) {}

    child_outcome perform()
    {
        child_outcome out;
        std::string why;
        if (std::optional<child_outcome> f = begin())
            return *f;
        sqlrt::outcome o;
        if (!find_postgis(why))
            return child_failed(why);
        sqlrt::outcome begun;
        sqlrt::transaction tx(db_, "BEGIN", begun);
        if (begun.failed())
            return failed(begun);
        // Two runs loading one set at once: the second waits here for the
        // first's history row, and finds the set held.
        int32_t ignored = 0;
        bool null = false;
        o = db_.select_integer("SELECT 1 FROM (SELECT pg_advisory_xact_lock(hashtext(" + literal(history_table) +
                                   "), hashtext(" + literal(r_.name) + "))) l",
                               ignored, null);
        if (o.failed())
            return failed(o);
        if (!ask_history(out, why))
            return child_failed(why);
        if (out.ok)
            return out;
        if (!open(why))
            return child_failed(why);
        o = db_.execute_immediate(create_statement());
        if (o.failed())
            return failed(o);
        if (!copy_rows(why))
            return child_failed(why);
        o = db_.execute_immediate("CREATE INDEX ON " + table() + " USING GIST (geom)");
        if (o.failed())
            return failed(o);
        o = db_.execute_immediate("ANALYZE " + table());
        if (o.failed())
            return failed(o);
        if (!check(why))
            return child_failed(why);
        o = db_.execute_immediate("COMMENT ON TABLE " + table() + " IS " + literal(table_comment(r_.name)));
        if (!o.failed())
            o = db_.execute_immediate(
                "INSERT INTO public." + std::string(history_table) +
                " (table_schema, table_name, set_name, fingerprint, srid, rows) VALUES (" + literal(r_.schema) +
                ", " + literal(r_.table) + ", " + literal(r_.name) + ", " + literal(fingerprint_) + ", " +
                std::to_string(r_.srid) + ", " + std::to_string(rows_) + ")");
        if (!o.failed())
            o = tx.commit();
        if (o.failed())
            return failed(o);
        out.ok = true;
        out.what = {ending::loaded, rows_, 0, r_.table, fingerprint_, ""};
        return out;
    }

    // What perform would find in the history, nothing made or changed.
    child_outcome look_up()
    {
        child_outcome out;
        std::string why;
        if (std::optional<child_outcome> f = begin())
            return *f;
        bool present = false;
        if (!history_present(db_, present, why) || (present && !ask_history(out, why)))
            return child_failed(why);
        return none_held(out, fingerprint_);
    }

  private:
    // What every question of a load begins with: the set's fingerprint, and
    // the session's encoding. Nothing, or why the load ends here.
    std::optional<child_outcome> begin()
    {
        std::string why;
        fingerprint_ = fingerprint_of(g_, r_.set, why);
        if (fingerprint_.empty())
            return child_failed(why);
        sqlrt::outcome o = db_.execute_immediate("SET client_encoding = 'UTF8'");
        if (o.failed())
            return failed(o);
        return std::nullopt;
    }

    static child_outcome failed(const sqlrt::outcome &o) { return child_failed(sql_reason(o)); }

    bool texts(const std::string &query, size_t columns, std::vector<std::vector<std::string>> &rows,
               std::string &why)
    {
        return query_texts(db_, query, columns, rows, why);
    }

    // The history's rows of the set's name whose tables are still there.
    bool ask_history(child_outcome &out, std::string &why)
    {
        std::vector<std::vector<std::string>> recorded;
        if (!texts("SELECT table_schema, table_name, fingerprint, rows FROM public." + std::string(history_table) +
                       " WHERE set_name = " + literal(r_.name) +
                       " AND to_regclass(format('%I.%I', table_schema, table_name)) IS NOT NULL"
                       " ORDER BY loaded DESC, table_name",
                   4, recorded, why))
            return false;
        return history_says(
            recorded, fingerprint_,
            [&](const std::string &query, std::vector<std::vector<std::string>> &rows, std::string &reason) {
                return texts(query, 1, rows, reason);
            },
            [](const std::vector<std::string> &row) { return quoted(row[0]) + "." + quoted(row[1]); }, out, why);
    }

    std::string table() const { return quoted(r_.schema) + "." + quoted(r_.table); }

    // Opens the set with the shapefile driver alone, under the encoding
    // the caller chose, each feature's dimensions as the main file's shape
    // type gives them (as shp2pgsql takes them), not as its first shape's.
    bool open(std::string &why)
    {
        dataset_ = open_set(g_, r_, true, why);
        if (!dataset_)
            return false;
        layer_ = g_.GDALDatasetGetLayer(dataset_.get(), 0);
        uint32_t type = g_.OGR_L_GetGeomType(layer_);
        flat_ = g_.OGR_GT_Flatten(type);
        if (!geometry_column_for(flat_, g_.OGR_GT_HasZ(type) != 0, g_.OGR_GT_HasM(type) != 0, geometry_)) {
            why = "the set's shape type has no PostGIS column (GDAL's type " + std::to_string(type) + ")";
            return false;
        }
        std::vector<dbf_field> fields;
        dbf_ = open_beside(g_, r_.set, "dbf");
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
        field_types_.clear();
        for (int i = 0; i < count; i++) {
            void *field = g_.OGR_FD_GetFieldDefn(defn, i);
            const char *name = g_.OGR_Fld_GetNameRef(field);
            names.push_back(name ? name : "");
            field_types_.push_back(g_.OGR_Fld_GetType(field));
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
                std::string_view value = columns_[i].kind == column_kind::number ? number_of(feature, field)
                                                                                  : g_.OGR_F_GetFieldAsString(feature, field);
                written = append_value(out, columns_[i].kind, value);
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

    // A number as GDAL holds it, spelled so that the server reads back the
    // very value (the shortest such spelling): GDAL's own spelling of a
    // double goes through printf, the largest share of a load's time, and
    // to the field's decimals only.
    std::string_view number_of(void *feature, int field)
    {
        constexpr int integer = 0, real = 2, integer64 = 12;
        int type = field_types_[static_cast<size_t>(field)];
        std::to_chars_result made{};
        if (type == integer || type == integer64)
            made = std::to_chars(number_.data(), number_.data() + number_.size(),
                                 g_.OGR_F_GetFieldAsInteger64(feature, field));
        else if (type == real)
            made = std::to_chars(number_.data(), number_.data() + number_.size(),
                                 g_.OGR_F_GetFieldAsDouble(feature, field));
        else
            return g_.OGR_F_GetFieldAsString(feature, field);
        return made.ec == std::errc() ? std::string_view(number_.data(), static_cast<size_t>(made.ptr - number_.data()))
                                      : std::string_view(g_.OGR_F_GetFieldAsString(feature, field));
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
        int32_t count = 0, listed = 0;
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
        // One question of the view, which is a server's slowest answer of a
        // load's (it reads the whole catalogue): -1 for a column not listed
        // once, -2 for another type or dimensions, else the srid.
        std::string listing = "SELECT CASE WHEN count(*) <> 1 THEN -1 WHEN min(type) <> " +
                              literal(geometry_.listed) +
                              " OR min(coord_dimension) <> " + std::to_string(geometry_.dimension) +
                              " THEN -2 ELSE min(srid) END FROM " + postgis_ +
                              ".geometry_columns WHERE f_table_schema = " + literal(r_.schema) +
                              " AND f_table_name = " + literal(r_.table) + " AND f_geometry_column = 'geom'";
        o = db_.select_integer(listing, listed, null);
        if (!o.failed() && listed == -1) {
            why = "the table's geometry column is not listed in geometry_columns";
            return false;
        }
        if (!o.failed() && listed == -2) {
            why = "the table's geometry column is not of type " + geometry_.modifier;
            return false;
        }
        if (!o.failed() && listed != r_.srid) {
            why = "the table's geometry column has srid " + std::to_string(listed) + ", not " +
                  std::to_string(r_.srid);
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
    std::vector<int> field_types_; // GDAL's type of each field
    std::array<char, 64> number_{};
    owned_file dbf_{nullptr, file_closer{&g_}};
    dbf_layout layout_;
    std::string raw_;
    std::string postgis_;
    std::string fingerprint_;
    std::vector<unsigned char> wkb_;
    int64_t rows_ = 0, copied_ = 0;
};

// For the tests alone (docs/development.md): the load into the table
// PELVORN_TEST_PAUSE_AFTER_COMMIT names waits after its commit, before its
// word, so that a test can end the run in that window.
void pause_after_commit(const request &r, const child_outcome &out)
{
    const char *table = std::getenv("PELVORN_TEST_PAUSE_AFTER_COMMIT");
    if (table && r.table == table && out.ok && out.what.how == ending::loaded)
        ::sleep(60);
}

} // namespace

child_outcome load_here(const request &r, const destination &d, std::unique_ptr<sqlrt::connection> *kept,
                        owned_dataset *kept_package)
{
    std::string why;
    const gdal_api *g = load_gdal(why);
    if (!g)
        return child_failed(why);
    if (d.kind == target_kind::geopackage) {
        child_outcome out = load_geopackage(*g, r, d.path, kept_package);
        pause_after_commit(r, out);
        return out;
    }
    std::unique_ptr<sqlrt::connection> db = kept ? std::move(*kept) : nullptr;
    if (!db) {
        sqlrt::outcome o;
        db = sqlrt::connection::open(d.server, d.credentials, o);
        if (!db)
            return child_failed("cannot connect: " + sql_reason(o));
    }
    child_outcome out = loader(*g, r, *db).perform();
    pause_after_commit(r, out);
    // A connection that served a load well serves the next; after a
    // failure the next load starts on a new one.
    if (kept && out.ok)
        *kept = std::move(db);
    return out;
}

child_outcome prepare_here(const destination &d)
{
    std::string why;
    const gdal_api *g = load_gdal(why);
    if (!g)
        return child_failed(why);
    if (d.kind == target_kind::geopackage)
        return prepare_geopackage(*g, d.path);
    sqlrt::outcome o;
    std::unique_ptr<sqlrt::connection> db = sqlrt::connection::open(d.server, d.credentials, o);
    if (!db)
        return child_failed("cannot connect: " + sql_reason(o));
    o = db->execute_immediate("CREATE TABLE IF NOT EXISTS public." + std::string(history_table) +
                              " (table_schema text NOT NULL, table_name text NOT NULL, set_name text NOT NULL,"
                              " fingerprint text NOT NULL, srid integer NOT NULL, rows bigint NOT NULL,"
                              " loaded timestamptz NOT NULL DEFAULT now())");
    if (o.failed())
        return child_failed(sql_reason(o));
    child_outcome out;
    out.ok = true;
    return out;
}

child_outcome look_up_here(const request &r, const destination &d)
{
    std::string why;
    const gdal_api *g = load_gdal(why);
    if (!g)
        return child_failed(why);
    if (d.kind == target_kind::geopackage)
        return look_up_geopackage(*g, r, d.path);
    sqlrt::outcome o;
    std::unique_ptr<sqlrt::connection> db = sqlrt::connection::open(d.server, d.credentials, o);
    if (!db)
        return child_failed("cannot connect: " + sql_reason(o));
    return loader(*g, r, *db).look_up();
}

child_outcome committed_here(const std::vector<request> &rs, const destination &d)
{
    std::string why;
    if (d.kind == target_kind::geopackage) {
        const gdal_api *g = load_gdal(why);
        if (!g)
            return child_failed(why);
        return committed_geopackage(*g, rs, d.path);
    }
    sqlrt::outcome o;
    std::unique_ptr<sqlrt::connection> db = sqlrt::connection::open(d.server, d.credentials, o);
    if (!db)
        return child_failed("cannot connect: " + sql_reason(o));
    o = db->execute_immediate("SET client_encoding = 'UTF8'");
    if (o.failed())
        return child_failed(sql_reason(o));
    bool present = false;
    if (!history_present(*db, present, why))
        return child_failed(why);
    std::vector<std::string> rows;
    for (const request &r : rs) {
        std::vector<std::vector<std::string>> found;
        if (present &&
            !query_texts(*db,
                         "SELECT rows FROM public." + std::string(history_table) + " WHERE table_schema = " +
                             literal(r.schema) + " AND table_name = " + literal(r.table) +
                             " AND set_name = " + literal(r.name),
                         1, found, why))
            return child_failed(why);
        rows.push_back(found.empty() ? "-1" : found[0][0]);
    }
    return rows_committed(rows);
}

result<run> start(const request &r, const destination &d)
{
    auto child = spawn([&] { return load_here(r, d); });
    if (!child)
        return child.error();
    return run(child->first, child->second, r.set);
}

result<run> workers::start(const request &r)
{
    process *idle = nullptr;
    for (process &p : all_)
        if (!p.busy)
            idle = &p;
    if (!idle && static_cast<int>(all_.size()) >= most_)
        return failure{failure_kind::run, "Every worker is busy: a load must end before another starts.", r.set,
                       ""};
    if (!idle) {
        std::vector<int> others;
        for (const process &p : all_)
            others.insert(others.end(), {p.requests, p.words});
        // Each worker keeps its connection from one load to the next.
        const destination &d = d_;
        // and a GeoPackage's only worker its file open: as the file's one
        // writer, what it has open stays the file's truth. Workers that
        // take the file in turn open it anew each time, since GDAL does not
        // read again what another wrote meanwhile.
        auto kept = std::make_shared<std::unique_ptr<sqlrt::connection>>();
        auto kept_package = std::make_shared<owned_dataset>(nullptr, dataset_closer{nullptr});
        bool one_writer = most_ == 1;
        result<worker_ends> made = spawn_worker(
            [&d, kept, kept_package, one_writer](const request &q) {
                return load_here(q, d, kept.get(), one_writer ? kept_package.get() : nullptr);
            },
            others);
        if (!made)
            return made.error();
        all_.push_back({made->pid, made->requests, made->words, false});
        idle = &all_.back();
    }
    // A worker that has ended meanwhile takes no request: its run reports
    // how it ended, and the worker is let go.
    idle->busy = true;
    send_request(idle->requests, r);
    return run(idle->pid, idle->words, r.set, this);
}

result<loaded> load_set(const request &r, const destination &d)
{
    result<run> started = start(r, d);
    if (!started)
        return started.error();
    return started->wait();
}

namespace {

// Runs work in a child and waits for its word.
child_outcome in_child(const std::function<child_outcome()> &work, failure &cannot)
{
    auto child = spawn(work);
    if (!child) {
        cannot = child.error();
        return child_failed(cannot.reason);
    }
    child_outcome o = collect(child->first, child->second);
    ::close(child->second);
    return o;
}

} // namespace

fault prepare(const destination &d)
{
    failure cannot;
    child_outcome o = in_child([&] { return prepare_here(d); }, cannot);
    if (!cannot.message.empty())
        return cannot;
    if (o.ok)
        return std::nullopt;
    std::string where = d.kind == target_kind::postgis ? d.server.database : d.path;
    return failure{failure_kind::run, "The target " + where + " cannot be made ready for loads.", where, o.reason};
}

result<std::string> fingerprint(const std::string &set)
{
    failure cannot;
    child_outcome o = in_child(
        [&] {
            std::string why;
            const gdal_api *g = load_gdal(why);
            if (!g)
                return child_failed(why);
            g->CPLErrorReset();
            child_outcome out;
            out.what.fingerprint = fingerprint_of(*g, set, why);
            out.ok = !out.what.fingerprint.empty();
            out.reason = why;
            return out;
        },
        cannot);
    if (!cannot.message.empty())
        return cannot;
    if (!o.ok)
        return input_failure("The set " + set + " cannot be read for its fingerprint.", set, o.reason);
    return o.what.fingerprint;
}

result<history_word> look_up(const request &r, const destination &d)
{
    failure cannot;
    child_outcome o = in_child([&] { return look_up_here(r, d); }, cannot);
    if (!cannot.message.empty())
        return cannot;
    if (!o.ok)
        return input_failure("The history of " + r.set + " cannot be asked.", r.set, o.reason);
    history_word w;
    w.fingerprint = o.what.fingerprint;
    if (o.what.how != ending::loaded)
        w.recorded = o.what;
    return w;
}

result<std::vector<int64_t>> committed(const std::vector<request> &rs, const destination &d)
{
    std::string where = d.kind == target_kind::postgis ? d.server.database : d.path;
    failure cannot;
    child_outcome o = in_child([&] { return committed_here(rs, d); }, cannot);
    if (!cannot.message.empty())
        return cannot;
    std::vector<int64_t> rows;
    const std::string &words = o.what.table;
    for (const char *at = words.data(), *end = at + words.size(); o.ok && at < end;) {
        int64_t n = 0;
        std::from_chars_result read = std::from_chars(at, end, n);
        if (read.ec != std::errc() || (read.ptr != end && *read.ptr != ' '))
            break;
        rows.push_back(n);
        at = read.ptr + 1;
    }
    if (!o.ok || rows.size() != rs.size())
        return failure{failure_kind::run, "The target " + where + " cannot say which loads committed.", where,
                       o.reason};
    return rows;
}

fault gdal_present()
{
    failure cannot;
    child_outcome o = in_child(
        [] {
            std::string why;
            child_outcome out;
            out.ok = load_gdal(why) != nullptr;
            out.reason = why;
            return out;
        },
        cannot);
    if (!cannot.message.empty())
        return cannot;
    if (o.ok)
        return std::nullopt;
    return failure{failure_kind::run, o.reason, "", ""};
}

} // namespace load
