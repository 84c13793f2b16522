/*
 * Opens a PDF with poppler and, for each font object asked for, builds a PopplerFont that answers
 * glyph questions for the validator. For each shown code it gives the Unicode text, the dictionary
 * width, the program width and whether the program has that glyph. It also tells whether a Type 1
 * subset's CharSet, or a CID font's CIDSet, matches the embedded program. FontGlyphReader::open
 * creates the document and a FreeType library, while font() fetches the dictionary, checks its
 * CMap chain, lets poppler build the GfxFont and caches the result per (object, generation). open,
 * font() and the destructor run under poppler_lock.
 */
#include "font_glyphs.hpp"

#include "font_facts.hpp"
#include "poppler_setup.hpp"

#include <poppler/CharCodeToUnicode.h>
#include <poppler/GfxFont.h>
#include <poppler/PDFDoc.h>
#include <poppler/XRef.h>
#include <poppler/fofi/FoFiTrueType.h>
#include <poppler/goo/GooString.h>
#include <poppler/goo/gmem.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H

#include <cstring>
#include <set>
#include <unordered_map>

namespace zelvora::pdf {

namespace {

// The 64 MiB cap applies to the decoded font program; it is checked before reading, in
// program_within_cap, and again on the bytes read.
constexpr size_t kMaxProgramBytes = 64u << 20;

// A subset tag is six uppercase letters and a '+', as in ABCDEF+Name, and at least one character
// must follow the '+'.
bool is_subset_name(const std::string &name) {
  if (name.size() < 8 || name[6] != '+') {
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    if (name[static_cast<size_t>(i)] < 'A' || name[static_cast<size_t>(i)] > 'Z') {
      return false;
    }
  }
  return true;
}

class PopplerFont final : public FontGlyphs {
public:
  PopplerFont(FT_Library library, XRef *xref, std::unique_ptr<GfxFont> font, ::Object dict)
      : font_(std::move(font)), dict_(std::move(dict)) {
    // The program is read only if measuring it first stayed within the cap. It is kept in program_
    // because a FreeType memory face reads that buffer for as long as the face lives, and a face
    // FreeType cannot open leaves face_ null.
    if (auto bytes = program_within_cap(xref) ? font_->readEmbFontFile(xref) : std::nullopt;
        bytes && !bytes->empty() && bytes->size() <= kMaxProgramBytes) {
      program_ = std::move(*bytes);
      if (FT_New_Memory_Face(library, program_.data(), static_cast<FT_Long>(program_.size()), 0,
                             &face_) != 0) {
        face_ = nullptr;
      }
    }
    if (::Object cmap = dict_.dictLookup("ToUnicode"); cmap.isStream()) {
      std::string data;
      cmap.getStream()->reset();
      // At most 4 MiB of the ToUnicode stream is read.
      for (int c; (c = cmap.getStream()->getChar()) != EOF && data.size() < (4u << 20);) {
        data.push_back(static_cast<char>(c));
      }
      to_unicode_ = parse_to_unicode(data);
    }
    if (font_->isCIDFont()) {
      const GooString *collection = static_cast<const GfxCIDFont *>(font_.get())->getCollection();
      const std::string name = collection ? collection->toStr() : "";
      // Only these four collections count as known, and describe takes poppler's Unicode for CID
      // fonts only in that case.
      known_collection_ = name == "Adobe-GB1" || name == "Adobe-CNS1" || name == "Adobe-Japan1" ||
                          name == "Adobe-Korea1";
    }
    // For simple TrueType fonts, poppler's code-to-GID map of 256 entries is copied, and the
    // poppler buffer is then released with gfree.
    if (face_ && !font_->isCIDFont() &&
        (font_->getType() == fontTrueType || font_->getType() == fontTrueTypeOT)) {
      if (auto ff = FoFiTrueType::make(program_.data(), static_cast<int>(program_.size()))) {
        int *map = static_cast<Gfx8BitFont *>(font_.get())->getCodeToGIDMap(ff.get());
        if (map) {
          code_to_gid_.assign(map, map + 256);
          gfree(map);
        }
      }
    }
  }

  ~PopplerFont() override {
    if (face_) {
      FT_Done_Face(face_);
    }
  }

  bool has_program() const override { return face_ != nullptr; }

