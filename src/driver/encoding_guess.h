// The encoding of a set's text guessed from its records, for the plan and
// the load alone: the other operations read no record.
#pragma once

#include "groups.h"

#include <string>

/// Returns the code page the text fields of the first records of a set on
/// disk show, followed by "?" (a guess: "CP1252?"), when its files name no
/// encoding (no .cpg, no language driver byte) and the text is not UTF-8;
/// empty otherwise, and for a set in an archive or at a URL.
std::string guessed_encoding(const load_extent &e, bool has_cpg, int language_driver);

/// Returns the encoding a plan's column gives a load: a guess that a
/// person left as it stands is taken as the encoding it names.
std::string planned_encoding(const std::string &column);
