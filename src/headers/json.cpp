// The headers as JSON objects, for scripts: the same values as the text
// reports, with numbers that read back exactly and texts that are valid
// JSON whatever bytes the files hold.
#include "headers.h"

#include "front.h"

#include <utility>

// Each function writes one complete JSON object to the caller's writer, closing whatever it opens,
// so objects nest: the shape header writes its box through append_box_json.
void append_box_json(json_writer &w, const bounding_box &b)
{
    const std::pair<const char *, double> values[] = {
        {"xmin", b.xmin}, {"ymin", b.ymin}, {"xmax", b.xmax}, {"ymax", b.ymax},
        {"zmin", b.zmin}, {"zmax", b.zmax}, {"mmin", b.mmin}, {"mmax", b.mmax},
    };
    w.object();
    for (const auto &[name, v] : values)
        w.key(name).real(v);
    w.end();
}

void append_shape_json(json_writer &w, const shape_header &h)
{
    w.object();
    w.key("file_code").number(h.file_code);
    w.key("file_length").number(h.file_length);
    w.key("version").number(h.version);
    w.key("shape_type").number(h.shape_type);
    // The key comes first because append_box_json writes only the value.
    w.key("box");
    append_box_json(w, h.box);
    w.end();
}

void append_dbf_json(json_writer &w, const dbf_header &h)
{
    w.object();
    const std::pair<const char *, long long> values[] = {
        {"file_code", h.file_code},         {"year", h.year},
        {"month", h.month},                 {"day", h.day},
        {"records", h.record_count},        {"header_length", h.header_length},
        {"record_length", h.record_length}, {"field_count", h.field_count},
    };
    for (const auto &[name, v] : values)
        w.key(name).number(v);
    // A table without fields still gets an empty array: header length 33 gives (33 - 1) / 32 - 1 =
    // 0.
    w.key("fields").array();
    // fnam's size bounds all four arrays, so they must be equally long, as read_dbf_header makes
    // them.
    for (size_t i = 0; i < h.fnam.size(); i++) {
        w.object();
        w.key("name").string(h.fnam[i]);
        // The explicit length 1 is needed because a lone char has no NUL after it.
        w.key("type").string(std::string_view(&h.ftyp[i], 1));
        w.key("length").number(h.flen[i]);
        w.key("decimals").number(h.fdec[i]);
        w.end();
    }
    w.end();
    w.end();
}
