// AWS Signature Version 4 for S3 requests. libcurl 7.88's own signing
// (CURLOPT_AWS_SIGV4) signs x-amz-content-sha256 only when the caller sends
// it and takes the query as sent, unsorted, so the canonical request is
// made here, and libcrypto computes the hashes.
//
//   canonical request   METHOD \n URI \n QUERY \n HEADERS \n SIGNED \n PAYLOAD
//   string to sign      AWS4-HMAC-SHA256 \n DATE \n SCOPE \n hex(SHA-256(request))
//   signing key         HMAC(HMAC(HMAC(HMAC("AWS4" SECRET, DAY), REGION), SERVICE), "aws4_request")
//
// The path is encoded once, '/' kept, as S3 wants (the other services
// encode twice); the query's names and values are encoded, '/' too, and
// sorted by name, then value.
#include "remote.h"

#include "remote_private.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace remote {

namespace {

// A header's value as signed: spaces at either end dropped, runs of spaces
// inside made one.
std::string trimmed(std::string_view v)
{
    std::string out;
    bool space = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

failure crypto_failed() { return {failure_kind::run, "libcrypto could not compute a request's signature.", {}, {}, false}; }

} // namespace

std::string canonical_query(const std::vector<std::pair<std::string, std::string>> &query)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto &[name, value] : query)
        encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto &[name, value] : encoded) {
        if (!out.empty())
            out += '&';
        out += name + "=" + value;
    }
    return out;
}

std::string amz_date(std::chrono::system_clock::time_point t)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[17];
    size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text, n);
}

result<std::string> sha256_hex(std::string_view bytes)
{
    if (fault f = load_crypto())
        return *f;
    std::optional<digest> d = sha256(bytes);
    if (!d)
        return crypto_failed();
    return hex(*d);
}

result<signed_request> sign_v4(const request_to_sign &request, const credentials &creds, std::string_view region,
                               std::string_view service)
{
    if (fault f = load_crypto())
        return *f;
    signed_request out;
    out.canonical_uri = uri_encode(request.path, true);

    out.canonical_query = canonical_query(request.query);

    // Sorted by name; a name given twice is signed once, its values joined
    // by commas in the order given.
    std::map<std::string, std::string> headers;
    auto add = [&](std::string_view name, std::string_view value) {
        std::string &v = headers[lower(name)];
        if (!v.empty())
            v += ',';
        v += trimmed(value);
    };
    add("host", request.host);
    add("x-amz-date", request.amz_date);
    if (!creds.session_token.text.empty())
        add("x-amz-security-token", creds.session_token.text);
    for (const auto &[name, value] : request.headers)
        add(name, value);
    std::string canonical_headers;
    for (const auto &[name, value] : headers) {
        canonical_headers += name + ":" + value + "\n";
        if (!out.signed_headers.empty())
            out.signed_headers += ';';
        out.signed_headers += name;
    }

    out.canonical_request = request.method + "\n" + out.canonical_uri + "\n" + out.canonical_query + "\n" +
                            canonical_headers + "\n" + out.signed_headers + "\n" + request.payload_hash;
    std::string day = request.amz_date.substr(0, 8);
    std::string scope = day + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
    std::optional<digest> request_hash = sha256(out.canonical_request);
    if (!request_hash)
        return crypto_failed();
    out.string_to_sign = "AWS4-HMAC-SHA256\n" + request.amz_date + "\n" + scope + "\n" + hex(*request_hash);

    std::string first_key = "AWS4" + creds.secret_key.text;
    std::optional<digest> key = hmac_sha256(first_key, day);
    wipe_bytes(first_key.data(), first_key.size());
    for (std::string_view part : {region, service, std::string_view("aws4_request")}) {
        if (!key)
            break;
        key = hmac_sha256({reinterpret_cast<const char *>(key->data()), key->size()}, part);
    }
    if (!key)
        return crypto_failed();
    std::optional<digest> signature =
        hmac_sha256({reinterpret_cast<const char *>(key->data()), key->size()}, out.string_to_sign);
    wipe_bytes(reinterpret_cast<char *>(key->data()), key->size());
    if (!signature)
        return crypto_failed();
    out.signature = hex(*signature);
    out.authorization = "AWS4-HMAC-SHA256 Credential=" + creds.access_key + "/" + scope +
                        ", SignedHeaders=" + out.signed_headers + ", Signature=" + out.signature;
    return out;
}

} // namespace remote
