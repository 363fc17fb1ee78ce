// The reports of a set are built whole and written with one call; the text
// form frames each report as a message of its own, the JSON form writes a
// set as one line, so a script reads one object a set however many there
// are.
#include "report.h"

#include "code_page.h"
#include "front.h"
#include "meaning_report.h"

#include <charconv>
#include <cstdio>
#include <initializer_list>

// Appends the start of one message of a report, as print_message frames it:
// a line end and the heading with the file's path. The report and a line
// end follow.
static void open_report(std::string &out, const char *heading, const std::string &path)
{
    // The leading line end and the blank line after the dots belong to the frame, so callers
    // append the report's body directly and then add only the closing line end.
    out += '\n';
    out += heading;
    out += path;
    out += " ...\n\n";
}

// Both code page numbers are filled in whatever the outcome, but the .cpg's text and the driver
// byte are copied only on a disagreement. A caller must therefore test found before it reads cpg
// or language_driver, as both set writers below do.
code_pages_named code_pages_of(const std::string &cpg, int language_driver)
{
    code_pages_named c;
    c.cpg_code_page = cpg_code_page(cpg);
    c.driver_code_page = language_driver_code_page(language_driver);
    c.found = code_pages_disagree(c.cpg_code_page, c.driver_code_page);
    if (c.found) {
        c.cpg = cpg;
        c.language_driver = language_driver;
    }
    return c;
}

std::string code_page_words(const file_read *files, const code_pages_named &c)
{
    // The temporaries behind each c_str() live until the whole call has returned, so the pointers
    // stay good while the words are formatted. The byte is cast to unsigned to match %02X, which
    // prints 3 as 0x03.
    return string_format("the .cpg names %s, the language driver byte of %s (0x%02X) %s: loaders that read one "
                         "or the other read the text differently",
                         code_page_name(c.cpg_code_page).c_str(), files[file_dbf].path.c_str(),
                         static_cast<unsigned>(c.language_driver), code_page_name(c.driver_code_page).c_str());
}

void write_set_text(std::string &out, const file_read *files, const set_headers &h)
{
    // Clearing drops the previous set's text but not the string's room, so a run over many sets
    // need not allocate afresh for each one.
    out.clear();
    open_report(out, "Header info from ", files[file_dbf].path);
    append_dbf_report(out, h.dbf);
    out += '\n';
    open_report(out, "Header info from ", files[file_shp].path);
    append_shape_report(out, h.main);
    out += '\n';
    open_report(out, "Header info from ", files[file_shx].path);
    append_shape_report(out, h.index);
    out += '\n';
    // read_set ends with a failure on every .prj error but ENOENT, so a false have_prj here means
    // that the file does not exist, which is what the other branch says.
    if (h.have_prj) {
        open_report(out, "Coordinate system info from ", files[file_prj].path);
        out += h.prj_text;
        out += '\n';
        // The order of these tests matters. An entry that was taken is named with its confidence;
        // one that was found but not taken, say at 50 where 70 is asked, is named as not
        // identified; the last case has no entry to name. Without -m identified is false and none
        // of the three lines appears.
        if (h.identified && h.taken)
            out += string_format("\nCoordinate system identified as %s:%s with %d %% confidence.\n",
                                 h.meaning.auth_name.c_str(), h.meaning.code.c_str(),
                                 h.meaning.confidence);
        else if (h.identified && h.meaning.found)
            out += "\nCoordinate system not identified: " + entry_at(h.meaning, false) + ".\n";
        else if (h.identified)
            out += "\nCoordinate system not identified.\n";
    } else {
        out += "\nCoordinate system UNKNOWN ... file ";
        out += files[file_prj].path;
        out += " not found.\n";
    }
    append_length_text(out, files, h.lengths);
    if (h.code_pages.found) {
        std::string words = code_page_words(files, h.code_pages);
        // code_page_words returns words for the middle of a sentence, beginning with "the"; here
        // they open one, so the first letter is made a capital. This holds only while that text
        // starts with a "t".
        words[0] = 'T';
        out += "\nWARNING: " + words + ".\n";
    }
    write_output(out);
}

