// Objects where they are: names that are URLs (s3://, http://, https://),
// the settings the environment gives for them, AWS Signature Version 4,
// ListObjectsV2 listings, and a fetcher of byte ranges with many requests in
// flight. libcurl and libcrypto are loaded by the first run that fetches or
// signs; a run that names no URL loads neither.
#pragma once

#include "failure.h"
#include "secret.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote {

enum class scheme { s3, http, https };

/// A name that is a URL, taken apart.
struct location {
    remote::scheme scheme = scheme::s3;
    std::string bucket; // s3: the bucket
    std::string key;    // s3: the key or prefix, decoded bytes, no leading slash
    std::string url;    // http(s): the URL as given
    /// Returns the name as the run reports it: s3://BUCKET/KEY, or the URL
    /// with the values of a presigned URL's signature and token hidden.
    std::string name() const;
};

/// True when name begins with s3://, http:// or https:// (a local path of
/// that spelling is written ./s3://...).
bool names_url(std::string_view name);

/// Takes a URL apart; a failure of kind input for one that names no bucket
/// or no host.
result<location> parse_location(std::string_view name);

/// Returns bytes percent-encoded as AWS's canonical form has them: A-Z a-z
/// 0-9 - . _ ~ as they are, '/' too when keep_slash, every other byte as %XX
/// in upper case.
std::string uri_encode(std::string_view bytes, bool keep_slash);

/// Returns text with its %XX escapes decoded; nothing when an escape is
/// malformed ('+' is kept: a listing's url encoding writes a space as %20).
std::optional<std::string> percent_decode(std::string_view text);

struct credentials {
    std::string access_key; // AWS_ACCESS_KEY_ID; empty: anonymous
    secret secret_key;      // AWS_SECRET_ACCESS_KEY; never printed
    secret session_token;   // AWS_SESSION_TOKEN; never printed
    bool anonymous() const { return access_key.empty(); }
};

/// Where S3 requests go and how they are signed.
struct settings {
    remote::credentials credentials;
    std::string region = "us-east-1"; // AWS_REGION, else AWS_DEFAULT_REGION
    std::string endpoint;             // AWS_ENDPOINT_URL without its trailing '/'; empty: AWS itself
    std::string ca_file;              // CURL_CA_BUNDLE, else SSL_CERT_FILE; empty: the system store
    /// Returns the URL of the object key of bucket (path-style for a custom
    /// endpoint, virtual-hosted on AWS), with the key encoded.
    std::string object_url(std::string_view bucket, std::string_view key) const;
};

/// Reads a variable of the environment: nullptr when it is not set.
using environment = std::function<const char *(const char *)>;

/// Returns the settings the environment gives: keys from the variables, or
/// from the AWS_PROFILE (else "default") profile of the credentials file
/// (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials) when none is set,
/// anonymous when neither has them. A failure (kind run) for a profile
/// asked for by name that the file does not have, or an endpoint that is
/// not an http or https URL.
result<settings> read_settings(const environment &env);

/// Returns GDAL's own settings (its configuration options) for reading
/// objects under s: the endpoint as AWS_S3_ENDPOINT with AWS_HTTPS and path
/// style (AWS_VIRTUAL_HOSTING=FALSE), AWS_REGION, AWS_NO_SIGN_REQUEST=YES
/// for anonymous access, the credentials file and the certificate bundle
/// where they are not GDAL's defaults. No key is among them: GDAL reads the
/// keys from the environment itself, and the options may be printed.
std::vector<std::pair<std::string, std::string>> gdal_options(const settings &s, const environment &env);

/// Returns the path under which GDAL reads where: /vsis3/BUCKET/KEY or
/// /vsicurl/URL; with member, that member of the zip archive where is
/// (/vsizip//vsis3/BUCKET/KEY.zip/MEMBER).
std::string gdal_path(const location &where, std::string_view member = {});

