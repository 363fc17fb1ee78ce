// S3's listing and error answers, read from whatever a server sends.
#include "fuzz_support.h"

#include "remote.h"

// Feeds the same bytes to the listing parser and to the error summary. A parsed page must carry a
// token if truncated and hold keys that survive encoding; a refusal must be of the input kind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view xml(reinterpret_cast<const char *>(data), size);
    auto page = remote::parse_listing(xml, "s3://bucket/");
    if (page.ok()) {
        require(!page->truncated || !page->next_token.empty(), "a truncated page has a token");
        for (const remote::listed_object &o : page->objects)
            require(remote::percent_decode(remote::uri_encode(o.key, true)) == o.key, "a key encodes and decodes");
    } else {
        require(page.error().kind == failure_kind::input, "a bad listing is a failure of its input");
    }
    // Asked of every input, including one that parsed as a listing.
    std::string summary = remote::error_summary(xml);
    require(summary.empty() || summary.size() <= size, "a summary is no longer than the answer");
    return 0;
}
