// Levels 2 and 1: the machine-checked structure conventions (level 2; its heuristic rows become
// review tasks) and the reviewed level (level 1: the level-1 catalogue's manual items and the
// confirmations a reviewer gave). Also the small table and heading detectors level 2 uses.

#include "accessibility_levels.hpp"

#include "levels/level_catalog.hpp"
#include "levels/level_rules.hpp"

#include <algorithm>
#include <set>

namespace zelvora::services {

namespace {

using namespace level_rules;

// Here the limit only feeds the rationale texts of the two not_dedicated_container rows, where it
// is rendered as "mehr als 4 Elementen". Changing it changes that wording, not any count, because
// the findings are counted from the report sections.
constexpr int kMaxGroupChildren = 4; // the dedicated-container limit of the figure checks

// The match is exact and case-sensitive, so plain "H" counts as a heading but "h1" or "H7" do not.
bool is_heading_tag(const std::string &type) {
  static const std::set<std::string> headings = {"H", "H1", "H2", "H3", "H4", "H5", "H6"};
  return headings.count(type) > 0;
}

bool blank_text(const Json &value) {
  if (!value.is_string()) {
    return true;
  }
  for (const char32_t c : utf8_to_u32(value.get<std::string>())) {
    if (!(c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' ||
          c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
          c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)) {
      return false;
    }
  }
  return true;
}

// This is the one cut used for every excerpt here: 60 for cluster and running-content samples, and
// 80 for heading lists and cell texts.
std::string cut_chars(const std::string &text, size_t n) { return first_n_chars(text, n); }

// Pre-order over the tree's map nodes (children in order), iteratively.
template <class Visit> void each_node(const Json &tree, Visit visit) {
  // A root that is not an object visits nothing, so a report without a tag tree gives empty
  // results in every detector.
  if (!tree.is_object()) {
    return;
  }
  // An explicit stack of pointers into the tree, so deep tag trees do not deepen the call stack.
  // The pointers stay valid because the tree is const and outlives the walk.
  std::vector<const Json *> stack{&tree};
  while (!stack.empty()) {
    const Json *node = stack.back();
    stack.pop_back();
    visit(*node);
    const Json &kids = children_of(*node);
    // Children are pushed last-to-first so that the first child is popped next, which gives
    // pre-order in document order. For kids A, B: B and then A are pushed, A and all of A's
    // subtree are visited, then B.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      // Non-object children are neither visited nor descended into.
      if (it->is_object()) {
        stack.push_back(&*it);
      }
    }
  }
}

// A heading's text: its own, else its direct children's joined by one space.
std::string heading_text(const Json &node, size_t limit) {
  // The heading's own text is used first. Only when it is empty are the direct children's texts
  // used; grandchildren are not looked at.
  std::string text = trimmed(json_member(node, "text"));
  if (text.empty()) {
    std::vector<std::string> parts;
    for (const Json &kid : children_of(node)) {
      if (std::string t = trimmed(json_member(kid, "text")); !t.empty()) {
        parts.push_back(std::move(t));
      }
    }
    // Children with empty trimmed text are left out before joining, so no double spaces appear.
    // With no usable child text the result is empty.
    text = join(parts, " ");
  }
  // The cut is applied after joining, so the limit covers the combined child text as well.
  return cut_chars(text, limit);
}

// The result is null rather than absent, so the cluster's "pages" array stays index-aligned with
// its "texts" array.
Json page_or_null(const Json &node) {
  const auto page = int_value(json_member(node, "page"));
  return page ? Json(*page) : Json(nullptr);
}

// The rows of a table: its TR children, directly or in THead/TBody/TFoot.
std::vector<const Json *> table_rows(const Json &table) {
  std::vector<const Json *> rows;
  for (const Json &kid : children_of(table)) {
    const std::string type = node_type(kid);
    // Rows keep the order of the table's children, so a TBody before a THead yields the body rows
    // first.
    if (type == "TR") {
      rows.push_back(&kid);
    } else if (type == "THead" || type == "TBody" || type == "TFoot") {
      for (const Json &tr : children_of(kid)) {
        if (node_type(tr) == "TR") {
          rows.push_back(&tr);
        }
      }
    }
  }
  return rows;
}

// Only TD and TH children count as cells; anything else in a TR is skipped.
std::vector<const Json *> row_cells(const Json &row) {
  std::vector<const Json *> cells;
  for (const Json &kid : children_of(row)) {
    const std::string type = node_type(kid);
    if (type == "TD" || type == "TH") {
      cells.push_back(&kid);
    }
  }
  return cells;
}

// Whether a cell holds text: in itself or anywhere below (producers put cell text into P
// children). Unknown (nothing) while the tree's text is cut short and the cell has marked
// content without text yet.
std::optional<bool> cell_has_text(const Json &cell, bool text_truncated) {
  // The walk includes the cell itself, so the cell's own text and mcids count just like those of
  // its descendants.
  bool content = false;
  bool text = false;
  each_node(cell, [&](const Json &node) {
    // One non-blank text anywhere in the subtree is enough for "has text".
    text = text || !blank_text(json_member(node, "text"));
    const Json &mcids = json_member(node, "mcids");
    // Marked content means a non-empty "mcids" array on any node of the cell.
    content = content || (mcids.is_array() && !mcids.empty());
  });
  if (text) {
    return true;
  }
  // "Unknown" needs both conditions. A truncated tree with a cell that has neither text nor mcids
  // still reports the cell as empty.
  if (text_truncated && content) {
    return std::nullopt;
  }
  return false;
}

// Both the section and the tree lookup go through the lenient helpers. Whatever they give back,
// each_node only walks it when it is an object.
const Json &tree_of(const Json &report) {
  return json_member(section(report, "structure_tree_summary"), "tree");
}

// When the tree's text was cut short, cells with marked content but no text yet become "unknown"
// instead of empty.
bool tree_text_truncated(const Json &report) {
  return is_true(json_member(section(report, "structure_tree_summary"), "text_truncated"));
}

} // namespace

