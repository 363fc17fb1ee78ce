// Sets inside zip archives: an archive gives exactly the reports its sets
// give unpacked, under names that say where each file came from, whatever
// the archive's method (stored, deflated, Zip64), folders or letter case;
// a bad archive ends the run with a message that names it, and nothing is
// ever written. The archives are made by Python's zipfile, as real tools
// make them, then broken byte by byte where a case needs it.
#include "fixture.h"
#include "run.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const char *const wgs84 = fixture::wgs84_prj;
const std::vector<fixture::dbf_field> name_and_area{{"NAME", 'C', 20, 0}, {"AREA", 'N', 12, 3}};

// Zips every file under dir/FOLDER into dir/NAME, members named by their
// path under FOLDER in byte order: python3 zip.py NAME FOLDER METHOD.
const char *const zipper = R"(
import os, sys, zipfile
name, folder, method = sys.argv[1:4]
files = sorted(os.path.relpath(os.path.join(r, f), folder).encode()
               for r, _, fs in os.walk(folder) for f in fs)
compression = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(name, "w", compression) as z:
    for f in files:
        data = open(os.path.join(folder.encode(), f), "rb").read()
        info = zipfile.ZipInfo(f.decode(), (2026, 1, 1, 0, 0, 0))
        info.compress_type = compression
        with z.open(info, "w", force_zip64=(method == "zip64")) as m:
            m.write(data)
)";

struct archives : testing::Test {
    testrun::temp_dir dir;
    testrun::options opt;

    void SetUp() override
    {
        opt.cwd = dir.path();
        fixture::write_file(dir / "zip.py", zipper);
    }

