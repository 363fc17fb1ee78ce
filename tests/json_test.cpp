// JSON Lines output (-j) read back by a real JSON parser (Python's), its
// values compared with the text reports of the same sets: one object a set,
// then one final object with the run's outcome; numbers that read back
// exactly; any bytes carried so that they can be recovered.
#include "catalogue_db.h"
#include "fixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using testdb::kind;

// Reads the text reports (first file) and the JSON lines (second file) of
// the same run and prints "ok", or what differs.
const char *const compare_script = R"PY(
import json, re, sys
text = open(sys.argv[1], encoding="latin-1").read()
lines = open(sys.argv[2], encoding="utf-8").read().splitlines()
objects = [json.loads(l) for l in lines]
sets, final = objects[:-1], objects[-1]
problems = []
def check(what, a, b):
    if a != b:
        problems.append(f"{what}: {a!r} != {b!r}")
def report(path):
    start = text.index(f"\nHeader info from {path} ...\n\n")
    body = text[start:text.index("\n\n\n", start)]
    return dict(re.findall(r"^([A-Za-z][A-Za-z ()0-9-]*?) += (.*)$", body, re.M)), body
def raw(s):
    return s.encode("utf-8", "surrogateescape").decode("latin-1")
for s in sets:
    values, body = report(raw(s["files"]["dbf"]))
    d = s["dbf"]
    for key, label in [("file_code", "File code"), ("year", "Year"), ("month", "Month"),
                       ("day", "Day"), ("records", "Number of records"),
                       ("header_length", "Number of bytes in header"),
                       ("record_length", "Number of bytes in record"),
                       ("field_count", "Number of fields")]:
        check(f"set {s['set']} {key}", str(d[key]), values[label])
    fields = re.findall(r"^ +(\d+) +(.*?) +(\S) +(\d+) +(\d+)$", body, re.M)
    check(f"set {s['set']} fields", [(raw(f["name"]), f["type"], str(f["length"]), str(f["decimals"]))
                                     for f in d["fields"]], [(n, t, l, dc) for _, n, t, l, dc in fields])
    for kind in ("shp", "shx"):
        values, _ = report(raw(s["files"][kind]))
        h = s[kind]
        check(f"set {s['set']} {kind} code", str(h["file_code"]), values["File code"])
        check(f"set {s['set']} {kind} length", str(h["file_length"]), values["File length (16-bit words)"])
        for axis, v in h["box"].items():
            check(f"set {s['set']} {kind} {axis}", "%f" % float(v), values["Bounding box " + axis])
    if s["prj"] is None:
        check(f"set {s['set']} prj", True, f"\nCoordinate system UNKNOWN ... file " in text)
    else:
        check(f"set {s['set']} prj", f"\nCoordinate system info from {raw(s['files']['prj'])} ...\n\n{raw(s['prj'])}\n" in text, True)
if "Aggregate bounding box" in text:
    body = text[text.index("\nAggregate bounding box"):]
    agg = dict(re.findall(r"^Bounding box (\w+) += (.*)$", body, re.M))
    for axis, v in final["aggregate"].items():
        check(f"aggregate {axis}", "%f" % float(v), agg[axis])
check("sets", final["sets"], len(sets))
print("\n".join(problems) if problems else "ok")
)PY";

struct json_output : testing::Test {
    testrun::temp_dir dir;

    testrun::result run(const std::vector<std::string> &args, const std::string &input = "")
    {
        testrun::options opt;
        opt.cwd = dir.path();
        opt.input = input;
        return testrun::pelvorn(args, opt);
    }

    // Runs python with the script and the files, returning what it printed.
    std::string python(const std::string &script, const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"-c", script};
        all.insert(all.end(), args.begin(), args.end());
        testrun::result r = testrun::run("/usr/bin/python3", all);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Runs args in text and in JSON, and compares them.
    void expect_same_values(std::vector<std::string> args, const std::string &input)
    {
        testrun::result text = run(args, input);
        args.insert(args.begin(), "-j");
        testrun::result json = run(args, input);
        EXPECT_EQ(json.status, text.status) << json.err;
        EXPECT_EQ(json.err, text.err);
        fixture::write_file(dir / "text.out", text.out);
        fixture::write_file(dir / "json.out", json.out);
        EXPECT_EQ(python(compare_script, {dir / "text.out", dir / "json.out"}), "ok\n");
    }
};

TEST_F(json_output, ValuesAreThoseOfTheTextReports)
{
    fixture::shape_set a;
    a.shp.box = {.xmin = 0.1 + 0.2, .ymin = -1e-7, .xmax = 1e15 / 3, .ymax = 50, .zmin = -3,
                 .mmax = 9.5};
    a.dbf.fields = {{"NAME", 'C', 40, 0}, {"VALUE", 'N', 19, 11}, {"WHEN", 'D', 8, 0}};
    a.dbf.record_count = 17;
    a.prj = "PROJCS[\"A \\\"quoted\\\" name\",UNIT[\"m\",1]]\n";
    fixture::write_set(dir / "a", a);
    fixture::shape_set b = a;
    b.shp.box = {.xmin = -250.5, .ymin = 20, .xmax = 10, .ymax = 75.25};
    b.dbf.fields = {};
    b.prj.reset();
    fixture::write_set(dir / "b", b);
    expect_same_values({"-o", "info", "-f", "a"}, "");
    expect_same_values({"-o", "info", "-y", "-f", "a", "b", "a"}, "");

    // Numbers read back exactly, not to six decimals.
    testrun::result r = run({"-j", "-o", "info", "-f", "a"});
    fixture::write_file(dir / "json.out", r.out);
    EXPECT_EQ(python("import json,sys\n"
                     "o = json.loads(open(sys.argv[1]).readline())\n"
                     "b = o['shp']['box']\n"
                     "print(b['xmin'] == 0.1 + 0.2, b['ymin'] == -1e-7, b['xmax'] == 1e15 / 3)\n",
                     {dir / "json.out"}),
              "True True True\n");
}

