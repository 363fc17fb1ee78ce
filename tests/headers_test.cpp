// Byte-order readers, header readers and their report texts.
#include "fixture.h"
#include "code_page.h"
#include "headers.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

// What a host of the given order gets when it memcpy's these bytes into an
// integer: this models the load of a big-endian host on any machine.
uint64_t host_load(const std::vector<uint8_t> &bytes, bool host_le)
{
    uint64_t v = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        // Bytes 01 02 load as 0x0201 on a little-endian host, where byte i has weight 8 * i bits,
        // and as 0x0102 on a big-endian one, where the first byte weighs most.
        size_t shift = host_le ? i : bytes.size() - 1 - i;
        // The cast comes before the shift: a uint8_t would be promoted to int, too narrow for the
        // shifts of up to 56 bits that eight bytes need.
        v |= static_cast<uint64_t>(bytes[i]) << (8 * shift);
    }
    return v;
}

TEST(ByteOrder, HostTestAgreesWithTheCompiler)
{
    // Most reader tests below pass this function's answer on as host_le, so they rest on it being
    // right for the machine they run on.
    EXPECT_EQ(host_is_little_endian(), std::endian::native == std::endian::little);
}

struct swap_case {
    // The bytes in file order. Their number picks the function under test: 2 for to_host_u16, 4
    // for to_host_u32, and otherwise to_host_u64.
    std::vector<uint8_t> bytes;
    bool file_le;
    // One value serves both host orders, because the result must not depend on the host.
    uint64_t expected;
};

TEST(ByteOrder, BothHostOrdersGiveTheFieldValue)
{
    const swap_case cases[] = {
        {{0x01, 0x02}, true, 0x0201},
        {{0x01, 0x02}, false, 0x0102},
        {{0x80, 0xFF}, true, 0xFF80},
        {{0x01, 0x02, 0x03, 0x04}, true, 0x04030201},
        {{0x01, 0x02, 0x03, 0x04}, false, 0x01020304},
        {{0xFF, 0x00, 0x00, 0x80}, true, 0x800000FF},
        {{0x00, 0x00, 0x27, 0x0A}, false, 9994},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, true, 0x0807060504030201},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, false, 0x0102030405060708},
    };
    for (bool host_le : {true, false}) {
        for (const swap_case &c : cases) {
            SCOPED_TRACE(testing::Message() << "host_le=" << host_le << " size=" << c.bytes.size()
                                            << " file_le=" << c.file_le);
            // The raw value differs with the host and the result must not. Bytes 01 02 of a
            // little-endian field load as 0x0201 on a little-endian host and stay so; on a
            // big-endian host they load as 0x0102 and must be swapped.
            uint64_t raw = host_load(c.bytes, host_le);
            uint64_t got = 0;
            if (c.bytes.size() == 2)
                got = to_host_u16(static_cast<uint16_t>(raw), c.file_le, host_le);
            else if (c.bytes.size() == 4)
                got = to_host_u32(static_cast<uint32_t>(raw), c.file_le, host_le);
            else
                got = to_host_u64(raw, c.file_le, host_le);
            EXPECT_EQ(got, c.expected);
        }
    }
}

// A source over a copy of the bytes, as the readers see a file.
struct mem_file {
    // Must stay declared before f: members are initialised in declaration order, and f is built
    // over this string's storage.
    std::string bytes;
    byte_source f;
    explicit mem_file(std::string b)
        : bytes(std::move(b)),
          f{{reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()}}
    {
    }
    // A copy's f would still view the bytes of the object it was copied from. Declaring this also
    // leaves the type without an implicit move, which could strand the view in the same way.
    mem_file(const mem_file &) = delete;
};

