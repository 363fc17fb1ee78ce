// The load plan: any name survives the trip through its text, a line the
// writer would never write is refused with its number, the systems
// suggested to sets without a .prj, and the .prj written beside a set.
#include "fixture.h"
#include "front.h"
#include "plan.h"
#include "run.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

// Names a file system allows and a table must carry unchanged.
const std::vector<std::string> hostile = {
    "plain.shp",
    "tab\there.shp",
    "new\nline.shp",
    "carriage\rreturn.shp",
    "back\\slash\\t\\x41.shp", // escapes' spellings that are the name's own bytes
    "ends in a backslash\\",
    "#hash first.shp",
    "-dash first.shp",
    "Latin-1 \xe9t\xe9.shp",    // not UTF-8
    "cut \xc3",                 // a sequence cut short at the end
    "overlong \xc0\xaf.shp",    // an overlong '/'
    "surrogate \xed\xa0\x80",
    "UTF-8 \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x97\xba.shp",
    std::string("nul \0 and \x01\x1f\x7f", 13),
    "  spaces  ",
};

// Builds a line whose fields follow from the name and index alone, so the test can build it again
// after reading and compare. The name goes into the file, table, system and note fields, which
// puts every hostile byte in several columns; in table it stands first, so "#hash first.shp"
// begins a field there.
plan::line hostile_line(const std::string &name, size_t i)
{
    plan::line l;
    l.file = "inbox/" + name;
    l.fingerprint = "v1:" + std::to_string(i);
    l.table = name;
    // Three srid states take turns: i = 1 gives 2001, i = 6 gives 0 with fresh set (written as
    // new), i = 3 gives 0 without fresh (an empty field).
    l.srid = i % 3 == 0 ? 0 : static_cast<int>(2000 + i);
    l.fresh = i % 3 == 0 && i % 2 == 0;
    l.system = "system " + name;
    l.code = i % 2 ? "EPSG:" + std::to_string(2000 + i) : "";
    // -1 stands for an empty confidence field. The others stay within the 0 to 100 the reader
    // accepts: i = 1 gives 7, i = 14 gives 98.
    l.confidence = i % 4 == 0 ? -1 : static_cast<int>(i * 7 % 101);
    l.encoding = i % 2 ? "CP1252" : "";
    // A line with neither a srid nor new has to be skip, since the reader refuses a load without a
    // srid. Of the rest, odd indices load and even ones are for review.
    l.action = l.srid == 0 && !l.fresh ? plan::action::skip : i % 2 ? plan::action::load : plan::action::review;
    l.write_prj = i % 2 == 1;
    l.note = name + "\t" + name;
    return l;
}

// A tuple of references, so two lines compare field by field with one EXPECT_EQ. The line passed
// in must outlive the tuple. A field added to plan::line has to be added here too, or the trip no
// longer checks it.
auto fields_of(const plan::line &l)
{
    return std::tie(l.file, l.fingerprint, l.table, l.srid, l.fresh, l.system, l.code, l.confidence, l.encoding,
                    l.action, l.write_prj, l.note);
}