// For every node in the tree, its direct children are scanned for runs of one heading tag.
// Example: kids H1, H1, H1, P, H2, H2 with min_streak 3 give one cluster {tag H1, count 3}; the H2
// run of 2 is too short.
Json _heading_sibling_cluster_finding(const Json &report, int min_streak) {
  Json clusters = Json::array();
  each_node(tree_of(report), [&](const Json &node) {
    const Json &kids = children_of(node);
    for (size_t i = 0; i < kids.size();) {
      const std::string type = node_type(kids[i]);
      if (!is_heading_tag(type)) {
        ++i;
        continue;
      }
      // The run continues only while the tag is identical, so H followed by H1, or H1 followed by
      // H2, ends a run.
      size_t end = i + 1;
      while (end < kids.size() && node_type(kids[end]) == type) {
        ++end;
      }
      // The comparison is made in int against min_streak. Any run of that length or more is
      // recorded, however long it is.
      if (static_cast<int>(end - i) >= min_streak) {
        Json pages = Json::array(), texts = Json::array();
        for (size_t k = i; k < end; ++k) {
          pages.push_back(page_or_null(kids[k]));
          texts.push_back(heading_text(kids[k], 60));
        }
        clusters.push_back({{"tag", type}, {"count", end - i}, {"pages", pages}, {"texts", texts}});
      }
      // Jumping past the run reports each run once, rather than again from its second or third
      // member.
      i = end;
    }
  });
  // With no cluster the result is JSON null, which callers test with is_object().
  if (clusters.empty()) {
    return nullptr;
  }
  // The strict greater-than keeps the earliest cluster in pre-order among equal counts. Example:
  // counts 3, 5, 5 pick the first 5.
  const Json *best = &clusters[0];
  for (const Json &c : clusters) {
    if (c["count"].get<long long>() > (*best)["count"].get<long long>()) {
      best = &c;
    }
  }
  // The result is a copy of the best cluster plus "all_clusters". That list includes the best
  // cluster itself.
  Json out = *best;
  out["all_clusters"] = clusters;
  return out;
}

// A table qualifies when it has exactly one row, counted across THead/TBody/TFoot as well, and
// that row has exactly one TD or TH. Other children of the table do not matter.
Json _single_cell_tables(const Json &report) {
  Json out = Json::array();
  const bool truncated = tree_text_truncated(report);
  each_node(tree_of(report), [&](const Json &node) {
    if (node_type(node) != "Table") {
      return;
    }
    const auto rows = table_rows(node);
    if (rows.size() != 1) {
      return;
    }
    const auto cells = row_cells(*rows[0]);
    if (cells.size() != 1) {
      return;
    }
    Json entry = Json::object();
    // "page" is only set when first_page yields a value; otherwise the key is absent, not null.
    if (const auto page = first_page(node)) {
      entry["page"] = *page;
    }
    entry["cell_type"] = node_type(*cells[0]);
    // cell_text is the cell's own trimmed text only. It can be empty while the cell has text in a
    // P child, which is why is_empty is judged separately over the whole subtree.
    entry["cell_text"] = cut_chars(trimmed(json_member(*cells[0], "text")), 80);
    const auto has_text = cell_has_text(*cells[0], truncated);
    // is_empty is true only for a cell known to be empty. An unknown cell, in a truncated tree
    // with marked content, reports false.
    entry["is_empty"] = has_text.has_value() && !*has_text;
    out.push_back(std::move(entry));
  });
  return out;
}

// Once max_cells entries exist, further tables are skipped early and the inner loops stop too, so
// the output never exceeds max_cells.
Json _empty_table_cells(const Json &report, size_t max_cells) {
  Json out = Json::array();
  const bool truncated = tree_text_truncated(report);
  each_node(tree_of(report), [&](const Json &node) {
    if (out.size() >= max_cells || node_type(node) != "Table") {
      return;
    }
    const auto rows = table_rows(node);
    size_t total = 0;
    for (const Json *row : rows) {
      total += row_cells(*row).size();
    }
    // Tables with no cell or a single cell are skipped here; a one-cell table is reported by
    // _single_cell_tables instead.
    if (total <= 1) {
      return;
    }
    const std::optional<int> table_page = first_page(node);
    for (size_t r = 0; r < rows.size() && out.size() < max_cells; ++r) {
      const auto cells = row_cells(*rows[r]);
      for (size_t c = 0; c < cells.size() && out.size() < max_cells; ++c) {
        const auto has_text = cell_has_text(*cells[c], truncated);
        // Only cells that are definitely empty are listed. Unknown cells and cells with text are
        // skipped.
        if (!has_text.has_value() || *has_text) {
          continue;
        }
        const auto page = first_page(*cells[c]);
        // The page comes from the cell, else from the table, else 0. Row and col are 1-based
        // positions among the TR rows and TD/TH cells. Example: the second cell of the third row
        // gives row 3, col 2.
        out.push_back({{"page", page ? *page : table_page.value_or(0)},
                       {"cell_type", node_type(*cells[c])},
                       {"row", r + 1},
                       {"col", c + 1}});
      }
    }
  });
  return out;
}

// The headings are counted from the summary's heading_sequence, not from the tree, and the finding
// is null when fewer than min_headings are listed.
Json _heading_flat_finding(const Json &report, size_t min_headings, size_t max_locations) {
  const Json &summary = json_member(section(report, "structure_tree_summary"), "summary");
  const Json &sequence = json_member(summary, "heading_sequence");
  if (!sequence.is_array() || sequence.size() < min_headings) {
    return nullptr;
  }
  // The key of a container in effective_counts is enough to suppress the finding, so a single Sect
  // anywhere makes the document "not flat".
  const auto counts = effective_counts(summary);
  for (const char *container : {"Part", "Art", "Sect", "Div"}) {
    if (counts.count(container)) {
      return nullptr;
    }
  }
  Json headings = Json::array();
  size_t total = 0;
  // Every heading in the tree is counted in total, but only the first max_locations (in pre-order)
  // are listed with tag, page and text.
  each_node(tree_of(report), [&](const Json &node) {
    if (!is_heading_tag(node_type(node))) {
      return;
    }
    ++total;
    if (headings.size() < max_locations) {
      const auto page = first_page(node);
      headings.push_back({{"tag", node_type(node)},
                          {"page", page ? Json(*page) : Json(nullptr)},
                          {"text", heading_text(node, 80)}});
    }
  });
  // "count" is the length of heading_sequence while "headings_total" is the tree count. The two
  // come from different fields and can differ.
  return {{"count", sequence.size()}, {"headings", headings}, {"headings_total", total}};
}