TEST(Readers, ReadConsecutiveFieldsAtUnalignedOffsets)
{
    // One odd byte first, so every field sits at an unaligned offset.
    mem_file m(std::string("\x99"
                           "\xFE\xFF"
                           "\x80\x00\x00\x00"
                           "\x00\x00\x00\x80"
                           "\x00\x00\x00\x00\x00\x00\xF8\xBF",
                           19));
    bool host_le = host_is_little_endian();
    skip_bytes(m.f, 1);
    // Each read starts where the last one ended, so the order of these calls is the layout of the
    // bytes above: 1 skipped, then 2, 4, 4 and 8, which make 19. FE FF is 0xFFFE, or -2 as a
    // signed 16-bit value.
    EXPECT_EQ(read_le16(m.f, host_le), -2);
    // The two 32-bit fields hold 0x80000000 in opposite byte orders, so a reader that took the
    // wrong order would give 128 instead of INT32_MIN.
    EXPECT_EQ(read_be32(m.f, host_le), INT32_MIN);
    EXPECT_EQ(read_le32(m.f, host_le), INT32_MIN);
    EXPECT_EQ(read_le_double(m.f, host_le), -1.5);
}

TEST(Readers, BytesPastTheEndReadAsZero)
{
    bool host_le = host_is_little_endian();
    mem_file half(std::string("\x01\x02", 2));
    // The two missing bytes count as zero high bytes, giving 0x00000201. The next read starts past
    // the end and gives 0; neither read reports an error, so a caller can't tell a short file from
    // one holding zeros.
    EXPECT_EQ(read_le32(half.f, host_le), 0x0201);
    EXPECT_EQ(read_le32(half.f, host_le), 0);
    mem_file empty("");
    EXPECT_EQ(read_le_double(empty.f, host_le), 0.0);
}

TEST(ShapeHeader, ReadsEveryFieldInFileOrder)
{
    fixture::shape_fields f;
    f.file_code = 1234;
    f.file_length = -7;
    f.version = 999;
    f.shape_type = 31;
    // The eight values all differ, so two box fields read in each other's place would fail below.
    // The initialisers follow the file's order, in which both minimums of x and y come before the
    // maximums.
    f.box = {.xmin = 1.5, .ymin = -3.25, .xmax = 2.5, .ymax = 4.0,
             .zmin = 5.0, .zmax = 6.0, .mmin = -7.0, .mmax = 8.0};
    mem_file m(fixture::shape_header_bytes(f));
    shape_header h = read_shape_header(m.f, host_is_little_endian());
    EXPECT_EQ(h.file_code, 1234);
    EXPECT_EQ(h.file_length, -7);
    EXPECT_EQ(h.version, 999);
    EXPECT_EQ(h.shape_type, 31);
    EXPECT_EQ(h.box.xmin, 1.5);
    EXPECT_EQ(h.box.xmax, 2.5);
    EXPECT_EQ(h.box.ymin, -3.25);
    EXPECT_EQ(h.box.ymax, 4.0);
    EXPECT_EQ(h.box.zmin, 5.0);
    EXPECT_EQ(h.box.zmax, 6.0);
    EXPECT_EQ(h.box.mmin, -7.0);
    EXPECT_EQ(h.box.mmax, 8.0);
}

TEST(ShapeHeader, TruncatedFileLeavesLaterFieldsZero)
{
    fixture::shape_fields f;
    f.box = {.xmin = 1, .ymin = 3, .xmax = 2, .ymax = 4, .zmin = 5, .zmax = 6, .mmin = 7, .mmax = 8};
    // Cut inside ymin: xmin survives, ymin and everything after read as 0.
    mem_file m(fixture::shape_header_bytes(f).substr(0, 47));
    shape_header h = read_shape_header(m.f, host_is_little_endian());
    // The file code and version aren't set by this test; they are the values the fixture fills in.
    EXPECT_EQ(h.file_code, 9994);
    EXPECT_EQ(h.version, 1000);
    EXPECT_EQ(h.box.xmin, 1.0);
    EXPECT_EQ(h.box.ymin, 0.0);
    EXPECT_EQ(h.box.mmax, 0.0);
}

