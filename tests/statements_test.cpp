// The catalogue's statement texts and the new reference's arithmetic.
#include "catalogue.h"
#include "run.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Members left out of a box take their defaults, which the expected texts below show as zero. The
// spans are 100 and 50, so a tenth of margin puts the false origin at (-10, -5), and the x span
// sets the shared scale: 100 + 10 + 1 = 111.
const bounding_box example{.xmax = 100, .ymax = 50};

TEST(SearchStatement, WithProjectionText)
{
    // The m range is left out on purpose, so its conditions must still appear, with 0.000000 as
    // both bounds.
    bounding_box b{
        .xmin = -1.5, .ymin = 2.25, .xmax = 100, .ymax = 50.125, .zmin = -3, .zmax = 4};
    // Each axis needs two conditions: the origin lies at or below the minimum, and the maximum,
    // shifted by the origin and scaled, stays within the limit. The single quote in the projection
    // text comes out as two and the adjacent pair as four.
    EXPECT_EQ(build_search_statement(b, "GEOGCS['x'']y']", "spatial_references"),
              "SELECT\n"
              "        srid,\n"
              "        description,\n"
              "        auth_name,\n"
              "        auth_srid,\n"
              "        falsex,\n"
              "        falsey,\n"
              "        xyunits,\n"
              "        falsez,\n"
              "        zunits,\n"
              "        falsem,\n"
              "        munits,\n"
              "        srtext\n"
              "FROM\n"
              "        spatial_references\n"
              "WHERE\n"
              "        falsex <= -1.500000 AND\n"
              "        falsey <= 2.250000 AND\n"
              "        falsez <= -3.000000 AND\n"
              "        falsem <= 0.000000 AND\n"
              "        (100.000000 - falsex) * xyunits <= 9007199254740991 AND\n"
              "        (50.125000 - falsey) * xyunits <= 9007199254740991 AND\n"
              "        (4.000000 - falsez) * zunits <= 9007199254740991 AND\n"
              "        (0.000000 - falsem) * munits <= 9007199254740991 AND\n"
              "        srtext = 'GEOGCS[''x'''']y'']'\n"
              "ORDER BY srid;\n");
}

TEST(SearchStatement, WithoutProjectionTextHasNoTextCondition)
{
    std::string s = build_search_statement(example, "", "spatial_references");
    // The m condition is the last one here, so it must lose its trailing AND and run straight into
    // ORDER BY. Comparing the end of the statement catches a dangling AND, which a search for the
    // missing srtext condition would not.
    const std::string tail = "        (0.000000 - falsem) * munits <= 9007199254740991\n"
                             "ORDER BY srid;\n";
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
    EXPECT_EQ(s.find("srtext ="), std::string::npos);
}

struct reference_case {
    const char *name;
    bounding_box box;
    new_reference expected;
};

TEST(NewReference, FalseOriginAndScales)
{
    const double L = COORD_LIMIT;
    // Expected values run falsex, falsey, xyunits, falsez, zunits, falsem, munits. An origin is
    // the minimum less a tenth of the span, and a scale is the limit divided by (maximum - origin
    // + 1). For z from -10 to 10 the origin is -10 - 2 = -12 and the divisor 10 + 12 + 1 = 23. The
    // added 1 keeps the divisor at 1 when the extent is zero.
    const reference_case cases[] = {
        {"x span larger", example, {-10, -5, L / 111, 0, L, 0, L}},
        {"equal spans size by y",
         {.ymin = 20, .xmax = 10, .ymax = 30},
         {-1, 19, L / 12, 0, L, 0, L}},
        {"y span larger", {.xmax = 10, .ymax = 40}, {-1, -4, L / 45, 0, L, 0, L}},
        {"zero extent everywhere",
         {.xmin = 5, .ymin = -7, .xmax = 5, .ymax = -7, .zmin = 3, .zmax = 3, .mmin = 2, .mmax = 2},
         {5, -7, L, 3, L, 2, L}},
        {"z and m ranges",
         {.xmax = 1, .ymax = 1, .zmin = -10, .zmax = 10, .mmin = 100, .mmax = 200},
         {-0.1, -0.1, L / 2.1, -12, L / 23, 90, L / 111}},
    };
    for (const reference_case &c : cases) {
        SCOPED_TRACE(c.name);
        new_reference r = compute_reference(c.box);
        // These comparisons tolerate a few units in the last place, since quotients such as L /
        // 2.1 are reached by a different route than in the function. The next test is the one that
        // demands exact equality.
        EXPECT_DOUBLE_EQ(r.falsex, c.expected.falsex);
        EXPECT_DOUBLE_EQ(r.falsey, c.expected.falsey);
        EXPECT_DOUBLE_EQ(r.xyunits, c.expected.xyunits);
        EXPECT_DOUBLE_EQ(r.falsez, c.expected.falsez);
        EXPECT_DOUBLE_EQ(r.zunits, c.expected.zunits);
        EXPECT_DOUBLE_EQ(r.falsem, c.expected.falsem);
        EXPECT_DOUBLE_EQ(r.munits, c.expected.munits);
    }
}