// An identification: the entry check would use first (EPSG first among
// entries of one confidence; below full confidence, the best that holds the
// data), and PROJ's first candidates with what it can tell of each, and
// where they were checked against it, how their area of use stands to the
// data; null for a text PROJ names no entry for.
void append_identification_json(json_writer &w, const identification &id)
{
    // The caller has already written the key, so a value must follow even when there is nothing to
    // tell; returning without one would leave the key bare.
    if (!id.found) {
        w.null();
        return;
    }
    w.object();
    w.key("auth_name").string(id.auth_name);
    w.key("code").string(id.code);
    w.key("confidence").number(id.confidence);
    w.key("candidates").array();
    for (const candidate &c : id.candidates) {
        w.object();
        w.key("auth_name").string(c.auth_name);
        w.key("code").string(c.code);
        w.key("confidence").number(c.confidence);
        w.key("name").string(c.name);
        w.key("datum").string(c.datum);
        w.key("differs").string(differences(id, c));
        // The area key is written only when the candidates were checked against a box. Its absence
        // thus means no check was made, while "unknown" means that a check was made and neither of
        // the two other answers came out.
        if (id.placed)
            w.key("area").string(c.fit == area_fit::holds     ? "holds the data"
                                 : c.fit == area_fit::outside ? "outside"
                                                              : "unknown");
        w.end();
    }
    w.end();
    w.end();
}

// Keys that depend on options or findings (group, identified, lengths, code_pages) are left out
// when they do not apply, while prj is written in either case, as null without the file. A script
// can so tell a question not asked from one answered with nothing.
void write_set_json(json_writer &w, int32_t number, int32_t group, const file_read *files, const set_headers &h)
{
    w.object();
    w.key("set").number(number);
    if (group > 0)
        w.key("group").number(group);
    w.key("files").object();
    w.key("dbf").string(files[file_dbf].path);
    w.key("shp").string(files[file_shp].path);
    w.key("shx").string(files[file_shx].path);
    // The pointer is null only when there is no .prj file, so one that exists but holds no text
    // still passes its empty string. The path here and the text further down hang on the same flag
    // and are null together.
    w.key("prj").string_or_null(h.have_prj ? &files[file_prj].path : nullptr);
    w.end();
    // A key is written first and the append function then supplies its value, so nothing may be
    // written between the two calls.
    w.key("dbf");
    append_dbf_json(w, h.dbf);
    w.key("shp");
    append_shape_json(w, h.main);
    w.key("shx");
    append_shape_json(w, h.index);
    w.key("prj").string_or_null(h.have_prj ? &h.prj_text : nullptr);
    if (h.identified) {
        w.key("identified");
        append_identification_json(w, h.meaning);
    }
    if (!h.lengths.empty()) {
        w.key("lengths");
        append_length_json(w, h.lengths);
    }
    if (h.code_pages.found) {
        const code_pages_named &c = h.code_pages;
        w.key("code_pages").object();
        w.key("cpg").string(c.cpg);
        w.key("cpg_code_page").number(c.cpg_code_page);
        w.key("language_driver").number(c.language_driver);
        w.key("driver_code_page").number(c.driver_code_page);
        w.end();
    }
    w.end();
    w.line();
}

void append_row_text(std::string &out, const reference_row &r)
{
    // The arguments must follow the order of the labels, since the format pairs them by position
    // alone. The null flags are not looked at here: a null column prints whatever its text or
    // value member holds, and only the JSON form tells it apart.
    append_format(out, "srid        = %d\n"
                       "description = %s\n"
                       "auth_name   = %s\n"
                       "auth_srid   = %s\n"
                       "falsex      = %lf\n"
                       "falsey      = %lf\n"
                       "xyunits     = %lf\n"
                       "falsez      = %lf\n"
                       "zunits      = %lf\n"
                       "falsem      = %lf\n"
                       "munits      = %lf\n"
                       "srtext      = %s\n",
                  r.srid, r.description.text.c_str(), r.auth_name.text.c_str(),
                  r.auth_srid.text.c_str(), r.falsex.value, r.falsey.value, r.xyunits.value,
                  r.falsez.value, r.zunits.value, r.falsem.value, r.munits.value,
                  r.srtext.text.c_str());
}

static void append_json_text(json_writer &w, const text_column &c)
{
    // The flag decides, not the text, so an empty string that is not null stays a string in the
    // output.
    if (c.null)
        w.null();
    else
        w.string(c.text);
}

void append_system_row_text(std::string &out, catalogue_kind k, const system_row &r)
{
    // Any kind other than GeoPackage gets the PostGIS column names. The srid is cast to long long
    // so that it matches %lld whatever integer type the row uses.
    if (k == catalogue_kind::geopackage)
        append_format(out, "srs_id                   = %lld\n"
                           "organization             = %s\n"
                           "organization_coordsys_id = %s\n"
                           "definition               = %s\n",
                      static_cast<long long>(r.srid), r.auth_name.text.c_str(), r.auth_srid.text.c_str(),
                      r.srtext.text.c_str());
    else
        append_format(out, "srid      = %lld\n"
                           "auth_name = %s\n"
                           "auth_srid = %s\n"
                           "srtext    = %s\n",
                      static_cast<long long>(r.srid), r.auth_name.text.c_str(), r.auth_srid.text.c_str(),
                      r.srtext.text.c_str());
}

