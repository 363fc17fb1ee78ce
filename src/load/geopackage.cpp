// Loads into a GeoPackage, through GDAL's own GeoPackage driver.
#include "engine.h"

namespace load {

child_outcome load_geopackage(const gdal_api &, const request &, const std::string &)
{
    return child_failed("loads into a GeoPackage are not built yet");
}

child_outcome prepare_geopackage(const gdal_api &, const std::string &)
{
    return child_failed("loads into a GeoPackage are not built yet");
}

} // namespace load