namespace {

// A section as level 2 reads it: missing counts as empty; a section that could not be made
// (`available` false) leaves its rows not evaluated, with its reason.
struct Level2Input {
  // This points into the report and is null when sections.<name> is missing or not an object. In
  // that case every count is 0, so the rows pass.
  const Json *section = nullptr;
  // When this is set, every row built from this input becomes "not_evaluated" instead of being
  // counted.
  bool unavailable = false;
  // This is the text shown after "Nicht prüfbar: " on the not-evaluated rows.
  std::string reason;

  // The section is looked up under "sections" in the report, by the name the row builders pass.
  Level2Input(const Json &report, const char *name) {
    const Json &s = json_member(json_member(report, "sections"), name);
    if (!s.is_object()) {
      return;
    }
    section = &s;
    // Only a section that exists and whose "available" is false is marked unavailable. Its
    // findings are then never counted.
    if (is_false(json_member(s, "available"))) {
      unavailable = true;
      const Json &error = json_member(s, "error");
      // The section's own error text is used when it is a non-empty string; otherwise a fixed
      // German message is used.
      reason = error.is_string() && !error.get<std::string>().empty()
                   ? error.get<std::string>()
                   : "Die Prüfung konnte nicht ausgeführt werden.";
    }
  }

  // A field of the section (null when there is no section).
  const Json &member(const char *key) const {
    // The shared static null is returned by reference, so callers must not keep it beyond its use;
    // it is const and never changes.
    static const Json none;
    return section ? json_member(*section, key) : none;
  }

  // A missing section, or a "findings" that is not an array, gives the shared empty array, so both
  // count() overloads return 0.
  const Json &findings() const {
    static const Json none = Json::array();
    const Json &f = section ? json_member(*section, "findings") : none;
    return f.is_array() ? f : none;
  }

  size_t count() const { return findings().size(); }

