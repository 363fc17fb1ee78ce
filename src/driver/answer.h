// What an operation answers for its sets, and how its last message ends.
#pragma once

#include "report.h"

#include <cstdint>

/// What an operation answered for its sets: its outcome (as JSON names
/// it) and the srid found, held or inserted.
struct answer {
    const char *outcome = "reported";
    bool has_srid = false;
    int64_t srid = 0;
};

/// Returns the end of a message that ends an operation: " ... exiting." for
/// the run's own, "." for one group's among others, where the run goes on.
inline const char *ending(const final_parts &parts)
{
    return parts.group > 0 ? "." : " ... exiting.";
}