/// One request to sign. Every text is the bytes as they are: the signer
/// encodes the path and the query itself.
struct request_to_sign {
    std::string method = "GET";
    std::string host; // the Host header's value (host[:port])
    std::string path; // the decoded path, starting with '/'
    std::vector<std::pair<std::string, std::string>> query;   // decoded names and values, in any order
    std::vector<std::pair<std::string, std::string>> headers; // signed besides host and x-amz-date
    std::string payload_hash; // hex SHA-256 of the body, or UNSIGNED-PAYLOAD
    std::string amz_date;     // YYYYMMDDTHHMMSSZ
};

struct signed_request {
    std::string canonical_uri;     // the path encoded: what is sent
    std::string canonical_query;   // sorted and encoded: what is sent after '?'
    std::string canonical_request; // what the signature covers
    std::string string_to_sign;
    std::string signed_headers;  // lower-case names joined by ';'
    std::string signature;       // lower-case hex; never printed
    std::string authorization;   // the Authorization header's value; never printed
};

/// Signs request for service in region with the keys in creds (a session
/// token is signed as x-amz-security-token). A failure when libcrypto
/// cannot be loaded.
result<signed_request> sign_v4(const request_to_sign &request, const credentials &creds, std::string_view region,
                               std::string_view service);

/// Returns the lower-case hex SHA-256 of bytes; a failure when libcrypto
/// cannot be loaded.
result<std::string> sha256_hex(std::string_view bytes);

/// Returns t as x-amz-date writes it (YYYYMMDDTHHMMSSZ, UTC).
std::string amz_date(std::chrono::system_clock::time_point t);

struct listed_object {
    std::string key; // decoded bytes
    uint64_t size = 0;
};

/// One page of a ListObjectsV2 answer.
struct listing_page {
    std::vector<listed_object> objects;
    std::vector<std::string> prefixes; // CommonPrefixes, decoded
    bool truncated = false;
    std::string next_token; // NextContinuationToken, as the server wrote it
};

/// Reads a ListObjectsV2 answer; keys and prefixes are percent-decoded when
/// the answer says its EncodingType is url (as it does when asked by
/// encoding-type=url). A failure (kind input, about name) for text that is
/// not such an answer.
result<listing_page> parse_listing(std::string_view xml, const std::string &name);

/// Returns the Code and Message of an S3 error answer, "Code: Message", or
/// empty when xml is none.
std::string error_summary(std::string_view xml);

/// A range of an object to fetch.
struct range {
    location where;
    uint64_t offset = 0;
    uint64_t length = 0; // 0: to the end of the object
    bool may_be_absent = false; // a 404 is an answer (fetched::absent), not a failure
};

/// What one range gave.
struct fetched {
    std::string bytes;
    uint64_t object_size = 0; // from Content-Range or a whole answer; 0 when the server said none
    bool absent = false;      // the object does not exist (404), asked of a range that may_be_absent
};

struct fetch_options {
    unsigned in_flight = 64;                        // requests at once (at least 1)
    std::chrono::seconds stall{30};                 // a transfer that receives nothing this long is given up
    unsigned retries = 4;                           // further tries after a 5xx or a lost connection
    std::chrono::milliseconds backoff{200};         // before the first retry, doubled for each next
};

/// Requests and bytes received, over the fetcher's life.
struct fetch_counts {
    uint64_t requests = 0;
    uint64_t bytes = 0;
};

/// Fetches ranges and listings over libcurl's multi interface. It owns its
/// handles; a failure of one range is that range's value.
class fetcher {
  public:
    /// Loads libcurl (and libcrypto when the keys sign); a failure (kind
    /// run) when it cannot.
    static result<std::unique_ptr<fetcher>> open(settings s, fetch_options o = {});
    virtual ~fetcher() = default;

    /// Fetches every range, at most in_flight at once; the results stand
    /// in the order of ranges. A range the server does not honour (200 with
    /// the whole object) is cut from what arrives, and the transfer is
    /// stopped once it has what was asked for.
    virtual std::vector<result<fetched>> fetch(const std::vector<range> &ranges) = 0;

    /// Lists the objects under prefix of bucket (all depths, or those of one
    /// level with delimiter "/"), following continuation tokens.
    virtual result<listing_page> list(const std::string &bucket, const std::string &prefix,
                                      const std::string &delimiter = {}) = 0;

    virtual fetch_counts counts() const = 0;
};

} // namespace remote
