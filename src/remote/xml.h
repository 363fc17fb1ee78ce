// A reader of the little XML that S3 answers with: elements, text, the five
// named entities and character references, comments, CDATA and the
// declaration; no DTD (a DOCTYPE is refused, so no entity of a document's
// own is ever expanded).
#pragma once

#include "failure.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

/// Called as each element ends, with the names of the elements open from
/// the root down to it (it last) and its own text, entities decoded.
using xml_element = std::function<void(const std::vector<std::string> &path, const std::string &text)>;

/// Walks xml, calling on for each element; returns what is malformed, as a
/// message without the file (the caller names it).
std::optional<std::string> walk_xml(std::string_view xml, const xml_element &on);

} // namespace remote
