// Runs over sets at URLs, against real servers on loopback: s3rver for a
// bucket, nginx for HTTPS. A set read there gives the reports the same set
// gives on disk, byte for byte apart from its name, in every view, and a
// run says what the reading cost.
#include "fixture.h"
#include "run.h"
#include "servers.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace testrun;

// Zips every file under FOLDER into NAME, deflated, members named by their
// path under FOLDER: python3 -c ZIPPER NAME FOLDER.
const char *const zipper = R"(
import os, sys, zipfile
name, folder = sys.argv[1:3]
files = sorted(os.path.relpath(os.path.join(r, f), folder).encode()
               for r, _, fs in os.walk(folder) for f in fs)
with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as z:
    for f in files:
        z.writestr(zipfile.ZipInfo(f.decode(), (2026, 1, 1, 0, 0, 0)), open(os.path.join(folder.encode(), f), "rb").read(),
                   zipfile.ZIP_DEFLATED)
)";

std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The sets under dir/in: plain, without a .prj, with a code page, in a
// folder with a space and non-ASCII bytes, an attribute table whose header
// runs past a first read, a main file cut short of its header's length,
// upper-case names, and a zip archive of two sets (one in a folder of its
// own, with a code page).
void write_sets(const temp_dir &dir)
{
    fs::create_directories(dir / "in/a b \xC3\xBC");
    fs::create_directories(dir / "pack/inner");
    fixture::write_set(dir / "in/roads", fixture::set_at(10, fixture::wgs84_prj));
    fixture::write_set(dir / "in/no prj", fixture::set_at(20, nullptr));
    fixture::write_set(dir / "in/a b \xC3\xBC/r\xC3\xBC" "cken", fixture::set_at(30, fixture::wgs84_prj));
    fixture::write_file(dir / "in/a b \xC3\xBC/r\xC3\xBC" "cken.cpg", "UTF-8\n");
    std::vector<fixture::dbf_field> many;
    for (int i = 0; i < 200; i++)
        many.push_back({"F" + std::to_string(i), 'N', 5, 0});
    fixture::shape_set wide = fixture::set_at(40, fixture::wgs84_prj, many);
    wide.dbf.record_count = 3;
    wide.dbf.record_length = 1001;
    fixture::write_set(dir / "in/wide", wide);
    fixture::shape_set cut = fixture::set_at(50, fixture::wgs84_prj);
    cut.shp.file_length = 1000;
    fixture::write_set(dir / "in/cut", cut);
    fixture::write_file(dir / "in/cut.shp", fixture::shape_header_bytes(cut.shp));
    fixture::write_set(dir / "in/LAKES", fixture::set_at(60, fixture::wgs84_prj));
    for (const char *ext : {"shp", "shx", "dbf", "prj"})
        fs::rename(dir / ("in/LAKES." + std::string(ext)),
                   dir / ("in/LAKES." + std::string(ext == std::string("shp")   ? "SHP"
                                                    : ext == std::string("shx") ? "SHX"
                                                    : ext == std::string("dbf") ? "DBF"
                                                                                : "PRJ")));
    fixture::write_set(dir / "pack/p1", fixture::set_at(70, fixture::wgs84_prj));
    fixture::write_set(dir / "pack/inner/p2", fixture::set_at(80, fixture::wgs84_prj));
    fixture::write_file(dir / "pack/inner/p2.cpg", "CP1252");
    auto zipped = run({"/usr/bin/python3", "-c", zipper, dir / "in/pack.zip", dir / "pack"});
    ASSERT_EQ(zipped.status, 0) << zipped.err;
}

// The views and switches that read the same sets differently.
const std::vector<std::vector<std::string>> ways = {
    {"-o", "info"}, {"-o", "info", "-b"}, {"-o", "info", "-j"}, {"-o", "info", "-g"},
    {"-o", "info", "-j", "-g"}, {"-o", "info", "-b", "-g", "-k"},
    {"-o", "check", "-D", PELVORN_EPSG_DB, "-y"}, {"-o", "check", "-D", PELVORN_EPSG_DB, "-y", "-m", "-g", "-j"},
};

