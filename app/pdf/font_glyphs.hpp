#pragma once
// The glyphs that text-showing operators use, read with poppler's font machinery (encodings,
// CMaps, ToUnicode, widths) and FreeType (the embedded font programs): what the validator's
// glyph rules ask of each glyph, and the CharSet / CIDSet facts of subset fonts.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::pdf {

struct GlyphFacts {
  unsigned code = 0;                     // the character code as shown
  std::optional<std::u32string> unicode; // nothing when the glyph cannot be mapped to Unicode
  std::optional<bool> present;           // in the embedded program; nothing without one
  bool notdef = false;                   // the glyph used is .notdef
  std::optional<double> program_width;   // in 1/1000 em; nothing without a program
  double dict_width = 0;                 // from Widths / W (1/1000 em)
};

// One font of a document.
class FontGlyphs {
public:
  virtual ~FontGlyphs() = default;
  // The glyphs of a shown string, in order, into `out` (cleared first). The facts stay valid
  // as long as the font.
  virtual void glyphs(std::string_view shown, std::vector<const GlyphFacts *> &out) = 0;
  virtual bool has_program() const = 0;
  // Subset Type 1 font with a CharSet: does it list exactly the program's glyphs? Nothing when
  // the question does not arise or the program cannot be read.
  virtual std::optional<bool> charset_matches() = 0;
  // CID font with a CIDSet: does it identify every CID of the program?
  virtual std::optional<bool> cidset_matches() = 0;
};

// The fonts of one document, opened once and kept by object number.
class FontGlyphReader {
public:
  // Nothing when poppler cannot open the file.
  static std::unique_ptr<FontGlyphReader> open(const std::string &path);
  ~FontGlyphReader();
  FontGlyphReader(const FontGlyphReader &) = delete;
  FontGlyphReader &operator=(const FontGlyphReader &) = delete;

  // The font object `objnum gen`; null when it is no font poppler can read.
  FontGlyphs *font(int objnum, int gen);

private:
  FontGlyphReader();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace zelvora::pdf