    void zip(const std::string &name, const std::string &folder, const std::string &method)
    {
        testrun::result r = testrun::run({"/usr/bin/python3", dir / "zip.py", dir / name, dir / folder, method}, opt);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The sets of folder d, inner folders and upper-case names included.
    void write_sets()
    {
        fs::create_directories(dir / "d/inner/deep");
        fixture::write_set(dir / "d/inner/roads", fixture::set_at(10, wgs84, name_and_area));
        fixture::write_set(dir / "d/inner/deep/rivers", fixture::set_at(30, wgs84, name_and_area));
        fixture::write_set(dir / "d/Lakes", fixture::set_at(50, nullptr, name_and_area));
        for (const char *ext : {"shp", "shx", "dbf"})
            fs::rename(dir / ("d/Lakes." + std::string(ext)),
                       dir / ("d/Lakes." + std::string(ext == std::string("shp") ? "SHP" : ext == std::string("shx") ? "SHX" : "DBF")));
    }
};

std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// Each method gives, for the archive named alone, the reports of the same
// sets unpacked and named one by one in the archive's order, in text and in
// JSON by meaning.
TEST_F(archives, AnArchiveReportsAsItsSetsUnpacked)
{
    write_sets();
    for (const char *method : {"stored", "deflated", "zip64"}) {
        SCOPED_TRACE(method);
        zip("data.zip", "d", method);
        for (bool json : {false, true}) {
            std::vector<std::string> zipped = {"-o", "info", "-f", "data.zip"},
                                     plain = {"-o", "info", "-f", "d/Lakes", "d/inner/deep/rivers", "d/inner/roads"};
            if (json) {
                // And by meaning: PROJ reads the texts that came out of the archive.
                zipped.insert(zipped.begin() + 2, {"-j", "-m"});
                plain.insert(plain.begin() + 2, {"-j", "-m"});
            }
            testrun::result a = testrun::pelvorn(zipped, opt), p = testrun::pelvorn(plain, opt);
            EXPECT_EQ(a.status, p.status) << a.err;
            EXPECT_EQ(a.err, p.err);
            EXPECT_EQ(replaced(a.out, "data.zip/", "d/"), p.out);
            EXPECT_NE(a.out.find("data.zip/inner/deep/rivers.dbf"), std::string::npos) << a.out;
            EXPECT_NE(a.out.find("data.zip/Lakes.SHP"), std::string::npos) << a.out;
        }
    }
}

// A member's size is the archive directory's: a member cut short or too
// long is said as the same file unpacked is, whichever way it is stored.
TEST_F(archives, AMemberNotAsLongAsItsHeaderSaysIsSaid)
{
    fs::create_directories(dir / "d");
    fixture::shape_set cut = fixture::set_at(10, wgs84, name_and_area);
    cut.shp.file_length = 23098; // 46196 bytes
    fixture::write_set(dir / "d/cut", cut);
    fs::resize_file(dir / "d/cut.shp", 160);
    fixture::shape_set longer = fixture::set_at(30, wgs84, name_and_area);
    longer.dbf.record_count = 2;
    longer.dbf.record_length = 21;
    fixture::write_set(dir / "d/longer", longer);
    fixture::write_file(dir / "d/longer.dbf", fixture::read_file(dir / "d/longer.dbf") + "  ");
    // One byte more than the header says, the end-of-file mark: whole.
    fixture::write_set(dir / "d/marked", longer);
    fixture::write_file(dir / "d/marked.dbf", fixture::read_file(dir / "d/marked.dbf") + "\x1A");
    for (const char *method : {"stored", "deflated"}) {
        SCOPED_TRACE(method);
        zip("data.zip", "d", method);
        for (const char *view : {"-y", "-b", "-j"}) {
            SCOPED_TRACE(view);
            testrun::result a = testrun::pelvorn({"-o", "info", view, "-f", "data.zip"}, opt),
                            p = testrun::pelvorn({"-o", "info", view, "-f", "d/cut", "d/longer", "d/marked"}, opt);
            EXPECT_EQ(a.status, 0) << a.err;
            EXPECT_EQ(a.err, p.err);
            EXPECT_EQ(replaced(a.out, "data.zip/", "d/"), p.out);
            bool json = view == std::string("-j");
            EXPECT_NE(a.out.find(json ? R"("lengths":[{"file":"shp","size":160,"header_size":46196,"cut_short":true}])"
                                      : "data.zip/cut.shp is cut short: 160 bytes of the 46196 its header gives"),
                      std::string::npos)
                << a.out;
            EXPECT_NE(a.out.find(json ? R"("lengths":[{"file":"dbf","size":141,"header_size":139,"cut_short":false}])"
                                      : "data.zip/longer.dbf is longer than its header gives: 141 bytes, not 139"),
                      std::string::npos)
                << a.out;
            EXPECT_EQ(a.out.find("marked.dbf is"), std::string::npos) << a.out;
        }
    }
}

// An archive in a folder, or in a list, stands for its sets where it
// lies in byte order among the folder's sets and names.
TEST_F(archives, ArchivesInFoldersAndListsStandForTheirSets)
{
    write_sets();
    zip("data.zip", "d", "deflated");
    fs::create_directories(dir / "f");
    fs::rename(dir / "data.zip", dir / "f/b.zip");
    fixture::write_set(dir / "f/a", fixture::set_at(70, wgs84, name_and_area));
    fixture::write_set(dir / "f/c", fixture::set_at(90, wgs84, name_and_area));
    fixture::write_file(dir / "list.txt", "f/b.zip\nf/a\n");
    const std::vector<std::string> unpacked = {"f/a", "d/Lakes", "d/inner/deep/rivers", "d/inner/roads", "f/c"};
    std::vector<std::string> plain = {"-o", "info", "-f"};
    plain.insert(plain.end(), unpacked.begin(), unpacked.end());
    testrun::result p = testrun::pelvorn(plain, opt);
    testrun::result folder = testrun::pelvorn({"-o", "info", "-f", "f"}, opt);
    EXPECT_EQ(folder.status, p.status);
    EXPECT_EQ(replaced(folder.out, "f/b.zip/", "d/"), p.out);
    testrun::result list = testrun::pelvorn({"-o", "info", "-l", "list.txt", "-f", "f/c"}, opt);
    testrun::result list_plain =
        testrun::pelvorn({"-o", "info", "-f", "d/Lakes", "d/inner/deep/rivers", "d/inner/roads", "f/a", "f/c"}, opt);
    EXPECT_EQ(replaced(list.out, "f/b.zip/", "d/"), list_plain.out);
}

// A folder named before an archive, in every form of naming, reads the
// folder's sets and then the archive's, as naming each set does.
TEST_F(archives, AFolderBeforeAnArchiveReadsEachOfBoth)
{
    fs::create_directories(dir / "one");
    fixture::write_set(dir / "one/roads", fixture::set_at(10, wgs84, name_and_area));
    zip("one.zip", "one", "deflated");
    fs::create_directories(dir / "small/sub");
    for (const char *name : {"small/w", "small/x", "small/sub/y", "ex"})
        fixture::write_set(dir / name, fixture::set_at(20, wgs84, name_and_area));
    fixture::write_file(dir / "list.txt", "small\none.zip\n");
    const struct {
        std::vector<std::string> named, each;
    } cases[] = {
        {{"-f", "small", "one.zip"}, {"-f", "small/w", "small/x", "one.zip/roads"}},
        {{"-f", "ex", "small", "one.zip"}, {"-f", "ex", "small/w", "small/x", "one.zip/roads"}},
        {{"-l", "list.txt"}, {"-f", "small/w", "small/x", "one.zip/roads"}},
        {{"-r", "-f", "small", "one.zip"}, {"-f", "small/sub/y", "small/w", "small/x", "one.zip/roads"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> named{"-o", "info"}, each{"-o", "info"};
        named.insert(named.end(), c.named.begin(), c.named.end());
        each.insert(each.end(), c.each.begin(), c.each.end());
        SCOPED_TRACE(named[2] + " " + named[3]);
        testrun::result a = testrun::pelvorn(named, opt), b = testrun::pelvorn(each, opt);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.err, b.err);
        EXPECT_EQ(a.out, b.out);
    }
}

// Archives are held open between the naming of a batch and its reading, a
// bounded number at a time: a run over more archives than that lets the
// oldest go and opens them again, with the same reports.
TEST_F(archives, ManyArchivesGiveTheReportsOfTheirSets)
{
    fs::create_directories(dir / "one");
    fixture::write_set(dir / "one/roads", fixture::set_at(10, wgs84, name_and_area));
    zip("one.zip", "one", "deflated");
    std::string list, plain_list;
    for (int i = 0; i < 300; i++) {
        fs::copy_file(dir / "one.zip", dir / ("a" + std::to_string(i) + ".zip"));
        list += "a" + std::to_string(i) + ".zip\n";
        fs::create_directories(dir / ("p" + std::to_string(i)));
        fixture::write_set(dir / ("p" + std::to_string(i) + "/roads"), fixture::set_at(10, wgs84, name_and_area));
        plain_list += "p" + std::to_string(i) + "/roads\n";
    }
    fixture::write_file(dir / "list.txt", list);
    fixture::write_file(dir / "plain.txt", plain_list);
    testrun::result a = testrun::pelvorn({"-o", "info", "-j", "-l", "list.txt"}, opt);
    testrun::result p = testrun::pelvorn({"-o", "info", "-j", "-l", "plain.txt"}, opt);
    EXPECT_EQ(a.status, 0) << a.err;
    std::string out = a.out;
    for (int i = 299; i >= 0; i--)
        out = replaced(out, "\"a" + std::to_string(i) + ".zip/", "\"p" + std::to_string(i) + "/");
    EXPECT_EQ(out, p.out);
}

// zlib is loaded by a run that inflates a member, and by no other: a
// stored archive needs none.
TEST_F(archives, OnlyARunThatInflatesLoadsZlib)
{
    write_sets();
    zip("stored.zip", "d", "stored");
    zip("deflated.zip", "d", "deflated");
    opt.env = {"LD_DEBUG=files"};
    const struct {
        const char *set;
        bool loads;
    } cases[] = {{"deflated.zip/inner/roads", true}, {"stored.zip/inner/roads", false}, {"d/inner/roads", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set);
        testrun::result r = testrun::pelvorn({"-o", "info", "-f", c.set}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find("libz.so") != std::string::npos, c.loads) << r.err;
    }
}

// A name that runs through the archive names one set in it, by any of its
// files; a set is looked for in the archive alone, so one whose files lie
// partly beside the archive is not a set.
TEST_F(archives, ANameThroughTheArchiveNamesOneSet)
{
    write_sets();
    zip("data.zip", "d", "deflated");
    for (const char *name : {"data.zip/inner/roads", "data.zip/inner/roads.shp", "data.zip/inner/roads.DBF"}) {
        SCOPED_TRACE(name);
        testrun::result a = testrun::pelvorn({"-o", "info", "-f", name}, opt);
        testrun::result p = testrun::pelvorn({"-o", "info", "-f", "d/inner/roads"}, opt);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(replaced(a.out, "data.zip/", "d/"), p.out);
    }
    // Half a set in the archive, its other half beside it.
    fs::create_directories(dir / "half");
    fixture::write_set(dir / "half/roads", fixture::set_at(10, wgs84, name_and_area));
    fs::rename(dir / "half/roads.shx", dir / "roads.shx");
    fs::rename(dir / "half/roads.dbf", dir / "roads.dbf");
    zip("half.zip", "half", "deflated");
    testrun::result r = testrun::pelvorn({"-o", "info", "-f", "half.zip"}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nFile open failed for file half.zip/roads.shx.\n"
                     "File: half.zip/roads.shx (no such member in the archive).\n"
                     "File: half.zip/roads.SHX (no such member in the archive).\n");
}

// Bytes that make an archive bad, each written over a good one: the run
// ends with a message naming the archive or the member, and writes
// nothing anywhere.
TEST_F(archives, BadArchivesEndTheRunWithTheirName)
{
    write_sets();
    zip("good.zip", "d", "deflated");
    const std::string good = fixture::read_file(dir / "good.zip");
    struct row {
        const char *what;
        std::string bytes;
        std::string err;
        const char *unread = "bad.zip"; // no JSON object names it: the run ends at its set
    };
    auto flip_member_data = [&](const std::string &member) {
        // The member's data starts after its local header and name.
        std::string b = good;
        size_t name = b.find(member);
        size_t data = name + member.size();
        for (size_t i = data; i < data + 8 && i < b.size(); i++)
            b[i] = static_cast<char>(b[i] ^ 0x5a);
        return b;
    };
    auto with_flag = [&](uint8_t bit) {
        // General-purpose flag bit 0 (encrypted) in every header.
        std::string b = good;
        for (size_t at = 0; (at = b.find("PK\x03\x04", at)) != std::string::npos; at += 4)
            b[at + 6] = static_cast<char>(b[at + 6] | bit);
        for (size_t at = 0; (at = b.find("PK\x01\x02", at)) != std::string::npos; at += 4)
            b[at + 8] = static_cast<char>(b[at + 8] | bit);
        return b;
    };
    const row rows[] = {
        {"not an archive", "this is no zip file at all, only text",
         "\nArchive bad.zip cannot be read: Not a zip archive.\n"},
        {"cut short", good.substr(0, good.size() / 2), "\nArchive bad.zip cannot be read: "},
        {"member data broken", flip_member_data("inner/roads.prj"),
         "\nArchive member bad.zip/inner/roads.prj cannot be read: ", "bad.zip/inner/roads"},
        {"encrypted members", with_flag(1), "\nArchive member bad.zip/Lakes.SHP cannot be read: "},
        // An empty archive: its end record alone.
        {"no set", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "\nNo shapefile sets in archive bad.zip.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        fixture::write_file(dir / "bad.zip", r.bytes);
        auto before = std::distance(fs::recursive_directory_iterator(dir.path()), {});
        testrun::result run = testrun::pelvorn({"-o", "info", "-f", "bad.zip"}, opt);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(r.err, 0), 0u) << run.err;
        // JSON Lines end with the same message and no object of the archive.
        testrun::result json = testrun::pelvorn({"-o", "info", "-j", "-f", "bad.zip"}, opt);
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.err, run.err);
        EXPECT_EQ(json.out.find(r.unread), std::string::npos) << json.out;
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path()), {}), before);
    }
}