TEST(NewReference, ArithmeticIsExactlyTheWrittenOrder)
{
    // The false origin is min - (0.1 * (max - min)), not min - 0.1*max + 0.1*min:
    // the two differ in the last bit for these values.
    bounding_box b{.xmin = 0.3, .xmax = 0.7};
    new_reference r = compute_reference(b);
    // Storing each step in a volatile rounds it to a double and keeps the compiler from merging or
    // folding the steps, so the exact comparisons below have one defined result.
    volatile double span = 0.7 - 0.3;
    volatile double tenth = 0.1 * span;
    EXPECT_EQ(r.falsex, 0.3 - tenth);
    // The scale is measured from the origin already rounded, not from the original minimum and
    // span.
    volatile double xspan = 0.7 - r.falsex;
    EXPECT_EQ(r.xyunits, COORD_LIMIT / (xspan + 1.0));
}

TEST(NewReference, NanSpanSizesByY)
{
    bounding_box b{.xmin = NAN, .xmax = 100, .ymax = 50};
    new_reference r = compute_reference(b);
    // NaN equals nothing, itself included, so the origin can only be checked with isnan.
    EXPECT_TRUE(std::isnan(r.falsex));
    // An ordered comparison with NaN is false, so x must not win as the larger span. The y axis
    // gives 50 + 5 + 1 = 56, which keeps the scale a usable number.
    EXPECT_DOUBLE_EQ(r.xyunits, COORD_LIMIT / 56);
}

TEST(InsertStatement, Text)
{
    // The scale is 9007199254740991 / 111, about 81145939231900.8198. Doubles of that size are
    // 1/64 apart, so the nearest one prints as .812500.
    EXPECT_EQ(build_insert_statement(42, compute_reference(example), "P['a']",
                                     "public.spatial_references"),
              "INSERT INTO public.spatial_references\n"
              "(\n"
              "        srid,\n"
              "        description,\n"
              "        auth_name,\n"
              "        auth_srid,\n"
              "        falsex,\n"
              "        falsey,\n"
              "        xyunits,\n"
              "        falsez,\n"
              "        zunits,\n"
              "        falsem,\n"
              "        munits,\n"
              "        srtext\n"
              ")\n"
              "VALUES\n"
              "(\n"
              "        42,\n"
              "        NULL,\n"
              "        NULL,\n"
              "        NULL,\n"
              "        -10.000000,\n"
              "        -5.000000,\n"
              "        81145939231900.812500,\n"
              "        0.000000,\n"
              "        9007199254740991.000000,\n"
              "        0.000000,\n"
              "        9007199254740991.000000,\n"
              "        'P[''a'']'\n"
              ");\n");
    // An empty projection text is stored as the literal 'UNKNOWN', whereas the search statement
    // drops its text condition for the same input.
    std::string unknown =
        build_insert_statement(1, compute_reference(example), "", "spatial_references");
    EXPECT_NE(unknown.find("\n        'UNKNOWN'\n);\n"), std::string::npos);
}