  // A finding matches only when its "kind" equals the given text exactly; findings without a
  // "kind" never match.
  size_t count(const char *kind) const {
    const Json &f = findings();
    return static_cast<size_t>(std::count_if(f.begin(), f.end(), [&](const Json &finding) {
      return json_member(finding, "kind") == kind;
    }));
  }
};

// The status comes from pass_if on the negated flag, and the given severity replaces whatever
// requirement() set. Severity decides later whether the row counts toward level 2 or becomes a
// level-1 review candidate.
LevelRequirement row(const char *key, const char *label, const char *source, const char *severity,
                     bool failed, std::string rationale) {
  LevelRequirement r = requirement(key, label, pass_if(!failed), source, std::move(rationale));
  r.severity = severity;
  return r;
}

// A not-evaluated row keeps its severity. An error row in this state blocks level 2, while a hint
// row in this state still becomes a level-1 review task.
LevelRequirement not_evaluated_row(const char *key, const char *label, const char *source,
                                   const char *severity, const std::string &reason) {
  LevelRequirement r =
      requirement(key, label, REQ_NOT_EVALUATED, source, "Nicht prüfbar: " + reason);
  r.severity = severity;
  return r;
}

// Every "{n}" is replaced, not only the first. Example: "{n} Tabelle(n)" with n = 2 gives "2
// Tabelle(n)".
std::string with_n(std::string text, size_t n) {
  replace_all(text, "{n}", std::to_string(n));
  return text;
}

// A row of findings of one kind: the rationale only while it fails.
LevelRequirement kind_row(const Level2Input &in, const char *kind, const char *key,
                          const char *label, const char *source, const char *severity,
                          const char *rationale) {
  // For an unavailable section, the check comes before any counting, so its findings are never
  // read.
  if (in.unavailable) {
    return not_evaluated_row(key, label, source, severity, in.reason);
  }
  // A null kind counts every finding in the section, whatever its kind.
  const size_t n = kind ? in.count(kind) : in.count();
  // The rationale is empty while the row passes and carries the counted text only while it fails.
  return row(key, label, source, severity, n > 0, n > 0 ? with_n(rationale, n) : "");
}

// A row whose rationale is a prefix (while there are findings) and a text (always).
LevelRequirement prefixed_row(const Level2Input &in, const char *kind, const char *key,
                              const char *label, const char *source, const char *severity,
                              const char *prefix, const char *text) {
  // Same order as kind_row: an unavailable section gives "not_evaluated" before any counting.
  if (in.unavailable) {
    return not_evaluated_row(key, label, source, severity, in.reason);
  }
  const size_t n = kind ? in.count(kind) : in.count();
  // The prefix with the count appears only while there are findings. The explanatory text is
  // always appended, so a passing row still explains the rule.
  return row(key, label, source, severity, n > 0, (n > 0 ? with_n(prefix, n) : "") + text);
}

// The deepest heading level in heading_sequence is found from the trimmed "tag" of each object
// entry. H and H1 count as 1, H2–H6 as their digit, and anything else as 0. Example: tags H1, H3,
// H2 give 3.
int heading_depth(const Json &summary) {
  int depth = 0;
  const Json &sequence = json_member(summary, "heading_sequence");
  for (const Json &entry : sequence.is_array() ? sequence : Json::array()) {
    if (!entry.is_object()) {
      continue;
    }
    const std::string tag = trimmed(json_member(entry, "tag"));
    int d = 0;
    if (tag == "H" || tag == "H1") {
      d = 1;
    } else if (tag.size() == 2 && tag[0] == 'H' && tag[1] >= '2' && tag[1] <= '6') {
      d = tag[1] - '0';
    }
    depth = std::max(depth, d);
  }
  return depth;
}

// A heading key in the effective counts is enough; otherwise the summary's has_headings flag
// decides.
bool has_heading_tag(const Json &summary) {
  const auto counts = effective_counts(summary);
  for (const char *h : {"H", "H1", "H2", "H3", "H4", "H5", "H6"}) {
    if (counts.count(h)) {
      return true;
    }
  }
  return is_true(json_member(summary, "has_headings"));
}

// Both rows have error severity, so a missing or too-shallow outline blocks level 2.
std::vector<LevelRequirement> outline_rows(const Json &report) {
  const Json &outlines = section(report, "outlines_summary");
  const Json &summary = json_member(section(report, "structure_tree_summary"), "summary");
  const Json &has = json_member(outlines, "has_outlines");
  const auto max_depth = int_value(json_member(outlines, "max_depth"));
  const int headings = heading_depth(summary);
  // The required depth is capped at 3. Example: headings down to H5 need bookmarks to depth 3, and
  // headings only to H2 need depth 2.
  const int required = headings > 0 ? std::min(headings, 3) : 0;
  // This fails only when headings exist and has_outlines reads explicitly false. An unknown
  // has_outlines passes.
  const bool no_outline = has_heading_tag(summary) && is_false(has);
  // This fails only with outlines present, an integer max_depth, and a required depth. Example:
  // headings to H4 need 3, so max_depth 2 fails and 3 passes. The rationale then reports the
  // actual depth "H4", not the required 3.
  const bool shallow = is_true(has) && max_depth && required > 0 && *max_depth < required;
  return {
      row("bookmarks_present_when_headings",
          "Lesezeichen vorhanden, wenn das Dokument Überschriften hat",
          "outlines_summary.has_outlines", REQ_SEVERITY_ERROR, no_outline,
          no_outline
              ? "Dokument enthaelt Ueberschriften, hat aber keinen Lesezeichen-Eintrag im "
                "/Outlines. BMUV-Handbuch 11/2023, Kap. 7.3.5 (Lesezeichen, S. 65) fordert "
                "Lesezeichen mindestens bis zur dritten Ueberschriften-Ebene; ohne Lesezeichen "
                "ist eine schnelle Navigation per Screenreader deutlich erschwert."
              : ""),
      row("bookmarks_depth_matches_headings",
          "Lesezeichen-Tiefe passt zur Überschriften-Hierarchie (mind. bis Ebene 3 bzw. zur "
          "tiefsten Heading-Ebene)",
          "outlines_summary.max_depth", REQ_SEVERITY_ERROR, shallow,
          shallow ? "Maximale Heading-Tiefe: H" + std::to_string(headings) +
                        "; Lesezeichen-Tiefe nur: " + std::to_string(*max_depth) +
                        ". BMUV-Handbuch 07/2024 §7.3.5 verlangt Lesezeichen mindestens bis zur "
                        "dritten Überschriftenebene."
                  : ""),
  };
}

// Rows 6 to 15: the figure and the table containers.
std::vector<LevelRequirement> container_rows(const Json &report) {
  // Each section is read once and shared by its five rows. Each row counts only its own finding
  // kind.
  const Level2Input fig(report, "bmuv_figure_container_check");
  const Level2Input tab(report, "bmuv_table_container_check");
  // The text form of the limit is spliced into the two not-dedicated rationales below.
  const std::string limit = std::to_string(kMaxGroupChildren);
  return {
      kind_row(fig, "missing_container", "figure_in_div_or_sect_container",
               "Bild steht in einem Div/Sect-Container (mit Bildunterschrift oder Quelle)",
               "bmuv_figure_container_check.missing_container", REQ_SEVERITY_ERROR,
               "{n} Bild(er) mit Bildunterschrift/Quelle ohne Div/Sect-Container."),
      kind_row(fig, "caption_as_p_not_tag", "caption_as_caption_tag_not_p",
               "Bildunterschriften sind als Caption-Tag (nicht als P) ausgezeichnet",
               "bmuv_figure_container_check.caption_as_p_not_tag", REQ_SEVERITY_ERROR,
               "{n} Bildunterschrift(en) als P-Tag statt Caption-Tag ausgezeichnet."),
      kind_row(fig, "wrong_order", "figure_container_order",
               "Reihenfolge Caption → Figure → Quelle", "bmuv_figure_container_check.wrong_order",
               REQ_SEVERITY_HINT,
               "{n} Bild-Container mit abweichender Reihenfolge (Caption sollte oberhalb, Quelle "
               "unterhalb)."),
      kind_row(fig, "not_dedicated_container", "figure_in_dedicated_container",
               "Bild + Bildunterschrift + Quelle stehen in einem eigenen Container (nicht in "
               "einem überfüllten Abschnitt)",
               "bmuv_figure_container_check.not_dedicated_container", REQ_SEVERITY_ERROR,
               ("{n} Bild(er) stehen mit ihrer Bildunterschrift/Quelle in einem Div/Sect mit mehr "
                "als " +
                limit +
                " Elementen – das Paar ist nicht in einer eigenen Gruppe gebündelt, sondern in "
                "einem größeren Abschnitt vergraben. BMUV-Handbuch 11/2023, Kap. 4.3.3 (S. 34) "
                "empfiehlt einen eigenen gruppierenden Div für Bild, Bildunterschrift und Quelle.")
                   .c_str()),
      kind_row(fig, "caption_far_from_figure", "figure_caption_near_figure",
               "Bildunterschrift steht höchstens 1 Seite von ihrer Abbildung entfernt",
               "bmuv_figure_container_check.caption_far_from_figure", REQ_SEVERITY_ERROR,
               "{n} Bildunterschrift(en) mit Abbildungs-Marker stehen mehr als eine Seite von der "
               "nächsten Abbildung entfernt – vermutlich der falschen Abbildung zugeordnet."),
      kind_row(tab, "missing_container", "table_in_div_or_sect_container",
               "Tabelle steht in einem Div/Sect-Container (mit Tabellenunterschrift oder Quelle)",
               "bmuv_table_container_check.missing_container", REQ_SEVERITY_ERROR,
               "{n} Tabelle(n) mit Tabellenunterschrift/Quelle ohne Div/Sect-Container."),
      kind_row(tab, "caption_as_p_not_tag", "table_caption_as_caption_tag_not_p",
               "Tabellenunterschriften sind als Caption-Tag (nicht als P) ausgezeichnet",
               "bmuv_table_container_check.caption_as_p_not_tag", REQ_SEVERITY_ERROR,
               "{n} Tabellenunterschrift(en) als P-Tag statt Caption-Tag ausgezeichnet."),
      kind_row(tab, "wrong_order", "table_container_order", "Reihenfolge Caption → Table → Quelle",
               "bmuv_table_container_check.wrong_order", REQ_SEVERITY_HINT,
               "{n} Tabellen-Container mit abweichender Reihenfolge."),
      kind_row(tab, "not_dedicated_container", "table_in_dedicated_container",
               "Tabelle + Tabellenunterschrift + Quelle stehen in einem eigenen Container (nicht "
               "in einem überfüllten Abschnitt)",
               "bmuv_table_container_check.not_dedicated_container", REQ_SEVERITY_ERROR,
               ("{n} Tabelle(n) stehen mit ihrer Tabellenunterschrift/Quelle in einem Div/Sect "
                "mit mehr als " +
                limit + " Elementen – nicht in einer eigenen Gruppe gebündelt.")
                   .c_str()),
      kind_row(tab, "caption_far_from_table", "table_caption_near_table",
               "Tabellenunterschrift steht höchstens 1 Seite von ihrer Tabelle entfernt",
               "bmuv_table_container_check.caption_far_from_table", REQ_SEVERITY_ERROR,
               "{n} Tabellenunterschrift(en) mit Tabellen-Marker stehen mehr als eine Seite von "
               "der nächsten Tabelle entfernt – vermutlich der falschen Tabelle zugeordnet."),
  };
}

// The linked TOC row, with error severity, so it decides level 2.
LevelRequirement toc_row(const Json &report) {
  const Level2Input toc(report, "bmuv_toc_link_check");
  const char *key = "toc_items_are_linked";
  const char *label = "Inhaltsverzeichnis-Einträge sind verlinkt";
  const char *source = "bmuv_toc_link_check.toci_without_link";
  if (toc.unavailable) {
    return not_evaluated_row(key, label, source, REQ_SEVERITY_ERROR, toc.reason);
  }
  const Json &unlinked = toc.member("toci_without_link");
  // A toci_without_link that is missing or not an array counts as 0.
  const size_t n = unlinked.is_array() ? unlinked.size() : 0;
  const bool present = is_true(toc.member("toc_present"));
  // This fails only when a TOC is marked present and unlinked entries exist. The count prefix is
  // added whenever n > 0, even when the row passes because no TOC is marked present.
  return row(key, label, source, REQ_SEVERITY_ERROR, present && n > 0,
             (n > 0 ? with_n("{n} TOCI ohne Descendant-Link gefunden. ", n) : "") +
                 "BMUV-Handbuch 11/2023 S. 37 (Kap. 4.3.5) verlangt ein verlinktes "
                 "Inhaltsverzeichnis – jedes TOCI muss einen Link enthalten, der auf das "
                 "Ziel-Strukturelement verweist. Wir prüfen die Tag-Existenz (Link im Subtree des "
                 "TOCI). Wenn das Dokument kein TOC enthält, ist diese Anforderung nicht "
                 "zutreffend (Pass).");
}

// A hint row, so it never decides level 2 itself; when it fails it turns into a level-1 review
// task.
LevelRequirement footnote_row(const Json &report, bool level3) {
  const Level2Input foot(report, "bmuv_footnote_structure_check");
  const char *key = "footnote_in_note_tag";
  const char *label = "Vermutete Fußnoten sind in Note-/FENote-Tags verpackt";
  const char *source = "bmuv_footnote_structure_check.footnote_without_note_tag";
  if (foot.unavailable) {
    return not_evaluated_row(key, label, source, REQ_SEVERITY_HINT, foot.reason);
  }
  const size_t n = foot.count("footnote_without_note_tag");
  std::string rationale;
  // Without level 3 the row passes whatever the count and explains the prerequisite instead. This
  // keeps wrongly tagged headings from turning into footnote tasks.
  if (!level3) {
    rationale = "Setzt Stufe 3 voraus. Falsch-getaggte Headings (P statt H) werden dort schon "
                "gefunden – erst danach kann diese Heuristik echte Fußnoten von "
                "Kapitel-Überschriften unterscheiden. ";
  } else if (n > 0) {
    rationale = with_n("{n} P-Tag(s) mit Marker-Anfang ausserhalb eines Note/FENote-Subtrees "
                       "gefunden. ",
                       n);
  }
  rationale += "Heuristik (false-positive-anfällig, daher hint): P-Text beginnt mit "
               "1-2-stelliger Zahl oder Hochzahl + Whitespace + Wort >= 3 Buchstaben, Text kurz "
               "(<400 Zeichen), NICHT in Note/FENote/L/LI. Sequenz-Filter (Nachbar-Marker im "
               "Dokument) + Seitenzahl-Filter raus. Wandert in Stufe 1 zur manuellen "
               "Sichtprüfung.";
  // The level3 flag gates failure, so the same findings pass before level 3 and fail after it.
  return row(key, label, source, REQ_SEVERITY_HINT, level3 && n > 0, rationale);
}

// Any finding object in the section makes this hint row fail; its numbers only shape the
// rationale.
LevelRequirement title_row(const Json &report) {
  const Level2Input title(report, "bmuv_title_h1_check");
  const char *key = "document_title_not_as_h1";
  const char *label = "Dokumenttitel auf Seite 1 ist nicht als H1 ausgezeichnet";
  const char *source = "bmuv_title_h1_check.finding";
  if (title.unavailable) {
    return not_evaluated_row(key, label, source, REQ_SEVERITY_HINT, title.reason);
  }
  const Json &finding = title.member("finding");
  std::string rationale;
  if (finding.is_object()) {
    const Json &page = json_member(finding, "first_h1_page");
    const Json &total = json_member(finding, "h1_total");
    // The values are rendered with dump, and nulls become "None" and "0". Example: page 1 and
    // total 3 give "Erste H1 steht auf Seite 1 (…); insgesamt 3 H1 im Dokument."
    rationale = "Erste H1 steht auf Seite " + (page.is_null() ? "None" : page.dump()) + " (" +
                quote_sample(trimmed(json_member(finding, "first_h1_text"))) + "); insgesamt " +
                (total.is_null() ? "0" : total.dump()) + " H1 im Dokument. ";
  }
  rationale += "BMUV-Handbuch 11/2023 S. 31 (Kap. 4.3.1) empfiehlt, den Dokumenttitel auf Seite 1 "
               "nicht als H1 zu taggen, sondern als P. Die H1-Ebene ist für Kapiteltitel "
               "reserviert. Ausnahme (07/2024-Update): wenn es die einzige H1 im Dokument ist, "
               "ist es OK. Der Prüfer setzt diese Heuristik dann an, wenn die erste H1 auf Seite "
               "1 steht UND mindestens eine weitere H1 existiert.";
  return row(key, label, source, REQ_SEVERITY_HINT, finding.is_object(), rationale);
}

// Any finding at all makes this hint row fail.
LevelRequirement running_content_row(const Json &report) {
  const Level2Input running(report, "bmuv_repeated_running_content");
  const char *key = "no_untagged_repeated_running_content";
  const char *label = "Wiederholte Kopf-/Fußzeilen-Inhalte sind als Artifact markiert";
  const char *source = "bmuv_repeated_running_content.findings";
  if (running.unavailable) {
    return not_evaluated_row(key, label, source, REQ_SEVERITY_HINT, running.reason);
  }
  const Json &findings = running.findings();
  std::string rationale;
  if (!findings.empty()) {
    std::vector<std::string> shown;
    // At most the first three patterns are shown. The leading number still counts all of them.
    // Example: 5 findings give "5 wiederholtes Lauftext-Pattern auf …" with three samples.
    for (size_t i = 0; i < findings.size() && i < 3; ++i) {
      const Json &count = json_member(findings[i], "page_count");
      const Json &sample = json_member(findings[i], "sample_text");
      shown.push_back(
          (count.is_null() ? "0" : count.dump()) + " Seiten (" +
          quote_sample(cut_chars(sample.is_string() ? sample.get<std::string>() : "", 60)) + ")");
    }
    rationale = std::to_string(findings.size()) + " wiederholtes Lauftext-Pattern auf " +
                join(shown, ", ") + ". ";
  }
  rationale += "BMUV-Handbuch 11/2023 S. 27 f. (Kap. 4.2.1) empfiehlt, redundante "
               "Kopf-/Fußzeilen wie Pagination, Autoren-/Organisationsname und Logos als "
               "Artifact zu markieren und nicht in den Strukturbaum aufzunehmen.";
  return row(key, label, source, REQ_SEVERITY_HINT, !findings.empty(), rationale);
}

// Rows 25 to 28: the detectors over the tag tree.
std::vector<LevelRequirement> tree_rows(const Json &report) {
  // The thresholds are fixed here: runs of 3, at most 50 empty cells, and at least 5 headings with
  // at most 50 listed. The "{n}" of the empty-cell row therefore never exceeds 50.
  const Json cluster = _heading_sibling_cluster_finding(report, 3);
  const Json single = _single_cell_tables(report);
  const Json empty = _empty_table_cells(report, 50);
  const Json flat = _heading_flat_finding(report, 5, 50);
  std::string cluster_prefix;
  if (cluster.is_object()) {
    // Example prefix: a cluster of three H1 gives "3× H1 direkt hintereinander …".
    cluster_prefix = cluster["count"].dump() + "× " + cluster["tag"].get<std::string>() +
                     " direkt hintereinander als Geschwister im Strukturbaum ohne Inhalt "
                     "dazwischen. ";
  }
  // Only the cluster row is an error row that decides level 2; the other three are hints that move
  // to level 1 when they fail.
  return {
      row("heading_no_cluster",
          "Keine aufeinanderfolgenden Überschriften gleicher Ebene ohne Inhalt dazwischen (3 "
          "oder mehr direkt hintereinander)",
          "structure_tree_summary.tree", REQ_SEVERITY_ERROR, cluster.is_object(),
          cluster_prefix +
              "Drei oder mehr Überschriften gleicher Ebene unmittelbar hintereinander – ohne "
              "Absatz, Tabelle oder andere Inhalts-Knoten dazwischen – deutet auf einen falsch "
              "getaggten Titelblock hin (z. B. Titel, Datum und erste Abschnitts-Überschrift "
              "alle als H1). Geprüft werden direkte Geschwister-Knoten im Strukturbaum, nicht "
              "die globale Heading-Reihenfolge."),
      row("no_single_cell_tables",
          "Keine Tabelle mit nur einer einzigen Zelle (Heuristik: vermutlich kein echtes "
          "Tabellenraster)",
          "structure_tree_summary.tree", REQ_SEVERITY_HINT, !single.empty(),
          (single.empty()
               ? ""
               : with_n("{n} Tabelle(n) mit genau 1 Zeile und 1 Zelle gefunden. ", single.size())) +
              "Eine Tabelle mit nur einer Zelle stellt kein echtes Tabellenraster dar. Bestimmte "
              "PDF-Exportwerkzeuge taggen Textrahmen, Infokästen oder hervorgehobene Absätze als "
              "Table > TR > TH/TD. Für Screenreader kündigt ein Table-Tag eine Datenstruktur an "
              "– trifft das nicht zu, ist P, Div oder Figure semantisch korrekt. Heuristik: "
              "Einzelfall manuell prüfen."),
      row("empty_table_cells_auto", "Leere Tabellenzellen erkannt", "structure_tree_summary.tree",
          REQ_SEVERITY_HINT, !empty.empty(),
          (empty.empty() ? "" : with_n("{n} leere Tabellenzelle(n) gefunden. ", empty.size())) +
              "BMUV Best Practice: Leere Tabellenzellen sollten mit einem Punkt oder Strich "
              "versehen werden, damit sie auch ansteuerbar sind. Komplett leere Zellen werden "
              "vom Screenreader sonst übersprungen. Bitte prüfen, ob die Zellen bewusst leer "
              "gelassen wurden (z. B. Layout-Tabelle) oder ob ein Punkt bzw. Strich ergänzt "
              "werden sollte."),
      row("heading_hierarchy_not_flat", "Strukturelle Container (Part/Art/Sect/Div) vorhanden",
          "structure_tree_summary.summary", REQ_SEVERITY_HINT, flat.is_object(),
          (flat.is_object() ? flat["count"].dump() +
                                  " Überschriften vorhanden, aber keine strukturellen Container "
                                  "(Part/Art/Sect/Div) im Dokument. "
                            : "") +
              "Ein Dokument mit mehreren Abschnitten sollte die Hauptabschnitte in "
              "Container-Elemente (Part, Art, Sect, Div) einbetten – das zeigt Screenreadern und "
              "automatisierten Werkzeugen die logische Gliederung. BMUV-Handbuch 11/2023 Kap. "
              "6.1 beschreibt Part, Art (PDF/UA-1), Sect und Div als Container für "
              "Dokumentabschnitte. Heuristik: trifft nicht zu bei kurzen Dokumenten oder "
              "Dokumenten ohne mehrere Abschnitte."),
  };
}

} // namespace

