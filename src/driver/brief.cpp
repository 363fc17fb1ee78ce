// One line a set: the fields a person compares across a folder, in the
// order they decide a load (what it is, how much, which system, where,
// which encoding).
#include "brief.h"

#include "aggregate.h"
#include "front.h"
#include "full_view.h"
#include "load_lines.h"
#include "meaning_report.h"

#include <charconv>

// Puts what a run learns of its sets, groups and catalogue rows into single lines of text. Small
// helpers word the shape type, code page and box; write_set_brief joins them with the warnings
// about a set's files into one string and writes it at the end. The view class, reached through
// make_brief_view, passes the run's events to these helpers and inherits the rest from full_view.
// A set's headers, and its identification where one is asked for, must be complete before its line
// is written, since the line only words what they hold.
std::string shape_type_name(int32_t type)
{
    // The Z and M forms of a type add 10 and 20 to its plain number: Polygon is 5, PolygonZ 15,
    // PolygonM 25. A number outside the list keeps its value in the text, so 99 gives "type 99".
    switch (type) {
    case 0: return "Null";
    case 1: return "Point";
    case 3: return "PolyLine";
    case 5: return "Polygon";
    case 8: return "MultiPoint";
    case 11: return "PointZ";
    case 13: return "PolyLineZ";
    case 15: return "PolygonZ";
    case 18: return "MultiPointZ";
    case 21: return "PointM";
    case 23: return "PolyLineM";
    case 25: return "PolygonM";
    case 28: return "MultiPointM";
    case 31: return "MultiPatch";
    default: return "type " + std::to_string(type);
    }
}

// The code pages of the language driver bytes that dBase and ESRI write
// (ESRI's "ANSI" is 0x57).
static int language_driver_code_page(int id)
{
    static const struct {
        // Unsigned, so that ids above 127 such as 0xC8 keep their value and equal the int they are
        // compared with.
        unsigned char id;
        short code_page;
    } drivers[] = {
        {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x08, 865},  {0x09, 437},  {0x0A, 850},  {0x0B, 437},
        {0x0D, 437},  {0x0E, 850},  {0x0F, 437},  {0x10, 850},  {0x11, 437},  {0x12, 850},  {0x13, 932},
        {0x14, 850},  {0x15, 437},  {0x16, 850},  {0x17, 865},  {0x18, 437},  {0x19, 437},  {0x1A, 850},
        {0x1B, 437},  {0x1C, 863},  {0x1D, 850},  {0x1F, 852},  {0x22, 852},  {0x23, 852},  {0x24, 860},
        {0x25, 850},  {0x26, 866},  {0x37, 850},  {0x40, 852},  {0x4D, 936},  {0x4E, 949},  {0x4F, 950},
        {0x50, 874},  {0x57, 1252}, {0x58, 1252}, {0x59, 1252}, {0x64, 852},  {0x65, 866},  {0x66, 865},
        {0x67, 861},  {0x6A, 737},  {0x6B, 857},  {0x6C, 863},  {0x78, 950},  {0x79, 949},  {0x7A, 936},
        {0x7B, 932},  {0x7C, 874},  {0x86, 737},  {0x87, 852},  {0x88, 857},  {0xC8, 1250}, {0xC9, 1251},
        {0xCA, 1254}, {0xCB, 1253}, {0xCC, 1257},
    };
    for (const auto &d : drivers)
        if (d.id == id)
            return d.code_page;
    // No entry has code page 0, so 0 can tell the caller that the byte is unknown.
    return 0;
}

// The .cpg text wins over the language driver byte, which is looked at only when that text is
// empty. Byte 0x57 gives "CP1252 (language driver 0x57)"; a byte the table lacks is still shown,
// marked unknown, and 0 counts as naming nothing.
std::string code_page_of(const std::string &cpg, int language_driver)
{
    if (!cpg.empty())
        return cpg + " (.cpg)";
    if (language_driver == 0)
        return "none named";
    int code_page = language_driver_code_page(language_driver);
    std::string byte = string_format("language driver 0x%02X", static_cast<unsigned>(language_driver));
    return code_page ? string_format("CP%d (%s)", code_page, byte.c_str()) : byte + " (unknown)";
}

// Without an exponent, as few digits as read back the same: 3000000,
// 449870.25.
static void append_shortest(std::string &out, double v)
{
    // Fixed notation can be long: the largest double takes 309 digits, and the tiniest need over
    // 320 places after the point. 400 bytes hold them all, sign included.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, ec == std::errc() ? end : buf);
}

static void append_range(std::string &out, const char *axis, double from, double to)
{
    out.append(axis).append(" ");
    append_shortest(out, from);
    out += " to ";
    append_shortest(out, to);
}

// A measure of "no data" is said so: its value is a 309-digit number that
// no one is to read as a measure.
static void append_measure(std::string &out, double v)
{
    // A NaN compares false here, so it is printed as a number and not taken for "no data".
    if (v < no_data_measure)
        out += "no data";
    else
        append_shortest(out, v);
}

