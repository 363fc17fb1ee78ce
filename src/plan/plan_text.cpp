// The plan as text and back. The escapes are COPY's text format's, so a
// plan's fields can be fed to COPY as they stand; a byte that is not
// UTF-8, or a control character an editor would show as nothing or take
// as a line's end, is written as \xHH, so that the plan stays a text file
// any editor opens and saves without touching a name.
#include "plan.h"

#include "front.h"

#include <cstdint>
#include <unordered_map>

namespace plan {

namespace {

// Counts the tab-separated names in plan.h's columns; append_line and plan_reader::fields both
// address fields by this position, so a new field has to be added in all of them, in the same
// order.
constexpr size_t field_count = 11;
constexpr const char *field_names[field_count] = {"file",   "fingerprint", "table",    "srid",
                                                  "system", "code",        "confidence", "encoding",
                                                  "action", "write_prj",   "note"};

// The words here are the ones plan_reader::fields accepts back. A value outside the enumerators
// leaves the switch and is written as review, which loads nothing without a person.
const char *action_word(action a)
{
    switch (a) {
    case action::load:
        return "load";
    case action::skip:
        return "skip";
    case action::review:
        return "review";
    }
    return "review";
}

// Always writes two digits, the high half first: 0x0A becomes \x0A, so unescape can take exactly
// two characters after the x.
void append_hex(std::string &out, unsigned char byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

void append_line(std::string &out, const line &l)
{
    // These strings stay empty for "none", and they must outlive the loop below because the field
    // array only holds views of them.
    std::string srid, confidence;
    if (l.fresh)
        srid = "new";
    else if (l.srid != 0)
        append_decimal(srid, l.srid);
    // Zero is a real confidence and is written as 0; only a negative value gives an empty field,
    // which reads back as -1.
    if (l.confidence >= 0)
        append_decimal(confidence, l.confidence);
    const std::string_view fields[field_count] = {l.file,       l.fingerprint, l.table, srid,
                                                  l.system,     l.code,        confidence, l.encoding,
                                                  action_word(l.action), l.write_prj ? "yes" : "no", l.note};
    for (size_t i = 0; i < field_count; i++) {
        if (i > 0)
            out += '\t';
        append_field(out, fields[i]);
    }
    out += '\n';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // The writer uses capitals, but a plan edited by hand may hold small letters.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The field's bytes, or the escape (from its backslash) that the writer
// never writes.
struct unescaped {
    std::string bytes;
    // Empty when the whole field was decoded. A refused escape includes its backslash, so it can't
    // be mistaken for success.
    std::string bad;
};

unescaped unescape(std::string_view field)
{
    unescaped u;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] != '\\') {
            u.bytes += field[i];
            continue;
        }
        // A backslash that ends the field has no next character; the '\0' matches no escape, so it
        // is refused below.
        char next = i + 1 < field.size() ? field[i + 1] : '\0';
        if (next == 't' || next == 'n' || next == 'r' || next == '\\') {
            u.bytes += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
            i++;
            continue;
        }
        // Both digits must lie inside the field, so i + 3 is checked before they are read. For
        // \x23 the values 2 and 3 give 2 * 16 + 3 = 35, the '#'.
        if (next == 'x' && i + 3 < field.size() && hex_value(field[i + 2]) >= 0 &&
            hex_value(field[i + 3]) >= 0) {
            u.bytes += static_cast<char>(hex_value(field[i + 2]) * 16 + hex_value(field[i + 3]));
            i += 3;
            continue;
        }
        // substr stops at the field's end, so a cut-off \x4 is reported as just those three
        // characters.
        u.bad = std::string(field.substr(i, next == 'x' ? 4 : 2));
        return u;
    }
    return u;
}

// A field's value as a message quotes it: escaped as the plan writes it,
// so a message is one line whatever the field holds.
std::string quoted(std::string_view value)
{
    std::string q = "\"";
    append_field(q, value);
    return q + "\"";
}

// A whole number in lowest..highest, written in plain decimal digits.
std::optional<int> whole_number(const std::string &s, int lowest, int highest)
{
    // Ten characters are enough for INT32_MAX (2147483647) and keep the sum far below int64_t's
    // limit, so the range test after the loop sees the true value. Signs and spaces are refused,
    // leading zeros are not: 0100 is 100.
    if (s.empty() || s.size() > 10)
        return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < lowest || v > highest)
        return std::nullopt;
    return static_cast<int>(v);
}

// Holds the plan's name by reference for its messages, so the name must outlive the reader.
class plan_reader {
  public:
    explicit plan_reader(const std::string &name) : name_(name) {}

    failure refusal(int number, const std::string &what) const { return plan::refusal(name_, number, what); }