  void glyphs(std::string_view shown, std::vector<const GlyphFacts *> &out) override {
    out.clear();
    const char *p = shown.data();
    int left = static_cast<int>(shown.size());
    while (left > 0) {
      CharCode code = 0;
      Unicode const *u = nullptr;
      int ulen = 0;
      double dx = 0, dy = 0, ox = 0, oy = 0; // displacement: not needed
      const int n = font_->getNextChar(p, left, &code, &u, &ulen, &dx, &dy, &ox, &oy);
      if (n <= 0) {
        break;
      }
      // The cache key is the code's bytes as shown, read big-endian, so the bytes 01 2C give
      // 0x012C.
      unsigned raw = 0;
      for (int i = 0; i < n; ++i) {
        raw = (raw << 8) | static_cast<unsigned char>(p[i]);
      }
      // describe runs once for each distinct raw code, and later occurrences reuse the stored
      // facts.
      auto [it, fresh] = cache_.try_emplace(raw);
      if (fresh) {
        // The horizontal width of the dictionary (Widths or W), also for vertical writing,
        // where the displacement is vertical.
        const double width =
            font_->isCIDFont()
                ? static_cast<const GfxCIDFont *>(font_.get())->getWidth(const_cast<char *>(p), n)
                : static_cast<const Gfx8BitFont *>(font_.get())
                      ->getWidth(static_cast<unsigned char>(*p));
        it->second = describe(raw, code, u, ulen, width);
      }
      out.push_back(&it->second); // elements of an unordered_map keep their address
      p += n;
      left -= n;
    }
  }

  std::optional<bool> charset_matches() override {
    // There is an answer only for subset-named Type 1 or Type 1C simple fonts that have an
    // embedded program and a CharSet string.
    if (!face_ || font_->isCIDFont() ||
        (font_->getType() != fontType1 && font_->getType() != fontType1C)) {
      return std::nullopt;
    }
    ::Object base = dict_.dictLookup("BaseFont");
    ::Object charset = dict_.dictLookup("FontDescriptor").dictLookup("CharSet");
    if (!base.isName() || !is_subset_name(base.getName()) || !charset.isString()) {
      return std::nullopt;
    }
    std::set<std::string> listed;
    const std::string text = charset.getString()->toStr();
    // The CharSet is split on '/', trailing whitespace is trimmed and .notdef is left out, so "/a
    // /b/c" gives {a, b, c}.
    for (size_t at = text.find('/'); at != std::string::npos;) {
      const size_t next = text.find('/', at + 1);
      std::string name =
          text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
        name.pop_back();
      }
      if (!name.empty() && name != ".notdef") {
        listed.insert(name);
      }
      at = next;
    }
    if (!FT_HAS_GLYPH_NAMES(face_)) {
      return std::nullopt;
    }
    std::set<std::string> in_program;
    char name[256];
    for (FT_Long gid = 0; gid < face_->num_glyphs; ++gid) {
      if (FT_Get_Glyph_Name(face_, static_cast<FT_UInt>(gid), name, sizeof name) == 0 &&
          std::strcmp(name, ".notdef") != 0 && name[0]) {
        in_program.insert(name);
      }
    }
    // The sets are compared for equality, so a name listed but absent and a name present but
    // unlisted both give false, while duplicates collapse.
    return listed == in_program;
  }

  std::optional<bool> cidset_matches() override {
    // There is an answer only for CID fonts that have a program and a CIDSet stream in the first
    // descendant font's descriptor.
    if (!face_ || !font_->isCIDFont()) {
      return std::nullopt;
    }
    ::Object descendants = dict_.dictLookup("DescendantFonts");
    ::Object cid_font = descendants.isArray() && descendants.arrayGetLength() > 0
                            ? descendants.arrayGet(0)
                            : ::Object(objNull);
    ::Object cidset = cid_font.isDict() ? cid_font.dictLookup("FontDescriptor").dictLookup("CIDSet")
                                        : ::Object(objNull);
    if (!cidset.isStream()) {
      return std::nullopt;
    }
    std::vector<unsigned char> bits;
    cidset.getStream()->reset();
    // At most 1 MiB of the bit string is read.
    for (int c; (c = cidset.getStream()->getChar()) != EOF && bits.size() < (1u << 20);) {
      bits.push_back(static_cast<unsigned char>(c));
    }
    const auto has_bit = [&](unsigned cid) {
      // Bits run most significant first, so CID 9 falls in byte 1 under the mask 0x40, and a CID
      // past the read bytes counts as unset.
      return cid / 8 < bits.size() && (bits[cid / 8] & (0x80 >> (cid % 8))) != 0;
    };
    // CID 0 is exempt, and any other CID the program holds whose bit is not set gives false. Bits
    // set for CIDs the program lacks are not checked.
    for (unsigned cid : program_cids()) {
      if (cid != 0 && !has_bit(cid)) {
        return false;
      }
    }
    return true;
  }

private:
  // Whether the embedded program decodes to at most kMaxProgramBytes: measured before it is
  // read, so that a program that inflates to gigabytes is never held.
  bool program_within_cap(XRef *xref) const {
    Ref id;
    if (!font_->getEmbeddedFontID(&id)) {
      return false;
    }
    ::Object file = xref->fetch(id);
    if (!file.isStream()) {
      return false;
    }
    Stream *str = file.getStream();
    str->reset();
    size_t total = 0;
    // discardChars decodes and drops up to 64 KiB per call, so the total counts decoded bytes and
    // stops as soon as it passes the cap.
    for (unsigned int n; (n = str->discardChars(1u << 16)) > 0;) {
      total += n;
      if (total > kMaxProgramBytes) {
        break;
      }
    }
    str->close();
    return total <= kMaxProgramBytes;
  }

