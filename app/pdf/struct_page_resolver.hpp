#pragma once
// Page and text of a structure element found by descending into its kids.

#include "document.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::pdf {

inline constexpr int STRUCT_SEARCH_MAX_DEPTH = 12;

// The element's own /Pg, else the first page found among its kids, depth first (at most
// `max_depth` levels below the element, each object number once); nothing when none is found.
std::optional<int> page_1based_deep(const Object &element, const Document &doc,
                                    int max_depth = STRUCT_SEARCH_MAX_DEPTH);

// MCIDs of the element's whole subtree in document order (integers and MCR /MCID).
std::vector<int> node_mcids(const Object &element);

// /ActualText, then /Alt; else the texts of the subtree's MCIDs on the element's page.
std::optional<std::string> node_text_excerpt(const Object &element, const Document *doc,
                                             size_t max_len = 180);

} // namespace zelvora::pdf
