#pragma once
// Product name and version: a leaf unit that every layer may include.

#include <string_view>

namespace zelvora {

inline constexpr std::string_view APP_DISPLAY_NAME = "ZelvoraPDF";
inline constexpr std::string_view APP_DISPLAY_VERSION = "2.1.3";
inline constexpr std::string_view APP_TOOL_LABEL = "ZelvoraPDF 2.1.3";

} // namespace zelvora
