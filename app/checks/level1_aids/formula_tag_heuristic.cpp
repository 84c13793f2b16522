/*
 * Flags tag-tree elements whose own text looks mathematical but that are not tagged as math.
 * element_records_from_tree flattens the report's JSON tree in document order and marks every node
 * below a math-tagged node. find_formula_candidates tests each record on its own: it skips formula
 * descendants, captions, short texts, alt or actual text that names a formula, and addresses. It
 * scores the remaining records by distinct math symbols, math density and an equation pattern. The
 * section function turns the candidates into hint findings.
 */
#include "formula_tag_heuristic.hpp"

#include "aid_text.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace zelvora::services {

namespace {

constexpr size_t kFormulaMinTextChars = 4;
constexpr size_t kFormulaExcerptChars = 120;
constexpr size_t kFormulaExcerptKept = 117;
// An equation pattern counts for short texts of up to 90 trimmed code points, and for longer texts
// only when the math density reaches 0.08.
constexpr size_t kFormulaEquationMaxChars = 90;
constexpr double kFormulaEquationMinDensity = 0.08;

// The comparison is exact, so other spellings such as MATH are not treated as formula tags.
bool formula_is_math_tag(std::string_view tag) {
  return tag == "Math" || tag == "math" || tag == "Formula";
}

// The first attribute among `keys` that holds non-empty text.
std::string formula_attribute(const Json &attributes, std::initializer_list<const char *> keys) {
  for (const char *key : keys) {
    const Json &value = json_member(attributes, key);
    // get_ref reads the string in place for the emptiness test; an empty value falls through to
    // the next key.
    if (value.is_string() && !value.get_ref<const std::string &>().empty()) {
      return value.get<std::string>();
    }
  }
  return "";
}

const std::u32string &formula_math_characters() {
  static const std::u32string chars =
      // operators
      U"+\u2212\u00D7\u00F7\u00B1\u2264\u2265\u2260\u2248\u221A\u2211\u222B\u2202\u2207\u2206"
      U"\u221E\u221D\u220F\u2208\u2209\u222A\u2229\u2282\u2283\u2286\u2287\u2295\u2297\u22A5"
      // Greek letters
      U"αβγδεζηθικλμνξπρστυφχψωΑΒΓΔΕΘΛΜΠΣΦΩ"
      // superscript and subscript digits
      U"⁰¹²³⁴⁵⁶⁷⁸⁹₀₁₂₃₄₅₆₇₈₉"
      // fractions
      U"½⅓⅔¼¾⅕⅖⅗⅘⅙⅚⅛⅜⅝⅞"
      // brackets
      U"⟨⟩⌈⌉⌊⌋";
  return chars;
}

bool formula_is_math(char32_t c) {
  return formula_math_characters().find(c) != std::u32string::npos;
}

// Equation characters add the equals sign, the slash and three dot operators to the math set. So
// a=b/c has two distinct equation characters even though it has no math symbol.
bool formula_is_equation(char32_t c) {
  return formula_is_math(c) || c == U'=' || c == U'/' || c == U'\u2219' || c == U'\u00B7' ||
         c == U'\u22C5';
}

// Parts are matched as substrings of the lower-cased tag, so tags such as Caption_Figure or
// BU_Bild are skipped as well.
bool formula_skipped_tag(std::string_view tag) {
  const std::string lower = u32_to_utf8(aid_lower(utf8_to_u32(tag)));
  static const std::array<std::string_view, 6> parts = {
      "caption", "bildunterschrift", "tabellenunterschrift", "unterschrift", "bu_", "tu_"};
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

bool formula_alt_names_formula(std::string_view text) {
  const std::string lower = u32_to_utf8(aid_lower(utf8_to_u32(text)));
  static const std::array<std::string_view, 5> words = {"formel", "formula", "mathml", "equation",
                                                        "gleichung"};
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool formula_starts_with(std::u32string_view text, size_t at, std::u32string_view what) {
  return text.substr(at, what.size()) == what;
}

// "@" followed by a domain name with a dot: a label of word characters or hyphens, a dot and
// a word character.
bool formula_has_mail_domain(std::u32string_view text) {
  for (size_t at = text.find(U'@'); at != std::u32string_view::npos; at = text.find(U'@', at + 1)) {
    size_t i = at + 1;
    while (i < text.size() && (aid_is_word(text[i]) || text[i] == U'-')) {
      ++i;
    }
    if (i > at + 1 && i + 1 < text.size() && text[i] == U'.' && aid_is_word(text[i + 1])) {
      return true;
    }
  }
  return false;
}

// A word ending in one of the web endings: a word character, the ending, then no word
// character.
bool formula_has_web_ending(std::u32string_view text) {
  static const std::array<std::u32string_view, 15> endings = {
      U".com",  U".org", U".net", U".edu",  U".gov", U".eu",  U".de",  U".int",
      U".info", U".cfm", U".htm", U".html", U".php", U".asp", U".aspx"};
  // Starting at 1 gives every candidate dot a preceding character to test. An ending counts only
  // at the end of the text or before a non-word character, so file.de matches while 3.14 and x.def
  // do not.
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != U'.' || !aid_is_word(text[i - 1])) {
      continue;
    }
    for (const std::u32string_view ending : endings) {
      const size_t end = i + ending.size();
      if (formula_starts_with(text, i, ending) && (end == text.size() || !aid_is_word(text[end]))) {
        return true;
      }
    }
  }
  return false;
}

bool formula_looks_like_address(std::string_view text) {
  const std::u32string lower = aid_lower(utf8_to_u32(text));
  static const std::array<std::u32string_view, 7> markers = {
      U"http://", U"https://", U"ftp://", U"www.", U"mailto:", U"uri=", U"/?"};
  for (const std::u32string_view marker : markers) {
    if (lower.find(marker) != std::u32string::npos) {
      return true;
    }
  }
  return formula_has_mail_domain(lower) || formula_has_web_ending(lower);
}

std::string formula_percent(double density) {
  // Rounds to the nearest whole percent: a density of 0.333 gives 33%.
  return std::to_string(static_cast<long long>(std::nearbyint(density * 100))) + "%";
}

std::optional<FormulaCandidate> formula_candidate(const ElementRecord &e) {
  if (e.inside_formula || formula_skipped_tag(e.tag)) {
    return std::nullopt;
  }
  const std::u32string text = utf8_to_u32(e.text);
  // Length is counted in code points, so a three-character text is never a candidate, whatever it
  // holds.
  if (text.size() < kFormulaMinTextChars || formula_is_math_tag(e.tag) ||
      formula_alt_names_formula(e.alt_text) || formula_alt_names_formula(e.actual_text) ||
      formula_looks_like_address(e.text)) {
    return std::nullopt;
  }
  std::set<char32_t> distinct_math;
  std::set<char32_t> distinct_equation;
  size_t total_math = 0;
  size_t visible = 0;
  for (const char32_t c : text) {
    if (formula_is_math(c)) {
      distinct_math.insert(c);
      ++total_math;
    }
    if (formula_is_equation(c)) {
      distinct_equation.insert(c);
    }
    // Density divides math characters by non-space characters. For "x² + y²" there are 5 non-space
    // characters and 3 math ones (², +, ²), so density is 0.6 with 2 distinct symbols. That passes
    // only the density test and gives the reason "60% Math-Zeichen-Anteil".
    if (!aid_is_space(c)) {
      ++visible;
    }
  }
  const int distinct = static_cast<int>(distinct_math.size());
  const double density =
      visible == 0 ? 0.0 : static_cast<double>(total_math) / static_cast<double>(visible);
  const bool many_symbols = distinct >= MIN_DISTINCT_MATH_SYMBOLS;
  // The density test also needs at least two math characters, so a short text with a single symbol
  // cannot pass on ratio alone.
  const bool dense = density >= MIN_MATH_DENSITY && total_math >= 2;
  // The equation test needs an equals sign and two distinct equation characters, and = itself is
  // one of them. So "a = b + c" qualifies through = and +.
  const bool equation =
      text.find(U'=') != std::u32string::npos && distinct_equation.size() >= 2 &&
      (aid_trim(text).size() <= kFormulaEquationMaxChars || density >= kFormulaEquationMinDensity);
  if (!many_symbols && !dense && !equation) {
    return std::nullopt;
  }
  std::string reason;
  // The reason names whichever symbol tests fired; the equation wording appears only when neither
  // symbol test did.
  if (many_symbols && dense) {
    reason = std::to_string(distinct) + " unterschiedliche Math-Symbole und " +
             formula_percent(density) + " Math-Zeichen-Anteil";
  } else if (many_symbols) {
    reason = std::to_string(distinct) + " unterschiedliche Math-Symbole";
  } else if (dense) {
    reason = formula_percent(density) + " Math-Zeichen-Anteil";
  } else {
    reason = "Gleichungs-Muster (= mit Operatoren)";
  }
  return FormulaCandidate{
      e.tag,    e.page,  aid_trim_cut(e.text, kFormulaExcerptChars, kFormulaExcerptKept, U"…"),
      distinct, density, std::move(reason)};
}

} // namespace

