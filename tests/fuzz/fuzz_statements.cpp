// The catalogue statement builders, fed arbitrary boxes (NaN, infinities,
// huge and tiny values) and arbitrary coordinate-system texts. Whatever the
// text, the literal in a statement must read back as exactly that text.
#include "fuzz_support.h"

#include "catalogue.h"

#include <cmath>
#include <cstring>

// Reads the SQL literal that starts at text[at] (a quote) back into its
// value; returns the position after its closing quote, or npos.
static size_t read_literal(const std::string &text, size_t at, std::string &value)
{
    value.clear();
    for (size_t i = at + 1; i < text.size(); i++) {
        if (text[i] != '\'') {
            value += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\'') {
            value += '\'';
            i++;
        } else {
            return i + 1;
        }
    }
    return std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    double v[8] = {};
    std::memcpy(v, data, size < sizeof v ? size : sizeof v);
    bounding_box box{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    std::string projection;
    if (size > sizeof v)
        projection.assign(reinterpret_cast<const char *>(data) + sizeof v,
                          strnlen(reinterpret_cast<const char *>(data) + sizeof v,
                                  size - sizeof v));

    std::string search = build_search_statement(box, projection, "spatial_references");
    const std::string end = "\nORDER BY srid;\n";
    require(search.size() > end.size() && search.compare(search.size() - end.size(), end.size(), end) == 0,
            "search ends with the sort line");
    size_t at = search.find("        srtext = '");
    require(projection.empty() == (at == std::string::npos), "text condition only with a text");
    if (at != std::string::npos) {
        std::string value;
        size_t after = read_literal(search, at + 17, value);
        require(after == search.size() - end.size(), "the literal ends the condition");
        require(value == projection, "the literal reads back as the text");
    }

    new_reference r = compute_reference(box);
    if (!unheld_axis(box, r)) {
        for (double origin : {r.falsex, r.falsey, r.falsez, r.falsem})
            require(std::isfinite(origin), "a reference that holds the box has finite origins");
        for (double scale : {r.xyunits, r.zunits, r.munits})
            require(std::isfinite(scale) && scale >= 0.0000005,
                    "a reference that holds the box has scales that are stored");
    }
    require(text_characters(projection) <= projection.size(), "no more characters than bytes");
    std::string insert =
        build_insert_statement(2147483647, r, projection, "public.spatial_references");
    const std::string close = "\n);\n";
    // The literal is the twelfth value line; the eleven before it hold
    // numbers and NULLs, never a line end of their own.
    size_t lit = insert.find("VALUES\n(\n");
    require(lit != std::string::npos, "a value list");
    lit += 9;
    for (int line = 0; line < 11; line++)
        lit = insert.find('\n', lit) + 1;
    require(insert.compare(lit, 9, "        '") == 0, "a literal value line");
    std::string value;
    size_t after = read_literal(insert, lit + 8, value);
    require(after == insert.size() - close.size(), "the literal is the last value");
    require(value == (projection.empty() ? "UNKNOWN" : projection), "insert literal reads back");
    return 0;
}