// A convenience form that evaluates level 3 for the profile and passes the result on.
LevelEvaluation evaluate_level_2(const Json &report, const std::string &profile) {
  return evaluate_level_2(report, evaluate_level_3(report, profile));
}

// Rows are built in a fixed order, then split by severity. Requirement order, and the order of the
// level-1 review tasks, therefore follow this sequence.
LevelEvaluation evaluate_level_2(const Json &report, const LevelEvaluation &level3) {
  LevelEvaluation e;
  e.level = 2;
  e.name_de = "Stufe 2 – Gute Taggingstruktur (maschinell)";
  e.short_label_de = "Gute Taggingstruktur (maschinell)";
  const Level2Input urls(report, "url_text_link_findings");
  const Level2Input th(report, "tables_without_th_header");
  const Level2Input language(report, "bmuv_language_check");
  const Level2Input notes(report, "bmuv_note_check");
  const Level2Input footnotes(report, "bmuv_footnote_structure_check");

  std::vector<LevelRequirement> rows;
  // A failed level 3 always fails level 2 through this row.
  rows.push_back(requirement("level_3_achieved", "Stufe 3 ist erreicht", pass_if(level3.achieved),
                             "level_3.achieved"));
  // The URL row is a hint: shown when unavailable, or when any URL or e-mail finding exists.
  if (urls.unavailable) {
    rows.push_back(not_evaluated_row("no_unwrapped_url_text",
                                     "URLs und E-Mail-Adressen im Text sind als Link getaggt",
                                     "url_text_link_findings", REQ_SEVERITY_HINT, urls.reason));
  } else {
    rows.push_back(row("no_unwrapped_url_text",
                       "URLs und E-Mail-Adressen im Text sind als Link getaggt",
                       "url_text_link_findings", REQ_SEVERITY_HINT, urls.count() > 0,
                       with_n("Aktuell {n} URL-/E-Mail-Vorkommen im Text ohne "
                              "<Link>-Strukturelement. Screenreader lesen die Adresse als "
                              "Zeichenfolge vor, ohne Klickbarkeit anzukuendigen.",
                              urls.count())));
  }
  for (LevelRequirement &r : outline_rows(report)) {
    rows.push_back(std::move(r));
  }
  rows.push_back(kind_row(th, nullptr, "data_table_has_th_cell",
                          "Datentabelle hat mindestens eine Kopfzelle (TH)",
                          "tables_without_th_header.findings", REQ_SEVERITY_ERROR,
                          "{n} Datentabelle(n) ohne jegliche TH-Kopfzelle gefunden. "
                          "BMUV-Handbuch 11/2023, Kap. 4.3.4 (Tabellen) verlangt explizite "
                          "Header-Strukturen; ohne TH ist keine Header-Zeilen/Spalten-Zuordnung "
                          "möglich. Im DACH-Standardprogramm im Qualitäts-Tab als Fehler "
                          "gemeldet."));
  for (LevelRequirement &r : container_rows(report)) {
    rows.push_back(std::move(r));
  }
  rows.push_back(prefixed_row(
      language, nullptr, "foreign_language_passages_tagged",
      "Fremdsprachige Textabschnitte haben eine Sprachauszeichnung (Lang)",
      "bmuv_language_check.findings", REQ_SEVERITY_HINT,
      "{n} Absatz/Absaetze (>=30 Woerter, Confidence>=0.85) mit anderer erkannter Sprache als "
      "Doc-Lang, ohne eigenes Lang-Attribut. ",
      "BMUV-Handbuch 11/2023, Kap. 4.1 + 07/2024 §7.3.2: Spracheinschuebe muessen ausgezeichnet "
      "sein. Heuristik – False-Positives moeglich bei Zitaten oder Fachterminologie."));
  rows.push_back(toc_row(report));
  rows.push_back(prefixed_row(
      notes, "aggregated", "one_note_per_footnote",
      "Jede Fußnote hat einen eigenen Note-Tag (kein Sammel-Note, S2-BMUV-5a)",
      "bmuv_note_check.aggregated", REQ_SEVERITY_ERROR,
      "{n} Note-Tag(s) mit mehreren Fußnoten-Markern erkannt. ",
      "BMUV-Handbuch 11/2023 S. 43 (Kap. 4.3.8): Bei der Konvertierung aus MS Word landen oft "
      "alle Fußnoten einer Seite in einem Sammel-Note-Tag. Standardkonform ist genau eine Note "
      "pro Fußnote. Heuristik: Lbl-Count tief + durchnummerierte Marker im Text (Hochzahlen ¹²³ "
      "oder Zeilenstart-Nummern in aufsteigender Folge)."));
  rows.push_back(prefixed_row(
      notes, "no_lbl", "footnote_marker_as_lbl",
      "Fußnotenkennzeichnung als Lbl-Tag (innerhalb der Note)", "bmuv_note_check.no_lbl",
      REQ_SEVERITY_HINT,
      "{n} Note-Tag(s) ohne Lbl, deren Text aber mit einem Marker (Zahl oder Hochzahl) beginnt – "
      "Marker ist vermutlich im P-/Span-Text statt als Lbl ausgezeichnet. ",
      "BMUV-Strukturkonvention: der Footnote-Marker ('1', '2', Hochzahlen) gehört in ein "
      "Lbl-Tag, der eigentliche Footnote-Text in den umgebenden Inhalt der Note. Ohne Lbl ist "
      "die Marker-Position semantisch nicht erkennbar."));
  rows.push_back(footnote_row(report, level3.achieved));
  rows.push_back(prefixed_row(
      footnotes, "note_without_any_reference", "note_has_reference",
      "Pro Fußnote (Note) existiert ein Reference-Tag im Dokument",
      "bmuv_footnote_structure_check.note_without_any_reference", REQ_SEVERITY_ERROR,
      "{n} Note(s) mit Lbl-Marker, aber kein Reference-Tag im Fließtext. ",
      "BMUV-Handbuch 11/2023 Kap. 4.3.8: zu jeder Fußnote (Note-Tag) muss ein Reference-Tag im "
      "Fließtext stehen. Ohne Reference kann der Leser nicht auf die Fußnote springen."));
  rows.push_back(prefixed_row(
      footnotes, "reference_far_from_note", "reference_close_to_note",
      "Verweis und Fußnote im selben Container",
      "bmuv_footnote_structure_check.reference_far_from_note", REQ_SEVERITY_HINT,
      "{n} Note(s) mit Reference im Dokument, aber kein gemeinsamer Container "
      "P/LBody/LI/Sect/Div. ",
      "BMUV-Handbuch 11/2023 Kap. 4.3.8: Reference und zugehoerige Note sollten im selben "
      "P/LBody/LI/Sect/Div-Container stehen (3 BMUV-Muster: gleiche Ebene, Satzende, "
      "Containerschluss). Voraussetzung: S2-BMUV-8a passt (Reference existiert)."));
  rows.push_back(title_row(report));
  rows.push_back(running_content_row(report));
  for (LevelRequirement &r : tree_rows(report)) {
    rows.push_back(std::move(r));
  }

  // Hint rows go to stage1_hint_candidates and do not affect achievement; every other severity
  // goes to requirements.
  for (LevelRequirement &r : rows) {
    (r.severity == REQ_SEVERITY_HINT ? e.stage1_hint_candidates : e.requirements)
        .push_back(std::move(r));
  }
  // Every requirement must be "passed". A "not_evaluated" error row therefore also blocks level 2,
  // and an empty list counts as achieved.
  e.achieved = std::all_of(e.requirements.begin(), e.requirements.end(),
                           [](const LevelRequirement &r) { return r.status == REQ_PASS; });
  // These are keys, not texts. The level-3 hint wins over the plain level-2 failure, so the user
  // is sent to the lower level first.
  e.next_step_hint_de = e.achieved         ? "hint_level2_ok"
                        : !level3.achieved ? "hint_level3_required"
                                           : "hint_level2_fail";
  e.achievable_automatically = true;
  return e;
}