std::vector<ElementRecord> element_records_from_tree(const Json &tree) {
  std::vector<ElementRecord> out;
  if (!tree.is_object()) {
    return out;
  }
  // Pre-order with an explicit stack: (node, inside a formula).
  std::vector<std::pair<const Json *, bool>> stack{{&tree, false}};
  while (!stack.empty()) {
    const auto [node, inside] = stack.back();
    stack.pop_back();
    ElementRecord record;
    const Json &type = json_member(*node, "structure_type");
    record.tag = type.is_string() ? type.get<std::string>() : "";
    const Json &text = json_member(*node, "text");
    record.text = text.is_string() ? text.get<std::string>() : "";
    if (const Json &page = json_member(*node, "page"); page.is_number_integer()) {
      record.page = page.get<int>();
    }
    const Json &attributes = json_member(*node, "attributes");
    record.alt_text = formula_attribute(attributes, {"/Alt", "alt"});
    record.actual_text = formula_attribute(attributes, {"/ActualText", "actual_text"});
    record.inside_formula = inside;
    // A math-tagged node is not marked inside itself, only its descendants are; its own text is
    // excluded by formula_is_math_tag instead.
    const bool kids_inside = inside || formula_is_math_tag(record.tag);
    out.push_back(std::move(record));
    const Json &children = json_member(*node, "children");
    if (!children.is_array()) {
      continue;
    }
    // Children are pushed in reverse so the first child is popped next, which keeps records in
    // document order. Non-object children are skipped and get no record.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (it->is_object()) {
        stack.emplace_back(&*it, kids_inside);
      }
    }
  }
  return out;
}

