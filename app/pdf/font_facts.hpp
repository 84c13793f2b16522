#pragma once
// Facts about fonts that the validator's font rules need and that come from font programs,
// glyph-name tables or the list of predefined CMaps.

#include <optional>
#include <string>
#include <string_view>

namespace zelvora::pdf {

// The `cmap` subtables of a TrueType (or OpenType) program.
struct TrueTypeCmaps {
  int count = 0;
  bool has_3_0 = false; // Microsoft Symbol
  bool has_3_1 = false; // Microsoft Unicode BMP
  bool has_1_0 = false; // Macintosh Roman
};

// Nothing when the program cannot be read as a TrueType/OpenType font.
std::optional<TrueTypeCmaps> truetype_cmaps(std::string_view program);

// A name of the Adobe Glyph List (or of its uniXXXX / uXXXX[XX] forms).
bool is_agl_glyph_name(std::string_view name);

// One of the CMaps predefined by ISO 32000-1 (Table 118), Identity-H and Identity-V included.
bool is_predefined_cmap(std::string_view name);

// The character collection of a predefined CMap: "Japan1", "Korea1", "GB1", "CNS1" or
// "Identity"; nothing for other names.
std::optional<std::string> predefined_cmap_ordering(std::string_view name);

} // namespace zelvora::pdf