// Returns args with name after -f.
std::vector<std::string> with_names(std::vector<std::string> args, const std::vector<std::string> &names)
{
    args.push_back("-f");
    args.insert(args.end(), names.begin(), names.end());
    return args;
}

// Returns out without the final object's "fetched" member, which only a
// run over URLs has.
std::string without_cost(std::string out)
{
    for (size_t at; (at = out.find(",\"fetched\":{")) != std::string::npos;)
        out.erase(at, out.find('}', at) + 1 - at);
    return out;
}

// The line a run over URLs ends its standard error with.
std::string cost_line(const std::string &err)
{
    size_t at = err.rfind("\nRead ");
    return at == std::string::npos ? std::string() : err.substr(at + 1);
}

TEST(remote_run, a_bucket_reports_as_the_same_sets_on_disk)
{
    s3rver_server s3("bucket");
    REQUIRE_SERVER(s3.started(), "s3rver did not start (is it installed at " + s3rver_script() + "?)");
    temp_dir dir;
    write_sets(dir);
    std::string why;
    ASSERT_TRUE(s3.put_tree("bucket", dir / "in", "deliveries/in/", why)) << why;
    options local;
    local.cwd = dir.path();
    options remote;
    remote.env = {"AWS_ENDPOINT_URL=" + s3.endpoint(), "AWS_ACCESS_KEY_ID", "AWS_PROFILE", "AWS_REGION",
                  "HOME=" + dir.path()};
    for (const std::string depth : {"", "-r"}) {
        for (auto args : ways) {
            if (!depth.empty())
                args.push_back(depth);
            std::string shown;
            for (const std::string &a : args)
                shown += a + " ";
            SCOPED_TRACE(shown);
            result on_disk = run(pelvorn(), with_names(args, {"in"}), local);
            result in_bucket = run(pelvorn(), with_names(args, {"s3://bucket/deliveries/in"}), remote);
            EXPECT_EQ(in_bucket.status, on_disk.status) << in_bucket.err;
            EXPECT_EQ(without_cost(replaced(in_bucket.out, "s3://bucket/deliveries/", "")), on_disk.out);
            // What was read, and what it cost: a listing, then each set's
            // files in one round (the wide table's header in a second), and
            // the small archive whole in one request, its size listed.
            // Roads, LAKES and cut: four files each; no prj: three; wide: a
            // second range for its header; the archive's two sets: one
            // request for all of it, its size listed.
            std::string sets = depth.empty() ? "7" : "8", requests = depth.empty() ? "22" : "27";
            std::string line = cost_line(in_bucket.err);
            EXPECT_EQ(line.substr(0, line.find(',') + 1), "Read " + sets + " sets in " + requests + " requests,");
            if (std::find(args.begin(), args.end(), "-j") != args.end()) {
                EXPECT_NE(in_bucket.out.find("\"fetched\":{\"sets\":" + sets + ",\"requests\":" + requests +
                                             ",\"bytes\":"),
                          std::string::npos)
                    << in_bucket.out;
            }
            EXPECT_EQ(in_bucket.err.substr(0, in_bucket.err.size() - cost_line(in_bucket.err).size() - 1),
                      on_disk.err);
        }
    }

    // One set named by its key, and one member's archive by its own.
    result one = run(pelvorn(), {"-o", "info", "-b", "-f", "s3://bucket/deliveries/in/roads.shp",
                                 "s3://bucket/deliveries/in/LAKES.SHP", "s3://bucket/deliveries/in/pack.zip"},
                     remote);
    result same = run(pelvorn(), {"-o", "info", "-b", "-f", "in/roads.shp", "in/LAKES.SHP", "in/pack.zip"}, local);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(replaced(one.out, "s3://bucket/deliveries/", ""), same.out);
    // Each plain set's four files and its code page (404 where there is
    // none), the archive's first bytes.
    EXPECT_EQ(cost_line(one.err).substr(0, 26), "Read 4 sets in 11 requests");
}

