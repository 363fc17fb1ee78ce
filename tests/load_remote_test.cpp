// Loads of sets at URLs: GDAL reads them itself, under the settings the run
// gives it from the environment it reads them by (AWS_ENDPOINT_URL, which
// GDAL knows nothing of), and the loaded layers are the same as those of
// the same sets on disk. No key reaches what the run prints.
#include "catalogue_db.h"
#include "fixture.h"
#include "run.h"
#include "servers.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace testrun;

// Each layer of a GeoPackage and what it holds: its rows' geometry and
// attributes in feature order.
std::string layers_of(const std::string &gpkg)
{
    testdb::catalogue file(gpkg);
    std::string tables = file.query("SELECT table_name FROM gpkg_contents WHERE data_type = 'features' "
                                    "ORDER BY table_name");
    std::string all = tables + "\n";
    for (size_t at = 0; at < tables.size();) {
        size_t end = tables.find('\n', at);
        std::string t = tables.substr(at, end == std::string::npos ? std::string::npos : end - at);
        all += t + ": " + file.query("SELECT fid, hex(geom), NAME FROM \"" + t + "\" ORDER BY fid") + "\n";
        all += t + " srs " + file.query("SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = '" + t + "'") +
               "\n";
        at = end == std::string::npos ? tables.size() : end + 1;
    }
    return all;
}

// Two point sets and a zip of a third under in/ of dir, all in UTM 33N,
// and the same files in the bucket under in/.
void put_sets(const temp_dir &dir, const s3rver_server &s3)
{
    const std::vector<fixture::dbf_field> fields{{"NAME", 'C', 12, 0}};
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "pack");
    fixture::write_point_set(dir / "in/wells", fields, {{450000, 5300000, {"w1"}}, {451000, 5301000, {"w2"}}},
                             fixture::utm33n_prj);
    fixture::write_point_set(dir / "in/springs", fields, {{460000, 5310000, {"s1"}}}, fixture::utm33n_prj);
    fixture::write_point_set(dir / "pack/gauges", fields,
                             {{455000, 5305000, {"g1"}}, {456000, 5306000, {"g2"}}, {457000, 5307000, {"g3"}}},
                             fixture::utm33n_prj);
    ASSERT_EQ(run({"/usr/bin/python3", "-c",
                   "import sys, zipfile, os\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                   "    for f in sorted(os.listdir(sys.argv[2])): z.write(os.path.join(sys.argv[2], f), f)\n",
                   dir / "in/pack.zip", dir / "pack"})
                  .status,
              0);
    std::string why;
    ASSERT_TRUE(s3.put_tree("bucket", dir / "in", "in/", why)) << why;
}

// The environment a run reads the bucket by: s3rver takes any key, and the
// secret must still never be printed.
std::vector<std::string> bucket_env(const s3rver_server &s3, const temp_dir &dir)
{
    return {"AWS_ENDPOINT_URL=" + s3.endpoint(), "AWS_ACCESS_KEY_ID=S3RVER",
            "AWS_SECRET_ACCESS_KEY=the-secret-of-the-bucket", "AWS_PROFILE", "AWS_REGION", "HOME=" + dir.path()};
}

TEST(load_remote, a_bucket_loads_as_the_same_sets_on_disk)
{
    s3rver_server s3("bucket");
    REQUIRE_SERVER(s3.started(), "s3rver did not start (is it installed at " + s3rver_script() + "?)");
    temp_dir dir;
    put_sets(dir, s3);

    options local;
    local.cwd = dir.path();
    testrun::result on_disk = run(pelvorn(), {"-o", "load", "-y", "-D", "local.gpkg", "-f", "in"}, local);
    ASSERT_EQ(on_disk.status, 0) << on_disk.out << on_disk.err;

    options remote = local;
    remote.env = bucket_env(s3, dir);
    testrun::result in_bucket =
        run(pelvorn(), {"-o", "load", "-y", "-j", "-D", "remote.gpkg", "-f", "s3://bucket/in"}, remote);
    EXPECT_EQ(in_bucket.status, 0) << in_bucket.out << in_bucket.err;
    EXPECT_NE(in_bucket.out.find("\"outcome\":\"loaded\""), std::string::npos) << in_bucket.out;
    EXPECT_EQ(in_bucket.out.find("\"outcome\":\"failed\""), std::string::npos) << in_bucket.out;
    EXPECT_EQ((in_bucket.out + in_bucket.err).find("the-secret-of-the-bucket"), std::string::npos);

    // A rerun finds every set held: the history knows them by their URLs.
    testrun::result again =
        run(pelvorn(), {"-o", "load", "-y", "-j", "-D", "remote.gpkg", "-f", "s3://bucket/in"}, remote);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("\"held\":3,"), std::string::npos) << again.out;

    // (A file's catalogue object removes the file when it goes: each is
    // read once, last.)
    std::string from_disk = layers_of(dir / "local.gpkg");
    EXPECT_NE(from_disk.find("gauges: 1|"), std::string::npos) << from_disk;
    EXPECT_EQ(layers_of(dir / "remote.gpkg"), from_disk);
}

// check's load lines for sets at URLs run as printed: GDAL reads each set
// under --config options that say the endpoint, with only the keys in the
// environment (which GDAL reads itself, and the lines never show).
TEST(load_remote, load_lines_of_a_bucket_run_as_printed)
{
    REQUIRE_DATABASE(testdb::kind::postgres);
    s3rver_server s3("bucket");
    REQUIRE_SERVER(s3.started(), "s3rver did not start (is it installed at " + s3rver_script() + "?)");
    temp_dir dir;
    put_sets(dir, s3);
    auto pg = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(), "GRANT CREATE ON SCHEMA public TO pelvorn_trusted;");
    options remote;
    remote.cwd = dir.path();
    remote.env = bucket_env(s3, dir);
    testrun::result r = testdb::run_on(*pg, "check", dir.path(), {"s3://bucket/in"}, {"-m"}, remote);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("the-secret-of-the-bucket"), std::string::npos);
    std::vector<std::string> lines;
    for (size_t at = 0; (at = r.out.find("\n    bash -o pipefail -c 'ogr2ogr", at)) != std::string::npos; at++)
        lines.push_back(r.out.substr(at + 5, r.out.find('\n', at + 1) - at - 5));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (const std::string &line : lines) {
        EXPECT_NE(line.find("/vsis3/bucket/in/"), std::string::npos) << line;
        EXPECT_NE(line.find("--config AWS_S3_ENDPOINT 127.0.0.1:" + std::to_string(s3.port)), std::string::npos)
            << line;
        // Only the keys come from the environment.
        testdb::shell("cd " + dir.path() + " && env -i PATH=\"$PATH\" HOME=" + dir.path() +
                      " PGUSER=pelvorn_trusted AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=x " + line +
                      " >/dev/null 2>&1");
    }
    for (const auto &[table, rows] : {std::pair<std::string, std::string>{"wells", "2"}, {"springs", "1"}, {"gauges", "3"}})
        EXPECT_EQ(pg->query("SELECT count(*) || ' ' || min(ST_SRID(geom)) FROM public." + table), rows + " 32633")
            << table;
}

} // namespace
