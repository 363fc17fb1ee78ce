// How the console's writers learn what a terminal must not be handed as it
// stands.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

/// Returns whether stream goes to a terminal; asked once a stream.
bool to_terminal(std::FILE *stream);

/// Appends bytes with the terminal's control characters shown as \xNN, and
/// with backslashes, a backslash as \\.
void append_escaped(std::string &out, std::string_view bytes, bool backslashes);
