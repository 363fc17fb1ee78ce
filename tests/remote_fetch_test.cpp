// The ranged fetcher against real servers on loopback, each started by the
// test on a port of its own and stopped after it: a fault-injecting server
// of the tests' own (tests/support/fault_server.py: stalls, resets, 5xx
// then 200, 403, 404, bodies cut short, Range ignored, and a check of every
// signature it is sent), nginx serving HTTPS with a certificate authority
// the test makes, and s3rver for listings. Under the test command a server
// that cannot be started fails the test; run by hand, it skips.
#include "remote.h"
#include "run.h"
#include "servers.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace testrun;

std::string object_bytes(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = static_cast<char>((31 * i + 7) % 251);
    return s;
}

struct fault_server {
    testrun::temp_dir dir;
    std::unique_ptr<server_process> process;
    explicit fault_server(std::vector<std::string> keys = {})
    {
        std::vector<std::string> command = {"/usr/bin/python3", PELVORN_SOURCE_DIR "/tests/support/fault_server.py", log()};
        command.insert(command.end(), keys.begin(), keys.end());
        process = std::make_unique<server_process>(command, true);
    }
    std::string log() const { return dir / "requests.log"; }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(process->port()) + path;
    }
    // The lines of the log: METHOD PATH RANGE SENT ACTIVE.
    std::vector<std::vector<std::string>> requests() const
    {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::vector<std::string> w;
            std::string word;
            while (words >> word)
                w.push_back(word);
            out.push_back(w);
        }
        return out;
    }
    // The requests of path in the log, once it holds at least expected of
    // them or a moment has passed: the server writes a line after its
    // answer, so after the fetcher has it.
    size_t requests_of(const std::string &path, size_t expected) const
    {
        size_t n = 0;
        for (auto until = clock_type::now() + 2s; clock_type::now() < until; std::this_thread::sleep_for(10ms)) {
            n = 0;
            for (const auto &r : requests())
                n += r.size() > 1 && r[1] == path;
            if (n >= expected)
                break;
        }
        return n;
    }
};

remote::range range_of(const std::string &url, uint64_t offset, uint64_t length)
{
    auto where = remote::parse_location(url);
    EXPECT_TRUE(where.ok());
    return {where.ok() ? *where : remote::location{}, offset, length};
}

std::unique_ptr<remote::fetcher> fetcher_for(remote::settings s, remote::fetch_options o = {})
{
    auto f = remote::fetcher::open(std::move(s), o);
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : failure_text(f.error()));
    return f.ok() ? std::move(*f) : nullptr;
}

bool maps_name(const char *library)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

// First in the file, so that run as one process it still sees a process
// that has made no fetcher yet (ctest runs each test in a process of its own).
TEST(fetch, loads_libcurl_only_when_a_fetcher_is_made)
{
    EXPECT_FALSE(maps_name("/libcurl.so.4"));
    auto f = fetcher_for({});
    ASSERT_TRUE(f);
    EXPECT_TRUE(maps_name("/libcurl.so.4"));
}

TEST(fetch, has_many_requests_in_flight_at_once_and_counts_them)
{
    fault_server server;
    REQUIRE_SERVER(server.process->port() > 0, "the fault server did not start");
    remote::fetch_options o;
    o.in_flight = 8;
    auto f = fetcher_for({}, o);
    ASSERT_TRUE(f);
    std::vector<remote::range> ranges;
    for (size_t i = 0; i < 32; i++)
        ranges.push_back(range_of(server.url("/slow/250/1000/set" + std::to_string(i) + ".shp"), 100 + i, 100));
    auto start = clock_type::now();
    auto got = f->fetch(ranges);
    auto took = clock_type::now() - start;
    ASSERT_EQ(got.size(), ranges.size());
    std::string whole = object_bytes(1000);
    for (size_t i = 0; i < 32; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got[i].ok()) << failure_text(got[i].error());
        EXPECT_EQ(got[i]->bytes, whole.substr(100 + i, 100));
        EXPECT_EQ(got[i]->object_size, 1000u);
    }
    // One after another they would take 8 s; eight at a time, 1 s.
    EXPECT_LT(took, 4s);
    int most = 0;
    for (auto until = clock_type::now() + 2s; server.requests().size() < 32 && clock_type::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.requests().size(), 32u);
    for (const auto &r : server.requests()) {
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[0], "GET");
        most = std::max(most, std::atoi(r[4].c_str()));
    }
    EXPECT_GE(most, 4);
    EXPECT_LE(most, 8);
    EXPECT_EQ(f->counts().requests, 32u);
    EXPECT_EQ(f->counts().bytes, 32u * 100);
}

