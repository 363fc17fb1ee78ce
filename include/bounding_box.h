// The box a main file, an index file or a whole run covers, in the order the
// files store it and every report prints it.
#pragma once

struct bounding_box {
    double xmin = 0; // file offset 36, little-endian
    double ymin = 0; // file offset 44
    double xmax = 0; // file offset 52
    double ymax = 0; // file offset 60
    double zmin = 0; // file offset 68
    double zmax = 0; // file offset 76
    double mmin = 0; // file offset 84
    double mmax = 0; // file offset 92
};

/// The largest scaled coordinate a spatial reference may produce: 2^53 - 1,
/// the largest n for which every integer in 0..n+1 is an exact double.
inline constexpr double COORD_LIMIT = 9007199254740991.0;