    // The fields of a line after its header, or why it is refused.
    result<line> fields(int number, std::string_view text) const
    {
        std::string f[field_count];
        size_t from = 0;
        size_t count = 0;
        for (;;) {
            // The line is split at raw tabs before anything is unescaped; a tab belonging to a
            // value is still the two characters \t here and can't split its field.
            size_t tab = text.find('\t', from);
            std::string_view raw = text.substr(from, tab == std::string_view::npos ? tab : tab - from);
            // Fields past the eleventh are counted but not stored, which keeps the array in bounds
            // and lets the refusal below give the full count.
            if (count < field_count) {
                unescaped u = unescape(raw);
                if (!u.bad.empty())
                    return refusal(number, string_format("the %s field has the escape %s, which a plan never holds "
                                                         "(\\t, \\n, \\r, \\\\ and \\xHH are its escapes)",
                                                         field_names[count], quoted(u.bad).c_str()));
                f[count] = std::move(u.bytes);
            }
            count++;
            if (tab == std::string_view::npos)
                break;
            from = tab + 1;
        }
        if (count != field_count)
            return refusal(number, string_format("%zu fields where a plan's line has %zu", count, field_count));
        line l;
        l.file = std::move(f[0]);
        if (l.file.empty())
            return refusal(number, "the file field is empty");
        l.fingerprint = std::move(f[1]);
        l.table = std::move(f[2]);
        // For "new", srid stays 0 and fresh alone carries the meaning, as append_line expects. A
        // written 0 is refused: no srid is an empty field.
        if (f[3] == "new")
            l.fresh = true;
        else if (!f[3].empty()) {
            std::optional<int> srid = whole_number(f[3], 1, INT32_MAX);
            if (!srid)
                return refusal(number, "bad srid " + quoted(f[3]) + " (a whole number from 1, new, or empty)");
            l.srid = *srid;
        }
        l.system = std::move(f[4]);
        l.code = std::move(f[5]);
        if (!f[6].empty()) {
            std::optional<int> c = whole_number(f[6], 0, 100);
            if (!c)
                return refusal(number, "bad confidence " + quoted(f[6]) + " (per cent, 0 to 100, or empty)");
            l.confidence = *c;
        }
        l.encoding = std::move(f[7]);
        if (f[8] == "load")
            l.action = action::load;
        else if (f[8] == "skip")
            l.action = action::skip;
        else if (f[8] == "review")
            l.action = action::review;
        else
            return refusal(number, "unknown action " + quoted(f[8]) + " (load, skip or review)");
        if (f[9] == "yes")
            l.write_prj = true;
        else if (f[9] != "no")
            return refusal(number, "bad write_prj " + quoted(f[9]) + " (yes or no)");
        // Skip and review lines may lack a srid. This check needs both the srid and the action, so
        // it comes after both are read.
        if (l.action == action::load && l.srid == 0 && !l.fresh)
            return refusal(number, "action load without a srid");
        l.note = std::move(f[10]);
        return l;
    }

  private:
    const std::string &name_;
};

} // namespace

failure refusal(const std::string &name, int number, const std::string &what)
{
    failure f = input_failure(string_format("Plan %s line %d: %s.", name.c_str(), number, what.c_str()), name);
    f.kind = failure_kind::run; // nothing of a plan is loaded when a line of it is wrong
    return f;
}

void append_field(std::string &out, std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            // A length of 0 means no valid sequence starts here. Only that one byte is escaped and
            // the scan resumes at the next, so valid text after a stray byte stays readable.
            size_t n = utf8_sequence(bytes.substr(i));
            if (n == 0) {
                append_hex(out, c);
                i++;
            } else {
                out.append(bytes.substr(i, n));
                i += n;
            }
            continue;
        }
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F || (c == '#' && i == 0))
            append_hex(out, c);
        else
            out += static_cast<char>(c);
        i++;
    }
}

std::string write_plan(const std::vector<group> &groups)
{
    std::string out = columns;
    out += '\n';
    for (const group &g : groups) {
        if (!g.comment.empty()) {
            out += "# ";
            // Escaping keeps a comment with a line feed in it on one line; otherwise its second
            // part would be read as a set's line.
            append_field(out, g.comment);
            out += '\n';
        }
        for (const line &l : g.lines)
            append_line(out, l);
    }
    return out;
}

// Stops at the first refusal, so the caller gets either every set's line or one error. A plan with
// only its header gives an empty list, not a failure.
result<std::vector<numbered_line>> read_plan(std::string_view text, const std::string &name)
{
    plan_reader reader(name);
    std::vector<numbered_line> lines;
    std::unordered_map<std::string, int> first_line_of;
    bool header_seen = false;
    int number = 0;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        std::string_view l = text.substr(from, end == std::string_view::npos ? end : end - from);
        // The last line may lack its line feed, and a final line feed starts no further line.
        from = end == std::string_view::npos ? text.size() : end + 1;
        number++;
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        // Tested on the raw text, before unescaping: a file named #a.shp is written \x23a.shp and
        // so isn't taken for a comment.
        if (l.empty() || l.front() == '#')
            continue;
        // Comments and empty lines may precede the header. A second header, as in two plans joined
        // together, is read as a set's line and refused for its srid.
        if (!header_seen) {
            if (l != columns)
                return reader.refusal(number, "not a plan's header (file, fingerprint, table, srid, system, code, "
                                              "confidence, encoding, action, write_prj and note, tab-separated)");
            header_seen = true;
            continue;
        }
        result<line> read = reader.fields(number, l);
        if (!read)
            return read.error();
        // Keyed by the unescaped name, so two spellings of the same bytes count as one set. The
        // name is copied here, before the line is moved into the list; emplace keeps the earlier
        // entry, whose number the message gives.
        auto [at, fresh] = first_line_of.emplace(read->file, number);
        if (!fresh)
            return reader.refusal(number, string_format("the set %s is on line %d already",
                                                        quoted(read->file).c_str(), at->second));
        lines.push_back({number, std::move(*read)});
    }
    // Names the line where the header could have come next: 1 for an empty text, 3 after two
    // comment lines.
    if (!header_seen)
        return reader.refusal(number + 1, "the plan ends before its header");
    return lines;
}

} // namespace plan