TEST(fetch, retries_what_may_pass_and_names_the_object_of_what_does_not)
{
    fault_server server;
    REQUIRE_SERVER(server.process->port() > 0, "the fault server did not start");
    remote::fetch_options o;
    o.retries = 2;
    o.backoff = 10ms;
    o.stall = 5s;
    auto f = fetcher_for({}, o);
    ASSERT_TRUE(f);
    const size_t big = 32u << 20;
    struct row {
        std::string path;
        uint64_t offset, length;
        std::string bytes;    // what comes back, when it does
        uint64_t size;        // the object's size it gives
        std::string message;  // the failure, when it does not
        size_t requests;
    };
    std::string whole = object_bytes(1000);
    auto url = [&](const std::string &p) { return server.url(p); };
    const std::vector<row> rows = {
        {"/reset/2/1000/a.shp", 10, 20, whole.substr(10, 20), 1000, "", 3},
        {"/fail/1/500/1000/a.shp", 0, 100, whole.substr(0, 100), 1000, "", 2},
        {"/fail/9/503/1000/a.shp", 0, 100, "", 0,
         "Cannot fetch " + url("/fail/9/503/1000/a.shp") +
             ": the server answered HTTP 503 to 3 tries (InternalError: We encountered an internal error).",
         3},
        {"/truncate/1/1000/a.prj", 0, 0, whole, 1000, "", 2},
        {"/truncate/9/1000/a.prj", 0, 0, "", 0,
         "Cannot fetch " + url("/truncate/9/1000/a.prj") + ": the answer was cut short (3 tries).", 3},
        {"/deny/a.shp", 0, 100, "", 0,
         "Access to " + url("/deny/a.shp") + " is denied (HTTP 403) (AccessDenied: Access Denied).", 1},
        {"/missing.shp", 0, 100, "", 0,
         url("/missing.shp") + " does not exist (HTTP 404) (NoSuchKey: The specified key does not exist.).", 1},
        {"/obj/1000/past.shp", 2000, 100, "", 1000, "", 1},
        {"/obj/1000/end.shp", 990, 100, whole.substr(990), 1000, "", 1},
        {"/obj/1000/whole.prj", 0, 0, whole, 1000, "", 1},
        {"/norange/" + std::to_string(big) + "/a.shp", 100, 50, object_bytes(150).substr(100), big, "", 1},
        {"/norange/1000/short.shp", 900, 500, whole.substr(900), 1000, "", 1},
    };
    std::vector<remote::range> ranges;
    for (const row &r : rows)
        ranges.push_back(range_of(url(r.path), r.offset, r.length));
    auto got = f->fetch(ranges);
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const row &r = rows[i];
        SCOPED_TRACE(r.path);
        EXPECT_EQ(server.requests_of(r.path, r.requests), r.requests);
        if (!r.message.empty()) {
            ASSERT_FALSE(got[i].ok());
            EXPECT_EQ(got[i].error().kind, failure_kind::input);
            EXPECT_EQ(got[i].error().message, r.message);
            EXPECT_EQ(got[i].error().file, url(r.path));
            continue;
        }
        ASSERT_TRUE(got[i].ok()) << failure_text(got[i].error());
        EXPECT_EQ(got[i]->bytes, r.bytes);
        EXPECT_EQ(got[i]->object_size, r.size);
    }
    // The whole object sent for a range was not read to its end.
    EXPECT_LT(f->counts().bytes, big / 2);
}

TEST(fetch, gives_up_a_server_that_sends_nothing)
{
    fault_server server;
    REQUIRE_SERVER(server.process->port() > 0, "the fault server did not start");
    remote::fetch_options o;
    o.stall = 1s;
    o.backoff = 10ms;
    auto f = fetcher_for({}, o);
    ASSERT_TRUE(f);
    auto start = clock_type::now();
    auto got = f->fetch({range_of(server.url("/stall/a.shp"), 0, 100), range_of(server.url("/obj/10/b.shp"), 0, 0)});
    EXPECT_LT(clock_type::now() - start, 5s);
    ASSERT_FALSE(got[0].ok());
    EXPECT_EQ(got[0].error().message, "Cannot fetch " + server.url("/stall/a.shp") + ": the server sent nothing for 1 s.");
    ASSERT_TRUE(got[1].ok());
    EXPECT_EQ(got[1]->bytes, object_bytes(10));
    EXPECT_EQ(f->counts().requests, 2u);
}

