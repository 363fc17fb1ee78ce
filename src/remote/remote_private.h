// What the files of the remote module share and no other module sees.
#pragma once

#include "remote.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace remote {

/// Where an S3 request for one object goes.
struct s3_address {
    std::string origin; // scheme://host[:port]
    std::string host;   // host[:port], the Host header
    std::string path;   // decoded bytes, starting with '/'
};

/// Returns the address of key in bucket under the settings' endpoint, for
/// a bucket in region.
s3_address address_of(const settings &s, std::string_view region, std::string_view bucket, std::string_view key);

/// Returns the query's names and values encoded and sorted, joined by '&':
/// the text sent after '?' and signed.
std::string canonical_query(const std::vector<std::pair<std::string, std::string>> &query);

using digest = std::array<unsigned char, 32>;

/// Loads libcrypto; a failure (kind run) when it cannot be had.
fault load_crypto();

/// Returns the SHA-256 of bytes, nothing when libcrypto fails; load_crypto
/// must have succeeded.
std::optional<digest> sha256(std::string_view bytes);

/// Returns HMAC-SHA256 of bytes under key, nothing when libcrypto fails;
/// load_crypto must have succeeded.
std::optional<digest> hmac_sha256(std::string_view key, std::string_view bytes);

/// Returns d in lower-case hex.
std::string hex(const digest &d);

} // namespace remote
