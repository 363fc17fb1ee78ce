// GDAL and the many libraries it pulls in take far longer to load than a
// whole report of a hundred sets, so only a load loads it, and only in the
// child process the load runs in.
#include "gdal.h"

#include "dynamic_library.h"
#include "remote.h"

#include <cstdlib>

namespace load {

const gdal_api *load_gdal(std::string &why)
{
    static gdal_api api;
    static dynamic_library lib;
    static bool loaded = [] {
        if (!lib.open("libgdal.so.32"))
            return false;
        bool all = true;
#define PELVORN_GDAL_RESOLVE(type, name, args) all = all && lib.resolve(#name, api.name);
        PELVORN_GDAL_FUNCTIONS(PELVORN_GDAL_RESOLVE)
#undef PELVORN_GDAL_RESOLVE
        // The two drivers a load uses, not the two hundred GDAL has: the
        // child's time goes to loading GDAL, and registering every driver
        // would add to it for nothing.
        if (all) {
            api.RegisterOGRShape();
            api.RegisterOGRGeoPackage();
            // The shapefile driver reads each set's .prj and searches PROJ's
            // registry for its entry, half a small set's load in queries of
            // PROJ's database; a load writes the system the run chose and
            // never asks GDAL's, so the search is not made.
            api.CPLSetConfigOption("USE_OSR_FIND_MATCHES", "NO");
            // GDAL reads sets at URLs itself (/vsis3/, /vsicurl/), and knows
            // not every variable the run reads them by: its own settings say
            // the endpoint, its addressing and anonymous access; the keys it
            // reads from the environment itself. Settings the environment
            // cannot give are left to GDAL's own defaults: a local set needs
            // none of them.
            auto env = [](const char *name) -> const char * { return std::getenv(name); };
            if (result<remote::settings> s = remote::read_settings(env))
                for (const auto &[name, value] : remote::gdal_options(*s, env))
                    api.CPLSetConfigOption(name.c_str(), value.c_str());
        }
        return all;
    }();
    if (!loaded) {
        why = "GDAL cannot be loaded (Debian's package libgdal32 brings it): " + lib.why();
        return nullptr;
    }
    return &api;
}

std::string gdal_error(const gdal_api &g, const std::string &fallback)
{
    const char *message = g.CPLGetLastErrorMsg();
    return message && *message ? std::string(message) : fallback;
}

} // namespace load
