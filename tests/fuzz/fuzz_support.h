// Shared by the fuzz targets: the run's two endings become an exception, so
// one process can try input after input.
#pragma once

#include <cstddef>
#include <cstdint>

/// Thrown in place of ending the run.
struct run_ended {
    int status;
};

/// Aborts (a finding) with the message when ok is false.
void require(bool ok, const char *what);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