TEST(fetch, signs_s3_requests_as_the_server_checks_them)
{
    const std::string secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    fault_server server({"AKIDTEST", secret_key, "eu-west-1"});
    REQUIRE_SERVER(server.process->port() > 0, "the fault server did not start");
    remote::settings s;
    s.endpoint = server.url("");
    s.region = "eu-west-1";
    s.credentials.access_key = "AKIDTEST";
    s.credentials.secret_key.text = secret_key;
    auto f = fetcher_for(s);
    ASSERT_TRUE(f);
    // Keys with spaces, non-ASCII bytes and the characters S3 wants encoded.
    const std::string keys[] = {"1000/plain.shp", "1000/dir/a b/\xC3\xBC\xE1\x88\xB4.shp", "1000/x+y&z$=;,@'()!*.dbf",
                                "1000/%41 percent.prj"};
    std::vector<remote::range> ranges;
    for (const std::string &k : keys)
        ranges.push_back(range_of("s3://obj/" + k, 8, 92));
    auto got = f->fetch(ranges);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(keys[i]);
        ASSERT_TRUE(got[i].ok()) << failure_text(got[i].error());
        EXPECT_EQ(got[i]->bytes, object_bytes(100).substr(8));
    }

    // A bucket in another region than the settings' is asked again there.
    auto moved = f->fetch({range_of("s3://obj/moved/ap-south-1/1000/a b.shp", 8, 92)});
    ASSERT_TRUE(moved[0].ok()) << failure_text(moved[0].error());
    EXPECT_EQ(moved[0]->bytes, object_bytes(100).substr(8));
    EXPECT_EQ(server.requests_of("/obj/moved/ap-south-1/1000/a%20b.shp", 2), 2u);

    // A session token is signed and sent; a wrong secret is refused, and
    // neither the secret nor the signature is in what the run is told.
    s.credentials.session_token.text = "token/with+chars=";
    f = fetcher_for(s);
    ASSERT_TRUE(f);
    auto token = f->fetch({range_of("s3://obj/1000/plain.shp", 0, 10)});
    ASSERT_TRUE(token[0].ok()) << failure_text(token[0].error());
    s.credentials.secret_key.text = "not-the-secret";
    f = fetcher_for(s);
    ASSERT_TRUE(f);
    auto wrong = f->fetch({range_of("s3://obj/1000/plain.shp", 0, 10)});
    ASSERT_FALSE(wrong[0].ok());
    EXPECT_EQ(failure_text(wrong[0].error()),
              "Access to s3://obj/1000/plain.shp is denied (HTTP 403) (SignatureDoesNotMatch: signature does not match).");
}

TEST(fetch, verifies_https_against_the_authority_it_is_given)
{
    testrun::temp_dir dir;
    std::filesystem::create_directories(dir / "www/data");
    std::ofstream(dir / "www/data/set one.shp", std::ios::binary) << object_bytes(5000);
    fault_server plain;
    REQUIRE_SERVER(plain.process->port() > 0, "the fault server did not start");
    https_server nginx(dir / "www", [&](int port) {
        return "  location /elsewhere { return 302 https://127.0.0.1:" + std::to_string(port) +
               "/data/set%20one.shp; }\n  location /plain { return 302 " + plain.url("/obj/10/a.shp") + "; }\n";
    });
    REQUIRE_SERVER(nginx.started(), "nginx (Debian's nginx-light) did not start");
    int port = nginx.port;
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/data/set%20one.shp";

    remote::settings s;
    s.ca_file = nginx.ca();
    auto f = fetcher_for(s);
    ASSERT_TRUE(f);
    auto got = f->fetch({range_of(url, 0, 100), range_of(url, 4990, 100), range_of(url + ".missing", 0, 100)});
    ASSERT_TRUE(got[0].ok()) << failure_text(got[0].error());
    EXPECT_EQ(got[0]->bytes, object_bytes(100));
    EXPECT_EQ(got[0]->object_size, 5000u);
    ASSERT_TRUE(got[1].ok()) << failure_text(got[1].error());
    EXPECT_EQ(got[1]->bytes, object_bytes(5000).substr(4990));
    ASSERT_FALSE(got[2].ok());
    EXPECT_EQ(got[2].error().message, url + ".missing does not exist (HTTP 404).");

    // A redirect is followed, but not from HTTPS to plain HTTP.
    std::string origin = "https://127.0.0.1:" + std::to_string(port);
    got = f->fetch({range_of(origin + "/elsewhere", 0, 100), range_of(origin + "/plain", 0, 5)});
    ASSERT_TRUE(got[0].ok()) << failure_text(got[0].error());
    EXPECT_EQ(got[0]->bytes, object_bytes(100));
    ASSERT_FALSE(got[1].ok());
    EXPECT_EQ(got[1].error().message, "Cannot fetch " + origin + "/plain.");
    EXPECT_TRUE(plain.requests().empty());

    // The system's store does not know the test's authority.
    f = fetcher_for({});
    ASSERT_TRUE(f);
    got = f->fetch({range_of(url, 0, 100)});
    ASSERT_FALSE(got[0].ok());
    EXPECT_EQ(got[0].error().message, "Cannot fetch " + url + ".");
    EXPECT_NE(got[0].error().reason.find("certificate"), std::string::npos) << got[0].error().reason;
}

