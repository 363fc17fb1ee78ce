// ListObjectsV2 answers and S3's error answers. A key may hold any byte,
// which XML 1.0 cannot carry, so the listings are asked for with
// encoding-type=url and their keys decoded here; the continuation token
// is opaque and kept as written.
#include "remote.h"

#include "xml.h"

#include <charconv>

namespace remote {

namespace {

// Turns S3's XML answers into a listing page or a one-line error text. Both parsers hand walk_xml
// a callback that compares the element's full path with the names they want, so a Prefix directly
// under the root is not taken for one inside CommonPrefixes. The callbacks only record what they
// see; the verdicts, and the decoding of keys, wait until the walk has ended.
bool at(const std::vector<std::string> &path, std::initializer_list<std::string_view> names)
{
    if (path.size() != names.size())
        return false;
    size_t i = 0;
    for (std::string_view n : names)
        if (path[i++] != n)
            return false;
    return true;
}

} // namespace

result<listing_page> parse_listing(std::string_view xml, const std::string &name)
{
    listing_page page;
    listed_object current;
    std::string encoding;
    std::optional<std::string> bad_size;
    bool root = false;
    std::optional<std::string> problem = walk_xml(xml, [&](const std::vector<std::string> &path, const std::string &text) {
        if (path.size() == 1)
            root = path[0] == "ListBucketResult";
        if (at(path, {"ListBucketResult", "Contents"})) {
            // Relies on Contents being reported after its Key and Size. The reset keeps an entry
            // that lacks a Size from inheriting the one before it: it gets 0.
            page.objects.push_back(std::move(current));
            current = {};
        } else if (at(path, {"ListBucketResult", "Contents", "Key"})) {
            current.key = text;
        } else if (at(path, {"ListBucketResult", "Contents", "Size"})) {
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), current.size);
            // The whole text must be a number that fits 64 bits: "12x" stops early at x, and "-1"
            // does not parse as unsigned.
            if (text.empty() || ec != std::errc() || end != text.data() + text.size())
                bad_size = text;
        } else if (at(path, {"ListBucketResult", "IsTruncated"})) {
            page.truncated = text == "true";
        } else if (at(path, {"ListBucketResult", "NextContinuationToken"})) {
            page.next_token = text;
        } else if (at(path, {"ListBucketResult", "EncodingType"})) {
            encoding = text;
        } else if (at(path, {"ListBucketResult", "CommonPrefixes", "Prefix"})) {
            page.prefixes.push_back(text);
        }
    });
    if (problem)
        return input_failure("Listing of " + name + " is not XML: " + *problem + ".", name);
    if (!root)
        return input_failure("Listing of " + name + " is not a ListObjectsV2 answer.", name);
    if (bad_size)
        return input_failure("Listing of " + name + " gives the size \"" + *bad_size + "\".", name);
    // Without a token the next page cannot be asked for, and a partial listing would pass for a
    // full one.
    if (page.truncated && page.next_token.empty())
        return input_failure("Listing of " + name + " is cut short without a continuation token.", name);
    // Decoded only now, so EncodingType may stand after the keys it governs. With url, "a%2Fb"
    // becomes "a/b"; otherwise a '%' is an ordinary character.
    if (encoding == "url") {
        auto decode = [&](std::string &s) {
            std::optional<std::string> d = percent_decode(s);
            // On failure s is left untouched, so the messages below show the text as received.
            if (!d)
                return false;
            s = std::move(*d);
            return true;
        };
        for (listed_object &o : page.objects)
            if (!decode(o.key))
                return input_failure("Listing of " + name + " gives the malformed key " + o.key + ".", name);
        for (std::string &p : page.prefixes)
            if (!decode(p))
                return input_failure("Listing of " + name + " gives the malformed prefix " + p + ".", name);
    }
    return page;
}

std::string error_summary(std::string_view xml)
{
    std::string code, message;
    bool error = false;
    std::optional<std::string> problem = walk_xml(xml, [&](const std::vector<std::string> &path, const std::string &text) {
        if (at(path, {"Error"}))
            error = true;
        else if (at(path, {"Error", "Code"}))
            code = text;
        else if (at(path, {"Error", "Message"}))
            message = text;
    });
    // A body that is not XML, has another root or lacks a Code yields an empty string, not a
    // failure.
    if (problem || !error || code.empty())
        return {};
    return message.empty() ? code : code + ": " + message;
}

} // namespace remote