std::string brief_box(const bounding_box &b)
{
    std::string out;
    append_range(out, "x", b.xmin, b.xmax);
    // The separator is appended first, and += returns out itself, so the range follows it in the
    // same string.
    append_range(out += ", ", "y", b.ymin, b.ymax);
    // One end other than 0 is enough to show the axis: z from 0 to 12 is printed, z from 0 to 0 is
    // left out.
    if (b.zmin != 0 || b.zmax != 0)
        append_range(out += ", ", "z", b.zmin, b.zmax);
    // Both ends without data give one short phrase. If only one end lacks data, the next branch
    // words each end by itself, as in "m no data to 5".
    if (b.mmin < no_data_measure && b.mmax < no_data_measure) {
        out += ", m no data";
    } else if (b.mmin != 0 || b.mmax != 0) {
        out += ", m ";
        append_measure(out, b.mmin);
        out += " to ";
        append_measure(out, b.mmax);
    }
    return out;
}

// files is indexed by the file_ constants, so it must hold a whole set. A group of 0 means the run
// has no groups, and none is named.
void write_set_brief(int32_t number, int32_t group, const file_read *files, const set_headers &h,
                     const std::string &cpg)
{
    const std::string &main = files[file_shp].path;
    std::string line = string_format("Set %d: %s, %s, %d record%s, ", number, main.c_str(),
                                     shape_type_name(h.main.shape_type).c_str(), h.dbf.record_count,
                                     h.dbf.record_count == 1 ? "" : "s");
    if (!h.have_prj)
        line += "no coordinate system (no .prj)";
    else
        line.append("\"").append(system_name(h.prj_text)).append("\"");
    // Identification needs both a .prj and a search by meaning; without either, nothing is added
    // after the system's name.
    if (h.identified && h.meaning.found)
        line += " (" + entry_at(h.meaning, h.taken) + ")";
    else if (h.identified)
        line += " (not identified)";
    line += ", " + brief_box(h.main.box);
    load_set s = load_set_of(number, files, h.dbf);
    line += ", code page " + code_page_of(cpg, s.language_driver);
    if (group > 0)
        line += string_format(", group %d", group);
    // The index holds a record a shape: a loader reading both stops where
    // they disagree.
    int64_t indexed = (static_cast<int64_t>(h.index.file_length) * 2 - static_cast<int64_t>(shape_header_size)) / 8;
    if (indexed != h.dbf.record_count)
        line += string_format("; WARNING: %s indexes %lld shapes", files[file_shx].path.c_str(),
                              static_cast<long long>(indexed));
    // A file cut short may lack data, so it earns a warning; any other length mismatch is only a
    // note.
    for (const length_note &n : h.lengths)
        line.append(cut_short(n) ? "; WARNING: " : "; note: ").append(length_words(files, n));
    write_output(line + "\n");
}

// description may be a null pointer, for rows that come without one. A null or empty description
// is skipped.
std::string brief_row(int64_t srid, const text_column *description, const text_column &auth_name,
                      const text_column &auth_srid)
{
    std::string out = "srid " + std::to_string(srid);
    if (description && !description->null && !description->text.empty())
        out += ", " + description->text;
    // The authority is shown only when both halves are there, so no half-filled "EPSG:" appears.
    if (!auth_name.null && !auth_srid.null)
        out += " (" + auth_name.text + ":" + auth_srid.text + ")";
    return out;
}

// The brief view: the full reports' messages without separators, a line a
// set, and the steps a person looking over a folder needs no more of (the
// statement, the box in degrees) left out.
class brief_view : public full_view {
  public:
    explicit brief_view(const options &opt) : full_view(opt) { separators_ = false; }

    bool wants_code_page() const override { return true; }

    void set_read(int32_t number, int32_t group, const file_read *files, const set_headers &h,
                  const std::string &code_page) override
    {
        write_set_brief(number, group, files, h, code_page);
    }

    void aggregate(const run_record &rec) override
    {
        print_message("Aggregate box of %d sets: %s", rec.set_count, brief_box(rec.aggregate).c_str());
    }

    // A group is named only before what it has to say.
    void group_begun(const group_facts &g) override
    {
        in_group_ = true;
        const run_record &rec = *g.rec;
        // The heading is held, not printed, until the group has something to say.
        hold_line(string_format("Group %zu of %zu: %d set%s (%s) %s, %s ...", g.number, g.count, rec.set_count,
                                rec.set_count == 1 ? "" : "s", group_sets(*g.sets).c_str(), group_system(rec).c_str(),
                                brief_box(rec.aggregate).c_str()));
    }

    // Lets go of a heading that is still held, so a group without messages leaves no line.
    void group_ended() override { drop_held_line(); }

    void groups_answered(const std::vector<group_answer> &answers) override
    {
        size_t n = answers.size();
        write_output(string_format("\nAnswers for %zu group%s:\n", n, n == 1 ? "" : "s") + answer_lines(answers));
        print_message("%zu group%s answered%s", n, n == 1 ? "" : "s", groups_ending());
    }

    // The warnings alone.
    void answer_begun(const answer_facts &f) override { say_meaning(f, false); }

    void search_begun(const search_facts &s) override { say_search(s, false); }

    void row_found(const reference_row &r) override
    {
        print_message("Qualified spatial reference: %s",
                      brief_row(r.srid, &r.description, r.auth_name, r.auth_srid).c_str());
    }

    void system_row_found(catalogue_kind, const system_row &r) override
    {
        // System rows are worded without a description, hence the nullptr: the line gives the srid
        // and, where known, the authority.
        print_message("Spatial reference of the coordinate system: %s",
                      brief_row(r.srid, nullptr, r.auth_name, r.auth_srid).c_str());
    }
};

// Hands the view out as a run_view, which keeps the class private to this source; the caller owns
// it.
std::unique_ptr<run_view> make_brief_view(const options &opt)
{
    return std::make_unique<brief_view>(opt);
}
