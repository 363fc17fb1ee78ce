// Loads into a GeoPackage under registry systems of every axis order: the
// layer goes under the entry's own srs_id, and GDAL adds no row of its own
// (a system whose registry axes run north first, as EPSG:3035's and
// EPSG:4326's, reads as another from the row's WKT1).
#include "catalogue_db.h"
#include "fixture.h"
#include "run.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(load_systems, every_axis_order_loads_under_its_entry)
{
    testrun::temp_dir dir;
    const std::vector<fixture::dbf_field> fields{{"NAME", 'C', 12, 0}};
    struct system {
        const char *code;
        double x, y;
    };
    const system systems[] = {{"3035", 4321000, 3210000}, {"4326", 12.5, 47.5}, {"32633", 450000, 5300000},
                              {"2154", 700000, 6600000}};
    std::filesystem::create_directories(dir / "in");
    for (const system &s : systems) {
        std::string prj = testdb::shell(std::string("projinfo -o WKT1_ESRI --single-line EPSG:") + s.code +
                                        " | sed -n 2p");
        while (!prj.empty() && prj.back() == '\n')
            prj.pop_back();
        fixture::write_point_set(dir / ("in/s" + std::string(s.code)), fields, {{s.x, s.y, {"a"}}}, prj);
    }
    testrun::options here;
    here.cwd = dir.path();
    testrun::result r = testrun::pelvorn({"-o", "load", "-y", "-D", "out.gpkg", "-f", "in"}, here);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    testdb::catalogue gpkg(dir / "out.gpkg");
    for (const system &s : systems)
        EXPECT_EQ(gpkg.query(std::string("SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = 's") + s.code +
                             "'"),
                  s.code);
    EXPECT_EQ(gpkg.query("SELECT count(*) FROM gpkg_spatial_ref_sys WHERE srs_id >= 100000"), "0");
    // Loads at once: as many as the processors the run may use (taskset),
    // not the machine's.
    std::string one = testdb::shell("cd " + dir.path() + " && taskset -c 0 " + testrun::pelvorn_shell() +
                                    " -o load -y -D one.gpkg -f in 2>&1");
    EXPECT_NE(one.find("Loading 4 sets into the GeoPackage, one at a time"), std::string::npos) << one;
}

} // namespace
