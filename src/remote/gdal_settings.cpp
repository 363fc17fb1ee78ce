// What GDAL needs to read the objects this module reads: GDAL 3.6 knows
// nothing of AWS_ENDPOINT_URL, so the endpoint, its scheme and its
// addressing are said in GDAL's own names. The keys are left to GDAL's own
// reading of the environment (and of the credentials file), so that no
// secret is ever in what the run hands on or prints.
#include "remote.h"

namespace remote {

std::vector<std::pair<std::string, std::string>> gdal_options(const settings &s, const environment &env)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (!s.endpoint.empty()) {
        bool secure = s.endpoint.starts_with("https://");
        out.emplace_back("AWS_S3_ENDPOINT", s.endpoint.substr(secure ? 8 : 7));
        out.emplace_back("AWS_HTTPS", secure ? "YES" : "NO");
        // A server of its own has no host name for each bucket.
        out.emplace_back("AWS_VIRTUAL_HOSTING", "FALSE");
    }
    out.emplace_back("AWS_REGION", s.region);
    if (s.credentials.anonymous())
        out.emplace_back("AWS_NO_SIGN_REQUEST", "YES");
    else if (const char *file = env("AWS_SHARED_CREDENTIALS_FILE"); file && *file && !env("AWS_ACCESS_KEY_ID"))
        out.emplace_back("CPL_AWS_CREDENTIALS_FILE", file);
    // GDAL reads CURL_CA_BUNDLE itself, not SSL_CERT_FILE.
    if (!s.ca_file.empty())
        out.emplace_back("CURL_CA_BUNDLE", s.ca_file);
    return out;
}

std::string gdal_path(const location &where, std::string_view member)
{
    std::string path = where.scheme == scheme::s3 ? "/vsis3/" + where.bucket + "/" + where.key : "/vsicurl/" + where.url;
    if (member.empty())
        return path;
    return "/vsizip/" + path + "/" + std::string(member);
}

} // namespace remote
