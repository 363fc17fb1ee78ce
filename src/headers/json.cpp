// The headers as JSON objects, for scripts: the same values as the text
// reports, with numbers that read back exactly and texts that are valid
// JSON whatever bytes the files hold.
#include "headers.h"

#include "front.h"

#include <utility>

void append_box_json(std::string &out, const bounding_box &b)
{
    const std::pair<const char *, double> values[] = {
        {"{\"xmin\":", b.xmin}, {",\"ymin\":", b.ymin}, {",\"xmax\":", b.xmax},
        {",\"ymax\":", b.ymax}, {",\"zmin\":", b.zmin}, {",\"zmax\":", b.zmax},
        {",\"mmin\":", b.mmin}, {",\"mmax\":", b.mmax},
    };
    append_labelled(out, values, append_json_number);
    out += '}';
}

void append_shape_json(std::string &out, const shape_header &h)
{
    const std::pair<const char *, long long> values[] = {
        {"{\"file_code\":", h.file_code},
        {",\"file_length\":", h.file_length},
        {",\"version\":", h.version},
        {",\"shape_type\":", h.shape_type},
    };
    append_labelled(out, values, append_decimal);
    out += ",\"box\":";
    append_box_json(out, h.box);
    out += '}';
}

void append_dbf_json(std::string &out, const dbf_header &h)
{
    const std::pair<const char *, long long> values[] = {
        {"{\"file_code\":", h.file_code},         {",\"year\":", h.year},
        {",\"month\":", h.month},                  {",\"day\":", h.day},
        {",\"records\":", h.record_count},         {",\"header_length\":", h.header_length},
        {",\"record_length\":", h.record_length},  {",\"field_count\":", h.field_count},
    };
    append_labelled(out, values, append_decimal);
    out += ",\"fields\":[";
    for (size_t i = 0; i < h.fnam.size(); i++) {
        out += i ? ",{\"name\":" : "{\"name\":";
        append_json_string(out, h.fnam[i]);
        out += ",\"type\":";
        append_json_string(out, std::string_view(&h.ftyp[i], 1));
        out += ",\"length\":";
        append_decimal(out, h.flen[i]);
        out += ",\"decimals\":";
        append_decimal(out, h.fdec[i]);
        out += '}';
    }
    out += "]}";
}
