// What a run keeps of PROJ's answers: a bounded number of texts, however
// many distinct texts its sets have, with the same answers after a text has
// been let go as before. The key under which the table of known meanings
// holds a text, and when a run takes the table's word.
#include "meaning.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string wgs84_named(int n)
{
    return "GEOGCS[\"GCS_WGS_1984_" + std::to_string(n) +
           "\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
           "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
}

TEST(Meaning, HeldTextsStayBoundedAndAnswersStayTheSame)
{
    ASSERT_FALSE(load_proj());
    const std::string first = wgs84_named(0);
    identification before = identify(first);
    ASSERT_TRUE(before.found);
    size_t most = 0;
    for (int n = 1; n <= 300; n++) {
        // Texts PROJ reads (the same system under other names) and texts
        // it cannot read, as a folder of many exports would give.
        EXPECT_TRUE(same_meaning(first, wgs84_named(n))) << n;
        identify("G[" + std::to_string(n) + "]");
        most = std::max(most, texts_held());
    }
    EXPECT_LE(most, 256u);
    identification after = identify(first);
    EXPECT_EQ(after.auth_name, before.auth_name);
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.confidence, before.confidence);
    EXPECT_FALSE(identify("G[1]").found);
}

// Writings that differ only where PROJ does not look meet under one key;
// writings PROJ reads as different systems do not.
TEST(MeaningKey, WritingsMeetWhereProjSeesNoDifference)
{
    const std::string tm =
        "PROJCS[\"T\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
        "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
        "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
        "PARAMETER[\"Central_Meridian\",9.0],UNIT[\"Meter\",1.0]]";
    struct row {
        const char *what;
        std::string other;
        bool same;
    };
    auto with = [&](const std::string &from, const std::string &to) {
        std::string t = tm;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const row rows[] = {
        {"blanks outside quotes", with(",PROJECTION", " ,\n\tPROJECTION"), true},
        {"letter case", with("Transverse_Mercator", "TRANSVERSE_MERCATOR"), true},
        {"parentheses", with("UNIT[\"Meter\",1.0]]", "UNIT(\"Meter\",1.0))"), true},
        {"shortest numbers", with("6378137.0", "6378137"), true},
        {"the long degree", with("0.0174532925199433", "0.017453292519943295"), true},
        {"parameter order",
         with("PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"Central_Meridian\",9.0]",
              "PARAMETER[\"central_meridian\",9],PARAMETER[\"false_easting\",5e5]"),
         true},
        {"another meridian", with("9.0]", "9.0000001]"), false},
        {"a blank inside a name", with("\"T\"", "\"T \""), false},
        {"another name", with("\"T\"", "\"U\""), false},
        {"a node more", with("UNIT[\"Meter\",1.0]]", "UNIT[\"Meter\",1.0],AXIS[\"E\",EAST]]"), false},
    };
    const std::string key = meaning_key(tm);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(key.find_first_of("\t\n"), std::string::npos) << key;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(meaning_key(r.other) == key, r.same) << meaning_key(r.other);
    }
}

// What is not nested nodes has no key, and is never looked up: however
// deep, long or broken, it ends the reading, never the run.
TEST(MeaningKey, WhatIsNoNodeHasNoKey)
{
    std::string deep, shallow;
    for (int i = 0; i < 100000; i++)
        deep += "A[";
    for (int i = 0; i < 10; i++)
        shallow += "A[";
    shallow += "1" + std::string(10, ']');
    const std::string no_key[] = {
        "", "   ", "WGS84", "GEOGCS[\"x\"", "GEOGCS[\"x\"]]", "GEOGCS[\"x\",]", "GEOGCS[\"x]",
        "GEOGCS[\"x\"] trailing", "[1]", deep + "1" + std::string(100000, ']'),
    };
    for (const std::string &text : no_key)
        EXPECT_EQ(meaning_key(text), "") << text.substr(0, 40);
    EXPECT_NE(meaning_key(shallow), "");
    // A tab or line end inside a quoted name is spelled out: a key is one
    // field of one line of the table.
    EXPECT_EQ(meaning_key("G[\"a\tb\nc\\\"]"), "g[\"a\\09b\\0ac\\5c\"]");
}

std::string write_table(const std::string &path, const std::string &signature, const std::string &text,
                        const std::string &code)
{
    identification id;
    id.found = true;
    id.auth_name = "EPSG";
    id.code = code;
    id.confidence = 100;
    id.equals = {{"EPSG", code}, {"ESRI", "7"}};
    EXPECT_EQ(write_known_meanings(path, signature, {{meaning_key(text), id}}), 0u);
    return path;
}

// Runs f in a process of its own (a run loads PROJ, and reads the table,
// once) and returns its exit status.
template <class F> int in_child(F f)
{
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        int status = f();
        std::fflush(stdout);
        ::_exit(status);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
}

// A table made under the PROJ and registries the run has is taken at its
// word (here a made-up answer shows that it was); one made under others is
// not, nor one that is out of key order.
TEST(KnownMeanings, TakenOnlyFromTheProjItWasMadeWith)
{
    const std::string text = wgs84_named(0);
    char folder[] = "/tmp/pelvorn-meanings-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder, table = dir + "/t.tsv", signature_file = dir + "/signature";
    ASSERT_EQ(in_child([&] {
                  ::setenv("PELVORN_MEANINGS", "", 1);
                  if (load_proj())
                      return 2;
                  std::ofstream(signature_file) << proj_signature();
                  return 0;
              }),
              0);
    std::string signature;
    std::getline(std::ifstream(signature_file), signature);
    ASSERT_NE(signature.find("PROJ "), std::string::npos);
    struct row {
        const char *what;
        std::string signature;
        bool out_of_order;
        bool taken;
    };
    for (const row &r : {row{"same PROJ", signature, false, true}, row{"other PROJ", "PROJ 0.0.0", false, false},
                         row{"out of order", signature, true, false}}) {
        SCOPED_TRACE(r.what);
        write_table(table, r.signature, text, "9999");
        if (r.out_of_order)
            std::ofstream(table, std::ios::app) << "a[]\t100\tEPSG:1\n";
        int status = in_child([&] {
            ::setenv("PELVORN_MEANINGS", table.c_str(), 1);
            if (load_proj())
                return 2;
            identification id = identify(text);
            if (id.code == "9999")
                return id.confidence == 100 && id.equals.size() == 2 && id.equals[1].first == "ESRI" ? 0 : 3;
            return id.found ? 1 : 2; // PROJ's own answer
        });
        EXPECT_EQ(status, r.taken ? 0 : 1);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
