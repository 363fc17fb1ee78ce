// The load itself, as the child process runs it.
#pragma once

#include "load.h"

#include <string>

namespace load {

/// What the child did: the rows committed, or why nothing was.
struct child_outcome {
    bool loaded = false;
    int64_t rows = 0;
    std::string reason;
};

/// Loads r into the database of t, in one transaction: GDAL reads the set,
/// and the table is committed only when its checks hold.
child_outcome load_here(const request &r, const sqlrt::target &t, const sqlrt::credentials *c);

} // namespace load
