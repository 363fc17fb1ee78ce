// The table of known meanings: PROJ's identification of every text of the
// catalogue that comes with pelvorn, made once by the catalogue's generator
// and read by a run that compares by meaning, so that a text written as the
// registry writes it is identified with one lookup instead of PROJ's search.
#pragma once

#include "meaning.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Returns the bytes of the regular file at path, or nothing when it is no
/// regular file, cannot be read or holds more than most bytes.
std::string read_regular_file(const std::string &path, size_t most = SIZE_MAX);

/// Returns the bytes of the open file fd as read_regular_file does, read
/// from where fd stands; fd stays open.
std::string read_regular_descriptor(int fd, size_t most = SIZE_MAX);

/// Reads the table, when one is found for the PROJ and registries whose
/// signature is given; without one, every lookup misses.
void open_known_meanings(const std::string &signature);

/// Returns the table's identification of the text with this key, if any.
std::optional<identification> known_meaning(std::string_view key);
