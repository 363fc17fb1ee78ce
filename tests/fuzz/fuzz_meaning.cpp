// The path of -m over any text: PROJ itself parses, identifies and compares
// it (loaded as a run loads it). Whatever PROJ does with a text, the run
// gets an answer and goes on; an identification is well formed.
#include "fuzz_support.h"

#include "meaning.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool loaded = [] {
        require(!load_proj(), "PROJ can be had");
        return true;
    }();
    (void)loaded;
    std::string text(reinterpret_cast<const char *>(data), size);
    identification id = identify(text);
    require(!id.found || (!id.auth_name.empty() && !id.code.empty()), "an entry has a name and code");
    require(id.confidence >= 0 && id.confidence <= 100, "a confidence in per cent");
    require(identify(text).code == id.code, "the same answer twice");
    const std::string wgs84 = "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
                              "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
                              "UNIT[\"Degree\",0.0174532925199433]]";
    require(same_meaning(text, text), "a text means what it means");
    (void)same_meaning(wgs84, text);
    return 0;
}