TEST(ShapeHeader, Report)
{
    shape_header h;
    h.file_code = 9994;
    h.file_length = 138;
    h.version = 1000;
    h.shape_type = 3;
    // zmin and zmax are left out on purpose of the list and must print as zeros. The other finite
    // values are exact in binary, so six decimals show them without rounding, and a NaN must print
    // as a word and not stop the report.
    h.box = {.xmin = -3, .ymin = 2.25, .xmax = 100, .ymax = 60.125, .mmin = -0.5, .mmax = NAN};
    EXPECT_EQ(format_shape_header(h), "File code                  = 9994\n"
                                      "File length (16-bit words) = 138\n"
                                      "Version                    = 1000\n"
                                      "Shape type                 = 3\n"
                                      "\n"
                                      "Bounding box xmin          = -3.000000\n"
                                      "Bounding box ymin          = 2.250000\n"
                                      "Bounding box xmax          = 100.000000\n"
                                      "Bounding box ymax          = 60.125000\n"
                                      "Bounding box zmin          = 0.000000\n"
                                      "Bounding box zmax          = 0.000000\n"
                                      "Bounding box mmin          = -0.500000\n"
                                      "Bounding box mmax          = nan\n");
}

fixture::dbf_fields two_fields()
{
    fixture::dbf_fields d;
    d.record_count = 12;
    // One byte for the deletion flag, then the widths of the two fields: 1 + 40 + 10.
    d.record_length = 51;
    d.fields = {{"NAME", 'C', 40, 0}, {"AREA", 'N', 10, 3}};
    return d;
}

TEST(DbfHeader, ReadsHeaderAndDescriptors)
{
    fixture::dbf_fields d = two_fields();
    // A name of 11 characters fills the descriptor's name bytes with no room for a NUL, so the
    // reader has to stop by count. The length 255 must come back as 255 and not as -1, which a
    // signed byte would give.
    d.fields.push_back({"ELEVENCHARS", 'F', 255, 8});
    mem_file m(fixture::dbf_header_bytes(d));
    dbf_header h = *read_dbf_header(m.f, host_is_little_endian());
    EXPECT_EQ(h.file_code, 3);
    EXPECT_EQ(h.year, 126);
    EXPECT_EQ(h.record_count, 12);
    // 32 bytes of fixed header, three descriptors of 32 and the terminator: 32 + 96 + 1.
    EXPECT_EQ(h.header_length, 129);
    // Still the stored 51, although the third field adds 255 bytes: the reader reports the
    // header's figure and doesn't derive it from the fields.
    EXPECT_EQ(h.record_length, 51);
    ASSERT_EQ(h.field_count, 3);
    EXPECT_EQ(h.fnam, (std::vector<std::string>{"NAME", "AREA", "ELEVENCHARS"}));
    EXPECT_EQ(h.ftyp, (std::vector<char>{'C', 'N', 'F'}));
    EXPECT_EQ(h.flen, (std::vector<int32_t>{40, 10, 255}));
    EXPECT_EQ(h.fdec, (std::vector<int32_t>{0, 3, 8}));
}

// Header lengths and what they make of a table of two real descriptors.
struct length_case {
    // Signed, so a stored length of 32768 or more arrives as a negative number; the last two cases
    // cover that.
    int16_t header_length;
    std::string extra; // bytes after the terminator
    int expected_fields; // -1: the reader fails with the given message
    // Null when the read must succeed; otherwise the whole message, and expected_fields isn't
    // looked at.
    const char *failure;
};

