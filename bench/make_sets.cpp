// Writes N realistic shapefile sets into a folder, the same for the same
// seed: point sets of a few records each with a mixed field list (3 to 12
// fields, or with --wide 30 to 60), nine in ten with one shared
// coordinate-system file.
//   make_sets DIR N [SEED] [--wide]
#include "fixture.h"

#include <cstdio>
#include <random>
#include <string>


int main(int argc, char **argv)
{
    bool wide = argc > 1 && std::string(argv[argc - 1]) == "--wide";
    if (wide)
        argc--;
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_sets DIR N [SEED] [--wide]\n");
        return 2;
    }
    std::string dir = argv[1];
    int n = std::stoi(argv[2]);
    std::mt19937 rng(argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : 42u);
    const std::vector<fixture::dbf_field> pool = {
        {"OBJECTID", 'N', 10, 0}, {"NAME", 'C', 40, 0},     {"AREA_M2", 'N', 19, 8},
        {"SURVEYED", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0},    {"OWNER", 'C', 60, 0},
        {"ELEV_M", 'N', 12, 3},   {"CLASS", 'C', 4, 0},     {"COMMENT", 'C', 254, 0},
        {"PARCEL_NO", 'C', 16, 0}, {"POP_2020", 'N', 9, 0}, {"SLOPE_DEG", 'F', 13, 11},
    };
    // Wide tables, as real data often has: 30 to 60 fields, the pool's
    // kinds over and over under numbered names.
    std::vector<fixture::dbf_field> wide_pool;
    for (int k = 0; k < 60; k++) {
        fixture::dbf_field f = pool[static_cast<size_t>(k) % pool.size()];
        f.name = f.name.substr(0, 7) + "_" + std::to_string(k);
        wide_pool.push_back(f);
    }
    std::uniform_real_distribution<double> east(300000, 700000), north(5000000, 5600000);
    for (int i = 1; i <= n; i++) {
        std::vector<fixture::dbf_field> fields =
            wide ? std::vector<fixture::dbf_field>(wide_pool.begin(), wide_pool.begin() + 30 + static_cast<long>(rng() % 31))
                 : std::vector<fixture::dbf_field>(pool.begin(), pool.begin() + 3 + static_cast<long>(rng() % 10));
        std::vector<fixture::point_record> points(1 + rng() % 5);
        int id = 0;
        for (fixture::point_record &p : points) {
            p.x = east(rng);
            p.y = north(rng);
            for (const fixture::dbf_field &f : fields)
                p.values.push_back(f.type == 'C' ? "site " + std::to_string(i)
                                   : f.type == 'D' ? "20240131"
                                   : f.type == 'L' ? "T"
                                                   : std::to_string(++id));
        }
        char name[32];
        std::snprintf(name, sizeof name, "/s%05d", i);
        fixture::write_point_set(dir + name, fields, points, rng() % 10 ? fixture::utm33n_prj : "");
    }
    return 0;
}
