#pragma once
// Facts about fonts that the validator's font rules need and that come from font programs,
// glyph-name tables or the list of predefined CMaps.

#include <map>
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

// The Unicode text of a glyph name by the Adobe Glyph List (and the uniXXXX / uXXXX forms);
// nothing for other names.
std::optional<std::u32string> agl_unicode(std::string_view name);

// The mappings of a ToUnicode CMap (bfchar and bfrange), code -> Unicode text, exactly as
// written (U+0000 included). At most `max_entries` assignments are made (a font has at most
// 65536 glyphs, so twice that covers every real CMap), and a destination string counts with its
// first 512 bytes.
std::map<unsigned, std::u32string> parse_to_unicode(std::string_view cmap,
                                                    size_t max_entries = 1u << 17);

// One of the CMaps predefined by ISO 32000-1 (Table 118), Identity-H and Identity-V included.
bool is_predefined_cmap(std::string_view name);

// The character collection of a predefined CMap: "Japan1", "Korea1", "GB1", "CNS1" or
// "Identity"; nothing for other names.
std::optional<std::string> predefined_cmap_ordering(std::string_view name);

} // namespace zelvora::pdf