// Member names that would lead out of the archive, were it unpacked, or
// that are not UTF-8, make the whole archive refused before any set of it
// is read.
TEST_F(archives, NamesOutsideTheArchiveAreRefused)
{
    const char *const maker = R"(
import sys, zipfile
name, member = sys.argv[1], bytes.fromhex(sys.argv[2])
# zipfile writes names as ASCII or UTF-8 only: bytes of neither are put in
# place of a stand-in of the same length afterwards.
stand_in = b"Q" * len(member)
with zipfile.ZipFile(name, "w") as z:
    z.writestr("a.shp", b"x")
    z.writestr(stand_in.decode(), b"y")
data = open(name, "rb").read().replace(stand_in, member)
open(name, "wb").write(data)
)";
    fixture::write_file(dir / "maker.py", maker);
    struct row {
        const char *member_hex;
        std::string err;
    };
    const row rows[] = {
        {"2e2e2f6f75742e736870", "\nArchive odd.zip holds a member named outside it (../out.shp): nothing in it is read.\n"},
        {"2f6574632f782e736870", "\nArchive odd.zip holds a member named outside it (/etc/x.shp): nothing in it is read.\n"},
        {"612f2e2e2f2e2e2f782e736870", "\nArchive odd.zip holds a member named outside it (a/../../x.shp): nothing in it is read.\n"},
        {"ff782e736870", "\nArchive odd.zip holds a member whose name is not UTF-8 (entry 1): nothing in it is read.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.member_hex);
        testrun::result made = testrun::run({"/usr/bin/python3", dir / "maker.py", dir / "odd.zip", r.member_hex}, opt);
        ASSERT_EQ(made.status, 0) << made.err;
        testrun::result run = testrun::pelvorn({"-o", "info", "-j", "-f", "odd.zip"}, opt);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.out, "");
    }
}

