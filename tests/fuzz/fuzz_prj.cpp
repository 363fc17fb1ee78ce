// The coordinate-system text reader.
#include "fuzz_support.h"

#include "driver.h"
#include "headers.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text = read_projection_text({data, size});
    require(text.size() <= projection_read_size, "at most 2049 bytes");
    require(text.find('\0') == std::string::npos, "no NUL inside");
    // The file's bytes after a byte order mark, if it has one.
    size_t mark = size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 && !text.empty() ? 3 : 0;
    require(text.size() + mark <= size && std::memcmp(text.data(), data + mark, text.size()) == 0,
            "a prefix of the file");
    if (!text.empty() && memchr(text.data(), ']', text.size()) != nullptr) {
        // Cut at a NUL, the text may end anywhere; uncut, it ends at ']'.
        bool cut = memchr(data, 0, size < projection_read_size ? size : projection_read_size);
        require(cut || text.back() == ']', "ends at the last bracket");
    }
    return 0;
}
