// Names that are URLs, and the two encodings of their bytes: AWS's
// canonical percent-encoding (what is sent and what is signed must be the
// same bytes, so one function makes both) and the decoding of a listing's
// url-encoded keys.
#include "remote.h"

#include "remote_private.h"

#include <initializer_list>

namespace remote {

namespace {

constexpr std::string_view s3_prefix = "s3://", http_prefix = "http://", https_prefix = "https://";

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string location::name() const
{
    if (scheme == scheme::s3)
        return std::string(s3_prefix) + bucket + "/" + key;
    // A presigned URL carries its signature and token in the query: they
    // are the key to the object, so a message shows neither.
    size_t q = url.find('?');
    if (q == std::string::npos)
        return url;
    std::string out = url.substr(0, q + 1);
    std::string_view query = std::string_view(url).substr(q + 1);
    while (true) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::string_view field = pair.substr(0, pair.find('='));
        std::string lowered(field);
        for (char &c : lowered)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (field.size() < pair.size() &&
            (lowered == "x-amz-signature" || lowered == "x-amz-security-token" || lowered == "signature"))
            out += std::string(field) + "=(hidden)";
        else
            out += pair;
        if (amp == std::string_view::npos)
            break;
        out += '&';
        query = query.substr(amp + 1);
    }
    return out;
}

bool names_url(std::string_view name)
{
    return name.starts_with(s3_prefix) || name.starts_with(http_prefix) || name.starts_with(https_prefix);
}

result<location> parse_location(std::string_view name)
{
    location l;
    if (name.starts_with(s3_prefix)) {
        std::string_view rest = name.substr(s3_prefix.size());
        size_t slash = rest.find('/');
        l.bucket = std::string(rest.substr(0, slash));
        if (slash != std::string_view::npos)
            l.key = std::string(rest.substr(slash + 1));
        if (l.bucket.empty())
            return input_failure("URL " + std::string(name) + " names no bucket.", std::string(name));
        return l;
    }
    bool secure = name.starts_with(https_prefix);
    if (!secure && !name.starts_with(http_prefix))
        return input_failure("Name " + std::string(name) + " is not a URL.", std::string(name));
    std::string_view rest = name.substr(secure ? https_prefix.size() : http_prefix.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?')
        return input_failure("URL " + std::string(name) + " names no host.", std::string(name));
    l.scheme = secure ? scheme::https : scheme::http;
    l.url = std::string(name);
    return l;
}

std::string uri_encode(std::string_view bytes, bool keep_slash)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || (keep_slash && c == '/')) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

// Parts appended into one string: GCC 12 warns falsely of overlapping
// copies where strings are joined with + (-Wrestrict at -O2).
static std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view p : parts)
        out.append(p);
    return out;
}

s3_address address_of(const settings &s, std::string_view region, std::string_view bucket, std::string_view key)
{
    s3_address a;
    std::string_view endpoint = s.endpoint;
    // A custom endpoint is addressed path-style: an S3-compatible server on
    // a host of its own has no name for each bucket. So is a bucket whose
    // name holds dots, which no wildcard certificate of AWS covers.
    bool path_style = !endpoint.empty() || bucket.find('.') != std::string_view::npos;
    if (!endpoint.empty()) {
        bool secure = endpoint.starts_with(https_prefix);
        a.origin = std::string(endpoint);
        a.host = std::string(endpoint.substr(secure ? https_prefix.size() : http_prefix.size()));
    } else {
        a.host = path_style ? joined({"s3.", region, ".amazonaws.com"})
                            : joined({bucket, ".s3.", region, ".amazonaws.com"});
        a.origin = joined({"https://", a.host});
    }
    // The bucket itself (a listing) is /BUCKET path-style, not /BUCKET/.
    if (path_style)
        a.path = key.empty() ? joined({"/", bucket}) : joined({"/", bucket, "/", key});
    else
        a.path = joined({"/", key});
    return a;
}

std::string settings::object_url(std::string_view bucket, std::string_view key) const
{
    s3_address a = address_of(*this, region, bucket, key);
    return a.origin + uri_encode(a.path, true);
}

} // namespace remote