TEST(remote_run, a_set_that_cannot_be_fetched_is_left_out_and_named)
{
    s3rver_server s3("bucket");
    REQUIRE_SERVER(s3.started(), "s3rver did not start (is it installed at " + s3rver_script() + "?)");
    temp_dir dir;
    fs::create_directories(dir / "in");
    fixture::write_set(dir / "in/roads", fixture::set_at(10, fixture::wgs84_prj));
    fixture::write_set(dir / "in/no index", fixture::set_at(10, fixture::wgs84_prj));
    fs::remove(dir / "in/no index.shx");
    std::string why;
    ASSERT_TRUE(s3.put_tree("bucket", dir / "in", "in/", why)) << why;
    options remote;
    remote.env = {"AWS_ENDPOINT_URL=" + s3.endpoint(), "AWS_ACCESS_KEY_ID", "AWS_PROFILE", "HOME=" + dir.path()};
    struct row {
        std::vector<std::string> names;
        int status;
        std::string message; // on standard error
    };
    const std::vector<row> rows = {
        // Missing by the listing: nothing is asked for the index.
        {{"s3://bucket/in"},
         2,
         "File open failed for file s3://bucket/in/no index.shx.\n"
         "File: s3://bucket/in/no index.shx (not in the bucket's listing).\n"
         "File: s3://bucket/in/no index.SHX (not in the bucket's listing).\n"},
        // Missing by the answer to its request.
        {{"s3://bucket/in/roads.shp", "s3://bucket/in/gone.shp"},
         2,
         "File open failed for file s3://bucket/in/gone.shp.\n"
         "File: s3://bucket/in/gone.shp (no such object: HTTP 404).\n"},
        {{"s3://bucket/elsewhere"}, 2, "No shapefile sets under s3://bucket/elsewhere."},
        {{"s3://other-bucket/in/roads.shp", "s3://bucket/in/roads.shp"},
         2,
         "File open failed for file s3://other-bucket/in/roads.shp."},
        // A presigned URL's signature is never shown.
        {{"https://127.0.0.1:9/in/roads.shp?X-Amz-Signature=sekrit", "s3://bucket/in/roads.shp"},
         2,
         "URL https://127.0.0.1:9/in/roads.shp?X-Amz-Signature=(hidden) names neither a .shp file nor a zip "
         "archive."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.names[0]);
        result got = run(pelvorn(), with_names({"-o", "info", "-k"}, r.names), remote);
        EXPECT_EQ(got.status, r.status) << got.err;
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
        EXPECT_NE(got.err.find("1 set could not be read."), std::string::npos) << got.err;
        EXPECT_EQ(got.err.find("sekrit"), std::string::npos) << got.err;
    }
}

// A server that refuses a file, or sends what is no set, leaves that set
// out with the object named, and the run goes on.
TEST(remote_run, a_refused_or_broken_object_is_named_and_left_out)
{
    temp_dir dir;
    server_process faults({"/usr/bin/python3", PELVORN_SOURCE_DIR "/tests/support/fault_server.py", dir / "log"}, true);
    REQUIRE_SERVER(faults.port() > 0, "the fault server did not start");
    std::string origin = "http://127.0.0.1:" + std::to_string(faults.port());
    struct row {
        std::string url;
        std::string message;
    };
    const std::vector<row> rows = {
        {origin + "/deny/a.shp", "Access to " + origin + "/deny/a.shp is denied (HTTP 403) (AccessDenied: Access Denied)."},
        {origin + "/fail/9/503/1000/a.shp",
         "Cannot fetch " + origin + "/fail/9/503/1000/a.shp: the server answered HTTP 503 to 5 tries"},
        {origin + "/obj/0/empty.zip", "Archive " + origin + "/obj/0/empty.zip cannot be read: Not a zip archive."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.url);
        temp_dir here;
        fixture::write_set(here / "roads", fixture::set_at(10, fixture::wgs84_prj));
        result got = run(pelvorn(), {"-o", "info", "-k", "-f", r.url, here / "roads"}, {});
        EXPECT_EQ(got.status, 2) << got.err;
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
        EXPECT_NE(got.out.find(here / "roads.shp"), std::string::npos);
    }
}