  // The CIDs the program holds glyphs for.
  std::vector<unsigned> program_cids() {
    std::vector<unsigned> cids;
    const auto *cid_font = static_cast<const GfxCIDFont *>(font_.get());
    FT_Bool keyed = 0;
    // Three sources are tried in order: the CIDs of a CID-keyed program; then poppler's CIDToGID
    // map, where a CID counts when it maps to a GID other than 0 within the program; and otherwise
    // every GID taken as its own CID.
    if (FT_Get_CID_Is_Internally_CID_Keyed(face_, &keyed) == 0 && keyed) {
      for (FT_Long gid = 0; gid < face_->num_glyphs; ++gid) {
        FT_UInt cid = 0;
        if (FT_Get_CID_From_Glyph_Index(face_, static_cast<FT_UInt>(gid), &cid) == 0) {
          cids.push_back(cid);
        }
      }
    } else if (const int *map = cid_font->getCIDToGID(); map && cid_font->getCIDToGIDLen() > 0) {
      for (unsigned cid = 0; cid < cid_font->getCIDToGIDLen(); ++cid) {
        if (map[cid] > 0 && map[cid] < face_->num_glyphs) {
          cids.push_back(cid);
        }
      }
    } else {
      for (FT_Long gid = 0; gid < face_->num_glyphs; ++gid) {
        cids.push_back(static_cast<unsigned>(gid));
      }
    }
    return cids;
  }

  // The glyph index the program uses for a code (CID for CID fonts); -1 when unknown.
  long glyph_index(unsigned code) {
    if (font_->isCIDFont()) {
      const auto *cid_font = static_cast<const GfxCIDFont *>(font_.get());
      FT_Bool keyed = 0;
      if (FT_Get_CID_Is_Internally_CID_Keyed(face_, &keyed) == 0 && keyed) {
        // The CID-to-GID map of a CID-keyed program is built on first use and then reused, and an
        // unknown CID gives 0.
        if (cid_to_gid_.empty()) {
          for (FT_Long gid = 0; gid < face_->num_glyphs; ++gid) {
            FT_UInt cid = 0;
            if (FT_Get_CID_From_Glyph_Index(face_, static_cast<FT_UInt>(gid), &cid) == 0) {
              cid_to_gid_.emplace(cid, static_cast<long>(gid));
            }
          }
        }
        const auto it = cid_to_gid_.find(code);
        return it == cid_to_gid_.end() ? 0 : it->second;
      }
      if (const int *map = cid_font->getCIDToGID()) {
        return code < cid_font->getCIDToGIDLen() ? map[code] : 0;
      }
      // Without a map, the CID is used directly as the GID.
      return static_cast<long>(code);
    }
    // Simple TrueType codes use the copied map. Otherwise the encoding's glyph name is looked up
    // in the program, and a code of 256 or more, or a program without glyph names, gives -1.
    if (!code_to_gid_.empty()) {
      return code < 256 ? code_to_gid_[code] : 0;
    }
    char **encoding = static_cast<Gfx8BitFont *>(font_.get())->getEncoding();
    if (code < 256 && encoding && encoding[code] && FT_HAS_GLYPH_NAMES(face_)) {
      return static_cast<long>(FT_Get_Name_Index(face_, encoding[code]));
    }
    return code < 256 && FT_HAS_GLYPH_NAMES(face_) ? 0 : -1;
  }

  GlyphFacts describe(unsigned raw, CharCode code, Unicode const *u, int ulen, double dx) {
    GlyphFacts f;
    f.code = raw;
    // Unicode: the ToUnicode map as written; else the glyph name by the Adobe Glyph List
    // (simple fonts) or a character collection with a known Unicode mapping (CID fonts).
    if (const auto it = to_unicode_.find(raw); it != to_unicode_.end()) {
      f.unicode = it->second;
    } else if (!font_->isCIDFont()) {
      char **encoding = static_cast<Gfx8BitFont *>(font_.get())->getEncoding();
      if (code < 256 && encoding && encoding[code]) {
        f.unicode = agl_unicode(encoding[code]);
      }
    } else if (known_collection_) {
      f.unicode = u && ulen > 0 ? std::u32string(u, u + ulen) : std::u32string(1, U'\uFFFD');
    }
    // Multiplied by 1000 so that it can be compared with program_width, which is in thousandths of
    // an em.
    f.dict_width = dx * 1000.0;
    if (face_) {
      const long gid = glyph_index(code);
      // A GID of -1 leaves present and notdef false. present means a GID other than 0 within the
      // program, and GID 0 is flagged as notdef.
      if (gid >= 0) {
        f.present = gid > 0 && gid < face_->num_glyphs;
        f.notdef = gid == 0;
        if (gid < face_->num_glyphs &&
            FT_Load_Glyph(face_, static_cast<FT_UInt>(gid),
                          FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM) == 0 &&
            face_->units_per_EM > 0) {
          // This is the unscaled, unhinted advance, so 1024 units in a 2048-unit em gives 500.
          f.program_width =
              static_cast<double>(face_->glyph->metrics.horiAdvance) * 1000.0 / face_->units_per_EM;
        }
      }
    } else if (!font_->isCIDFont() && code < 256) {
      char **encoding = static_cast<Gfx8BitFont *>(font_.get())->getEncoding();
      f.notdef = encoding && encoding[code] && std::strcmp(encoding[code], ".notdef") == 0;
    }
    return f;
  }