// Writes the hostile names as two groups, checks the text byte by byte, then reads it back and
// compares each line with a freshly built one.
TEST(Plan, HostileNamesSurviveTheTrip)
{
    std::vector<plan::group> groups(2);
    groups[0].comment = "group 1: EPSG:32633\nsplit\tcomment";
    // The second group has no comment, so it must add no comment line; the line count below
    // depends on that.
    groups[1].comment = "";
    // Even indices go to the first group and odd ones to the second: 8 and 7 of the 15 names. The
    // reading loop further down walks them in that same order.
    for (size_t i = 0; i < hostile.size(); i++)
        groups[i % 2].lines.push_back(hostile_line(hostile[i], i));
    std::string text = plan::write_plan(groups);

    // One physical line a set, eleven fields each, all of it UTF-8 an
    // editor keeps as it is.
    size_t lines = 0;
    for (size_t from = 0; from < text.size(); lines++) {
        size_t end = text.find('\n', from);
        // This has to stop the test: with npos, end + 1 wraps round to 0 and the loop would start
        // over without end.
        ASSERT_NE(end, std::string::npos) << "the last line is not ended";
        std::string l = text.substr(from, end - from);
        // The header and the group comment are left out; a set's own line cannot start with '#'
        // here, as its file field starts with "inbox/".
        if (lines > 0 && l[0] != '#') {
            EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 10) << l;
        }
        // A bare carriage return would be taken for part of a CR LF ending by an editor, so the
        // one in "carriage\rreturn.shp" must appear only as an escape.
        EXPECT_EQ(l.find('\r'), std::string::npos) << l;
        from = end + 1;
    }
    EXPECT_EQ(lines, 1 + 1 + hostile.size()); // the header, one comment, the sets
    for (size_t i = 0; i < text.size();) {
        // Bytes below 0x80 count as one. For the others utf8_sequence gives the length of the
        // sequence, and 0 is taken as not UTF-8; the assert must stop there, since adding 0 would
        // keep the loop at the same byte.
        size_t n = text[i] & 0x80 ? utf8_sequence(std::string_view(text).substr(i)) : 1;
        ASSERT_GT(n, 0u) << "not UTF-8 at byte " << i;
        // A single byte must be a tab, a line end or printable ASCII, so the NUL, 0x01, 0x1f and
        // 0x7f of the hostile names may appear only as escapes.
        ASSERT_TRUE(n > 1 || text[i] == '\t' || text[i] == '\n' || (text[i] >= 0x20 && text[i] < 0x7f)) << i;
        i += n;
    }
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "file\tfingerprint\ttable\tsrid\tsystem\tcode\tconfidence\tencoding\taction\twrite_prj\tnote\n");
    // A line end inside a group's comment is escaped as in a field; left raw, " split" onwards
    // would become a line of its own and be read as a set.
    const std::string comment = "# group 1: EPSG:32633\\nsplit\\tcomment\n";
    EXPECT_EQ(text.substr(text.find('\n') + 1, comment.size()), comment);

    auto read = plan::read_plan(text, "p.tsv");
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->size(), hostile.size());
    // Read in the order written: the first group's sets, then the second's.
    size_t k = 0;
    // k counts the lines as read while i steps through one group's indices: k = 0 to 7 are i = 0,
    // 2 ... 14, and k = 8 to 14 are i = 1, 3 ... 13.
    for (size_t g = 0; g < 2; g++)
        for (size_t i = g; i < hostile.size(); i += 2, k++) {
            SCOPED_TRACE(i);
            plan::line written = hostile_line(hostile[i], i);
            EXPECT_EQ(fields_of((*read)[k].line), fields_of(written));
        }
    // Numbers count physical lines from 1, the header and comments included: the header is 1, the
    // group's comment 2, the first set 3.
    EXPECT_EQ((*read)[0].number, 3);
}

