// The remote module's pure parts: names that are URLs, the encodings of
// keys, the settings the environment gives, and AWS Signature Version 4
// against the examples AWS publishes (its signing test suite and the S3
// documentation's worked examples), where the signature must match to the
// last digit.
#include "remote.h"
#include "run.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace {

const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

remote::credentials keys(const char *id, const char *secret_key, const char *token = "")
{
    remote::credentials c;
    c.access_key = id;
    c.secret_key.text = secret_key;
    c.session_token.text = token;
    return c;
}

struct vector_case {
    const char *name;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string token;
    std::string signature;
};

remote::request_to_sign request_of(const vector_case &c, const char *host, const char *date, const std::string &hash)
{
    remote::request_to_sign r;
    r.method = c.method;
    r.host = host;
    r.path = c.path;
    r.query = c.query;
    r.headers = c.headers;
    r.payload_hash = hash;
    r.amz_date = date;
    return r;
}

// The signing test suite's cases: keys AKIDEXAMPLE, service "service",
// us-east-1, 2015-08-30 12:36:00 UTC, host example.amazonaws.com, no body.
TEST(signing, reproduces_the_published_test_suite)
{
    const std::vector<vector_case> cases = {
        {"get-vanilla", "GET", "/", {}, {}, "", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"get-vanilla-query-order-key-case", "GET", "/", {{"Param2", "value2"}, {"Param1", "value1"}}, {}, "",
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"get-vanilla-query-order-encoded", "GET", "/",
         {{"Param-3", "Value3"}, {"Param", "Value2"}, {"\xE1\x88\xB4", "Value1"}}, {}, "",
         "371d3713e185cc334048618a97f809c9ffe339c62934c032af5a0e595648fcac"},
        {"get-vanilla-utf8-query", "GET", "/", {{"\xE1\x88\xB4", "bar"}}, {}, "",
         "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
        {"get-space", "GET", "/example space/", {}, {}, "",
         "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
        {"get-utf8", "GET", "/\xE1\x88\xB4", {}, {}, "",
         "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        {"get-header-value-trim", "GET", "/", {}, {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}, "",
         "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
        {"get-vanilla-with-session-token", "GET", "/", {}, {}, "6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267",
         "07ec1639c89043aa0e3e2de82b96708f198cceab042d4a97044c66dd9f74e7f8"},
        {"post-vanilla", "POST", "/", {}, {}, "", "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
    };
    for (const vector_case &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = remote::sign_v4(request_of(c, "example.amazonaws.com", "20150830T123600Z", empty_hash),
                                 keys("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.token.c_str()),
                                 "us-east-1", "service");
        ASSERT_TRUE(s.ok()) << failure_text(s.error());
        EXPECT_EQ(s->signature, c.signature) << s->canonical_request;
        EXPECT_EQ(s->authorization, "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                                    "SignedHeaders=" + s->signed_headers + ", Signature=" + c.signature);
    }
}

// The S3 documentation's examples: keys AKIAIOSFODNN7EXAMPLE, 2013-05-24,
// bucket examplebucket addressed by its own host name.
TEST(signing, reproduces_the_published_s3_examples)
{
    const std::string body_hash = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
    const std::vector<vector_case> cases = {
        {"GET Object", "GET", "/test.txt", {}, {{"Range", "bytes=0-9"}, {"x-amz-content-sha256", empty_hash}}, "",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT Object", "PUT", "/test$file.text", {},
         {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
          {"x-amz-content-sha256", body_hash}}, "",
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"GET Bucket Lifecycle", "GET", "/", {{"lifecycle", ""}}, {{"x-amz-content-sha256", empty_hash}}, "",
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"GET Bucket (List Objects)", "GET", "/", {{"max-keys", "2"}, {"prefix", "J"}},
         {{"x-amz-content-sha256", empty_hash}}, "", "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const vector_case &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = remote::sign_v4(request_of(c, "examplebucket.s3.amazonaws.com", "20130524T000000Z",
                                            c.method == "PUT" ? body_hash : empty_hash),
                                 keys("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
                                 "us-east-1", "s3");
        ASSERT_TRUE(s.ok()) << failure_text(s.error());
        EXPECT_EQ(s->signature, c.signature) << s->canonical_request;
    }
}

// The worked example's intermediate texts, so a fault shows where it lies.
TEST(signing, gives_the_published_canonical_request_of_a_ranged_get)
{
    remote::request_to_sign r;
    r.host = "examplebucket.s3.amazonaws.com";
    r.path = "/test.txt";
    r.headers = {{"Range", "bytes=0-9"}, {"x-amz-content-sha256", empty_hash}};
    r.payload_hash = empty_hash;
    r.amz_date = "20130524T000000Z";
    auto s = remote::sign_v4(r, keys("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), "us-east-1",
                             "s3");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->canonical_request, "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
                                    "x-amz-content-sha256:" + empty_hash + "\nx-amz-date:20130524T000000Z\n\n"
                                    "host;range;x-amz-content-sha256;x-amz-date\n" + empty_hash);
    EXPECT_EQ(s->string_to_sign, "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                                 "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
    auto h = remote::sha256_hex("");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(*h, empty_hash);
}

TEST(signing, sends_the_query_sorted_and_encoded_as_signed)
{
    remote::request_to_sign r;
    r.host = "127.0.0.1:9000";
    r.path = "/b/dir/a b+c/\xC3\xBC.shp";
    r.query = {{"prefix", "dir/a b/"}, {"list-type", "2"}, {"encoding-type", "url"}, {"continuation-token", "x/y=="}};
    r.payload_hash = "UNSIGNED-PAYLOAD";
    r.amz_date = "20270101T000000Z";
    auto s = remote::sign_v4(r, keys("K", "S"), "us-east-1", "s3");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->canonical_uri, "/b/dir/a%20b%2Bc/%C3%BC.shp");
    EXPECT_EQ(s->canonical_query,
              "continuation-token=x%2Fy%3D%3D&encoding-type=url&list-type=2&prefix=dir%2Fa%20b%2F");
}

TEST(signing, dates_requests_in_utc)
{
    EXPECT_EQ(remote::amz_date(std::chrono::system_clock::from_time_t(1440938160)), "20150830T123600Z");
}

TEST(urls, are_told_from_paths_and_taken_apart)
{
    struct row {
        const char *name;
        bool url;
        bool ok;
        remote::scheme scheme;
        const char *bucket;
        const char *key;
    };
    const row rows[] = {
        {"s3://bucket/dir/set.shp", true, true, remote::scheme::s3, "bucket", "dir/set.shp"},
        {"s3://bucket", true, true, remote::scheme::s3, "bucket", ""},
        {"s3://bucket/", true, true, remote::scheme::s3, "bucket", ""},
        {"s3://bucket/a b/\xC3\xBC.shp", true, true, remote::scheme::s3, "bucket", "a b/\xC3\xBC.shp"},
        {"s3:///key", true, false, remote::scheme::s3, "", ""},
        {"s3://", true, false, remote::scheme::s3, "", ""},
        {"https://example.org/data/set.shp", true, true, remote::scheme::https, "", ""},
        {"http://127.0.0.1:8080/a.zip", true, true, remote::scheme::http, "", ""},
        {"https:///a.shp", true, false, remote::scheme::https, "", ""},
        {"http://", true, false, remote::scheme::http, "", ""},
        {"./s3://bucket/k", false, false, remote::scheme::s3, "", ""},
        {"S3://bucket/k", false, false, remote::scheme::s3, "", ""},
        {"s3:/bucket/k", false, false, remote::scheme::s3, "", ""},
        {"data/set.shp", false, false, remote::scheme::s3, "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(remote::names_url(r.name), r.url);
        auto l = remote::parse_location(r.name);
        ASSERT_EQ(l.ok(), r.ok) << (l.ok() ? "" : failure_text(l.error()));
        if (!r.ok) {
            EXPECT_EQ(l.error().kind, failure_kind::input);
            EXPECT_EQ(l.error().file, r.name);
            continue;
        }
        EXPECT_EQ(l->scheme, r.scheme);
        EXPECT_EQ(l->bucket, r.bucket);
        EXPECT_EQ(l->key, r.key);
        if (r.scheme != remote::scheme::s3) {
            EXPECT_EQ(l->url, r.name);
        }
        EXPECT_EQ(l->name(), r.scheme == remote::scheme::s3 && std::string_view(r.name).ends_with("/bucket")
                                 ? std::string(r.name) + "/"
                                 : std::string(r.name));
    }
}

TEST(urls, are_named_without_a_presigned_signature)
{
    const std::pair<const char *, const char *> rows[] = {
        {"https://b.s3.amazonaws.com/k.shp?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKID%2F20270101&"
         "X-Amz-Security-Token=tok&X-Amz-Signature=abc123",
         "https://b.s3.amazonaws.com/k.shp?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKID%2F20270101&"
         "X-Amz-Security-Token=(hidden)&X-Amz-Signature=(hidden)"},
        {"https://h/k.zip?x-amz-signature=abc&Expires=1&Signature=def&a", "https://h/k.zip?x-amz-signature=(hidden)&"
                                                                          "Expires=1&Signature=(hidden)&a"},
        {"http://h/k.shp?", "http://h/k.shp?"},
        {"http://h/k.shp?q=1", "http://h/k.shp?q=1"},
        {"http://h/k.shp?X-Amz-Signature", "http://h/k.shp?X-Amz-Signature"},
    };
    for (const auto &[url, name] : rows) {
        SCOPED_TRACE(url);
        auto l = remote::parse_location(url);
        ASSERT_TRUE(l.ok());
        EXPECT_EQ(l->url, url);
        EXPECT_EQ(l->name(), name);
    }
}

TEST(urls, encode_every_byte_but_the_unreserved)
{
    std::string all;
    for (int c = 0; c < 256; c++)
        all += static_cast<char>(c);
    std::string encoded = remote::uri_encode(all, false);
    EXPECT_EQ(encoded.size(), 66 + 3 * (256 - 66));
    EXPECT_NE(encoded.find("-.%2F0123456789"), std::string::npos);
    EXPECT_NE(encoded.find("%7F%80"), std::string::npos);
    EXPECT_TRUE(encoded.ends_with("%FE%FF"));
    EXPECT_EQ(remote::uri_encode("a b/~+", true), "a%20b/~%2B");
    EXPECT_EQ(remote::percent_decode(encoded), all);
}

TEST(urls, decode_escapes_and_refuse_broken_ones)
{
    const std::pair<const char *, std::optional<std::string>> rows[] = {
        {"a%20b", "a b"},        {"a+b", "a+b"},   {"%C3%bc", "\xC3\xBC"}, {"%00x", std::string("\0x", 2)},
        {"%", std::nullopt},     {"%4", std::nullopt}, {"a%4", std::nullopt}, {"%zz", std::nullopt},
        {"%4g", std::nullopt},   {"", ""},
    };
    for (const auto &[text, decoded] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(remote::percent_decode(text), decoded);
    }
}

TEST(urls, address_objects_path_style_on_a_custom_endpoint)
{
    remote::settings s;
    s.region = "eu-west-1";
    EXPECT_EQ(s.object_url("bucket", "dir/a b.shp"), "https://bucket.s3.eu-west-1.amazonaws.com/dir/a%20b.shp");
    EXPECT_EQ(s.object_url("my.bucket", "k"), "https://s3.eu-west-1.amazonaws.com/my.bucket/k");
    s.endpoint = "http://127.0.0.1:9000";
    EXPECT_EQ(s.object_url("bucket", "dir/\xC3\xBC.shp"), "http://127.0.0.1:9000/bucket/dir/%C3%BC.shp");
}

// The environment as a table, so no case reads the test's own variables.
remote::environment env_of(std::map<std::string, std::string> vars)
{
    auto held = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
    return [held](const char *name) -> const char * {
        auto it = held->find(name);
        return it == held->end() ? nullptr : it->second.c_str();
    };
}

TEST(settings, come_from_the_variables)
{
    auto s = remote::read_settings(env_of({}));
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->credentials.anonymous());
    EXPECT_EQ(s->region, "us-east-1");
    EXPECT_EQ(s->endpoint, "");
    EXPECT_EQ(s->ca_file, "");

    s = remote::read_settings(env_of({{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "sekrit"},
                                      {"AWS_SESSION_TOKEN", "tok"}, {"AWS_DEFAULT_REGION", "eu-west-3"},
                                      {"AWS_ENDPOINT_URL", "http://127.0.0.1:9000/"}, {"SSL_CERT_FILE", "/b.pem"}}));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->credentials.access_key, "AKID");
    EXPECT_EQ(s->credentials.secret_key.text, "sekrit");
    EXPECT_EQ(s->credentials.session_token.text, "tok");
    EXPECT_EQ(s->region, "eu-west-3");
    EXPECT_EQ(s->endpoint, "http://127.0.0.1:9000");
    EXPECT_EQ(s->ca_file, "/b.pem");

    s = remote::read_settings(env_of({{"AWS_REGION", "ap-south-1"}, {"AWS_DEFAULT_REGION", "eu-west-3"},
                                      {"CURL_CA_BUNDLE", "/a.pem"}, {"SSL_CERT_FILE", "/b.pem"}}));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->region, "ap-south-1");
    EXPECT_EQ(s->ca_file, "/a.pem");
}

TEST(settings, refuse_what_cannot_be_meant_without_naming_a_secret)
{
    const std::map<std::string, std::string> rows[] = {
        {{"AWS_ACCESS_KEY_ID", "AKID"}},
        {{"AWS_ENDPOINT_URL", "ftp://host"}, {"AWS_SECRET_ACCESS_KEY", "sekrit"}},
        {{"AWS_ENDPOINT_URL", "http://"}},
        {{"AWS_ENDPOINT_URL", "https://host/path"}},
        {{"AWS_PROFILE", "nobody"}, {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials"}},
    };
    for (const auto &vars : rows) {
        SCOPED_TRACE(vars.begin()->first + "=" + vars.begin()->second);
        auto s = remote::read_settings(env_of(vars));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().kind, failure_kind::run);
        EXPECT_EQ(failure_text(s.error()).find("sekrit"), std::string::npos);
    }
}

TEST(settings, take_keys_from_the_profile_of_the_credentials_file)
{
    testrun::temp_dir dir;
    std::ofstream(dir / "credentials") << "# keys\n[default]\naws_access_key_id = DEFAULTID\n"
                                          "aws_secret_access_key=defaultsecret\n\n[work]\r\n"
                                          "aws_access_key_id=WORKID\r\naws_secret_access_key = worksecret \r\n"
                                          "aws_session_token=worktoken\r\n[empty]\n";
    std::filesystem::create_directory(dir / ".aws");
    std::filesystem::copy_file(dir / "credentials", dir / ".aws/credentials");

    auto s = remote::read_settings(env_of({{"HOME", dir.path()}}));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->credentials.access_key, "DEFAULTID");
    EXPECT_EQ(s->credentials.secret_key.text, "defaultsecret");
    EXPECT_EQ(s->credentials.session_token.text, "");

    s = remote::read_settings(env_of({{"AWS_PROFILE", "work"}, {"AWS_SHARED_CREDENTIALS_FILE", dir / "credentials"}}));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->credentials.access_key, "WORKID");
    EXPECT_EQ(s->credentials.secret_key.text, "worksecret");
    EXPECT_EQ(s->credentials.session_token.text, "worktoken");

    // Keys in the variables win over the file's.
    s = remote::read_settings(env_of({{"HOME", dir.path()}, {"AWS_ACCESS_KEY_ID", "ENVID"},
                                      {"AWS_SECRET_ACCESS_KEY", "envsecret"}}));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->credentials.access_key, "ENVID");

    // A profile that is there but holds no keys is anonymous.
    s = remote::read_settings(env_of({{"HOME", dir.path()}, {"AWS_PROFILE", "empty"}}));
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->credentials.anonymous());

    s = remote::read_settings(env_of({{"HOME", dir.path()}, {"AWS_PROFILE", "play"}}));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(failure_text(s.error()), "AWS_PROFILE names profile play, which " + dir.path() +
                                           "/.aws/credentials does not have.");
}

// A ListObjectsV2 answer around the given Contents, as S3 writes it.
std::string listing_of(const std::string &contents, const std::string &extra = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bucket</Name>"
           "<Prefix>in/</Prefix><KeyCount>2</KeyCount><MaxKeys>1000</MaxKeys>" +
           extra + contents + "</ListBucketResult>";
}

// What GDAL is told: its own names for the endpoint and its addressing,
// anonymous access said outright, and never a key, which it reads from the
// environment itself.
TEST(gdal, settings_carry_the_environment_in_gdal_names_and_no_secret)
{
    using options = std::vector<std::pair<std::string, std::string>>;
    struct row {
        const char *what;
        std::map<std::string, std::string> env;
        options expected;
    };
    const std::vector<row> rows = {
        {"anonymous, AWS itself", {}, {{"AWS_REGION", "us-east-1"}, {"AWS_NO_SIGN_REQUEST", "YES"}}},
        {"keys, a plain HTTP endpoint",
         {{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "sekrit"}, {"AWS_SESSION_TOKEN", "tok"},
          {"AWS_REGION", "eu-west-3"}, {"AWS_ENDPOINT_URL", "http://127.0.0.1:9000/"}},
         {{"AWS_S3_ENDPOINT", "127.0.0.1:9000"}, {"AWS_HTTPS", "NO"}, {"AWS_VIRTUAL_HOSTING", "FALSE"},
          {"AWS_REGION", "eu-west-3"}}},
        {"anonymous, an HTTPS endpoint, a bundle",
         {{"AWS_ENDPOINT_URL", "https://s3.example.org"}, {"SSL_CERT_FILE", "/ca.pem"}},
         {{"AWS_S3_ENDPOINT", "s3.example.org"}, {"AWS_HTTPS", "YES"}, {"AWS_VIRTUAL_HOSTING", "FALSE"},
          {"AWS_REGION", "us-east-1"}, {"AWS_NO_SIGN_REQUEST", "YES"}, {"CURL_CA_BUNDLE", "/ca.pem"}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        auto s = remote::read_settings(env_of(r.env));
        ASSERT_TRUE(s.ok());
        options got = remote::gdal_options(*s, env_of(r.env));
        EXPECT_EQ(got, r.expected);
        for (const auto &[name, value] : got)
            for (const char *secret_word : {"sekrit", "tok"})
                EXPECT_EQ(value.find(secret_word), std::string::npos) << name;
    }

    // Keys of a profile in a file of its own: GDAL is told the file.
    testrun::temp_dir dir;
    std::ofstream(dir / "creds") << "[other]\naws_access_key_id = AKID\naws_secret_access_key = sekrit\n";
    std::map<std::string, std::string> env = {{"AWS_SHARED_CREDENTIALS_FILE", dir / "creds"}, {"AWS_PROFILE", "other"}};
    auto s = remote::read_settings(env_of(env));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(remote::gdal_options(*s, env_of(env)),
              (options{{"AWS_REGION", "us-east-1"}, {"CPL_AWS_CREDENTIALS_FILE", dir / "creds"}}));
}

TEST(gdal, paths_name_objects_members_and_urls_as_gdal_reads_them)
{
    struct row {
        std::string url, member, path;
    };
    const std::vector<row> rows = {
        {"s3://bucket/in/a b/r\xC3\xBC.shp", "", "/vsis3/bucket/in/a b/r\xC3\xBC.shp"},
        {"s3://bucket/in/sets.zip", "inner/roads.shp", "/vsizip//vsis3/bucket/in/sets.zip/inner/roads.shp"},
        {"https://example.org/data/set%20one.shp", "", "/vsicurl/https://example.org/data/set%20one.shp"},
        {"http://example.org/d.zip", "roads.shp", "/vsizip//vsicurl/http://example.org/d.zip/roads.shp"},
    };
    for (const row &r : rows) {
        auto where = remote::parse_location(r.url);
        ASSERT_TRUE(where.ok());
        EXPECT_EQ(remote::gdal_path(*where, r.member), r.path);
    }
}

TEST(listing, reads_keys_sizes_prefixes_and_continuation)
{
    std::string xml = listing_of("<Contents><Key>in/a%20b/%C3%BC%2B%26.shp</Key><LastModified>2027-01-01T00:00:00.000Z"
                                 "</LastModified><ETag>&quot;x&quot;</ETag><Size>100</Size>"
                                 "<StorageClass>STANDARD</StorageClass></Contents>\n  <Contents><Key>in/%25.prj</Key>"
                                 "<Size>18446744073709551615</Size></Contents><CommonPrefixes><Prefix>in/sub%20dir/</Prefix>"
                                 "</CommonPrefixes>",
                                 "<EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
                                 "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>");
    auto page = remote::parse_listing(xml, "s3://bucket/in/");
    ASSERT_TRUE(page.ok()) << failure_text(page.error());
    ASSERT_EQ(page->objects.size(), 2u);
    EXPECT_EQ(page->objects[0].key, "in/a b/\xC3\xBC+&.shp");
    EXPECT_EQ(page->objects[0].size, 100u);
    EXPECT_EQ(page->objects[1].key, "in/%.prj");
    EXPECT_EQ(page->objects[1].size, UINT64_MAX);
    EXPECT_EQ(page->prefixes, std::vector<std::string>{"in/sub dir/"});
    EXPECT_TRUE(page->truncated);
    EXPECT_EQ(page->next_token, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");

    page = remote::parse_listing("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>", "s3://b/");
    ASSERT_TRUE(page.ok());
    EXPECT_TRUE(page->objects.empty());
    EXPECT_FALSE(page->truncated);
}

TEST(listing, decodes_every_entity_and_reference_once)
{
    const std::pair<const char *, std::string> rows[] = {
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&apos;", "'"},
        {"&#65;", "A"},
        {"&#x42;", "B"},
        {"&#X42;", ""}, // refused: the x of a hex reference is lower case
        {"&#xe9;&#233;", "\xC3\xA9\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#9;&#10;&#13;", "\t\n\r"},
        {"a&amp;amp;b", "a&amp;b"},
        {"&lt;Key&gt;", "<Key>"},
        {"<![CDATA[a&amp;<b>]]>", "a&amp;<b>"},
        {"x<!-- a comment -->y", "xy"},
        {"\xC3\xBC", "\xC3\xBC"},
    };
    for (const auto &[text, key] : rows) {
        SCOPED_TRACE(text);
        auto page = remote::parse_listing(listing_of(std::string("<Contents><Key>") + text + "</Key><Size>1</Size></Contents>"),
                                          "s3://bucket/in/");
        if (key.empty()) {
            EXPECT_FALSE(page.ok());
            continue;
        }
        ASSERT_TRUE(page.ok()) << failure_text(page.error());
        ASSERT_EQ(page->objects.size(), 1u);
        EXPECT_EQ(page->objects[0].key, key);
    }
    // Under url encoding the entities are decoded first, then the escapes,
    // each once.
    auto page = remote::parse_listing(listing_of("<Contents><Key>%2526&amp;%26</Key><Size>1</Size></Contents>",
                                                 "<EncodingType>url</EncodingType>"),
                                      "s3://bucket/in/");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->objects[0].key, "%26&&");
}

TEST(listing, refuses_what_is_not_a_listing)
{
    const std::pair<std::string, std::string> rows[] = {
        {listing_of("<Contents><Key>&nbsp;</Key></Contents>"), "is not XML: a malformed entity or character reference"},
        {listing_of("<Contents><Key>&#0;</Key></Contents>"), "is not XML: a malformed entity or character reference"},
        {listing_of("<Contents><Key>&#xD800;</Key></Contents>"), "is not XML: a malformed entity or character reference"},
        {listing_of("<Contents><Key>&#x110000;</Key></Contents>"), "is not XML: a malformed entity or character reference"},
        {listing_of("<Contents><Key>&#1114112;</Key></Contents>"), "is not XML: a malformed entity or character reference"},
        {listing_of("<Contents><Key>&#;&#x;</Key></Contents>"), "is not XML: a malformed entity or character reference"},
        {listing_of("<Contents><Key>a & b</Key></Contents>"), "is not XML: a malformed entity or character reference"},
        {listing_of("<Contents><Key>&amp</Key></Contents>"), "is not XML: a malformed entity or character reference"},
        {"<!DOCTYPE x [<!ENTITY e \"boom\">]><ListBucketResult>&e;</ListBucketResult>",
         "is not XML: a document type declaration"},
        {"<ListBucketResult><Contents></ListBucketResult>", "is not XML: an end tag that closes no open element"},
        {"<ListBucketResult><Contents>", "is not XML: an element left open at the end"},
        {"<ListBucketResult/><ListBucketResult/>", "is not XML: a second root element"},
        {"<ListBucketResult/>trailing", "is not XML: text outside the root element"},
        {"<ListBucketResult><Contents", "is not XML: an unterminated tag"},
        {"", "is not XML: no element"},
        {"<Error><Code>AccessDenied</Code></Error>", "is not a ListObjectsV2 answer"},
        {listing_of("<Contents><Key>k</Key><Size>12x</Size></Contents>"), "gives the size \"12x\""},
        {listing_of("<Contents><Key>k</Key><Size></Size></Contents>"), "gives the size \"\""},
        {listing_of("<Contents><Key>k</Key><Size>-1</Size></Contents>"), "gives the size \"-1\""},
        {listing_of("<Contents><Key>k</Key><Size>18446744073709551616</Size></Contents>"),
         "gives the size \"18446744073709551616\""},
        {listing_of("", "<IsTruncated>true</IsTruncated>"), "is cut short without a continuation token"},
        {listing_of("<Contents><Key>in/%zz</Key><Size>1</Size></Contents>", "<EncodingType>url</EncodingType>"),
         "gives the malformed key in/%zz"},
        {listing_of("<CommonPrefixes><Prefix>in/%2</Prefix></CommonPrefixes>", "<EncodingType>url</EncodingType>"),
         "gives the malformed prefix in/%2"},
    };
    for (const auto &[xml, says] : rows) {
        SCOPED_TRACE(xml);
        auto page = remote::parse_listing(xml, "s3://bucket/in/");
        ASSERT_FALSE(page.ok());
        EXPECT_EQ(page.error().kind, failure_kind::input);
        EXPECT_EQ(page.error().message, "Listing of s3://bucket/in/ " + says + ".");
    }
}

TEST(listing, sums_up_error_answers)
{
    EXPECT_EQ(remote::error_summary("<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>The specified key "
                                    "does not exist.</Message><Key>a&amp;b</Key></Error>"),
              "NoSuchKey: The specified key does not exist.");
    EXPECT_EQ(remote::error_summary("<Error><Code>AccessDenied</Code></Error>"), "AccessDenied");
    EXPECT_EQ(remote::error_summary("<html><body>502 Bad Gateway</body></html>"), "");
    EXPECT_EQ(remote::error_summary("not xml <"), "");
    EXPECT_EQ(remote::error_summary(""), "");
}

} // namespace
