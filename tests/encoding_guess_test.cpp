// A table that names no encoding (no .cpg, no language driver byte) is read
// as its first records show: the plan marks the code page as a guess, and
// the load, with or without the plan, loads the text as that code page,
// where GDAL alone would hand the server bytes that are no UTF-8.
#include "catalogue_db.h"
#include "fixture.h"
#include "run.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(encoding_guess, a_table_that_names_no_encoding_is_read_as_its_records_show)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    testrun::temp_dir dir;
    auto db = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                         "GRANT CREATE ON SCHEMA public TO pelvorn_trusted;");
    const std::vector<fixture::dbf_field> fields{{"NAME", 'C', 20, 0}};
    std::filesystem::create_directories(dir / "in");
    // Latin-1 bytes (0xFC: u with diaeresis), in UTF-8 (two bytes), and
    // the same Latin-1 text with a .cpg that names it.
    fixture::write_point_set(dir / "in/latin", fields, {{450000, 5300000, {"M\xFCller"}}}, fixture::utm33n_prj);
    fixture::write_point_set(dir / "in/utf", fields, {{451000, 5301000, {"M\xC3\xBCller"}}}, fixture::utm33n_prj);
    fixture::write_point_set(dir / "in/named", fields, {{452000, 5302000, {"M\xFCller"}}}, fixture::utm33n_prj);
    fixture::write_file(dir / "in/named.cpg", "ISO-8859-1");

    testrun::result plan = testdb::run_on(*db, "plan", dir.path(), {"in"}, {"-y"});
    ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
    struct expected {
        const char *file, *encoding;
    };
    for (const expected &e : {expected{"in/latin.shp", "ISO-8859-1?"}, {"in/utf.shp", ""},
                              {"in/named.shp", "ISO-8859-1"}}) {
        SCOPED_TRACE(e.file);
        size_t at = plan.out.find(std::string("\n") + e.file + "\t");
        ASSERT_NE(at, std::string::npos) << plan.out;
        std::string line = plan.out.substr(at + 1, plan.out.find('\n', at + 1) - at - 1);
        // file, fingerprint, table, srid, system, code, confidence, encoding
        std::vector<std::string> field;
        for (size_t from = 0;;) {
            size_t tab = line.find('\t', from);
            field.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        ASSERT_GE(field.size(), 8u) << line;
        EXPECT_EQ(field[7], e.encoding) << line;
    }

    testrun::result load = testdb::run_on(*db, "load", dir.path(), {"in"}, {"-y"});
    EXPECT_EQ(load.status, 0) << load.out << load.err;
    for (const char *table : {"latin", "utf", "named"})
        EXPECT_EQ(db->query(std::string("SELECT name FROM public.") + table), "M\xC3\xBCller") << table;
}

} // namespace