TEST(DbfHeader, FieldCountFollowsTheHeaderLength)
{
    // The counts fit (length - 1) / 32 - 1 in whole-number division: 97 and 127 give 2, 129 gives
    // 3, and 32 gives -1, which must be refused before any array is sized with it. In the 129
    // cases the table's own 0x0D is the first byte of the third descriptor and the 31 NULs are its
    // remainder.
    const length_case cases[] = {
        {97, "", 2, nullptr},
        {98, "X", 2, nullptr},   // rounds down: the extra byte is ignored
        {127, "", 2, nullptr},
        // A third descriptor is read from the terminator on, and the byte
        // after it must then be 0x0D.
        {129, std::string(31, '\0') + "\x0D", 3, nullptr},
        {129, std::string(31, '\0') + "x", -1, "Out of synch error reading .dbf header."},
        {32, "", -1, "Memory allocation for fnam array failed."},
        {0, "", -1, "Memory allocation for fnam array failed."},
        {-1, "", -1, "Memory allocation for fnam array failed."},
        {INT16_MIN, "", -1, "Memory allocation for fnam array failed."},
    };
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.header_length);
        fixture::dbf_fields d = two_fields();
        // Changes only the length stored in the header; the bytes still hold two descriptors and a
        // terminator, so the reader's view of them shifts with the stored figure.
        d.header_length = c.header_length;
        mem_file m(fixture::dbf_header_bytes(d) + c.extra);
        result<dbf_header> h = read_dbf_header(m.f, host_is_little_endian());
        if (c.failure) {
            // An assertion, not an expectation, because the next lines use an error that exists
            // only on failure.
            ASSERT_FALSE(h.ok());
            EXPECT_EQ(h.error().message, c.failure);
            EXPECT_EQ(h.error().kind, failure_kind::input);
        } else {
            ASSERT_TRUE(h.ok()) << h.error().message;
            EXPECT_EQ(h->field_count, c.expected_fields);
            EXPECT_EQ(h->fnam.size(), static_cast<size_t>(c.expected_fields));
        }
    }
}

TEST(DbfHeader, MissingOrMisplacedTerminatorFails)
{
    fixture::dbf_fields no_end = two_fields();
    no_end.terminator = false;
    // Ends just where the terminator belongs. The byte past the end reads as 0, which isn't 0x0D,
    // so a missing terminator fails in the same way as a wrong one.
    std::string exact = fixture::dbf_header_bytes(no_end); // 32 + 32n bytes
    std::string wrong = exact + "\x20";
    // Cut 18 bytes into the first descriptor. The stored header length is still there, so two
    // fields are counted and the rest reads as zeros, the terminator's place included.
    std::string cut = fixture::dbf_header_bytes(two_fields()).substr(0, 50);
    for (const std::string &bytes : {exact, wrong, cut}) {
        SCOPED_TRACE(bytes.size());
        mem_file m(bytes);
        result<dbf_header> h = read_dbf_header(m.f, host_is_little_endian());
        ASSERT_FALSE(h.ok());
        EXPECT_EQ(h.error().message, "Out of synch error reading .dbf header.");
    }
}

TEST(DbfHeader, ZeroFieldsNeedTheTerminatorAtOffset32)
{
    fixture::dbf_fields d;
    mem_file m(fixture::dbf_header_bytes(d));
    dbf_header h = *read_dbf_header(m.f, host_is_little_endian());
    // 33 is the smallest length that is accepted: 32 bytes and the terminator. It means a table
    // without fields, a success with empty arrays, whereas 32 is refused in the cases above.
    EXPECT_EQ(h.header_length, 33);
    EXPECT_EQ(h.field_count, 0);
    EXPECT_TRUE(h.fnam.empty());
}

TEST(DbfHeader, Report)
{
    dbf_header h;
    h.file_code = 131;
    h.year = 95;
    h.month = 7;
    h.day = 31;
    h.record_count = 100000;
    h.header_length = 129;
    // Not the sum of the fields, which with the deletion flag would be 1 + 9 + 254 + 12 = 276: the
    // report prints the header as it stands and doesn't check it.
    h.record_length = 300;
    h.field_count = 3;
    h.fnam = {"ID", "ELEVENCHARS", "PRICE"};
    h.ftyp = {'N', 'C', 'N'};
    h.flen = {9, 254, 12};
    h.fdec = {0, 8, 10};
    EXPECT_EQ(format_dbf_header(h), "File code                  = 131\n"
                                    "Year                       = 95\n"
                                    "Month                      = 7\n"
                                    "Day                        = 31\n"
                                    "Number of records          = 100000\n"
                                    "Number of bytes in header  = 129\n"
                                    "Number of bytes in record  = 300\n"
                                    "Number of fields           = 3\n"
                                    "\n"
                                    " Field            fnam    ftyp    flen    fdec\n"
                                    "\n"
                                    "     1              ID       N       9       0\n"
                                    "     2     ELEVENCHARS       C     254       8\n"
                                    "     3           PRICE       N      12      10\n");
}