// A convenience form that builds level 2 from the report and the profile first.
LevelEvaluation evaluate_level_1(const Json &report, const Json &confirmations,
                                 const std::string &profile) {
  return evaluate_level_1(evaluate_level_2(report, profile), confirmations);
}

LevelEvaluation evaluate_level_1(const LevelEvaluation &level2, const Json &confirmations) {
  // The shared pointer keeps the level-1 catalogue alive for the whole evaluation.
  const std::shared_ptr<const StufeCatalog> catalog = stufe_catalog(1);
  // This holds only when the confirmations are a JSON object and the key reads true. Anything
  // else, including a missing map, leaves the step unconfirmed.
  const auto confirmed = [&](const std::string &key) {
    return confirmations.is_object() && is_true(json_member(confirmations, key.c_str()));
  };
  // A missing or non-string field gives the empty string.
  const auto text_of = [](const Json &item, const char *key) {
    const Json &v = json_member(item, key);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  LevelEvaluation e;
  e.level = 1;
  e.name_de = "Stufe 1 – Gute Taggingstruktur (maschinell) mit Sichtprüfung";
  e.short_label_de = "Gute Taggingstruktur (maschinell) mit Sichtprüfung";
  // This collects the requirement keys whose catalogue id is listed as decisive. Only these keys
  // can block level 1.
  std::set<std::string> decisive;
  const std::set<std::string> decisive_ids(catalog->decisive_item_ids.begin(),
                                           catalog->decisive_item_ids.end());
  // The banner row mirrors level 2's result and is the one automatable row of level 1.
  if (catalog->banner) {
    const Json &banner = *catalog->banner;
    LevelRequirement r;
    r.key = text_of(banner, "backend_key");
    r.label_de = text_of(banner, "title_de");
    r.is_automatable = true;
    r.status = pass_if(level2.achieved);
    r.source_check = "level_2.achieved";
    const std::string rationale = text_of(banner, "rationale_de");
    // An empty rationale becomes "absent" rather than the struct's default empty string.
    r.rationale = rationale.empty() ? std::nullopt : std::optional(rationale);
    if (decisive_ids.count(text_of(banner, "id"))) {
      decisive.insert(r.key);
    }
    e.requirements.push_back(std::move(r));
  }
  // Auto-hint items and items without a confirmation key are skipped, so only confirmable manual
  // steps become rows.
  for (const Json &item : catalog->items) {
    const std::string key = text_of(item, "backend_manual_confirmation_key");
    if (text_of(item, "type") == ITEM_TYPE_AUTO_HINT || key.empty()) {
      continue;
    }
    LevelRequirement r;
    r.key = key;
    r.label_de = text_of(item, "title_de");
    r.is_automatable = false;
    // A step passes only by explicit confirmation under its own key; otherwise it waits for manual
    // confirmation.
    r.status = confirmed(key) ? REQ_PASS : REQ_NEEDS_MANUAL;
    r.source_check = "manual_confirmation:" + key;
    std::string rationale = text_of(item, "rationale_de");
    // The description stands in when the item has no rationale.
    if (rationale.empty()) {
      rationale = text_of(item, "description_de");
    }
    r.rationale = rationale.empty() ? std::nullopt : std::optional(rationale);
    r.severity = REQ_SEVERITY_ERROR;
    // Decisiveness is looked up by the item's id but recorded under its confirmation key, which is
    // what the final check compares.
    if (decisive_ids.count(text_of(item, "id"))) {
      decisive.insert(key);
    }
    e.requirements.push_back(std::move(r));
  }
  // Heuristic rows of level 2 that failed, or that could not be judged, are checked by eye.
  for (const LevelRequirement &hint : level2.stage1_hint_candidates) {
    // Passing hint rows are dropped, so only failed or unjudged heuristics create review tasks.
    if (hint.status != REQ_FAIL && hint.status != REQ_NOT_EVALUATED) {
      continue;
    }
    LevelRequirement r;
    // The confirmation key is the prefixed one. Example: a failed "no_single_cell_tables" becomes
    // "manual_review_hint_no_single_cell_tables" and passes once the confirmations map that key to
    // true.
    r.key = "manual_review_hint_" + hint.key;
    r.label_de = "Sichtprüfung Hinweis: " + hint.label_de;
    r.is_automatable = false;
    r.status = confirmed(r.key) ? REQ_PASS : REQ_NEEDS_MANUAL;
    r.source_check = "stage1_hint_candidate:" + hint.key;
    r.rationale = "Detektor-Heuristik. Bitte manuell verifizieren – die Heuristik kann "
                  "False-Positive sein. " +
                  hint.rationale.value_or("");
    // These tasks keep hint severity and are never added to the decisive keys, so an unconfirmed
    // one does not block level 1.
    r.severity = REQ_SEVERITY_HINT;
    e.requirements.push_back(std::move(r));
  }
  // Level 1 builds on level 2, and a catalogue that names no decisive step never makes it.
  e.achieved =
      level2.achieved && !decisive.empty() &&
      std::all_of(e.requirements.begin(), e.requirements.end(), [&](const LevelRequirement &r) {
        // Non-decisive rows are ignored. If several rows share a decisive key, all of them must
        // pass.
        return !decisive.count(r.key) || r.status == REQ_PASS;
      });
  // The same hint key is returned whether or not level 1 is achieved.
  e.next_step_hint_de = "hint_level1_required";
  // Level 1 always needs a reviewer, even when all of its steps are confirmed.
  e.achievable_automatically = false;
  return e;
}

} // namespace zelvora::services