// Two members of one name among a set's files: which one a tool reads
// differs from tool to tool, so the archive is refused, as names outside it
// are; a document given twice is no set's and does not matter.
TEST_F(archives, TwoMembersOfOneNameAreRefused)
{
    write_sets();
    fixture::write_file(dir / "twice.py", R"(
import sys, warnings, zipfile
warnings.simplefilter("ignore")
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for ext in ("shp", "shx", "dbf", "prj"):
        z.write(sys.argv[2] + "." + ext, "d." + ext)
    z.writestr(sys.argv[3], b"PROJCS[]")
)");
    for (const auto &[member, refused] : {std::pair<std::string, bool>{"d.prj", true}, {"README.txt", false}}) {
        SCOPED_TRACE(member);
        testrun::result made = testrun::run(
            {"/usr/bin/python3", dir / "twice.py", dir / "twice.zip", dir / "d/inner/roads", member}, opt);
        ASSERT_EQ(made.status, 0) << made.err;
        if (!refused)
            testrun::run({"/usr/bin/python3", "-c", "import zipfile; z = zipfile.ZipFile('twice.zip', 'a'); "
                                                    "z.writestr('README.txt', b'again'); z.close()"},
                         opt);
        testrun::result r = testrun::pelvorn({"-o", "info", "-f", "twice.zip"}, opt);
        EXPECT_EQ(r.status, refused ? 1 : 0) << r.err;
        EXPECT_EQ(r.err, refused ? "\nArchive twice.zip holds two members named d.prj: nothing in it is read.\n" : "");
    }
}

