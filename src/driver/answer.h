// What an operation answers for its sets.
#pragma once

#include <cstdint>

/// What an operation answered for its sets: its outcome (as JSON names
/// it) and the srid found, held or inserted.
struct answer {
    const char *outcome = "reported";
    bool has_srid = false;
    int64_t srid = 0;
};
