// Writes the sample shapefile sets shipped in examples/: small point sets
// that any shapefile reader opens, two in one projected system and one
// without a coordinate-system file.
#include "fixture.h"

#include <cstdio>
#include <string>


int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<fixture::dbf_field> fields = {
        {"ID", 'N', 6, 0}, {"NAME", 'C', 24, 0}, {"DEPTH_M", 'N', 8, 2}};
    fixture::write_point_set(dir + "/wells", fields,
                             {{452310.5, 5331220.25, {"1", "Obermoos", "112.50"}},
                              {461022.0, 5339876.75, {"2", "Kaltenbach", "87.25"}},
                              {449870.25, 5344100.0, {"3", "Riedhof", "143.00"}}},
                             std::string(fixture::utm33n_prj) + "\n");
    fixture::write_point_set(dir + "/springs", fields,
                             {{470110.0, 5328004.5, {"11", "Brunnthal", "0.00"}},
                              {466512.75, 5350231.0, {"12", "Quellgrund", "0.00"}}},
                             std::string(fixture::utm33n_prj) + "\n");
    fixture::write_point_set(dir + "/markers", {{"LABEL", 'C', 16, 0}},
                             {{12.5, 47.25, {"north gate"}}, {12.75, 47.5, {"south gate"}}}, "");
    return 0;
}