// Bytes that are not part of valid UTF-8 become \xHH with upper-case digits, while a whole
// sequence stays: "\xc3\xa9" is kept, a lone "\xc3" becomes \xC3. A '#' is escaped only where it
// leads, as there it could turn the line into a comment.
TEST(Plan, FieldsAreEscapedAsCopyTextHasThem)
{
    const struct {
        std::string bytes, field;
    } cases[] = {
        {"a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"#x#", "\\x23x#"},
        {"-x", "-x"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xc3", "\\xC3"},
        {std::string("\0\x1b\x7f", 3), "\\x00\\x1B\\x7F"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        std::string out;
        plan::append_field(out, c.bytes);
        EXPECT_EQ(out, c.field);
    }
}

// What a person may do to a plan in an editor must not change what it means, nor the line numbers
// later messages give.
TEST(Plan, ReadsWhatAnEditorLeaves)
{
    // Lines ended by CR LF, comments and blank lines anywhere, the last
    // line unended, escapes' hex digits in either case, srid "new".
    std::string text = "# written by hand\r\n\r\n" + std::string(plan::columns) +
                       "\r\n# group 1\r\n"
                       "a\\x41\\xe9.shp\t\tt\tnew\tS\t\t\t\tload\tno\t\r\n"
                       "\n"
                       "b.shp\tfp\tt2\t4326\tWGS 84\tEPSG:4326\t100\tUTF-8\treview\tyes\tnote";
    auto read = plan::read_plan(text, "p");
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].number, 5);
    // The escapes are decoded to bytes: \x41 is 'A', and \xe9 gives the single byte 0xe9, which
    // need not be UTF-8.
    EXPECT_EQ((*read)[0].line.file, "aA\xe9.shp");
    EXPECT_TRUE((*read)[0].line.fresh);
    EXPECT_EQ((*read)[0].line.action, plan::action::load);
    // An empty confidence reads as -1, which keeps it apart from a confidence of 0.
    EXPECT_EQ((*read)[0].line.confidence, -1);
    EXPECT_EQ((*read)[1].number, 7);
    EXPECT_EQ((*read)[1].line.srid, 4326);
    EXPECT_EQ((*read)[1].line.confidence, 100);
    EXPECT_TRUE((*read)[1].line.write_prj);
    EXPECT_EQ((*read)[1].line.note, "note");
}

TEST(Plan, RefusesAMalformedLineWithItsNumber)
{
    const std::string head = std::string(plan::columns) + "\n";
    // A line's fields, srid, confidence, action and write_prj given.
    auto line = [](const std::string &srid, const std::string &confidence, const std::string &action,
                   const std::string &write_prj) {
        return "a.shp\tfp\tt\t" + srid + "\tS\tEPSG:1\t" + confidence + "\t\t" + action + "\t" + write_prj + "\tn\n";
    };
    const struct {
        std::string text, message;
    } cases[] = {
        {"", "Plan p line 1: the plan ends before its header."},
        {"# only a comment\n", "Plan p line 2: the plan ends before its header."},
        {"file\tfingerprint\n",
         "Plan p line 1: not a plan's header (file, fingerprint, table, srid, system, code, confidence, encoding, "
         "action, write_prj and note, tab-separated)."},
        {head + "a.shp\tfp\tt\t1\tS\tEPSG:1\t\t\tload\tno\n", "Plan p line 2: 10 fields where a plan's line has 11."},
        {head + "a.shp\tfp\tt\t1\tS\tEPSG:1\t\t\tload\tno\tn\textra\n",
         "Plan p line 2: 12 fields where a plan's line has 11."},
        {head + "# group\n\n" + line("1", "", "lod", "no"),
         "Plan p line 4: unknown action \"lod\" (load, skip or review)."},
        {head + line("1", "", "Load", "no"), "Plan p line 2: unknown action \"Load\" (load, skip or review)."},
        {head + line("1", "", "", "no"), "Plan p line 2: unknown action \"\" (load, skip or review)."},
        {head + line("0", "", "load", "no"), "Plan p line 2: bad srid \"0\" (a whole number from 1, new, or empty)."},
        {head + line("-4326", "", "load", "no"),
         "Plan p line 2: bad srid \"-4326\" (a whole number from 1, new, or empty)."},
        {head + line("4326a", "", "load", "no"),
         "Plan p line 2: bad srid \"4326a\" (a whole number from 1, new, or empty)."},
        {head + line("2147483648", "", "load", "no"),
         "Plan p line 2: bad srid \"2147483648\" (a whole number from 1, new, or empty)."},
        {head + line("NEW", "", "load", "no"),
         "Plan p line 2: bad srid \"NEW\" (a whole number from 1, new, or empty)."},
        {head + line(" 4326", "", "load", "no"),
         "Plan p line 2: bad srid \" 4326\" (a whole number from 1, new, or empty)."},
        {head + line("", "", "load", "no"), "Plan p line 2: action load without a srid."},
        {head + line("1", "101", "load", "no"),
         "Plan p line 2: bad confidence \"101\" (per cent, 0 to 100, or empty)."},
        {head + line("1", "9.5", "load", "no"),
         "Plan p line 2: bad confidence \"9.5\" (per cent, 0 to 100, or empty)."},
        {head + line("1", "", "load", "maybe"), "Plan p line 2: bad write_prj \"maybe\" (yes or no)."},
        {head + line("1", "", "load", ""), "Plan p line 2: bad write_prj \"\" (yes or no)."},
        {head + "a\\q.shp\tfp\tt\t1\tS\t\t\t\tload\tno\tn\n",
         "Plan p line 2: the file field has the escape \"\\\\q\", which a plan never holds (\\t, \\n, \\r, \\\\ and "
         "\\xHH are its escapes)."},
        {head + "a.shp\tfp\tt\t1\tS\t\t\t\tload\tno\tcut \\x4\n",
         "Plan p line 2: the note field has the escape \"\\\\x4\", which a plan never holds (\\t, \\n, \\r, \\\\ and "
         "\\xHH are its escapes)."},
        {head + "a.shp\tfp\tt\\\t1\tS\t\t\t\tload\tno\tn\n",
         "Plan p line 2: the table field has the escape \"\\\\\", which a plan never holds (\\t, \\n, \\r, \\\\ and "
         "\\xHH are its escapes)."},
        {head + "\tfp\tt\t1\tS\t\t\t\tload\tno\tn\n", "Plan p line 2: the file field is empty."},
        {head + line("1", "", "load", "no") + line("2", "", "skip", "no"),
         "Plan p line 3: the set \"a.shp\" is on line 2 already."},
        {head + "b.shp\tfp\tt\t1\tS\t\t\t\tload\tno\tn\n" + line("1", "", "ld\xff", "no"),
         "Plan p line 3: unknown action \"ld\\xFF\" (load, skip or review)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto read = plan::read_plan(c.text, "p");
        // Has to stop the test, since error() is read next.
        ASSERT_FALSE(read.ok());
        // A bad plan is a failure of the run, unlike the refusals of write_prj, which are of kind
        // input.
        EXPECT_EQ(read.error().kind, failure_kind::run);
        EXPECT_EQ(read.error().message, c.message);
    }
}

// A set with no known system: only its place, name and box are filled in, and the system's fields
// keep their defaults.
plan::neighbour without(const std::string &place, const std::string &name, bounding_box box)
{
    plan::neighbour n;
    n.place = place;
    n.name = name;
    n.box = box;
    return n;
}

// A set whose system is known. The name and code derive from the srid, 32629 giving "system 32629"
// and "EPSG:32629", so a suggestion can be traced to the sibling it was taken from.
plan::neighbour with_system(const std::string &place, const std::string &name, bounding_box box, int srid,
                            bool geographic = false)
{
    plan::neighbour n = without(place, name, box);
    n.has_system = true;
    n.srid = srid;
    n.geographic = geographic;
    n.system = "system " + std::to_string(srid);
    n.code = "EPSG:" + std::to_string(srid);
    return n;
}

// A set without a system takes that of siblings in the same place whose boxes together hold its
// own; failing that, WGS 84 if the box fits in degrees; otherwise nothing. The numbers in the
// comments are indices into sets, which the expected table uses, so a set inserted in the middle
// shifts them.
TEST(Suggestions, FromSiblingsOrDegrees)
{
    // Together these span 400000..500000 by 5000000..5100000, which holds in_utm. Alone, utm_a
    // ends at 450000, short of its 480000, and utm_b starts at 440000, past its 420000.
    const bounding_box utm_a{400000, 5000000, 450000, 5050000}, utm_b{440000, 5040000, 500000, 5100000};
    const bounding_box in_utm{420000, 5010000, 480000, 5090000}; // inside the two together, in neither alone
    // small fits in local and in degrees alike, so it shows the order of choice: set 7 gets the
    // projected sibling's 3763, not the geographic sibling's 4258 or the plain 4326.
    const bounding_box local{0, 0, 1000, 1000}, small{10, 20, 30, 40};
    const bounding_box degrees{-8.5, 36.9, -6.2, 42.1};
    std::vector<plan::neighbour> sets = {
        with_system("inbox/a", "gauges.shp", utm_a, 32629),
        without("inbox/a", "rivers.shp", in_utm),                        // 1: like its two siblings
        with_system("inbox/a", "wells.shp", utm_b, 32629),
        without("inbox/b", "rivers.shp", in_utm),                        // 3: no siblings there
        without("inbox/b", "towns.shp", degrees),                        // 4: in degrees
        with_system("inbox/c", "grid.shp", local, 3763),
        with_system("inbox/c", "lonlat.shp", {-180, -90, 180, 90}, 4258, true),
        without("inbox/c", "plots.shp", small),                          // 7: the projected sibling's
        without("inbox/c", "world.shp", {-170, -80, 170, 80}),            // 8: the geographic sibling
        with_system("inbox/d", "one.shp", local, 3763),
        with_system("inbox/d", "two.shp", local, 3763),
        with_system("inbox/d", "three.shp", local, 3763),
        without("inbox/d", "four.shp", small),                           // 12: three siblings
        without("inbox/d", "edge.shp", {0, 0, 1000.5, 1000}),            // 13: just past the box, in no degrees
        without("inbox/e", "nan.shp", {NAN, NAN, NAN, NAN}),             // 14: nothing
        without("inbox/e", "turned.shp", {10, 10, 5, 5}),                // 15: an inverted box: nothing
        without("a.zip", "member.shp", in_utm),                          // 16: another place than inbox/a
    };
    auto got = plan::suggest_systems(sets);
    // One result for each set, at the same index; an empty one means no suggestion.
    ASSERT_EQ(got.size(), sets.size());
    const struct {
        size_t set;
        int srid;
        std::string note;
    } expected[] = {
        {1, 32629, "like gauges.shp and wells.shp beside it"},
        {4, 4326, "its box lies within longitude -180..180 and latitude -90..90"},
        {7, 3763, "like grid.shp beside it"},
        {8, 4258, "like lonlat.shp beside it"},
        {12, 3763, "like one.shp, two.shp and 1 more beside it"},
    };
    // Marks the sets expected to get a suggestion, so the last loop can check that the other 12
    // get none: the 7 that have a system already, and sets 3, 13, 14, 15 and 16.
    std::vector<bool> suggested(sets.size());
    for (const auto &e : expected) {
        SCOPED_TRACE(sets[e.set].name);
        suggested[e.set] = true;
        ASSERT_TRUE(got[e.set].has_value());
        EXPECT_EQ(got[e.set]->srid, e.srid);
        EXPECT_EQ(got[e.set]->code, "EPSG:" + std::to_string(e.srid));
        EXPECT_EQ(got[e.set]->note, e.note);
    }
    EXPECT_EQ(got[4]->system, "WGS 84");
    EXPECT_EQ(got[1]->system, "system 32629");
    for (size_t i = 0; i < sets.size(); i++)
        if (!suggested[i]) {
            // The message reads got[i] only when the check fails, which is when it holds a value.
            EXPECT_FALSE(got[i].has_value()) << sets[i].name << " got " << got[i]->srid;
        }
}

// Each test gets its own fixture object and so its own dir member; the files one test leaves are
// not there for the next.
class PrjFile : public ::testing::Test {
  protected:
    testrun::temp_dir dir;
    const std::string text = "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\"]]";
    bool exists(const std::string &name)
    {
        // lstat looks at a link itself and does not follow it, so a link to nothing still counts
        // as there.
        struct stat st;
        return ::lstat((dir / name).c_str(), &st) == 0;
    }
};

// The extension is PRJ only when the set's is wholly upper case: .SHP gives .PRJ, but .Shp gives
// .prj. Only the last extension is replaced, so a.b.shp gives a.b.prj.
TEST_F(PrjFile, WrittenBesideTheSetInItsLetterCase)
{
    const struct {
        std::string shp, prj;
    } cases[] = {{"roads.shp", "roads.prj"}, {"ROADS.SHP", "ROADS.PRJ"}, {"Mixed.Shp", "Mixed.prj"},
                 {"a.b.shp", "a.b.prj"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shp);
        // An empty fault means the file was written.
        fault f = plan::write_prj(dir / c.shp, plan::place_kind::disk, text);
        ASSERT_FALSE(f) << failure_text(*f);
        EXPECT_EQ(fixture::read_file(dir / c.prj), text);
    }
}

TEST_F(PrjFile, NeverReplacesNorWritesWhereItMustNot)
{
    fixture::write_file(dir / "own.prj", "mine");
    // Its set is upper.shp, whose .prj would be named upper.prj: a file that differs only in
    // letter case must also stop the write.
    fixture::write_file(dir / "upper.PRJ", "mine");
    // The link's target does not exist. A check that follows links would find nothing there, and a
    // plain create would go through the link and make elsewhere.txt, which is looked for at the
    // end.
    ASSERT_EQ(::symlink((dir / "elsewhere.txt").c_str(), (dir / "link.prj").c_str()), 0);
    const struct {
        std::string shp;
        plan::place_kind where;
        std::string text;
    } cases[] = {
        {"own.shp", plan::place_kind::disk, "The file " + dir / "own.prj" + " is there already: it is not replaced."},
        {"upper.shp", plan::place_kind::disk,
         "The file " + dir / "upper.PRJ" + " is there already: no .prj is written beside it."},
        {"link.shp", plan::place_kind::disk,
         "The file " + dir / "link.prj" + " is there already: it is not replaced."},
        {"zipped.shp", plan::place_kind::archive,
         "A .prj is never written inside an archive.\nFile: " + dir / "zipped.shp" + "."},
        {"remote.shp", plan::place_kind::url, "A .prj is never written at a URL.\nFile: " + dir / "remote.shp" + "."},
        {"missing/x.shp", plan::place_kind::disk,
         "File create failed for file " + dir / "missing/x.prj" + ".\nFile: " + dir / "missing/x.prj" +
             " (No such file or directory)."},
    };
    // The archive and URL cases are refused by their place_kind alone: both paths lie in dir,
    // where a file could be made. The missing folder is found only on creating the file, hence the
    // system's own reason in its message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shp);
        fault f = plan::write_prj(dir / c.shp, c.where, text);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, failure_kind::input);
        EXPECT_EQ(failure_text(*f), c.text);
    }
    // A refusal must also leave the disk as it was: the old files keep their bytes, and no new
    // file appears under the set's name or behind the link.
    EXPECT_EQ(fixture::read_file(dir / "own.prj"), "mine");
    EXPECT_EQ(fixture::read_file(dir / "upper.PRJ"), "mine");
    EXPECT_FALSE(exists("upper.prj"));
    EXPECT_FALSE(exists("elsewhere.txt"));
    EXPECT_FALSE(exists("zipped.prj"));
    EXPECT_FALSE(exists("remote.prj"));
}

} // namespace
