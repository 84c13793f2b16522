/*
 * Finds figures and tables that are not grouped with their caption and source line as recommended,
 * and captions that sit pages away from any figure or table. detect_without_container walks every
 * node with children and looks at the sibling right before and right after each target. A P
 * sibling is read as a caption or a source line through is_caption_marker and is_source_marker.
 * Findings carry the parent's type and pages, and two ContainerRule values select figures or
 * tables. detect_caption_far_from_partner gathers partner pages and Caption nodes in one walk,
 * then compares their pages.
 */
#include "bmuv_containers.hpp"

#include "bmuv_support.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <vector>

namespace zelvora::services {

namespace bmuv {
namespace {

// Sibling texts are cut to this many characters before the marker tests and in findings; both
// marker tests read only the start of the text.
constexpr size_t kContainerSiblingChars = 80;
// Length of caption_text in a far-caption finding; the word test reads the full caption text.
constexpr size_t kFarCaptionChars = 120;

// Words that open a source line when followed directly by ':' or '.', compared case-insensitively
// after leading white space; "quelle" does not match "Quellen:" but "quellen" does.
constexpr std::array<std::u32string_view, 12> kContainerSourceWords = {
    U"quelle",  U"quellen", U"bildnachweis", U"fotonachweis", U"bildquelle",   U"source",
    U"sources", U"credit",  U"credits",      U"photo credit", U"image credit", U"copyright"};

// Words that open a caption when followed by an optional '.', white space and a number; a shorter
// word that is only a prefix of the text's word fails, because white space must follow it.
constexpr std::array<std::u32string_view, 21> kContainerCaptionWords = {
    U"abbildung", U"abb",     U"bild",   U"grafik", U"schaubild",    U"diagramm", U"karte",
    U"foto",      U"tabelle", U"schema", U"tafel",  U"figure",       U"fig",      U"image",
    U"chart",     U"diagram", U"map",    U"photo",  U"illustration", U"table",    U"plate"};

// Which caption words make a caption belong to figures or to tables ("Abb." is "Abb" followed
// by a non-word character).
constexpr std::array<std::u32string_view, 4> kFarFigureWords = {U"abbildung", U"abb", U"bild",
                                                                U"grafik"};
constexpr std::array<std::u32string_view, 2> kFarTableWords = {U"tabelle", U"tab"};

// Characters allowed right after a caption's number: colon, period, hyphen, en dash, em dash or
// closing parenthesis, as in "Abb. 3:" or "Tabelle 2)".
bool containers_caption_end(char32_t c) {
  return c == U':' || c == U'.' || c == U'-' || c == U'\u2013' || c == U'\u2014' || c == U')';
}

// True when `text` begins with one of `words` as a whole word (case-insensitive).
template <size_t N>
bool containers_begins_with_word(std::u32string_view text,
                                 const std::array<std::u32string_view, N> &words) {
  // The word must end the text or be followed by a non-word character, so "Bild 4" and "Abb."
  // match "bild" and "abb" but "Bildung" does not.
  for (const std::u32string_view word : words) {
    if (matches_ci_at(text, 0, word) &&
        (text.size() == word.size() || !is_word_char(text[word.size()]))) {
      return true;
    }
  }
  return false;
}

// One sibling of a figure or table.
struct ContainerSibling {
  // False when the index lies past the last child; every other field is then empty and all three
  // tests answer false.
  bool present = false;
  std::string type;
  std::string text;   // own text, trimmed, first 80 characters
  std::string pseudo; // for a P: "source", "caption" or empty
  bool real_caption() const { return present && type == "Caption"; }
  bool pseudo_caption() const { return present && pseudo == "caption"; }
  bool pseudo_source() const { return present && pseudo == "source"; }
};

// Builds the view of children[index]; `types` must run parallel to `children`. An index beyond the
// end gives an absent sibling, so the caller may ask for i + 1 freely but must guard i - 1 itself,
// the index being unsigned. Only a P sibling gets a pseudo role, and a source marker wins over a
// caption marker.
ContainerSibling container_sibling(const Json &children, const std::vector<std::string> &types,
                                   size_t index) {
  ContainerSibling s;
  if (index >= children.size()) {
    return s;
  }
  s.present = true;
  s.type = types[index];
  s.text = first_n_chars(own_text_trimmed(children[index]), kContainerSiblingChars);
  if (s.type == "P") {
    if (is_source_marker(s.text)) {
      s.pseudo = "source";
    } else if (is_caption_marker(s.text)) {
      s.pseudo = "caption";
    }
  }
  return s;
}

// What one check looks for: the target type, the parent types that count as its container, and the
// two wrong-order texts placed in the issues array.
struct ContainerRule {
  std::string target;
  std::set<std::string> containers;
  const char *caption_after_issue;
  const char *source_before_issue;
};

// Walks every node with children and judges each target child by its immediate neighbours; the
// parent is reported as "(root)" when it has no type. Targets with neither a Caption nor a
// caption-like or source-like P beside them produce nothing.
Json detect_without_container(const Json &mvp_report, const ContainerRule &rule) {
  Json findings = Json::array();
  const Json *tree = report_tree(mvp_report);
  if (!tree) {
    return findings;
  }
  walk_tree(*tree, [&](const TreePath &path) {
    const PathEntry &here = path.back();
    const Json &children = node_children(*here.node);
    if (children.empty()) {
      return true;
    }
    const std::string owner = here.type.empty() ? "(root)" : here.type;
    const bool is_container = rule.containers.count(owner) > 0;
    std::vector<std::string> types;
    types.reserve(children.size());
    int typed = 0;
    int targets = 0;
    for (const Json &child : children) {
      types.push_back(node_type(child));
      typed += types.back().empty() ? 0 : 1;
      targets += types.back() == rule.target ? 1 : 0;
    }
    // Typed children with all targets counted as one: a Div with three Figures, a Caption and a P
    // has 5 typed and 3 targets, so 5 - 2 = 3, within MAX_GROUP_CONTAINER_CHILDREN. Untyped
    // children are not counted.
    const int effective = typed - std::max(0, targets - 1);
    // Only the first qualifying target of a crowded parent gets a not_dedicated_container finding.
    bool crowded_reported = false;

    for (size_t i = 0; i < children.size(); ++i) {
      if (types[i] != rule.target) {
        continue;
      }
      const ContainerSibling before =
          i > 0 ? container_sibling(children, types, i - 1) : ContainerSibling{};
      const ContainerSibling after = container_sibling(children, types, i + 1);
      const auto marked = [](const ContainerSibling &s) {
        return s.real_caption() || s.pseudo_caption() || s.pseudo_source();
      };
      if (!marked(before) && !marked(after)) {
        continue;
      }

      std::string caption_text, caption_position, source_text, source_position;
      // A Caption tag outranks a P read as caption, and within each rank the sibling before wins;
      // the source line likewise prefers the sibling before.
      if (before.real_caption()) {
        caption_text = before.text, caption_position = "vor";
      } else if (after.real_caption()) {
        caption_text = after.text, caption_position = "nach";
      } else if (before.pseudo_caption()) {
        caption_text = before.text, caption_position = "vor";
      } else if (after.pseudo_caption()) {
        caption_text = after.text, caption_position = "nach";
      }
      if (before.pseudo_source()) {
        source_text = before.text, source_position = "vor";
      } else if (after.pseudo_source()) {
        source_text = after.text, source_position = "nach";
      }
      // page is the parent's page; figure_page is the target's own page, or the parent's when the
      // target has none.
      const Json page = page_json(here.page);
      const auto own_page = node_page(children[i]);
      const Json figure_page = page_json(own_page ? own_page : here.page);
      const auto base = [&](const char *kind) {
        Json f = Json::object();
        f["kind"] = kind;
        f["parent_type"] = owner;
        f["page"] = page;
        f["figure_page"] = figure_page;
        return f;
      };

      // A parent outside rule.containers gives missing_container; the crowding test applies to Div
      // and Sect only, so a Figure inside a Figure is never crowded.
      if (!is_container) {
        Json f = base("missing_container");
        f["caption_text"] = caption_text;
        f["caption_position"] = caption_position;
        f["source_text"] = source_text;
        f["source_position"] = source_position;
        findings.push_back(std::move(f));
      } else if ((owner == "Div" || owner == "Sect") && effective > MAX_GROUP_CONTAINER_CHILDREN &&
                 !crowded_reported) {
        crowded_reported = true;
        Json f = base("not_dedicated_container");
        f["container_child_count"] = typed;
        f["max_allowed"] = MAX_GROUP_CONTAINER_CHILDREN;
        f["caption_text"] = caption_text;
        f["caption_position"] = caption_position;
        f["source_text"] = source_text;
        f["source_position"] = source_position;
        findings.push_back(std::move(f));
      }

      // Reported only when neither side carries a Caption tag, so a Caption before plus a
      // caption-like P after gives no such finding.
      const bool has_real_caption = before.real_caption() || after.real_caption();
      if (!has_real_caption && (before.pseudo_caption() || after.pseudo_caption())) {
        Json f = base("caption_as_p_not_tag");
        f["caption_text"] = caption_text;
        f["caption_position"] = caption_position;
        findings.push_back(std::move(f));
      }

      const std::array<std::pair<const ContainerSibling *, const char *>, 2> sides = {
          {{&before, "vor"}, {&after, "nach"}}};
      for (const auto &[sibling, position] : sides) {
        // Checked on each side separately, so one target can yield two such findings; the
        // Caption's own text is tested as a source line.
        if (sibling->present && sibling->type == "Caption" && is_source_marker(sibling->text)) {
          Json f = base("source_as_caption_tag");
          f["source_text"] = sibling->text;
          f["source_position"] = position;
          findings.push_back(std::move(f));
        }
      }

      // caption_position is "nach" only when the caption chosen by the ranking above sits after
      // the target; both issues can be listed in one finding.
      Json issues = Json::array();
      if (caption_position == "nach") {
        issues.push_back(rule.caption_after_issue);
      }
      if (source_position == "vor") {
        issues.push_back(rule.source_before_issue);
      }
      if (!issues.empty()) {
        Json f = base("wrong_order");
        f["issues"] = std::move(issues);
        f["caption_text"] = caption_text;
        f["source_text"] = source_text;
        findings.push_back(std::move(f));
      }
    }
    return true;
  });
  return findings;
}

} // namespace
} // namespace bmuv

// Leading white space is skipped. A source word needs ':' or '.' right after it, so "Quelle:
// eigene Darstellung" and "Bildnachweis." match while "Quellen und Literatur" does not; a leading
// © matches on its own.
bool is_source_marker(std::string_view text) {
  using namespace bmuv;
  const std::u32string t = to_u32(text);
  const size_t p = skip_space(t, 0);
  for (const std::u32string_view word : kContainerSourceWords) {
    const size_t end = p + word.size();
    if (matches_ci_at(t, p, word) && end < t.size() && (t[end] == U':' || t[end] == U'.')) {
      return true;
    }
  }
  if (p < t.size() && t[p] == U'\u00A9') {
    return true;
  }
  // "(c)" with either case of c needs a digit after optional white space, as in "(c) 2024"; "(c)
  // Name" answers false.
  if (p + 2 < t.size() && t[p] == U'(' && fold(t[p + 1]) == U'c' && t[p + 2] == U')') {
    const size_t q = skip_space(t, p + 3);
    return q < t.size() && decimal_digit(t[q]) >= 0;
  }
  return false;
}

// Needs a caption word, an optional period, white space, at least one digit and then more text.
// "Abb. 3: Lage" and "Tabelle 2 – Kosten" match; "Abb.3" fails for lack of white space, "Bild 12a"
// because the letter touches the number, and "Abbildung 3" because nothing follows.
bool is_caption_marker(std::string_view text) {
  using namespace bmuv;
  const std::u32string t = to_u32(text);
  const size_t p = skip_space(t, 0);
  for (const std::u32string_view word : kContainerCaptionWords) {
    if (!matches_ci_at(t, p, word)) {
      continue;
    }
    size_t q = p + word.size();
    if (q < t.size() && t[q] == U'.') {
      ++q;
    }
    const size_t number = skip_space(t, q);
    if (number == q) {
      continue; // white space is required before the number
    }
    const size_t number_end = digits_end(t, number);
    if (number_end == number) {
      continue;
    }
    const size_t next = skip_space(t, number_end);
    if (next < t.size() && (next > number_end || containers_caption_end(t[next]))) {
      return true;
    }
  }
  return false;
}

// Figures count as grouped inside Div, Sect or another Figure; the rule is built once, on the
// first call.
Json detect_figure_without_container(const Json &mvp_report) {
  static const bmuv::ContainerRule rule{
      "Figure",
      {"Div", "Sect", "Figure"},
      "Bildunterschrift steht nach dem Bild (BMUV: oben empfohlen)",
      "Quellenangabe steht vor dem Bild (BMUV: unten empfohlen)"};
  return bmuv::detect_without_container(mvp_report, rule);
}

Json detect_table_without_container(const Json &mvp_report) {
  static const bmuv::ContainerRule rule{
      "Table",
      {"Div", "Sect"},
      "Tabellenunterschrift steht nach der Tabelle (BMUV: oben empfohlen)",
      "Quellenangabe steht vor der Tabelle (BMUV: unten empfohlen)"};
  return bmuv::detect_without_container(mvp_report, rule);
}

// One walk collects the page of every partner-type node that has one, and the page and text of
// every Caption; then each caption whose opening word names this partner kind is measured against
// the nearest partner page.
Json detect_caption_far_from_partner(const Json &mvp_report, const std::string &partner_type,
                                     int max_gap) {
  using namespace bmuv;
  Json findings = Json::array();
  const Json *tree = report_tree(mvp_report);
  if (!tree) {
    return findings;
  }
  const bool figures = partner_type == "Figure";
  struct Caption {
    std::optional<long long> page;
    std::string text;
  };
  std::vector<long long> partner_pages;
  std::vector<Caption> captions;
  walk_tree(*tree, [&](const TreePath &path) {
    const PathEntry &here = path.back();
    if (here.type == partner_type) {
      if (const auto page = node_page(*here.node)) {
        partner_pages.push_back(*page);
      }
    } else if (here.type == "Caption") {
      captions.push_back({node_page(*here.node), text_or_child_texts(*here.node)});
    }
    return true;
  });
  // Without any partner page nothing can be measured, so even distant captions give no finding.
  if (partner_pages.empty()) {
    return findings;
  }
  const char *noun = figures ? "Abbildung" : "Tabelle";
  for (const Caption &caption : captions) {
    const std::u32string text = to_u32(caption.text);
    const bool for_figure = containers_begins_with_word(text, kFarFigureWords);
    // A caption counts for at most one kind; figure words are tested first.
    const bool for_table = !for_figure && containers_begins_with_word(text, kFarTableWords);
    // Captions for the other kind, or without a page, are skipped.
    if ((figures ? !for_figure : !for_table) || !caption.page) {
      continue;
    }
    // Smallest page distance to any partner: a caption on page 7 with figures on pages 2 and 10
    // gets min(5, 3) = 3, which exceeds the default max_gap of 1. partner_pages is not empty here,
    // so gap always ends non-negative.
    long long gap = -1;
    for (const long long page : partner_pages) {
      const long long distance = std::llabs(*caption.page - page);
      gap = gap < 0 ? distance : std::min(gap, distance);
    }
    if (gap <= max_gap) {
      continue;
    }
    Json f = Json::object();
    f["kind"] = figures ? "caption_far_from_figure" : "caption_far_from_table";
    f["page"] = *caption.page;
    f["partner_type"] = figures ? "Figure" : "Table";
    f["gap_pages"] = gap;
    f["caption_text"] = first_n_chars(caption.text, kFarCaptionChars);
    f["issues"] =
        Json::array({"Bildunterschrift steht auf Seite " + std::to_string(*caption.page) +
                     ", die nächste " + noun + " aber " + std::to_string(gap) +
                     " Seiten entfernt – vermutlich der falschen " + noun + " zugeordnet"});
    findings.push_back(std::move(f));
  }
  return findings;
}

} // namespace zelvora::services