  std::unique_ptr<GfxFont> font_;
  ::Object dict_;
  std::vector<unsigned char> program_;
  FT_Face face_ = nullptr;
  std::vector<int> code_to_gid_;
  std::unordered_map<unsigned, long> cid_to_gid_;
  std::unordered_map<unsigned, GlyphFacts> cache_;
  std::map<unsigned, std::u32string> to_unicode_;
  bool known_collection_ = false;
};

// A Type 0 font's CMap chain (Encoding, then UseCMap after UseCMap) ends within a few links and
// never comes back to a CMap it passed: poppler follows it by recursion without a limit.
bool cmap_chain_ends(XRef *xref, const ::Object &font) {
  // Each reference is recorded by (number, generation), and meeting one again means the chain
  // loops.
  std::set<std::pair<int, int>> passed;
  ::Object link = font.dictLookupNF("Encoding").copy();
  for (int depth = 0; depth < 16; ++depth) {
    if (link.isRef()) {
      const Ref ref = link.getRef();
      if (!passed.insert({ref.num, ref.gen}).second) {
        return false;
      }
      link = xref->fetch(ref);
    }
    // A name, such as a predefined CMap, or any other non-stream value ends the chain
    // successfully, while 16 links without an end count as not ending.
    if (!link.isStream()) {
      return true;
    }
    link = link.streamGetDict()->lookupNF("UseCMap").copy();
  }
  return false;
}

} // namespace

struct FontGlyphReader::Impl {
  std::unique_ptr<PDFDoc> doc;
  FT_Library library = nullptr;
  std::map<std::pair<int, int>, std::unique_ptr<FontGlyphs>> fonts;
  // fonts is emptied before FreeType is released, and doc, declared first, is destroyed last, so
  // every face and font goes before both the library and the document it reads.
  ~Impl() {
    fonts.clear();
    if (library) {
      FT_Done_FreeType(library);
    }
  }
};

FontGlyphReader::FontGlyphReader() : impl_(std::make_unique<Impl>()) {}
FontGlyphReader::~FontGlyphReader() {
  // Destruction takes poppler_lock because it frees poppler objects.
  std::lock_guard lock(poppler_lock());
  impl_.reset();
}

std::unique_ptr<FontGlyphReader> FontGlyphReader::open(const std::string &path) {
  ensure_poppler_ready();
  std::lock_guard lock(poppler_lock());
  PopplerMessages quiet;
  std::unique_ptr<FontGlyphReader> reader(new FontGlyphReader());
  reader->impl_->doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.c_str()));
  // A document poppler cannot open, or a FreeType library that fails to start, gives nullptr.
  if (!reader->impl_->doc->isOk() || FT_Init_FreeType(&reader->impl_->library) != 0) {
    return nullptr;
  }
  return reader;
}

FontGlyphs *FontGlyphReader::font(int objnum, int gen) {
  // operator[] inserts an empty slot the first time a font is asked for. A font that fails leaves
  // its slot empty, so it is tried again on the next call.
  auto &slot = impl_->fonts[{objnum, gen}];
  if (slot) {
    return slot.get();
  }
  std::lock_guard lock(poppler_lock());
  PopplerMessages quiet;
  XRef *xref = impl_->doc->getXRef();
  const Ref ref{objnum, gen};
  ::Object dict = xref->fetch(ref);
  // Fonts whose CMap chain loops or runs too long are refused before poppler follows that chain.
  if (!dict.isDict() || !cmap_chain_ends(xref, dict)) {
    return nullptr;
  }
  auto font = GfxFont::makeFont(xref, "F", ref, dict.getDict());
  if (!font || !font->isOk()) {
    return nullptr;
  }
  slot = std::make_unique<PopplerFont>(impl_->library, xref, std::move(font), std::move(dict));
  return slot.get();
}

} // namespace zelvora::pdf