// A member whose data inflates to far more than it declares, or that
// declares far more than it holds, costs the run the bytes its reports
// need: a 200 MB attribute table of zeros is read to its header.
TEST_F(archives, AMemberIsReadNoFurtherThanTheReportsNeed)
{
    write_sets();
    fixture::write_file(dir / "bomb.py", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for ext in ("shp", "shx"):
        z.write(sys.argv[2] + "." + ext, "big." + ext)
    with z.open("big.dbf", "w", force_zip64=True) as m:
        head = open(sys.argv[2] + ".dbf", "rb").read()
        m.write(head)
        zeros = bytes(1 << 20)
        for _ in range(200):
            m.write(zeros)
)");
    testrun::result made = testrun::run({"/usr/bin/python3", dir / "bomb.py", dir / "bomb.zip", dir / "d/inner/roads"}, opt);
    ASSERT_EQ(made.status, 0) << made.err;
    opt.env = {"MALLOC_ARENA_MAX=1"};
    auto peak_kib = [&](const std::string &set, testrun::result &run) {
        run = testrun::run({"/usr/bin/time", "-f", "%M", testrun::pelvorn(), "-o", "info", "-f", set}, opt);
        return std::stol(run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1));
    };
    testrun::result run, plain;
    long bomb = peak_kib("bomb.zip", run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Header info from bomb.zip/big.dbf ..."), std::string::npos);
    // The peak resident memory is far below the member's 200 MB above that
    // of a run over the set it was made from (a sanitizer's own runtime
    // alone takes tens of MB).
    long base = peak_kib("d/inner/roads", plain);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_LT(bomb - base, 40 * 1024) << run.err << plain.err;
}

// An archive's directory is read as a stream: one of many members costs no
// more memory than one of a few, and one that declares more members than
// a run reads is refused before its directory is read. Nothing ends the
// run with an abort, short of memory or not.
TEST_F(archives, LargeDirectoriesAreStreamedOrRefused)
{
    write_sets();
    fixture::write_file(dir / "many.py", R"(
import struct, sys, zlib
name, count, declared, root = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
local, central = bytearray(), bytearray()
def add(member, data):
    crc = zlib.crc32(data)
    central.extend(b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, 20, 0, 0, 0, 0, crc, len(data),
                   len(data), len(member), 0, 0, 0, 0, 0, len(local)) + member)
    local.extend(b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, crc, len(data), len(data),
                 len(member), 0) + member + data)