TEST(DbfHeader, ReportOfManyFieldsIsHeldInFull)
{
    dbf_header h;
    // The largest length a signed 16-bit value holds, and so the most fields a header can declare:
    // 32766 / 32 - 1 = 1022.
    h.header_length = 32767;
    h.field_count = 1022;
    h.fnam.assign(1022, "F");
    h.ftyp.assign(1022, 'C');
    h.flen.assign(1022, 1);
    h.fdec.assign(1022, 0);
    std::string text = format_dbf_header(h);
    // Each field line takes 47 bytes, so the fields alone need 1022 * 47 = 48034, well past 32768.
    EXPECT_GT(text.size(), 32768u);
    EXPECT_NE(text.find("\n  1022               F       C       1       0\n"), std::string::npos);
    // 47 is the length of one field line, so this checks that the last field's line is complete
    // and that nothing follows it.
    EXPECT_EQ(text.substr(text.size() - 47), "  1022               F       C       1       0\n");
}

} // namespace

namespace {

TEST(DbfHeader, FieldLineIsWhatPrintfWrites)
{
    // A fixed seed, so a failure comes back at the same n on each run.
    std::mt19937 rng(1214);
    for (int n = 0; n < 100000; n++) {
        int index = 1 + static_cast<int>(rng() % 1022);
        std::string name;
        // The length, 0 to 11, is drawn once in the loop's first clause; the condition then only
        // compares against it.
        for (size_t len = rng() % 12; name.size() < len;)
            name += static_cast<char>(1 + rng() % 255); // any byte but NUL
        // This may be NUL, which printf's %c writes as a byte of the line.
        char type = static_cast<char>(rng() % 256);
        int32_t length = static_cast<int32_t>(rng() % 256);
        int32_t decimals = static_cast<int32_t>(rng() % 256);
        char buf[128];
        int written = std::snprintf(buf, sizeof buf, " %5i %15s %7c %7i %7d\n", index, name.c_str(),
                                    type, length, decimals);
        std::string line;
        append_field_line(line, index, name, type, length, decimals);
        // Compared by the length snprintf returned, since a NUL type byte would end a C string
        // early and hide the rest of the line.
        ASSERT_EQ(line, std::string(buf, static_cast<size_t>(written))) << n;
    }
    // Values at and past the edges of their columns: past them the line
    // widens, as printf's does.
    const struct {
        // The columns are 5, 15, 7 and 7 wide. The case 99999, 15, 9999999, 9999999 fills each
        // exactly, and 100000, a name of 16 or a number of 10000000 is one character too many. A
        // minus sign takes a place too: -1000000 needs eight.
        int index;
        size_t name_size;
        int32_t length, decimals;
    } edges[] = {
        {1234567, 20, -1000000, 123456789}, {99999, 15, 9999999, 9999999}, {100000, 15, 0, 0},
        {1, 16, 0, 0}, {1, 0, 10000000, 0}, {1, 0, 0, 10000000}, {-1, 3, -1, -2}, {0, 0, 0, 0},
    };
    for (const auto &e : edges) {
        // The line starts with text to show that the function appends and leaves what was there.
        std::string name(e.name_size, 'w'), line = "before";
        append_field_line(line, e.index, name, 'C', e.length, e.decimals);
        char buf[128];
        std::snprintf(buf, sizeof buf, "before %5i %15s %7c %7i %7d\n", e.index, name.c_str(), 'C', e.length,
                      e.decimals);
        EXPECT_EQ(line, buf) << e.index << " " << e.name_size << " " << e.length << " " << e.decimals;
    }
}

} // namespace

