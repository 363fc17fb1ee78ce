// SHA-256 and HMAC-SHA256 from OpenSSL's libcrypto, which every Debian
// system has (libssl3). It is loaded by the first run that signs a request,
// as libcurl is by the first that fetches: a run of local sets loads
// neither.
#include "remote_private.h"

#include "dynamic_library.h"

#include <climits>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace remote {

namespace {

#define PELVORN_CRYPTO_FUNCTIONS(X) X(EVP_sha256) X(HMAC) X(SHA256)

struct crypto_api {
#define PELVORN_CRYPTO_POINTER(name) decltype(&::name) name = nullptr;
    PELVORN_CRYPTO_FUNCTIONS(PELVORN_CRYPTO_POINTER)
#undef PELVORN_CRYPTO_POINTER
};

crypto_api api;

} // namespace

fault load_crypto()
{
    // Once a process, whoever asks first (as libpq is loaded).
    static dynamic_library lib;
    static bool loaded = [] {
        bool all = lib.open("libcrypto.so.3");
#define PELVORN_CRYPTO_RESOLVE(name) all = all && lib.resolve(#name, api.name);
        PELVORN_CRYPTO_FUNCTIONS(PELVORN_CRYPTO_RESOLVE)
#undef PELVORN_CRYPTO_RESOLVE
        return all;
    }();
    if (loaded)
        return {};
    return failure{failure_kind::run, "Cannot load libcrypto to sign requests: " + lib.why() + ".", {}, {}, false};
}

std::optional<digest> sha256(std::string_view bytes)
{
    digest d{};
    if (!api.SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), d.data()))
        return std::nullopt;
    return d;
}

std::optional<digest> hmac_sha256(std::string_view key, std::string_view bytes)
{
    digest d{};
    unsigned int length = 0;
    const EVP_MD *md = api.EVP_sha256();
    if (!md || key.size() > INT_MAX ||
        !api.HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(bytes.data()),
                  bytes.size(), d.data(), &length) ||
        length != d.size())
        return std::nullopt;
    return d;
}

std::string hex(const digest &d)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * d.size());
    for (unsigned char c : d) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace remote