// Writes text columns under their names. A registry's code (auth_srid) is
// a string whatever it holds, so a field's type never depends on its value
// (IGNF:LAMB93's code is a word).
static void append_text_columns(json_writer &w, std::initializer_list<std::pair<const char *, const text_column *>> columns)
{
    // The list holds pointers to the row's columns, so no text is copied; the row has to outlive
    // the call, as it does for the callers here. Keys come out in the order listed.
    for (const auto &[name, c] : columns) {
        w.key(name);
        append_json_text(w, *c);
    }
}

void append_system_row_json(json_writer &w, const system_row &r)
{
    w.object();
    w.key("srid").number(r.srid);
    append_text_columns(w, {{"auth_name", &r.auth_name}, {"auth_srid", &r.auth_srid}, {"srtext", &r.srtext}});
    w.end();
}

static void append_json_real(json_writer &w, const real_column &c)
{
    if (c.null)
        w.null();
    else
        w.real(c.value);
}

void append_row_json(json_writer &w, const reference_row &r)
{
    w.object();
    w.key("srid").number(r.srid);
    append_text_columns(w, {{"description", &r.description}, {"auth_name", &r.auth_name}, {"auth_srid", &r.auth_srid}});
    // The real columns go between the two groups of text columns, which keeps the keys in the
    // order append_row_text prints them, with srtext last.
    const std::pair<const char *, const real_column *> numbers[] = {
        {"falsex", &r.falsex}, {"falsey", &r.falsey}, {"xyunits", &r.xyunits}, {"falsez", &r.falsez},
        {"zunits", &r.zunits}, {"falsem", &r.falsem}, {"munits", &r.munits}};
    for (const auto &[name, c] : numbers) {
        w.key(name);
        append_json_real(w, *c);
    }
    append_text_columns(w, {{"srtext", &r.srtext}});
    w.end();
}

void say_left_out(const failure &why)
{
    // Standard output is fully buffered when it is not a terminal, so reports already made are
    // sent out first; otherwise this message could overtake them where both streams end in one
    // place. The progress line is erased next, so that the message does not land on it.
    flush_output();
    clear_progress();
    write_framed(stderr, failure_text(why));
    std::fflush(stderr);
}

void say_unreadable_count(const run_record &rec)
{
    if (rec.unreadable == 0)
        return;
    flush_output();
    std::fprintf(stderr, "\n%d set%s could not be read.\n", rec.unreadable, rec.unreadable == 1 ? "" : "s");
}

// A count with a comma between each three digits.
static std::string grouped(uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        // digits.size() - i is how many digits are still to come, and a comma goes in where that
        // is a multiple of three. For 4810 it is 3 at i = 1, giving 4,810; the test on i keeps 123
        // from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string url_cost_words(uint64_t sets, uint64_t requests, uint64_t bytes)
{
    // Units are decimal, steps of 1000 and not 1024: 999 gives "999 bytes", 1500 gives "1.5 kB"
    // and 1900000 gives "1.9 MB".
    std::string amount = bytes < 1000      ? grouped(bytes) + (bytes == 1 ? " byte" : " bytes")
                         : bytes < 1000000 ? string_format("%.1f kB", static_cast<double>(bytes) / 1e3)
                                           : string_format("%.1f MB", static_cast<double>(bytes) / 1e6);
    return grouped(sets) + (sets == 1 ? " set in " : " sets in ") + grouped(requests) +
           (requests == 1 ? " request, " : " requests, ") + amount;
}

void say_urls_read(const run_record &rec)
{
    // read_sets sets this flag only when the reader reports counts for URLs, so a run over local
    // files says nothing.
    if (!rec.read_urls)
        return;
    flush_output();
    std::fprintf(stderr, "\nRead %s.\n", url_cost_words(rec.url_sets, rec.url_requests, rec.url_bytes).c_str());
}

std::string group_sets(const std::vector<int32_t> &sets)
{
    std::string text = sets.size() == 1 ? "set " : "sets ";
    // Since six sets are still named in full, the shortened form starts at seven and leaves at
    // least two uncounted by name: seven sets end in "5 and 2 more".
    size_t shown = sets.size() <= 6 ? sets.size() : 5;
    for (size_t i = 0; i < shown; i++) {
        // " and " goes before the last set of the whole group, not the last one shown. For 1, 2
        // and 4 it falls at i = 2; in a shortened list i + 1 never reaches the size, so commas
        // join the five and the tail below brings the " and ".
        if (i > 0)
            text += i + 1 == sets.size() ? " and " : ", ";
        text += std::to_string(sets[i]);
    }
    if (shown < sets.size())
        text += " and " + std::to_string(sets.size() - shown) + " more";
    return text;
}
