/*
 * Turns the fonts, glyphs and CMaps reached by text-showing operators into nodes for the rule
 * engine. `font` emits a font once per object and type, and then either its TrueType program or
 * the first descendant and CMap of a Type 0 font. `glyphs` decodes the shown strings through the
 * Context's glyph reader and emits each glyph key the first time it appears. Deduplication rests
 * on shared Walker state: `seen_` through `first_visit`, `page_glyphs_` emptied by `new_page`, and
 * `untagged_glyphs_` kept for the whole walk. `element_language` climbs /P parents and caches its
 * answer per indirect element.
 */
#include "walk_internal.hpp"

#include <cctype>

namespace zelvora::validator::walking {

// Unknown or absent subtypes fall back to "PDFont". For example, "Type3" gives "PDType3Font",
// "MMType1" shares "PDType1Font" and "OpenType" gives "PDFont".
const char *Walker::font_type(const std::string &subtype) {
  if (subtype == "Type0") {
    return "PDType0Font";
  }
  if (subtype == "TrueType") {
    return "PDTrueTypeFont";
  }
  if (subtype == "Type1" || subtype == "MMType1") {
    return "PDType1Font";
  }
  if (subtype == "Type3") {
    return "PDType3Font";
  }
  if (subtype == "CIDFontType0" || subtype == "CIDFontType2") {
    return "PDCIDFont";
  }
  return "PDFont";
}

// `op_context` makes the operator's context; called only for a font not seen before.
void Walker::font(const Object &dict, int rendering_mode,
                  const std::function<std::string()> &op_context) {
  const std::string subtype = dict.get("Subtype").name();
  const char *type = font_type(subtype);
  // The check is keyed by object and type word, so a font seen before returns here before
  // `op_context` is ever built. Direct dictionaries are never deduplicated.
  if (!first_visit(dict, type)) {
    return;
  }
  Node n = make(type, op_context() + "/font[0]" + object_id(dict, type), dict);
  // The second type slot lets rules written for any font match the specific type as well; a plain
  // PDFont is left with one type so it is not listed twice.
  if (std::string_view(type) != "PDFont") {
    n.types[1] = "PDFont";
  }
  n.rendering_mode = rendering_mode;
  // Only Type 1 nodes carry the glyph reader here; for a Type 0 font the reader goes to its
  // descendant below.
  if (subtype == "Type1" || subtype == "MMType1") {
    n.font_glyphs = c_.font_glyphs(dict);
  }
  emit(n);
  if (subtype == "TrueType") {
    const Object program = dict.get("FontDescriptor").get("FontFile2");
    if (program.is_stream()) {
      Node p = make("TrueTypeFontProgram",
                    n.context + "/fontFile[0]" + object_id(program, "TrueTypeFontProgram"), dict);
      emit(p);
    }
  } else if (subtype == "Type0") {
    const Object descendants = dict.get("DescendantFonts");
    // Only the first descendant is walked, and a lone dictionary in place of the array is
    // accepted.
    const Object cid = descendants.is_array() ? descendants.at(0) : descendants;
    if (cid.is_dict() && first_visit(cid, "PDCIDFont")) {
      Node c =
          make("PDCIDFont", n.context + "/DescendantFonts[0]" + object_id(cid, "PDCIDFont"), cid);
      c.types[1] = "PDFont";
      c.rendering_mode = rendering_mode;
      c.font_glyphs = c_.font_glyphs(dict); // read through the Type 0 font
      emit(c);
    }
    cmap(dict.get("Encoding"), n.context + "/Encoding[0]");
  }
}

// The glyphs a text-showing operator uses: one per font, code, rendering mode, marked-content
// sequence and structure element, at its first use. MCIDs belong to their page, so the glyphs
// of tagged content are told apart per page; untagged content once per document.
void Walker::glyphs(const Object &font, int rendering_mode, std::string_view op,
                    const std::vector<pdf::ContentOperand> &operands,
                    const std::function<std::string()> &op_context, long long mcid, int element,
                    bool alternative) {
  if (operands.empty()) {
    return;
  }
  pdf::FontGlyphs *reader = c_.font_glyphs(font);
  if (!reader) {
    return;
  }
  const pdf::ContentOperand &last = operands.back();
  // `shown_` and `facts_` are reused members, and their contents hold only until the next call.
  // `shown_` points into `operands`.
  shown_.clear();
  // TJ keeps only the string items of its array and skips the numbers between them. For the other
  // operators the string is the last operand, which also covers the two numbers that come before
  // it with ".
  if (op == "TJ" && last.kind == pdf::ContentOperand::Kind::array) {
    for (const auto &item : last.items) {
      if (item.kind == pdf::ContentOperand::Kind::string) {
        shown_.push_back(&item.text);
      }
    }
  } else if (last.kind == pdf::ContentOperand::Kind::string) {
    shown_.push_back(&last.text);
  }
  // `index` counts every decoded glyph of the operator, repeats included. If TJ [(ab) 50 (ab)]
  // decodes to four glyphs, they take indices 0 to 3, but only 0 and 1 emit nodes.
  size_t index = 0;
  // The caller passes -1 as `mcid` for untagged content.
  auto &seen = mcid < 0 ? untagged_glyphs_ : page_glyphs_;
  for (const std::string *bytes : shown_) {
    reader->glyphs(*bytes, facts_);
    for (const pdf::GlyphFacts *g : facts_) {
      const GlyphKey key{font.objnum(), g->code, rendering_mode, mcid, element, alternative};
      if (seen.insert(key).second) {
        // Contexts are long and only a failing check reads one: made on demand.
        const std::function<std::string()> context = [&, g, index] {
          const std::string name = font.get("BaseFont").name();
          return op_context() + "/usedGlyphs[" + std::to_string(index) + "](" + name + " " + name +
                 " " + std::to_string(g->code) + " " + std::to_string(rendering_mode) + " " +
                 std::to_string(mcid < 0 ? 0 : mcid) + " " + std::to_string(element) + " true)";
        };
        Node n = make("Glyph", "", font);
        n.rendering_mode = rendering_mode;
        n.glyph = g;
        n.glyph_context = &context;
        n.glyph_alternative = alternative;
        emit(n);
      }
      ++index;
    }
  }
}

// The CMap of a Type 0 font: its name or embedded stream, and what the stream uses.
void Walker::cmap(const Object &encoding, const std::string &path) {
  // Only a predefined CMap name or an embedded stream is a CMap; anything else is ignored.
  if (!encoding.is_name() && !encoding.is_stream()) {
    return;
  }
  if (!first_visit(encoding, "PDCMap")) {
    return;
  }
  Node n = make("PDCMap", path + object_id(encoding, "PDCMap"), encoding);
  emit(n);
  if (!encoding.is_stream()) {
    return;
  }
  emit(make("CMapFile", n.context + "/embeddedFile[0]", encoding));
  const Object use = encoding.get("UseCMap");
  // A /UseCMap entry wins; only without one is the program text searched, reading at most 1u << 20
  // bytes (1 MiB).
  if (use.is_name() || use.is_stream()) {
    emit(make("PDReferencedCMap", n.context + "/UseCMap[0]" + object_id(use, "PDReferencedCMap"),
              use));
  } else if (const auto data = encoding.stream_data(1u << 20)) {
    // "/Name usecmap" inside the program.
    if (const size_t at = data->find("usecmap"); at != std::string::npos) {
      // The name is the text between the last '/' before the first "usecmap" and the keyword
      // itself, with trailing spaces removed. For example, "/Base-H usecmap" gives "Base-H". The
      // node has no object, only this value.
      const size_t slash = data->rfind('/', at);
      if (slash != std::string::npos) {
        std::string name = data->substr(slash + 1, at - slash - 1);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
          name.pop_back();
        }
        Node r = make("PDReferencedCMap", n.context + "/UseCMap[0]");
        r.value = name;
        emit(r);
      }
    }
  }
}

// The language of a structure element: its own /Lang or the nearest ancestor's.
std::optional<std::string> Walker::element_language(const Object &element) {
  if (!element.is_dict()) {
    return std::nullopt;
  }
  // Only indirect elements are cached. An empty result is cached as well, so a failed climb is not
  // repeated.
  const std::pair<int, int> key{element.objnum(), element.gen()};
  if (element.is_indirect()) {
    if (const auto it = element_langs_.find(key); it != element_langs_.end()) {
      return it->second;
    }
  }
  std::optional<std::string> found;
  Object e = element;
  // The climb stops after 1000 parents or at StructTreeRoot, so a /P cycle still ends.
  for (int depth = 0; depth < 1000 && e.is_dict() && !e.has_type("StructTreeRoot");
       ++depth, e = e.get("P")) {
    // A /Lang that is not a string is passed over, and the climb goes on to the parent.
    if (const Object lang = e.get("Lang"); lang.is_string()) {
      found = lang.text();
      break;
    }
  }
  if (element.is_indirect()) {
    element_langs_.emplace(key, found);
  }
  return found;
}

} // namespace zelvora::validator::walking