namespace {

// The spellings writers put in a .cpg, and the code page each names.
TEST(CodePage, CpgSpellingsNameTheirCodePage)
{
    const struct {
        const char *cpg;
        // 0 means no code page is recognised, as for UTF-16 or an empty text. The short forms
        // 88591 and 88595 stand for ISO 8859 parts, so they map to 28590 plus the part number. The
        // eleven-digit number doesn't fit in 32 bits and must give 0 rather than a wrapped value.
        int code_page;
    } cases[] = {
        {"UTF-8", 65001},      {"utf8\r\n", 65001}, {"65001", 65001},     {"ANSI 1252", 1252},
        {"1252", 1252},        {"windows-1252", 1252}, {"OEM 850", 850},  {"CP850", 850},
        {"cp 850", 850},       {"88591", 28591},    {"88595", 28595},     {"ISO-8859-1", 28591},
        {"iso_8859-9", 28599}, {"8859-2", 28592},   {"LATIN1", 28591},    {"UTF-16", 0},
        {"", 0},               {"ISO-8859-15", 0},  {"nonsense", 0},      {"99999999999", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpg);
        EXPECT_EQ(cpg_code_page(c.cpg), c.code_page);
    }
}

TEST(CodePage, DisagreementNeedsBothKnownAndDifferent)
{
    // 0 on either side is unknown and never disagrees here. 28591 against 1252 counts as
    // agreement, since the two share their printable characters, while 28592 against 1252 does
    // not.
    const struct {
        int cpg, driver;
        bool disagree;
    } cases[] = {
        {65001, 1252, true}, {850, 1252, true},   {1252, 1252, false}, {28591, 1252, false},
        {28592, 1252, true}, {0, 1252, false},    {65001, 0, false},   {850, 850, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cpg << " " << c.driver);
        EXPECT_EQ(code_pages_disagree(c.cpg, c.driver), c.disagree);
    }
    EXPECT_EQ(language_driver_code_page(0x57), 1252);
    EXPECT_EQ(language_driver_code_page(0x02), 850);
    EXPECT_EQ(language_driver_code_page(0x00), 0);
    EXPECT_EQ(code_page_name(65001), "UTF-8");
    EXPECT_EQ(code_page_name(28591), "ISO-8859-1");
    EXPECT_EQ(code_page_name(850), "CP850");
}

// A table of a text field NAME (width 8) and a number N (width 4), with
// the records given: each a NAME's bytes, padded with blanks.
struct table {
    dbf_header header;
    // The whole file: the header, then the records. The header above is parsed from these bytes,
    // so a test may shorten them afterwards and the header still declares every record.
    std::string bytes;
};

table table_of(const std::vector<std::string> &names, const std::string &number = "   1")
{
    fixture::dbf_fields f;
    f.fields = {{"NAME", 'C', 8, 0}, {"N", 'N', 4, 0}};
    f.record_count = static_cast<int32_t>(names.size());
    // The deletion flag, NAME and N: 1 + 8 + 4. It must match what the loop below appends, so
    // number has to be four bytes long or later records would start in the wrong place.
    f.record_length = 13;
    table t;
    t.bytes = fixture::dbf_header_bytes(f);
    // The leading blank is the deletion flag of a live record. A name is padded and then cut to
    // eight bytes, not characters, so a multi-byte letter can be split at the field's end.
    for (const std::string &name : names)
        t.bytes += " " + (name + std::string(8, ' ')).substr(0, 8) + number;
    byte_source src{std::span(reinterpret_cast<const unsigned char *>(t.bytes.data()), t.bytes.size())};
    result<dbf_header> h = read_dbf_header(src, host_is_little_endian());
    // An expectation rather than an assertion, because gtest's fatal assertions return without a
    // value and can't be used in a function that returns one.
    EXPECT_TRUE(h);
    if (h)
        t.header = *h;
    return t;
}

text_encoding_guess guess(const table &t)
{
    return guess_text_encoding(t.header,
                               std::span(reinterpret_cast<const unsigned char *>(t.bytes.data()), t.bytes.size()));
}

// Valid UTF-8 (plain ASCII is) or the likely code page, by the bytes of the
// text fields: Portuguese and German names as each code page writes them.
TEST(CodePage, TextIsUtf8OrTheLikelyCodePage)
{
    const struct {
        const char *name;
        std::vector<std::string> names;
        bool utf8;
        // 0 goes with UTF-8. Here 1252 is expected where a byte from 0x80 to 0x9F occurs, such as
        // \x80 or \x96, since those are control characters in ISO-8859-1. The CP850 names hold
        // \xC6, \xA0, \x81 or \x94, which are letters there.
        int code_page;
    } cases[] = {
        {"ascii", {"Recife", "Olinda"}, true, 0},
        {"utf-8", {"S\xC3\xA3o Jo\xC3\xA3o", "Gr\xC3\xBC\xC3\x9F"}, true, 0},
        // Cut by the field's width after the lead byte of a letter.
        {"utf-8 cut by the width", {"Paulist\xC3\xA3o"}, true, 0},
        {"latin-1", {"S\xE3o Jo\xE3o", "Gr\xFC\xDF", "Goi\xE1s"}, false, 28591},
        {"cp1252", {"Caf\xE9 \x80", "cr\xE8me", "na\xEFve \x96"}, false, 1252},
        {"cp850", {"S\xC6o Jo\xC6o", "Cear\xA0", "Maranh\xC6o", "Amap\xA0", "Paran\xA0"}, false, 850},
        {"cp850 German", {"Gr\x81\xE1", "M\x81nchen", "K\x94ln"}, false, 850},
        {"an overlong form", {"a\xC0\xAF"}, false, 28591},
        {"a surrogate", {"\xED\xA0\x80"}, false, 1252},
        {"a stray continuation", {"x\x80y"}, false, 1252},
        {"a lead byte cut inside the field", {"\xC3 abc"}, false, 28591},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The table cuts names to eight bytes: Paulist and \xC3 fill the field, so the split
        // letter at its end must not count against UTF-8. In the last case \xC3 is followed by a
        // blank inside the field, which must.
        text_encoding_guess g = guess(table_of(c.names));
        EXPECT_EQ(g.utf8, c.utf8);
        EXPECT_EQ(g.code_page, c.code_page);
        EXPECT_EQ(g.records, static_cast<int32_t>(c.names.size()));
    }
}

// Only text fields and only the records sampled count; a table cut short
// is sampled as far as its records are whole.
TEST(CodePage, OnlyTheSampledTextCounts)
{
    // These bytes aren't valid UTF-8, but they sit in the numeric field, which must not be looked
    // at.
    EXPECT_TRUE(guess(table_of({"Recife"}, "\xE9\xE9\xE9\xE9")).utf8);
    std::vector<std::string> names(sampled_records, "Recife");
    // One record beyond the sample, with a byte that isn't valid UTF-8: had it been read, utf8
    // would be false.
    names.push_back("S\xE3o");
    table many = table_of(names);
    text_encoding_guess g = guess(many);
    EXPECT_TRUE(g.utf8);
    EXPECT_EQ(g.records, sampled_records);
    // The extent counts from the start of the file, so it takes in the header as well as 13 bytes
    // for each sampled record.
    EXPECT_EQ(sampled_extent(many.header),
              static_cast<uint64_t>(many.header.header_length) + sampled_records * 13u);
    table cut = table_of({"Recife", "S\xE3o"});
    // Leaves 12 of the second record's 13 bytes. Its NAME is still complete and holds \xE3, so a
    // true utf8 shows that a record cut short is dropped as a whole, even where its text could be
    // read.
    cut.bytes.resize(cut.bytes.size() - 1);
    g = guess(cut);
    EXPECT_TRUE(g.utf8);
    EXPECT_EQ(g.records, 1);
}

} // namespace