std::vector<ElementRecord> element_records_from_report(const Json &mvp_report) {
  return element_records_from_tree(json_member(
      json_member(json_member(mvp_report, "sections"), "structure_tree_summary"), "tree"));
}

std::vector<FormulaCandidate> find_formula_candidates(const std::vector<ElementRecord> &elements) {
  std::vector<FormulaCandidate> out;
  for (const ElementRecord &e : elements) {
    if (auto candidate = formula_candidate(e)) {
      out.push_back(std::move(*candidate));
    }
  }
  return out;
}

Json candidate_to_finding(const FormulaCandidate &candidate) {
  return {{"rule_id", "S1-MAN-2d"},
          {"title_de", "Formel-Verdacht: Element nicht als Formula getaggt"},
          {"tag", candidate.tag},
          {"page", json_or_null(candidate.page)},
          {"text_excerpt", candidate.text_excerpt},
          {"distinct_math_symbols", candidate.distinct_math_symbols},
          {"math_density", std::nearbyint(candidate.math_density * 1000) / 1000},
          {"reason_de", candidate.reason},
          {"severity", "hint"},
          {"belegklasse", "vermutet"}};
}

Json s1_formula_candidates_section(const std::vector<ElementRecord> &elements) {
  try {
    Json findings = Json::array();
    for (const FormulaCandidate &candidate : find_formula_candidates(elements)) {
      findings.push_back(candidate_to_finding(candidate));
    }
    const size_t count = findings.size();
    return {{"available", true}, {"finding_count", count}, {"findings", std::move(findings)}};
  } catch (const std::exception &) {
    return {{"available", false}, {"finding_count", 0}, {"findings", Json::array()}};
  }
}

} // namespace zelvora::services
