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

TEST(load_remote, a_bucket_loads_as_the_same_sets_on_disk)
{
    s3rver_server s3("bucket");
    REQUIRE_SERVER(s3.started(), "s3rver did not start (is it installed at " + s3rver_script() + "?)");
    temp_dir dir;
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

    options local;
    local.cwd = dir.path();
    testrun::result on_disk = run(pelvorn(), {"-o", "load", "-y", "-D", "local.gpkg", "-f", "in"}, local);
    ASSERT_EQ(on_disk.status, 0) << on_disk.out << on_disk.err;

    // s3rver takes any key; the secret must still never be printed.
    options remote = local;
    remote.env = {"AWS_ENDPOINT_URL=" + s3.endpoint(), "AWS_ACCESS_KEY_ID=S3RVER",
                  "AWS_SECRET_ACCESS_KEY=the-secret-of-the-bucket", "AWS_PROFILE", "AWS_REGION", "HOME=" + dir.path()};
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

} // namespace
