// The catalogue maker as a user installs and runs it: from any prefix, with
// nothing left behind when it fails, and the way to a catalogue of one's own
// from a reference catalogue that create never writes into.
#include "catalogue.h"
#include "fixture.h"
#include "run.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sqlite3.h>

namespace {

namespace fs = std::filesystem;

// The maker as configured for installation, and as it runs in the source
// tree, where it takes the SQL from catalogue/.
const std::string maker = PELVORN_MAKE_CATALOGUE;
const std::string source_maker = PELVORN_SOURCE_DIR "/scripts/make-catalogue";

int application_id(const std::string &path)
{
    sqlite3 *db = nullptr;
    int id = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            id = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return id;
}

// An installation elsewhere than the build was configured for: the maker
// finds its SQL beside the folder it runs from.
TEST(MakeCatalogue, WorksFromAnyPrefixAndLeavesNothingWhenItFails)
{
    testrun::temp_dir dir;
    fs::create_directories(dir / "p/bin");
    fs::create_directories(dir / "p/share/pelvorn");
    fs::copy_file(maker, dir / "p/bin/pelvorn-make-catalogue");
    for (const char *f : {"spatial_references.sql", "srtext_index.sqlite.sql", "demo.sql"})
        fs::copy_file(std::string(PELVORN_SOURCE_DIR "/catalogue/") + f, dir / ("p/share/pelvorn/" + std::string(f)));
    testrun::result made = testrun::run({dir / "p/bin/pelvorn-make-catalogue", "--demo", dir / "demo.db"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_TRUE(fs::exists(dir / "demo.db"));

    // Without its SQL it fails and leaves no file, not even an empty one.
    fs::remove_all(dir / "p/share");
    fs::create_directory(dir / "out");
    testrun::result failed = testrun::run({dir / "p/bin/pelvorn-make-catalogue", dir / "out/new.db"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("cannot find the catalogue's SQL files"), std::string::npos) << failed.err;
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    // An existing file is never touched.
    fixture::write_file(dir / "out/kept.db", "mine");
    testrun::result exists = testrun::run({maker, dir / "out/kept.db"});
    EXPECT_EQ(exists.status, 1);
    EXPECT_EQ(exists.err, "pelvorn-make-catalogue: " + (dir / "out/kept.db") + " exists already\n");
    EXPECT_EQ(fixture::read_file(dir / "out/kept.db"), "mine");
}

TEST(MakeCatalogue, AnswersHelpAndVersionItself)
{
    testrun::result help = testrun::run({maker, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: pelvorn-make-catalogue [--demo] FILE\n", 0), 0u) << help.out;
    testrun::result version = testrun::run({maker, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pelvorn-make-catalogue " PELVORN_VERSION "\n");
    testrun::result bad = testrun::run({maker, "--from"});
    EXPECT_EQ(bad.status, 2);
}

// The catalogue the build makes is marked as a reference; create refuses
// it before asking anything and names the command that makes a copy of
// one's own, which then takes the new row.
TEST(MakeCatalogue, ReferenceCataloguesAreCopiedNotWritten)
{
    EXPECT_EQ(application_id(PELVORN_EPSG_DB), reference_catalogue_id);

    testrun::temp_dir dir;
    fixture::shape_set s;
    s.shp.box = {.xmax = 100, .ymax = 50};
    s.dbf.fields = {{"NAME", 'C', 20, 0}};
    fixture::write_set(dir / "a", s);
    ASSERT_EQ(testrun::run({source_maker, "--demo", dir / "ref erence.db"}).status, 0);
    sqlite3 *db = nullptr;
    sqlite3_open((dir / "ref erence.db").c_str(), &db);
    sqlite3_exec(db, ("PRAGMA application_id = " + std::to_string(reference_catalogue_id)).c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::string before = fixture::read_file(dir / "ref erence.db");

    testrun::options opt;
    opt.cwd = dir.path();
    testrun::result refused =
        testrun::pelvorn({"-o", "create", "-y", "-D", "ref erence.db", "-f", "a"}, opt);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "\nCatalogue ref erence.db is a reference that comes with pelvorn: create "
                           "does not write into it.\nMake a catalogue of your own from it and "
                           "create in that one:\n\n    pelvorn-make-catalogue --from 'ref erence.db' "
                           "my-catalogue.db\n");
    EXPECT_EQ(refused.out.find("INSERT"), std::string::npos);
    EXPECT_EQ(fixture::read_file(dir / "ref erence.db"), before);

    testrun::result copied = testrun::run({maker, "--from", dir / "ref erence.db", dir / "my-catalogue.db"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(application_id(dir / "my-catalogue.db"), 0);
    testrun::result created =
        testrun::pelvorn({"-o", "create", "-y", "-D", "my-catalogue.db", "-f", "a"}, opt);
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find(" inserted ... exiting."), std::string::npos);
    EXPECT_EQ(fixture::read_file(dir / "ref erence.db"), before);

    testrun::result not_one = testrun::run({maker, "--from", dir / "a.dbf", dir / "x.db"});
    EXPECT_EQ(not_one.status, 1);
    EXPECT_FALSE(fs::exists(dir / "x.db"));
}

// A source in WAL mode, open elsewhere with its new rows still in the -wal
// file: the copy holds every committed row, and a GeoPackage stays one.
TEST(MakeCatalogue, CopyHoldsEveryCommittedRow)
{
    testrun::temp_dir dir;
    sqlite3 *source = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "busy.db").c_str(), &source), SQLITE_OK);
    std::string sql = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE spatial_references "
                      "(srid INTEGER PRIMARY KEY, srtext TEXT);";
    for (int i = 1; i <= 12; i++)
        sql += "INSERT INTO spatial_references VALUES (" + std::to_string(i) + ", 'row');";
    ASSERT_EQ(sqlite3_exec(source, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_GT(fs::file_size(dir / "busy.db-wal"), 0u);
    testrun::result copied = testrun::run({maker, "--from", dir / "busy.db", dir / "copy.db"});
    sqlite3_close(source);
    ASSERT_EQ(copied.status, 0) << copied.err;
    sqlite3 *copy = nullptr;
    sqlite3_open((dir / "copy.db").c_str(), &copy);
    sqlite3_stmt *count = nullptr;
    sqlite3_prepare_v2(copy, "SELECT count(*) FROM spatial_references", -1, &count, nullptr);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 12);
    sqlite3_finalize(count);
    sqlite3_close(copy);

    const int gpkg_id = 0x47504B47; // "GPKG"
    sqlite3 *gpkg = nullptr;
    sqlite3_open((dir / "in.gpkg").c_str(), &gpkg);
    sqlite3_exec(gpkg, "PRAGMA application_id = 1196444487; CREATE TABLE gpkg_spatial_ref_sys (srs_id INTEGER);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(gpkg);
    ASSERT_EQ(testrun::run({maker, "--from", dir / "in.gpkg", dir / "out.gpkg"}).status, 0);
    EXPECT_EQ(application_id(dir / "out.gpkg"), gpkg_id);
}

} // namespace