TEST(listing, follows_continuation_past_a_thousand_keys)
{
    std::string script = s3rver_script();
    REQUIRE_SERVER(access(script.c_str(), R_OK) == 0, "s3rver is not installed at " + script);
    testrun::temp_dir dir;
    int port = free_port();
    // Node 17 on refuses the MD5 that s3rver's listings past 1,000 keys use.
    server_process s3rver({"/usr/bin/node", "--openssl-legacy-provider", script, "--silent", "-d", dir / "store", "-a",
                           "127.0.0.1", "-p", std::to_string(port), "--configure-bucket", "bucket"},
                          false);
    REQUIRE_SERVER(accepting(port, 20s), "s3rver did not start");
    // 1,005 objects under in/, keys with spaces and non-ASCII bytes, and
    // two beside them.
    std::string put = "import http.client, urllib.parse, sys\n"
                      "c = http.client.HTTPConnection('127.0.0.1', " + std::to_string(port) + ")\n"
                      "keys = ['in/set %04d \\u00fc\\u1234.shp' % i for i in range(1005)] + "
                      "['in/sub dir/a&b.prj', 'out/x.shp']\n"
                      "for i, k in enumerate(keys):\n"
                      "    c.request('PUT', '/bucket/' + urllib.parse.quote(k), body=b'x' * (i % 7))\n"
                      "    r = c.getresponse(); r.read()\n"
                      "    if r.status != 200: sys.exit(k + ': ' + str(r.status))\n";
    auto stored = testrun::run({"/usr/bin/python3", "-c", put});
    ASSERT_EQ(stored.status, 0) << stored.err;

    remote::settings s;
    s.endpoint = "http://127.0.0.1:" + std::to_string(port);
    auto f = fetcher_for(s);
    ASSERT_TRUE(f);
    auto all = f->list("bucket", "in/");
    ASSERT_TRUE(all.ok()) << failure_text(all.error());
    ASSERT_EQ(all->objects.size(), 1006u);
    EXPECT_EQ(all->objects[0].key, "in/set 0000 \xC3\xBC\xE1\x88\xB4.shp");
    EXPECT_EQ(all->objects[0].size, 0u);
    EXPECT_EQ(all->objects[1004].key, "in/set 1004 \xC3\xBC\xE1\x88\xB4.shp");
    EXPECT_EQ(all->objects[1004].size, 1004u % 7);
    EXPECT_EQ(all->objects[1005].key, "in/sub dir/a&b.prj");
    EXPECT_EQ(f->counts().requests, 2u);

    auto level = f->list("bucket", "in/", "/");
    ASSERT_TRUE(level.ok()) << failure_text(level.error());
    EXPECT_EQ(level->objects.size(), 1005u);
    EXPECT_EQ(level->prefixes, std::vector<std::string>{"in/sub dir/"});

    auto got = f->fetch({range_of("s3://bucket/in/sub dir/a&b.prj", 0, 0),
                         range_of("s3://bucket/in/nothing.prj", 0, 0)});
    ASSERT_TRUE(got[0].ok()) << failure_text(got[0].error());
    EXPECT_EQ(got[0]->bytes, std::string(1005 % 7, 'x'));
    ASSERT_FALSE(got[1].ok());
    EXPECT_EQ(got[1].error().message.substr(0, 60),
              std::string("s3://bucket/in/nothing.prj does not exist (HTTP 404) (NoSuchKey: ").substr(0, 60));
}

} // namespace
