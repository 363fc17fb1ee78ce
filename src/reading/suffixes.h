// The suffixes of a set's files, as the files that name sets and those that
// walk folders both read them.
#pragma once

#include <string_view>

/// Returns the kind of file (file_shp .. file_prj) a trailing extension
/// names in any letter case, or -1.
int extension_kind(std::string_view name);
