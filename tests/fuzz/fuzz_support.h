// Shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

/// Aborts (a finding) with the message when ok is false.
void require(bool ok, const char *what);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