// Bytes that are not UTF-8 (a Latin-1 field name, a .prj in another
// encoding) give valid JSON from which the bytes can be recovered.
TEST_F(json_output, AnyBytesAreCarriedAndRecoverable)
{
    fixture::shape_set s;
    s.dbf.fields = {{"CAF\xC9", 'C', 10, 0}, {"\xE2\x82\xAC", 'N', 4, 0}};
    s.prj = "GEOGCS[\"Gau\xDF\",\"\x01\t\"]";
    fixture::write_set(dir / "caf\xE9", s);
    testrun::result r = run({"-j", "-o", "info", "-f", "caf\xE9"});
    ASSERT_EQ(r.status, 0) << r.err;
    fixture::write_file(dir / "json.out", r.out);
    EXPECT_EQ(python("import json,sys\n"
                     "lines = open(sys.argv[1], encoding='utf-8').read().splitlines()\n"
                     "o = json.loads(lines[0])\n"
                     "raw = lambda t: t.encode('utf-8', 'surrogateescape')\n"
                     "print(raw(o['dbf']['fields'][0]['name']) == b'CAF\\xc9',\n"
                     "      o['dbf']['fields'][1]['name'] == '\\u20ac',\n"
                     "      raw(o['prj']) == b'GEOGCS[\"Gau\\xdf\",\"\\x01\\t\"]',\n"
                     "      raw(o['files']['dbf']) == b'caf\\xe9.dbf')\n",
                     {dir / "json.out"}),
              "True True True True\n");
}

// Every normal end has its outcome; questions are never asked on the JSON
// stream: -y answers them, and without it they are answered no.
TEST_F(json_output, OutcomesAndQuestions)
{
    fixture::shape_set s;
    s.shp.box = {.xmax = 100, .ymax = 50};
    s.dbf.fields = {{"NAME", 'C', 20, 0}};
    s.prj = "G[1]";
    fixture::write_set(dir / "a", s);
    s.prj = "G[2]";
    fixture::write_set(dir / "other", s);
    s.prj.reset();
    fixture::write_set(dir / "plain", s);
    testdb::catalogue cat(kind::sqlite, dir.path(),
                          "INSERT INTO spatial_references VALUES (5, 'five', NULL, NULL, -10, "
                          "-10, 1, -1, 1, -1, 1, 'G[1]');"
                          "INSERT INTO spatial_references VALUES (4, 'four', 'EPSG', 4326, -10, "
                          "-10, 1, -1, 1, -1, 1, 'G[1]');");
    const struct {
        std::vector<std::string> args;
        std::string outcome;
    } cases[] = {
        {{"-o", "info", "-f", "a"}, "reported"},
        {{"-o", "info", "-f", "a", "other"}, "sets differ"},
        {{"-o", "info", "-f", "a", "plain"}, "declined"},
        {{"-o", "info", "-y", "-f", "a", "plain"}, "reported"},
        {{"-o", "check", "-D", cat.name(), "-f", "a"}, "found"},
        {{"-o", "check", "-D", cat.name(), "-f", "other"}, "none found"},
        {{"-o", "create", "-D", cat.name(), "-f", "other"}, "not inserted"},
        {{"-o", "create", "-y", "-D", cat.name(), "-f", "other"}, "inserted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outcome);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-j");
        // Anything on standard input would answer a question that was asked.
        testrun::result r = run(args, "y\ny\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("(y/n)"), std::string::npos);
        fixture::write_file(dir / "json.out", r.out);
        EXPECT_EQ(python("import json,sys\n"
                         "objects = [json.loads(l) for l in open(sys.argv[1])]\n"
                         "print(objects[-1]['outcome'])\n",
                         {dir / "json.out"}),
                  c.outcome + "\n");
    }
    EXPECT_EQ(cat.query("SELECT srid, srtext FROM spatial_references ORDER BY srid"),
              "4|G[1]\n5|G[1]\n6|G[2]");
    testrun::result found = run({"-j", "-o", "check", "-D", cat.name(), "-f", "a"});
    fixture::write_file(dir / "json.out", found.out);
    // srid is a number; auth_srid, a registry's code, is a string whatever
    // it holds (IGNF:LAMB93's code is a word), so its type never changes.
    EXPECT_EQ(python("import json,sys\n"
                     "o = [json.loads(l) for l in open(sys.argv[1])][-1]\n"
                     "for r in o['references']:\n"
                     "    print(repr(r['srid']), repr(r['auth_srid']), r['description'],\n"
                     "          r['auth_name'], r['falsex'], r['srtext'])\n"
                     "print(o['statement'].startswith('SELECT'))\n",
                     {dir / "json.out"}),
              "4 '4326' four EPSG -10 G[1]\n5 None five None -10 G[1]\nTrue\n");
}

} // namespace
