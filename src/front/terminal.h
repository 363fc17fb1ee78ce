// How the console's writers learn what a terminal must not be handed as it
// stands.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

/// Returns whether bytes would be shown otherwise than they stand on
/// stream: it goes to a terminal, and they hold a control character (with
/// backslashes, or a backslash) that append_escaped shows as an escape.
bool shown_otherwise(std::FILE *stream, std::string_view bytes, bool backslashes);

/// Appends bytes with the terminal's control characters shown as \xNN, and
/// with backslashes, a backslash as \\.
void append_escaped(std::string &out, std::string_view bytes, bool backslashes);
