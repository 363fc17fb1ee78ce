// Shared by the fuzz targets: the run's two endings become an exception, so
// one process can try input after input, and input bytes become a FILE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// Thrown in place of ending the run.
struct run_ended {
    int status;
};

/// Returns a read-only stream over the bytes; close it with fclose.
std::FILE *open_bytes(const uint8_t *data, size_t size);

/// Aborts (a finding) with the message when ok is false.
void require(bool ok, const char *what);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