// A server that accepts the requests and sends nothing: the run is given
// up after the stall time, not hung, with the object named.
TEST(remote_run, a_server_that_sends_nothing_ends_the_run_naming_the_object)
{
    temp_dir dir;
    server_process faults({"/usr/bin/python3", PELVORN_SOURCE_DIR "/tests/support/fault_server.py", dir / "log"}, true);
    REQUIRE_SERVER(faults.port() > 0, "the fault server did not start");
    std::string url = "http://127.0.0.1:" + std::to_string(faults.port()) + "/stall/roads.shp";
    options o;
    o.timeout_seconds = 120;
    auto start = clock_type::now();
    result got = run(pelvorn(), {"-o", "info", "-f", url}, o);
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find("Cannot fetch " + url + ": the server sent nothing for 30 s."), std::string::npos) << got.err;
}

TEST(remote_run, https_sets_and_archives_report_as_on_disk)
{
    temp_dir dir;
    write_sets(dir);
    https_server web(dir.path());
    REQUIRE_SERVER(web.started(), "nginx (Debian's nginx-light) did not start");
    options local;
    local.cwd = dir.path();
    options remote;
    remote.env = {"CURL_CA_BUNDLE=" + web.ca(), "AWS_ACCESS_KEY_ID", "AWS_PROFILE", "HOME=" + dir.path()};
    const std::vector<std::string> names = {"in/roads.shp", "in/no prj.shp", "in/a b \xC3\xBC/r\xC3\xBC" "cken.shp",
                                            "in/wide.shp", "in/cut.shp", "in/LAKES.SHP", "in/pack.zip"};
    std::vector<std::string> urls;
    for (const std::string &n : names)
        urls.push_back(web.origin() + "/" + replaced(replaced(n, " ", "%20"), "\xC3\xBC", "%C3%BC"));
    for (const auto &args : ways) {
        SCOPED_TRACE(args.back());
        result on_disk = run(pelvorn(), with_names(args, names), local);
        result over_https = run(pelvorn(), with_names(args, urls), remote);
        EXPECT_EQ(over_https.status, on_disk.status) << over_https.err;
        std::string out = replaced(replaced(over_https.out, web.origin() + "/", ""), "%20", " ");
        EXPECT_EQ(without_cost(replaced(out, "%C3%BC", "\xC3\xBC")), on_disk.out);
        // Five requests a plain set, its code page's 404 among them; one
        // more for the wide table's header; the archive's first bytes.
        EXPECT_EQ(cost_line(over_https.err).substr(0, 26), "Read 8 sets in 32 requests");
    }

    // A list names URLs as the command line does.
    std::string listed;
    for (const std::string &u : urls)
        listed += u + "\n";
    fixture::write_file(dir / "urls.txt", listed);
    result from_list = run(pelvorn(), {"-o", "info", "-l", dir / "urls.txt"}, remote);
    result from_line = run(pelvorn(), with_names({"-o", "info"}, urls), remote);
    EXPECT_EQ(from_list.status, 0) << from_list.err;
    EXPECT_EQ(from_list.out, from_line.out);

    // A run whose reports go to a file shows on the terminal, after a
    // second, the sets and what they cost so far; at its end, the whole.
    options terminal = remote;
    terminal.cwd = dir.path();
    result shown = run_on_terminal("(printf '" + urls[0] + "\\n'; sleep 1.5; printf '" + urls[5] + "\\n') | " +
                                       pelvorn_shell() + "-o info -y -l - >out.txt",
                                   terminal);
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_EQ(shown.out.rfind("\rReading sets at URLs: 1 set in 10 requests, ", 0), 0u) << shown.out;
    EXPECT_NE(shown.out.find("\r\x1b[K"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Read 2 sets in 10 requests, "), std::string::npos) << shown.out;
    EXPECT_EQ(fixture::read_file(dir / "out.txt"), run(pelvorn(), with_names({"-o", "info"}, {urls[0], urls[5]}), remote).out);

    // Without the test's authority the server is not trusted.
    options untrusted = remote;
    untrusted.env[0] = "CURL_CA_BUNDLE=" + (dir / "none.pem");
    result refused = run(pelvorn(), {"-o", "info", "-f", urls[0]}, untrusted);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Cannot fetch " + urls[0]), std::string::npos) << refused.err;
}

// An archive at a URL too large to come whole with its first bytes: its
// end and directory, then the members of a batch of sets fetched together,
// close ones as one range, where one request a member would cost forty.
TEST(remote_run, the_members_of_a_batch_in_an_archive_at_a_url_come_in_one_round)
{
    temp_dir dir;
    fs::create_directories(dir / "pack");
    std::string noise(200000, '\0');
    uint64_t x = 88172645463325252u;
    for (char &c : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x & 0xFF);
    }
    // Noise before the sets and after them, so that their members come
    // neither with the archive's first bytes nor with its last.
    fixture::write_file(dir / "pack/0 noise.bin", noise);
    fixture::write_file(dir / "pack/z noise.bin", noise.substr(0, 20000));
    for (int i = 0; i < 10; i++)
        fixture::write_set(dir / ("pack/s" + std::to_string(i)), fixture::set_at(10 * i, fixture::wgs84_prj));
    fixture::write_file(dir / "pack/s3.cpg", "UTF-8");
    fs::create_directories(dir / "www");
    auto zipped = run({"/usr/bin/python3", "-c", zipper, dir / "www/pack.zip", dir / "pack"});
    ASSERT_EQ(zipped.status, 0) << zipped.err;
    https_server web(dir / "www");
    REQUIRE_SERVER(web.started(), "nginx (Debian's nginx-light) did not start");
    options local;
    local.cwd = dir / "www";
    options remote;
    remote.env = {"CURL_CA_BUNDLE=" + web.ca(), "AWS_ACCESS_KEY_ID", "AWS_PROFILE", "HOME=" + dir.path()};
    for (const char *view : {"-j", "-b"}) {
        SCOPED_TRACE(view);
        result on_disk = run(pelvorn(), {"-o", "info", view, "-f", "pack.zip"}, local);
        result over_https = run(pelvorn(), {"-o", "info", view, "-f", web.origin() + "/pack.zip"}, remote);
        EXPECT_EQ(over_https.status, 0) << over_https.err;
        EXPECT_EQ(without_cost(replaced(over_https.out, web.origin() + "/", "")), on_disk.out);
        // Its first 64 KiB, its last 8 KiB, and the members in one range.
        EXPECT_EQ(cost_line(over_https.err).substr(0, 26), "Read 10 sets in 3 requests");
    }
}

TEST(remote_run, libcurl_is_loaded_by_runs_that_name_a_url_alone)
{
    temp_dir dir;
    fixture::write_set(dir / "roads", fixture::set_at(10, fixture::wgs84_prj));
    options o;
    o.env = {"LD_DEBUG=files"};
    result local = run(pelvorn(), {"-o", "info", "-f", dir / "roads"}, o);
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(local.err.find("libcurl"), std::string::npos);
    // A path spelled as a URL is one when it starts with ./ .
    fs::create_directories(dir / "s3:/bucket");
    fixture::write_set(dir / "s3:/bucket/roads", fixture::set_at(10, fixture::wgs84_prj));
    o.cwd = dir.path();
    result spelled = run(pelvorn(), {"-o", "info", "-f", "./s3://bucket/roads.shp"}, o);
    EXPECT_EQ(spelled.status, 0) << spelled.err;
    EXPECT_EQ(spelled.err.find("libcurl"), std::string::npos);
    result url = run(pelvorn(), {"-o", "info", "-f", "http://127.0.0.1:9/roads.shp"}, o);
    EXPECT_NE(url.err.find("libcurl"), std::string::npos);

    // The path and the URL of one spelling are two sets: the URL is asked
    // for (of a server that is not there) after the path was read.
    options both;
    both.cwd = dir.path();
    both.env = {"AWS_ENDPOINT_URL=http://127.0.0.1:9", "AWS_ACCESS_KEY_ID", "AWS_PROFILE", "HOME=" + dir.path()};
    result two = run(pelvorn(), {"-o", "info", "-k", "-f", "./s3://bucket/roads.shp", "s3://bucket/roads.shp"}, both);
    EXPECT_EQ(two.status, 2) << two.err;
    EXPECT_NE(two.err.find("Cannot fetch s3://bucket/roads.shp."), std::string::npos) << two.err;
}

} // namespace