for ext in ("shp", "shx", "dbf", "prj"):
    add(b"roads." + ext.encode(), open(root + "." + ext, "rb").read())
for i in range(count):
    add(b"docs/%07d.txt" % i, b"")
declared = declared or count + 4
end = struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, declared, declared, len(central), len(local))
locator = struct.pack("<IQI", 0, len(local) + len(central), 1)
record = struct.pack("<HHHHIIH", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open(name, "wb").write(local + central + b"PK\x06\x06" + end + b"PK\x06\x07" + locator + b"PK\x05\x06" + record)
)");
    auto make = [&](const std::string &name, int count, int declared) {
        testrun::result r = testrun::run({"/usr/bin/python3", dir / "many.py", dir / name, std::to_string(count),
                                          std::to_string(declared), dir / "d/inner/roads"},
                                         opt);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    make("huge.zip", 0, 1000001);
    testrun::result huge = testrun::pelvorn({"-o", "info", "-f", "huge.zip"}, opt);
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, "\nArchive huge.zip declares 1000001 members, more than the 1000000 an archive may hold: "
                        "nothing in it is read.\n");

    make("many.zip", 100000, 0);
    make("few.zip", 10, 0);
    // The peak resident memory, in KiB. The sanitizer keeps freed memory
    // aside for a while, which would count every window of the directory
    // read: it is told not to.
    testrun::options measured = opt;
    measured.env = {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"};
    auto peak = [&](const std::string &archive, testrun::result &r) {
        r = testrun::run({"/usr/bin/time", "-f", "%M", testrun::pelvorn(), "-o", "info", "-f", archive}, measured);
        return std::stol(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1));
    };
    testrun::result many, few;
    long many_peak = peak("many.zip", many), few_peak = peak("few.zip", few);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_NE(many.out.find("Header info from many.zip/roads.dbf ..."), std::string::npos);
    // The directory's 100,000 entries (6 MB of it, more once held as
    // names) are never held: the archive costs about what one of ten
    // members does (0.2 MiB more in a plain build, under 3 MiB with the
    // sanitizer's allocator).
    EXPECT_LT(many_peak - few_peak, 4 * 1024) << many.err << few.err;
#ifndef __SANITIZE_ADDRESS__
    // Short of address space, the run says so, or reads the archive.
    for (int kib : {12000, 16000, 24000}) {
        SCOPED_TRACE(kib);
        testrun::result tight = testrun::run(
            {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + "; exec " + testrun::pelvorn() + " -o info -f many.zip"},
            opt);
        EXPECT_TRUE(tight.status == 0 || tight.status == 1) << tight.status;
        EXPECT_EQ(tight.err.find("Not a zip archive"), std::string::npos) << tight.err;
    }
#endif
}

// Under a low descriptor limit, a folder of archives too large to hold in
// memory is read as it is without one.
TEST_F(archives, ArchivesHeldOpenStayWithinTheDescriptorLimit)
{
    fs::create_directories(dir / "one");
    fixture::write_set(dir / "one/roads", fixture::set_at(10, wgs84, name_and_area));
    // Incompressible bytes beside the set keep each archive larger than the
    // end bytes read of it.
    std::string noise;
    for (int i = 0; i < 20000; i++)
        noise += static_cast<char>((i * 7919 + i / 13) % 251);
    fixture::write_file(dir / "one/noise.bin", noise);
    fs::create_directories(dir / "mz");
    for (int i = 0; i < 20; i++) {
        zip("a.zip", "one", "deflated");
        fs::rename(dir / "a.zip", dir / ("mz/a" + std::to_string(100 + i) + ".zip"));
    }
    fixture::write_set(dir / "mz/zz", fixture::set_at(30, wgs84, name_and_area));
    testrun::result free = testrun::pelvorn({"-o", "info", "-f", "mz"}, opt);
    ASSERT_EQ(free.status, 0) << free.err;
    testrun::result limited = testrun::run(
        {"/bin/sh", "-c", "ulimit -n 16; exec " + testrun::pelvorn_shell() + "-o info -f mz"}, opt);
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.err, "");
    EXPECT_EQ(limited.out, free.out);
}

} // namespace
