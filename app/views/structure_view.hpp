#pragma once
// The structure-tree tab: the tag tree of the cached report as the StructureViewModel.

#include "views/findings_view.hpp"
#include "views/view_models.hpp"

#include <string_view>

namespace zelvora::services {

// Byte-swapped UTF-16 read as CJK: at least 6 characters (trimmed), more than 30 % in
// U+3000–U+9FFF or U+F900–U+FAFF.
bool _looks_garbled(std::string_view text);

StructureViewModel _build_structure(const Json &cached, const ChecksText &texts);

} // namespace zelvora::services