// A range the arithmetic cannot hold shows as an origin that is not finite
// or a scale the statement would write as 0.000000.
TEST(NewReference, RangesTooWideAreNamedByAxis)
{
    // A null axis means the range can be held. Spanning -1.7e308 to 1.7e308 overflows to infinity.
    // With six decimals, an xmax of 1e25 gives a scale near 8e-10, written as 0.000000, while 1e21
    // gives about 0.000008 and still passes.
    const std::pair<bounding_box, const char *> cases[] = {
        {example, nullptr},
        {{.xmin = -1.7e308, .xmax = 1.7e308, .ymax = 1}, "x"},
        {{.ymin = -1.7e308, .xmax = 1, .ymax = 1.7e308}, "y"},
        {{.xmax = 1e25, .ymax = 1}, "x"},
        {{.xmax = 1e21, .ymax = 1}, nullptr},
        {{.xmax = 1, .ymax = 1, .zmin = -1.7e308, .zmax = 1.7e308}, "z"},
        {{.xmax = 1, .ymax = 1, .mmax = 1e300}, "m"},
    };
    for (const auto &[box, axis] : cases) {
        SCOPED_TRACE(box.xmax);
        const char *got = unheld_axis(box, compute_reference(box));
        // A std::string cannot be built from a null pointer, so null becomes "none" on both sides.
        // Going through strings also compares the text rather than the addresses.
        EXPECT_EQ(std::string(got ? got : "none"), std::string(axis ? axis : "none"));
    }
}

TEST(TextCharacters, CountsUtf8SequencesOrBytes)
{
    const std::pair<std::string, size_t> cases[] = {
        {"", 0},
        {"GEOGCS[]", 8},
        {"Gau\xc3\x9f", 4},                 // valid UTF-8: one character for two bytes
        {"\xe2\x82\xac\xf0\x9f\x8c\x8d", 2}, // three- and four-byte sequences
        {"Gau\xdf", 4},                     // Latin-1: not UTF-8, so bytes
        {"cut \xe2\x82", 6},                // a sequence cut short
        {"\xc0\x80", 2},                    // an overlong form is no character
    };
    for (const auto &[text, characters] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text_characters(text), characters);
    }
}

TEST(SqlLiteral, DoublesEveryQuote)
{
    EXPECT_EQ(sql_literal(""), "''");
    EXPECT_EQ(sql_literal("'"), "''''");
    // Only quotes are doubled. The backslash passes through unchanged, as it has no special
    // meaning in a standard SQL literal.
    EXPECT_EQ(sql_literal("a'b''c\\"), "'a''b''''c\\'");
}

// A word pasted into bash is the text itself, whatever it holds, and holds
// no byte a terminal would act on or not show as it is: no control
// character (raw or as UTF-8), no byte outside UTF-8.
TEST(ShellWord, BashReadsTheTextItselfFromAWordATerminalShowsAsItIs)
{
    // The literal "\x1b" "ab" is split because a hex escape takes in every hex digit that follows
    // it, so a and b would otherwise become part of the escape.
    const std::string texts[] = {
        "plain.shp",    "two words",      "it's",           "line\nend",     "tab\there",
        "back\\slash",  "\\x1b",          "esc\x1b[31m",    "bell\x07",      "del\x7f",
        "caf\xe9",      "nel\xc2\x85",    "caf\xc3\xa9 ok", "-leading",      "$HOME`id`!x",
        "a'b\nc\\d'",   "\x1b" "ab",      "'",              "",              "\xff\xfe",
    };
    for (const std::string &text : texts) {
        std::string word = shell_word(text);
        SCOPED_TRACE(word);
        for (char byte : word) {
            // Plain char may be signed, in which case 0xE9 would be negative and the comparisons
            // below would misjudge it.
            auto c = static_cast<unsigned char>(byte);
            EXPECT_TRUE(c >= 0x20 && c != 0x7F) << static_cast<int>(c);
            // These are the bytes in the sample texts that cannot be shown as they are. A valid
            // two-byte é is 0xC3 0xA9 and contains none of them, so it may stand unescaped.
            EXPECT_TRUE(c != 0xE9 && c != 0x85 && c != 0xFF && c != 0xFE) << static_cast<int>(c);
        }
        // The zero byte marks the end of each argument. Because printf repeats its format for
        // further arguments, a word that bash split in two would print two zero bytes and fail the
        // comparison.
        testrun::result r = testrun::run({"/bin/bash", "-c", "printf '%s\\0' " + word});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, text + std::string(1, '\0'));
    }
    // What needs no quoting, and what single quotes carry, stand as before.
    EXPECT_EQ(shell_word("inbox/a-b_c.shp"), "inbox/a-b_c.shp");
    // A single-quoted word cannot contain a quote, so the word closes, adds an escaped quote and
    // opens again.
    EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_word("back\\slash"), "'back\\slash'");
    // A control character calls for the $'...' form, which bash understands but a plain POSIX
    // shell may not. A backslash alone does not call for it.
    EXPECT_EQ(shell_word("line\nend"), "$'line\\nend'");
}

} // namespace
