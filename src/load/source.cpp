// The set as GDAL opens it: the shapefile driver alone, under the encoding
// the caller chose.
#include "engine.h"

#include <vector>

namespace load {

owned_file open_beside(const gdal_api &g, const std::string &shp, const std::string &extension)
{
    // Drops the last four characters, taken to be the dot and extension: roads.shp with dbf tries
    // roads.dbf, then roads.DBF. The result holds null when neither opens.
    std::string base = shp.size() > 4 ? shp.substr(0, shp.size() - 4) : shp;
    std::string upper = extension;
    for (char &c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The closer keeps a pointer to g, so g must outlive the file.
    owned_file file(nullptr, file_closer{&g});
    for (const std::string &ext : {extension, upper})
        if (!file)
            file.reset(g.VSIFOpenL((base + "." + ext).c_str(), "rb"));
    return file;
}

owned_dataset open_set(const gdal_api &g, const request &r, bool as_written, std::string &why)
{
    std::vector<std::string> options;
    if (as_written)
        options.push_back("ADJUST_GEOM_TYPE=NO");
    if (!r.encoding.empty())
        options.push_back("ENCODING=" + r.encoding);
    std::vector<const char *> option_list;
    // These pointers reach into the strings of options, which must therefore be complete by now
    // and live until the open returns.
    for (const std::string &o : options)
        option_list.push_back(o.c_str());
    option_list.push_back(nullptr);
    const char *const drivers[] = {"ESRI Shapefile", nullptr};
    // Clears any earlier error, so that a failure below is not explained by an old message.
    g.CPLErrorReset();
    owned_dataset set(g.GDALOpenEx(r.set.c_str(), gdal_of_vector | gdal_of_verbose_error, drivers, option_list.data(),
                                   nullptr),
                      dataset_closer{&g});
    // A folder of several shapefiles opens as several layers and is refused here.
    if (!set || g.GDALDatasetGetLayerCount(set.get()) != 1) {
        why = gdal_error(g, "GDAL cannot open the set");
        return owned_dataset(nullptr, dataset_closer{&g});
    }
    return set;
}

} // namespace load
