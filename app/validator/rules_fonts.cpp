// The font rules: font dictionaries, CMaps and TrueType cmap tables.
#include "model.hpp"
#include "pdf/font_facts.hpp"
#include "util/scan.hpp"

#include <cmath>
#include <sstream>

namespace zelvora::validator {

namespace {

// Upper bound handed to stream_data when an embedded CMap program is read for the WMode rule: 4
// shifted left by 20, i.e. 4,194,304 bytes.
constexpr size_t kMaxCMapBytes = 4u << 20;

// Accepts a Registry or Ordering written either as a string or as a name; any other object type
// gives nullopt, which compares equal only to another nullopt.
std::optional<std::string> text_of(const Object &o) {
  if (o.is_string()) {
    return o.text();
  }
  if (o.is_name()) {
    return o.name();
  }
  return std::nullopt;
}

// Gives the Supplement as decimal text, so it can go into the message arguments and be parsed back
// with stoll; a non-integer gives nullopt and drops out of the supplement comparison.
std::optional<std::string> number_text(const Object &o) {
  if (const auto v = o.as_int()) {
    return std::to_string(*v);
  }
  return std::nullopt;
}

// Tests the value-4 bit of the descriptor's Flags, the Symbolic flag of a PDF font descriptor;
// when Flags yields no integer, the font counts as non-symbolic.
bool is_symbolic(const Object &font) {
  const auto flags = font.get("FontDescriptor").get("Flags").as_int();
  return flags && (*flags & 4) != 0;
}

// A CIDSystemInfo stored as an array is read through its first element; otherwise the entry itself
// is returned.
Object cid_system_info(const Object &o) {
  const Object info = o.get("CIDSystemInfo");
  return info.is_array() ? info.at(0) : info;
}

// 7.21.3.1: a Type 0 font's CIDFont and CMap describe the same character collection.
void type0_system_info(const Context &, const Node &n, Checks &checks) {
  const Object encoding = n.object.get("Encoding");
  const std::string name = encoding.name();
  // Identity CMaps carry no character collection to compare, so the font passes outright.
  if (name == "Identity-H" || name == "Identity-V") {
    checks.pass();
    return;
  }
  const Object descendants = n.object.get("DescendantFonts");
  // The CIDFont is the first element of a DescendantFonts array; a bare object is used as it is.
  const Object cid = descendants.is_array() ? descendants.at(0) : descendants;
  const Object font_info = cid_system_info(cid);
  std::optional<std::string> cmap_registry, cmap_ordering, cmap_supplement;
  // An embedded CMap gives all three values from its own CIDSystemInfo. A predefined one gives
  // only Registry Adobe and its Ordering, so the supplement test below is skipped for it.
  if (encoding.is_stream()) {
    const Object info = cid_system_info(encoding);
    cmap_registry = text_of(info.get("Registry"));
    cmap_ordering = text_of(info.get("Ordering"));
    cmap_supplement = number_text(info.get("Supplement"));
  } else if (const auto ordering = pdf::predefined_cmap_ordering(name)) {
    cmap_registry = "Adobe";
    cmap_ordering = *ordering;
  } else {
    checks.pass(); // a CMap neither embedded nor predefined: rule 7.21.3.3::1
    return;
  }
  const auto font_registry = text_of(font_info.get("Registry"));
  const auto font_ordering = text_of(font_info.get("Ordering"));
  const auto font_supplement = number_text(font_info.get("Supplement"));
  // The font's Supplement must not exceed the CMap's: font 2 against CMap 4 passes, and 5 against
  // 4 fails. When either side is missing, the supplement is not judged. Registry and Ordering must
  // match exactly, and two missing values count as equal.
  const bool supplement_ok = !cmap_supplement || !font_supplement ||
                             std::stoll(*font_supplement) <= std::stoll(*cmap_supplement);
  checks.check(font_registry == cmap_registry && font_ordering == cmap_ordering && supplement_ok,
               n.context,
               {font_ordering, cmap_ordering, font_registry, cmap_registry, font_supplement,
                cmap_supplement});
}

// 7.21.3.2: an embedded CIDFontType2 says how CIDs map to glyphs.
void cid_to_gid_map(const Context &, const Node &n, Checks &checks) {
  // Only CIDFontType2 fonts whose descriptor holds a FontFile2 stream are judged; every other font
  // passes.
  if (n.object.get("Subtype").name() != "CIDFontType2" ||
      !n.object.get("FontDescriptor").get("FontFile2").is_stream()) {
    checks.pass();
    return;
  }
  const Object map = n.object.get("CIDToGIDMap");
  // A stream map or the name Identity passes; a missing entry or any other name fails.
  checks.check(map.is_stream() || map.name() == "Identity", n.context);
}

// 7.21.3.3::1: a CMap that is not predefined is embedded.
void cmap_embedded(const Context &, const Node &n, Checks &checks) {
  // An embedded CMap passes. Otherwise its name must be a predefined one, and that name goes into
  // the message.
  if (n.object.is_stream()) {
    checks.pass();
    return;
  }
  const std::string name = n.object.name();
  checks.check(pdf::is_predefined_cmap(name), n.context, {name});
}

// Returns the number of the first WMode followed by def, parsed with stoi; cmap_wmode is its only
// caller here.
int cmap_program_wmode(const std::string &data) {
  // The first "/WMode N def" (blanks between); 0 without one.
  static constexpr std::string_view key = "/WMode";
  // Each search resumes one byte after the previous match, so a /WMode with no digits after it, or
  // with no def after them, is skipped and the next one tried; e.g. /WMode 1 def yields 1.
  for (size_t at = data.find(key); at != std::string::npos; at = data.find(key, at + 1)) {
    const std::string_view digits = blanks_then_digits(data, at + key.size());
    if (digits.empty()) {
      continue;
    }
    const size_t def = skip_blanks(data, end_of(data, digits));
    // def must start past the end of the digits, so a def glued to the number, as in 1def, is not
    // taken.
    if (def > end_of(data, digits) && word_at(data, def, "def")) {
      return std::stoi(std::string(digits));
    }
  }
  return 0;
}

// 7.21.3.3::2: the WMode of an embedded CMap's dictionary and program agree.
void cmap_wmode(const Context &, const Node &n, Checks &checks) {
  // A dictionary without WMode counts as 0. So does a program that gives no data or has no WMode
  // def. Two silent sides therefore agree.
  const long long in_dict = n.object.get("WMode").as_int().value_or(0);
  const auto data = n.object.stream_data(kMaxCMapBytes);
  const int in_program = data ? cmap_program_wmode(*data) : 0;
  // The program's value goes first because the message's %1 names the embedded CMap and %2 the
  // dictionary.
  checks.check(in_dict == in_program, n.context,
               {std::to_string(in_program), std::to_string(in_dict)});
}

// 7.21.3.3::3: a CMap builds only on predefined CMaps.
void cmap_reference(const Context &, const Node &n, Checks &checks) {
  // n.value is the name reported when the referenced object is neither a stream nor a name.
  std::string name = n.value;
  // Any referenced CMap that is a stream fails whatever it contains, and it is reported by its
  // CMapName.
  if (n.object.is_stream()) {
    name = n.object.get("CMapName").name();
    checks.fail(n.context, {name});
    return;
  }
  if (n.object.is_name()) {
    name = n.object.name();
  }
  checks.check(pdf::is_predefined_cmap(name), n.context, {name});
}

// 7.21.4.1::1: fonts that are drawn are embedded (Type 3 and Type 0 fonts themselves excepted).
void font_embedded(const Context &, const Node &n, Checks &checks) {
  const std::string subtype = n.object.get("Subtype").name();
  // Type3 and Type0 fonts pass here, and so does text in rendering mode 3, which draws nothing.
  if (subtype == "Type3" || subtype == "Type0" || n.rendering_mode == 3) {
    checks.pass();
    return;
  }
  const Object descriptor = n.object.get("FontDescriptor");
  // A stream in any one of FontFile, FontFile2 or FontFile3 counts as embedded.
  checks.check(descriptor.get("FontFile").is_stream() || descriptor.get("FontFile2").is_stream() ||
                   descriptor.get("FontFile3").is_stream(),
               n.context);
}

// 7.21.6::1: a non-symbolic TrueType program can be reached through Unicode or Mac Roman.
void truetype_nonsymbolic_cmap(const Context &c, const Node &n, Checks &checks) {
  // Symbolic fonts pass here; the symbolic rules below judge them.
  if (is_symbolic(n.object)) {
    checks.pass();
    return;
  }
  const auto &cmaps = c.truetype_cmaps(n.object);
  // When no cmap facts are available the check passes; otherwise the program needs a (3,1) or a
  // (1,0) subtable.
  checks.check(!cmaps || cmaps->has_3_1 || cmaps->has_1_0, n.context);
}

// 7.21.6::2: a non-symbolic TrueType font is encoded with MacRoman or WinAnsi, and glyph
// names added by Differences are those of the Adobe Glyph List, reachable through (3,1).
void truetype_encoding(const Context &c, const Node &n, Checks &checks) {
  if (is_symbolic(n.object)) {
    checks.pass();
    return;
  }
  const Object encoding = n.object.get("Encoding");
  std::optional<std::string> name;
  bool has_differences = false;
  bool unicode_compliant = true;
  // A bare name is the whole encoding. A dictionary contributes its BaseEncoding name and its
  // Differences array. Any other form, or a dictionary without BaseEncoding, leaves name empty,
  // and the font fails as non-standard.
  if (encoding.is_name()) {
    name = encoding.name();
  } else if (encoding.is_dict()) {
    if (encoding.get("BaseEncoding").is_name()) {
      name = encoding.get("BaseEncoding").name();
    }
    const Object differences = encoding.get("Differences");
    has_differences = differences.is_array() && differences.size() > 0;
    if (has_differences) {
      // Integer entries of Differences are codes and are skipped; the loop stops at the first
      // glyph name outside the Adobe Glyph List.
      for (size_t i = 0; i < differences.size() && unicode_compliant; ++i) {
        const Object item = differences.at(i);
        if (item.is_name() && !pdf::is_agl_glyph_name(item.name())) {
          unicode_compliant = false;
        }
      }
      // Differences also require a (3,1) subtable. Here, unlike in the cmap-only rules, missing
      // cmap facts count against the font.
      const auto &cmaps = c.truetype_cmaps(n.object);
      unicode_compliant = unicode_compliant && cmaps && cmaps->has_3_1;
    }
  }
  // E.g. BaseEncoding WinAnsiEncoding with Differences [32 /space] passes when space is in the
  // list and the program has (3,1). StandardEncoding fails whatever its Differences.
  const bool standard = name == "MacRomanEncoding" || name == "WinAnsiEncoding";
  // The arguments are the encoding name, which may be absent, and the two flags as the text true
  // or false, in message order.
  checks.check(standard && (!has_differences || unicode_compliant), n.context,
               {name, has_differences ? "true" : "false", unicode_compliant ? "true" : "false"});
}

// 7.21.6::3: a symbolic TrueType font has no Encoding.
void truetype_symbolic_no_encoding(const Context &, const Node &n, Checks &checks) {
  // Passes for non-symbolic fonts; a symbolic one fails on any Encoding key, whatever its value.
  checks.check(!is_symbolic(n.object) || !n.object.has("Encoding"), n.context);
}

// 7.21.6::4: a symbolic TrueType program has one cmap subtable, or a (3,0) one.
void truetype_symbolic_cmap(const Context &c, const Node &n, Checks &checks) {
  if (!is_symbolic(n.object)) {
    checks.pass();
    return;
  }
  const auto &cmaps = c.truetype_cmaps(n.object);
  // Missing cmap facts pass. The count argument is then 0, but arguments are only read on failure.
  checks.check(!cmaps || cmaps->count == 1 || cmaps->has_3_0, n.context,
               {std::to_string(cmaps ? cmaps->count : 0)});
}

// A glyph's context is long and read only by a failing check: made then.
void check_glyph(Checks &checks, bool ok, const Node &n,
                 const std::vector<std::optional<std::string>> &args = {}) {
  // glyph_context is invoked only on the fail branch, and a pass records nothing more. args
  // defaults to empty for messages without placeholders.
  ok ? checks.pass() : checks.fail((*n.glyph_context)(), args);
}

// Widths as the messages write them: whole numbers without decimals.
std::string width_text(double width) {
  // Rounds to three decimals, so 499.9996 becomes 500 and prints as 500. A fractional value such
  // as 250.5 goes through the stream's default formatting, which keeps six significant digits.
  const double rounded = std::round(width * 1000.0) / 1000.0;
  if (rounded == std::floor(rounded)) {
    return std::to_string(static_cast<long long>(rounded));
  }
  std::ostringstream out;
  out << rounded;
  return out.str();
}

// 7.21.4.1::2: every glyph drawn is in the embedded program.
void glyph_present(const Context &, const Node &n, Checks &checks) {
  // Passes for invisible text (mode 3) and when presence is unknown; only a glyph known to be
  // absent fails.
  check_glyph(checks, n.rendering_mode == 3 || !n.glyph->present || *n.glyph->present, n);
}

// 7.21.4.2::1: a subset Type 1 font's CharSet lists exactly the glyphs of its program.
void charset_complete(const Context &, const Node &n, Checks &checks) {
  // No glyph facts, or no answer from charset_matches, count as a pass; only a definite mismatch
  // fails.
  const auto matches = n.font_glyphs ? n.font_glyphs->charset_matches() : std::nullopt;
  checks.check(!matches || *matches, n.context);
}

// 7.21.4.2::2: a CID font's CIDSet identifies every CID of its program.
void cidset_complete(const Context &, const Node &n, Checks &checks) {
  // Follows the same pattern as the CharSet check: only a definite CIDSet mismatch fails.
  const auto matches = n.font_glyphs ? n.font_glyphs->cidset_matches() : std::nullopt;
  checks.check(!matches || *matches, n.context);
}

// 7.21.5: the widths of the font dictionary and of the program agree (to one unit).
void glyph_width(const Context &, const Node &n, Checks &checks) {
  const pdf::GlyphFacts &g = *n.glyph;
  // Invisible text, an unknown program width and a glyph known to be missing all pass;
  // glyph_present judges the missing glyph instead.
  if (n.rendering_mode == 3 || !g.program_width || (g.present && !*g.present)) {
    checks.pass();
    return;
  }
  // The tolerance is one unit either way: program 500 against Widths 501 passes, and against 502
  // fails. The arguments are the program width, then the dictionary width.
  check_glyph(checks, std::abs(*g.program_width - g.dict_width) <= 1.0, n,
              {width_text(*g.program_width), width_text(g.dict_width)});
}

// 7.21.7::1: every glyph maps to Unicode.
void glyph_unicode(const Context &, const Node &n, Checks &checks) {
  // A missing mapping and an empty one both fail.
  check_glyph(checks, n.glyph->unicode && !n.glyph->unicode->empty(), n);
}

// 7.21.7::2: and not to U+0000, U+FEFF or U+FFFE.
void glyph_unicode_value(const Context &, const Node &n, Checks &checks) {
  static constexpr char32_t kInvalid[] = {0x0000, 0xFEFF, 0xFFFE};
  const auto &unicode = n.glyph->unicode;
  // The count 3 is needed because kInvalid starts with U+0000: read as a terminated string, it
  // would be empty and match nothing. A missing mapping passes here, since glyph_unicode judges
  // it.
  check_glyph(checks, !unicode || unicode->find_first_of(kInvalid, 0, 3) == std::u32string::npos,
              n);
}

// 7.21.8: no text shows the .notdef glyph.
void glyph_not_notdef(const Context &, const Node &n, Checks &checks) {
  check_glyph(checks, !n.glyph->notdef, n);
}

} // namespace

// Each row pairs a RuleDef (clause, number within the clause, object type, tags, description,
// message) with its check, and %n in a message is filled from the check's arguments in order. A
// clause such as 7.21.6 appears once for each number.
std::vector<Row> font_rule_rows() {
  return {
      {{"7.21.3.1", 1, "PDType0Font", "font",
        "Type 0 font with a non-Identity CMap: CIDSystemInfo of CIDFont and CMap agree",
        "CIDSystemInfo entries the CIDFont and CMap dictionaries of a Type 0 font are not "
        "compatible (CIDSystemInfo Ordering = %1, CMap Ordering = %2, CIDSystemInfo Registry = %3, "
        "CMap Registry = %4, CIDSystemInfo Supplement = %5, CMap Supplement = %6)"},
       type0_system_info},
      {{"7.21.3.2", 1, "PDCIDFont", "font", "Embedded CIDFontType2 has CIDToGIDMap",
        "A Type 2 CIDFont dictionary has missing or invalid CIDToGIDMap entry"},
       cid_to_gid_map},
      {{"7.21.3.3", 1, "PDCMap", "font", "Non-predefined CMaps are embedded",
        "A non-standard CMap %1 is not embedded"},
       cmap_embedded},
      {{"7.21.3.3", 2, "CMapFile", "font",
        "Embedded CMap: WMode in dictionary equals WMode in the CMap stream",
        "WMode entry (value %1) in the embedded CMap and in the CMap dictionary (value %2) are not "
        "identical"},
       cmap_wmode},
      {{"7.21.3.3", 3, "PDReferencedCMap", "font", "A CMap refers only to predefined CMaps",
        "A CMap references another non-standard CMap %1"},
       cmap_reference},
      {{"7.21.4.1", 1, "PDFont", "font",
        "Fonts used for rendering are embedded (Type 3 and Type 0 themselves exempt)",
        "The font program is not embedded"},
       font_embedded},
      {{"7.21.4.1", 2, "Glyph", "font", "Each rendered glyph exists in the embedded font program",
        "Not all glyphs referenced for rendering are present in the embedded font program"},
       glyph_present},
      {{"7.21.4.2", 1, "PDType1Font", "font",
        "Subset Type 1 font with CharSet: CharSet lists exactly the glyphs of the program",
        "A CharSet entry in the Descriptor dictionary of a Type1 font incorrectly lists glyphs "
        "present in the font program"},
       charset_complete},
      {{"7.21.4.2", 2, "PDCIDFont", "font",
        "Subset CID font with CIDSet: CIDSet identifies all CIDs of the program",
        "A CIDSet entry in the Font descriptor does not correctly identify all glyphs present in "
        "the embedded font subset"},
       cidset_complete},
      {{"7.21.5", 1, "Glyph", "font",
        "Widths array and font program widths agree (tolerance 1 unit) for rendered glyphs",
        "Glyph width %1 in the embedded font program is not consistent with the Widths entry of "
        "the font dictionary (value %2)"},
       glyph_width},
      {{"7.21.6", 1, "TrueTypeFontProgram", "font",
        "Non-symbolic TrueType program has a usable non-symbolic cmap subtable",
        "The embedded font program for a non-symbolic TrueType font does not contain "
        "non-symbolic cmap entries"},
       truetype_nonsymbolic_cmap},
      {{"7.21.6", 2, "PDTrueTypeFont", "font",
        "Non-symbolic TrueType: MacRoman/WinAnsi encoding; Differences only AGL names",
        "A non-symbolic TrueType font encoding does not define a correct mapping to the Adobe "
        "Glyph List (Encoding = %1, Encoding entry contains a Differences = %2, Differences are "
        "Unicode compliant = %3)"},
       truetype_encoding},
      {{"7.21.6", 3, "PDTrueTypeFont", "font", "Symbolic TrueType font has no Encoding",
        "A symbolic TrueType font specifies an Encoding entry in its dictionary"},
       truetype_symbolic_no_encoding},
      {{"7.21.6", 4, "TrueTypeFontProgram", "font",
        "Symbolic TrueType program has exactly one cmap subtable or a (3,0) subtable",
        "The embedded font program for a symbolic TrueType font contains %1 cmap subtables and "
        "does not contain Microsoft Symbol (3,0 – Platform ID=3, Encoding ID=0)"},
       truetype_symbolic_cmap},
      {{"7.21.7", 1, "Glyph", "font", "Every rendered glyph maps to Unicode",
        "The glyph can not be mapped to Unicode"},
       glyph_unicode},
      {{"7.21.7", 2, "Glyph", "font", "Unicode values of glyphs are not U+0000, U+FEFF, U+FFFE",
        "The glyph has Unicode value 0, U+FEFF or U+FFFE, which is invalid by Unicode standard"},
       glyph_unicode_value},
      {{"7.21.8", 1, "Glyph", "font", "No text-showing operator references the .notdef glyph",
        "The document contains a reference to the .notdef glyph"},
       glyph_not_notdef},
  };
}

} // namespace zelvora::validator
