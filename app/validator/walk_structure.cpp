/*
 * Walks a PDF's logical structure tree and turns each structure element into a node for the rule
 * checks, with facts about its role, kids, language, headings and tables. role_facts and
 * namespaced_role resolve a type through the role map and memoize the result per raw type (and per
 * namespace key), so each distinct type is resolved once. structure drives a pre-order walk from
 * StructTreeRoot on an explicit stack. For each Table it calls table_cells, which lays the cells
 * on a grid and hands that grid to table_shape, and both store their results in the shared context
 * by object key. Under the PDF/UA-2 profile, namespaced_kids looks through Div, Part and NonStruct
 * to collect the standard types a parent effectively contains.
 */
#include "walk_internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zelvora::validator::walking {

// Where the role map leads a type: to the first standard type on the way (a standard type
// stands for itself), through a loop, or nowhere.
const pdf::StandardRole &Walker::role_facts(const std::string &raw) {
  // Memoized per raw type string, so every element with the same S reuses one resolution,
  // including one that ends in a loop.
  const auto cached = roles_.find(raw);
  if (cached != roles_.end()) {
    return cached->second;
  }
  // The predicate tells first_standard where the chain stops: at the first name found in
  // standard_types().
  pdf::StandardRole facts = c_.roles().first_standard(
      raw, [](const std::string &name) { return standard_types().count(name) > 0; });
  // emplace's iterator points at the new entry, so the caller gets the cached copy rather than the
  // local.
  return roles_.emplace(raw, std::move(facts)).first->second;
}

std::string Walker::raw_type(const Object &element) {
  // S may be a name or a string; a missing or otherwise typed S gives an empty type, which then
  // resolves like any other unknown raw type.
  const auto s = element.get("S").name_or_string();
  return s ? pdf::clean_type_name(*s) : "";
}

bool Walker::is_element(const Object &kid) {
  // Marked-content and object references are excluded even when they carry an S key; integers
  // (MCIDs) fail is_dict.
  return kid.is_dict() && kid.has("S") && !kid.has_type("MCR") && !kid.has_type("OBJR");
}

std::vector<Object> Walker::element_kids(const Object &owner) {
  std::vector<Object> kids;
  // as_list accepts K as a single object or an array; element kids keep their K order.
  for (const Object &kid : owner.get("K").as_list()) {
    if (is_element(kid)) {
      kids.push_back(kid);
    }
  }
  return kids;
}

std::string Walker::standard_or_raw(const Object &element) {
  const std::string raw = raw_type(element);
  // Under PDF/UA-2 the namespace-aware role decides, and the raw name is returned when it leads to
  // no standard type.
  if (c_.profile == Profile::ua2) {
    return namespaced_standard(element).value_or(raw);
  }
  const pdf::StandardRole &facts = role_facts(raw);
  // Otherwise the plain role map: a raw type mapped through to P yields "P", and an unmapped one
  // yields itself.
  return facts.standard ? *facts.standard : raw;
}

const pdf::NamespacedRole &Walker::namespaced_role(const Object &element) {
  const std::string raw = raw_type(element);
  const Object ns = element.get("NS");
  // The cache key pairs the raw type with the namespace key from namespaced_type, so one type name
  // in two namespaces is resolved separately.
  const std::string key = pdf::namespaced_type(raw, ns).key;
  const auto cached = namespaced_roles_.find({raw, key});
  if (cached != namespaced_roles_.end()) {
    return cached->second;
  }
  return namespaced_roles_.emplace(std::pair(raw, key), c_.roles().in_namespaces(raw, ns))
      .first->second;
}

std::optional<std::string> Walker::namespaced_standard(const Object &element) {
  const pdf::NamespacedRole &role = namespaced_role(element);
  if (!role.standard) {
    return std::nullopt;
  }
  // Any standard type in the MathML namespace collapses to the single word "MathML"; other
  // namespaces give their type name.
  return role.standard->ns == pdf::NS_MATHML ? std::string("MathML") : role.standard->type;
}

namespace {

// Grouping types that namespaced_kids and structure look through, so their kids count toward the
// parent. An empty optional matches none of them, so nonstandard elements are never passed
// through.
bool ws_pass_through(const std::optional<std::string> &type) {
  return type == "Div" || type == "Part" || type == "NonStruct";
}

bool ws_content_item(const Object &kid) {
  // Integers are MCIDs; a dictionary is content if it is an MCR or OBJR, or has MCID without S.
  return kid.is_integer() || (kid.is_dict() && (kid.has_type("MCR") || kid.has_type("OBJR") ||
                                                (!kid.has("S") && kid.has("MCID"))));
}

} // namespace

void Walker::namespaced_kids(const Object &owner, NamespaceFacts &facts) {
  // Depth first through Div, Part and NonStruct, each element once, at most 10000 of them.
  constexpr size_t kMaxFlattened = 10000;
  // Kids are pushed in reverse so that popping from the back yields them in K order.
  std::vector<Object> stack;
  std::set<std::pair<int, int>> expanded;
  const auto push = [&](const Object &o) {
    const std::vector<Object> kids = o.get("K").as_list();
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  };
  push(owner);
  size_t seen = 0;
  // seen counts every popped item, content items and non-elements included, so the cap also bounds
  // a huge flat K array.
  while (!stack.empty() && ++seen <= kMaxFlattened) {
    const Object kid = std::move(stack.back());
    stack.pop_back();
    if (ws_content_item(kid)) {
      facts.has_content_items = true;
      continue;
    }
    if (!is_element(kid)) {
      continue;
    }
    const std::optional<std::string> type = namespaced_standard(kid);
    if (ws_pass_through(type)) {
      // A direct pass-through element cannot be reached again by reference and is always expanded.
      // An indirect one is expanded only when its key is newly inserted, which breaks cycles.
      if (!kid.is_indirect() || expanded.insert(key_of(kid)).second) {
        push(kid);
      }
    } else if (type) {
      // kid_standard_types and kid_namespaces grow together, one entry per standard kid.
      // Nonstandard elements add nothing.
      facts.kid_standard_types.push_back(*type);
      facts.kid_namespaces.push_back(namespaced_role(kid).standard->ns);
    }
  }
}

// An attribute of the element's /A (a dictionary, or an array of dictionaries and revision
// numbers) owned by `owner`.
Object Walker::attribute(const Object &element, std::string_view owner, std::string_view key) {
  // The first attribute dictionary with a matching O and the key wins; revision numbers are
  // skipped. A null Object comes back when none matches.
  for (const Object &a : element.get("A").as_list()) {
    if (a.is_dict() && a.get("O").name() == owner && a.has(key)) {
      return a.get(key);
    }
  }
  return Object();
}

// Lays the table's cells out on a grid (row and column spans), as the header and overlap
// rules need it, and records the facts of every cell.
void Walker::table_cells(const Object &table) {
  struct Cell {
    Object element;
    bool header = false;
    int row = 0, col = 0, rows = 1, cols = 1;
  };
  // One entry per TR, holding only its TH and TD kids in order.
  std::vector<std::vector<Object>> rows;
  std::vector<size_t> group_end; // per row: the last row of its THead, TBody or TFoot
  const auto add_row = [&](const Object &tr) {
    std::vector<Object> cells;
    for (const Object &cell : element_kids(tr)) {
      const std::string type = standard_or_raw(cell);
      if (type == "TH" || type == "TD") {
        cells.push_back(cell);
      }
    }
    rows.push_back(std::move(cells));
  };
  for (const Object &kid : element_kids(table)) {
    const std::string type = standard_or_raw(kid);
    if (type == "TR") {
      add_row(kid);
      // A TR placed directly under Table belongs to no group, marked SIZE_MAX.
      group_end.push_back(SIZE_MAX);
    } else if (type == "THead" || type == "TBody" || type == "TFoot") {
      for (const Object &tr : element_kids(kid)) {
        if (standard_or_raw(tr) == "TR") {
          add_row(tr);
        }
      }
      // Every row this group added gets the group's last row index. With 2 earlier rows and a
      // TBody of 3 TRs, rows 2 to 4 get 4. A group with no TRs changes nothing.
      group_end.resize(rows.size(), rows.size() - 1);
    }
  }
  // Spans are clamped to 1..1000, so a missing, zero, negative or huge RowSpan or ColSpan cannot
  // blow up the grid.
  constexpr int kMaxSpan = 1000;
  std::vector<Cell> cells;
  int group_crossing_column = -1;
  std::map<std::pair<int, int>, size_t> occupied; // grid slot -> first cell index
  std::set<size_t> overlapping;
  for (size_t r = 0; r < rows.size(); ++r) {
    int col = 0;
    for (const Object &element : rows[r]) {
      // Skips slots taken by row spans from earlier rows. If row 0's first cell has RowSpan 2, row
      // 1's first cell lands in column 1.
      while (occupied.count({static_cast<int>(r), col})) {
        ++col;
      }
      Cell cell{element, standard_or_raw(element) == "TH", static_cast<int>(r), col};
      cell.rows = static_cast<int>(std::clamp<long long>(
          attribute(element, "Table", "RowSpan").as_int().value_or(1), 1, kMaxSpan));
      cell.cols = static_cast<int>(std::clamp<long long>(
          attribute(element, "Table", "ColSpan").as_int().value_or(1), 1, kMaxSpan));
      const size_t index = cells.size();
      for (int dr = 0; dr < cell.rows; ++dr) {
        for (int dc = 0; dc < cell.cols; ++dc) {
          // Every covered slot is claimed. On a clash, both the new cell and the slot's first
          // owner are marked overlapping, and the first owner keeps the slot.
          const auto [it, inserted] =
              occupied.emplace(std::make_pair(cell.row + dr, col + dc), index);
          if (!inserted) {
            overlapping.insert(index);
            overlapping.insert(it->second);
          }
        }
      }
      // A cell whose rows run past its group's last row crosses a THead, TBody or TFoot boundary.
      // In row 3 with group end 4, RowSpan 3 covers rows 3 to 5, and 5 > 4. Only the first such
      // column is kept.
      if (group_crossing_column < 0 && group_end[r] != SIZE_MAX &&
          r + static_cast<size_t>(cell.rows) - 1 > group_end[r]) {
        group_crossing_column = col;
      }
      // The next cell starts after this one's span and may still skip further in the loop above.
      col += cell.cols;
      cells.push_back(std::move(cell));
    }
  }
  std::set<std::string> header_ids;
  std::set<int> header_rows, header_cols;
  for (const Cell &cell : cells) {
    if (!cell.header) {
      continue;
    }
    // Only string IDs are collected; they are compared as raw bytes against Headers entries.
    if (const Object id = cell.element.get("ID"); id.is_string()) {
      header_ids.insert(id.bytes());
    }
    // A header cell serves its row or column as its Scope says; without Scope it serves
    // neither (only a TD's Headers can then name it).
    const std::string scope = attribute(cell.element, "Table", "Scope").name();
    if (scope == "Row" || scope == "Both") {
      for (int dr = 0; dr < cell.rows; ++dr) {
        header_rows.insert(cell.row + dr);
      }
    }
    if (scope == "Column" || scope == "Both") {
      for (int dc = 0; dc < cell.cols; ++dc) {
        header_cols.insert(cell.col + dc);
      }
    }
  }
  // Facts are stored only for indirect cells, because they are keyed by object number.
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell &cell = cells[i];
    if (!cell.element.is_indirect()) {
      continue;
    }
    Context::CellFacts facts;
    facts.intersects = overlapping.count(i) > 0;
    // A cell's header is findable if any row or column it covers has a scoped header; both loops
    // stop at the first hit.
    for (int dr = 0; dr < cell.rows && !facts.header_findable; ++dr) {
      facts.header_findable = header_rows.count(cell.row + dr) > 0;
    }
    for (int dc = 0; dc < cell.cols && !facts.header_findable; ++dc) {
      facts.header_findable = header_cols.count(cell.col + dc) > 0;
    }
    const Object headers = attribute(cell.element, "Table", "Headers");
    facts.has_headers = headers.is_array() && headers.size() > 0;
    // At most 1000 Headers entries are checked, and non-string entries are ignored. Each ID
    // matching no TH is listed, repeats included.
    for (size_t h = 0; h < headers.size() && h < 1000; ++h) {
      const Object id = headers.at(h);
      if (id.is_string() && !header_ids.count(id.bytes())) {
        facts.unknown_headers.push_back(id.bytes());
      }
    }
    c_.cells[key_of(cell.element)] = std::move(facts);
  }
  // table_shape assigns the whole TableShape, so group_crossing_column has to be written after it
  // or it would be reset.
  table_shape(table, rows.size(), occupied);
  if (table.is_indirect()) {
    c_.tables[key_of(table)].group_crossing_column = group_crossing_column;
  }
}

// Rows that cover a different number of columns than the first row, and columns that cover
// a different number of rows than the first column.
void Walker::table_shape(const Object &table, size_t row_count,
                         const std::map<std::pair<int, int>, size_t> &occupied) {
  std::map<int, int> per_row, per_col;
  for (const auto &[slot, cell] : occupied) {
    // Slots of row spans reaching past the last row are left out, so they count neither as extra
    // rows nor toward column heights.
    if (slot.first < static_cast<int>(row_count)) {
      // per_row ends up as the columns each row covers, and per_col as the rows each column
      // covers.
      ++per_row[slot.first];
      ++per_col[slot.second];
    }
  }
  Context::TableShape shape;
  // Each row is compared with row 0, and the first mismatch is kept with both counts. If row 0
  // covers 3 and row 2 covers 2, the result is wrong_row 2, 3 and 2. A row with no slots reads as
  // 0 through operator[].
  for (size_t r = 1; r < row_count; ++r) {
    if (per_row[static_cast<int>(r)] != per_row[0]) {
      shape.wrong_row = static_cast<int>(r);
      shape.first_row_columns = per_row[0];
      shape.wrong_row_columns = per_row[static_cast<int>(r)];
      break;
    }
  }
  // per_col is ordered, so begin() is the lowest covered column; the first column whose height
  // differs from it is reported.
  for (const auto &[col, count] : per_col) {
    if (count != per_col.begin()->second) {
      shape.wrong_column = col;
      break;
    }
  }
  if (table.is_indirect()) {
    c_.tables[key_of(table)] = shape;
  }
}

// The type word of an element for the PDF/UA-2 rules.
std::string namespaced_type_word(const std::optional<std::string> &standard) {
  // Returns SENonStandard for no standard type and SEMathMLStructElem for MathML. "H" followed by
  // a digit 1 to 9 gives SEHn. Anything else gets an SE prefix, so "P" gives "SEP" and "H" gives
  // "SEH".
  if (!standard) {
    return "SENonStandard";
  }
  if (*standard == "MathML") {
    return "SEMathMLStructElem";
  }
  if (standard->size() >= 2 && (*standard)[0] == 'H' && (*standard)[1] >= '1' &&
      (*standard)[1] <= '9') {
    return "SEHn";
  }
  return "SE" + *standard;
}

// The structure tree, pre-order; elements are visited once each.
void Walker::structure(const std::string &doc) {
  // Without a StructTreeRoot dictionary no element nodes are emitted at all.
  const Object root = c_.catalog.get("StructTreeRoot");
  if (!root.is_dict()) {
    return;
  }
  const bool ua2 = c_.profile == Profile::ua2;
  // One pending element together with the context inherited from its ancestors.
  struct Item {
    Object element;
    std::string path;
    int depth;
    std::optional<std::string> parent_standard;
    std::optional<std::string> parent_lang;
    std::optional<std::string> namespaced_parent; // PDF/UA-2: Div, Part, NonStruct passed
    bool root_kid = false;
  };
  const std::string root_path = doc + "/StructTreeRoot[0]" + object_id(root, "PDStructTreeRoot");
  std::vector<Item> stack;
  const auto push_kids = [&](const Object &owner, const std::string &path, int depth,
                             const std::optional<std::string> &standard,
                             const std::optional<std::string> &lang,
                             const std::optional<std::string> &namespaced_parent, bool root_kid) {
    const std::vector<Object> kids = owner.get("K").as_list();
    // Reverse push so pops come in K order. i is the position in the full K list, non-elements
    // included, so /K[i] in paths matches the file.
    for (size_t i = kids.size(); i-- > 0;) {
      if (is_element(kids[i])) {
        stack.push_back({kids[i], path + "/K[" + std::to_string(i) + "]", depth, standard, lang,
                         namespaced_parent, root_kid});
      }
    }
  };
  if (ua2) {
    NamespaceFacts root_facts;
    namespaced_kids(root, root_facts);
    Node n = make("PDStructTreeRoot", root_path, root);
    // root_facts is a local, so this pointer is only good while emit runs.
    n.namespaced = &root_facts;
    emit(n);
  }
  // Root kids start at depth 0 with nothing inherited and are flagged as root kids.
  push_kids(root, root_path, 0, std::nullopt, std::nullopt, std::nullopt, true);
  size_t visited = 0;
  int last_heading = 0;
  bool seen_h = false, seen_hn = false;
  while (!stack.empty() && visited < kMaxElements) {
    Item item = std::move(stack.back());
    stack.pop_back();
    // Too-deep items and elements seen before are dropped before counting, so shared or cyclic
    // references yield one node each.
    if (item.depth > kMaxElementDepth || !first_visit(item.element, "PDStructElem")) {
      continue;
    }
    ++visited;
    const Object &e = item.element;
    ElementFacts facts;
    facts.raw = raw_type(e);
    NamespaceFacts namespaced;
    if (ua2) {
      namespaced.role = namespaced_role(e);
      namespaced.standard = namespaced_standard(e);
      // namespaced_parent is the nearest ancestor's standard type with Div, Part and NonStruct
      // skipped.
      namespaced.parent_standard = item.namespaced_parent;
      namespaced.root_kid = item.root_kid;
      namespaced_kids(e, namespaced);
      facts.standard = namespaced.standard;
      facts.role_cycle = namespaced.role.cycle;
      if (e.is_indirect()) {
        // Only indirect Ref targets of an indirect element are recorded, keyed by that element.
        for (const Object &ref : e.get("Ref").as_list()) {
          if (ref.is_indirect()) {
            c_.refs[key_of(e)].push_back(key_of(ref));
          }
        }
      }
    } else {
      // Other profiles use the plain role map, which also reports whether the type was remapped.
      const pdf::StandardRole &role = role_facts(facts.raw);
      facts.standard = role.standard;
      facts.role_cycle = role.cycle;
      facts.remapped_standard = role.remapped;
    }
    facts.parent_standard = item.parent_standard;
    const std::vector<Object> kids = e.get("K").as_list();
    // kid_count counts every K entry, content items included; kid_types holds element kids only.
    facts.kid_count = kids.size();
    for (const Object &kid : kids) {
      if (is_element(kid)) {
        facts.kid_types.push_back(standard_or_raw(kid));
      } else if (kid.is_dict() && kid.has_type("OBJR")) {
        facts.objr_kids.push_back(kid.get("Obj"));
      }
    }
    const Object own_lang = e.get("Lang");
    // An element's own string Lang wins; otherwise it inherits the nearest ancestor's Lang.
    facts.lang = own_lang.is_string() ? std::optional(own_lang.text()) : item.parent_lang;
    // Heading state reflects only elements visited earlier in pre-order, i.e. before this one in
    // document order.
    facts.previous_heading_level = last_heading;
    facts.h_seen_before = seen_h;
    facts.hn_seen_before = seen_hn;

    // Empty when there is no standard type, so none of the type comparisons below match.
    const std::string standard = facts.standard.value_or("");
    std::string path = item.path;
    const std::string word =
        ua2 ? namespaced_type_word(facts.standard) : element_type_word(standard);
    // An indirect element gets its object tag, e.g. "(12 0 obj SEP MyPara)".
    if (e.is_indirect()) {
      path += "(" + std::to_string(e.objnum()) + " " + std::to_string(e.gen()) + " obj " + word +
              " " + facts.raw + ")";
    }
    // Cell and shape facts are stored before the table's node is emitted.
    if (standard == "Table") {
      table_cells(e);
    }
    if (standard == "Note") {
      if (const Object id = e.get("ID"); id.is_string() && !id.bytes().empty()) {
        // Counts each non-empty Note ID, so repeated IDs show as counts above one.
        ++c_.note_ids[id.bytes()];
      }
    }

    Node n = make(intern(word), path, e);
    // Extra type names fill slots from 1 up. TH and TD get SETableCell, and any element whose word
    // is not already PDStructElem also gets PDStructElem.
    size_t t = 1;
    if (standard == "TH" || standard == "TD") {
      n.types[t++] = "SETableCell";
    }
    if (word != "PDStructElem") {
      n.types[t++] = "PDStructElem";
    }
    // facts and namespaced are locals of this iteration, so these pointers are only good while
    // emit runs.
    n.element = &facts;
    n.namespaced = ua2 ? &namespaced : nullptr;
    emit(n);

    // A language node is emitted only for a Lang the element carries itself, not for an inherited
    // one.
    if (own_lang.is_string()) {
      lang(own_lang.text(), path + "/Lang[0]");
    }
    if (ua2) {
      if (const Object actual = e.get("ActualText"); actual.is_string()) {
        Node a = make("CosActualText", path + "/actualText[0]", e);
        a.value = actual.text();
        emit(a);
      }
      if (const Object alt = e.get("Alt"); alt.is_string()) {
        Node a = make("CosAlt", path + "/alt[0]", e);
        a.value = alt.text();
        emit(a);
      }
    }
    if (standard == "H") {
      seen_h = true;
    } else if (word == "SEHn") {
      seen_hn = true;
      // The level comes from the digits after H, so "H3" sets 3.
      last_heading = std::atoi(standard.c_str() + 1);
    }
    // Kids inherit the nearest standard type that is not a pass-through. Below a Div they see the
    // Div's own parent type.
    const std::optional<std::string> kids_parent =
        ws_pass_through(namespaced.standard) ? item.namespaced_parent : namespaced.standard;
    // A kid keeps the root-kid flag only under PDF/UA-2 and only through pass-through elements
    // that are themselves root kids.
    push_kids(e, path, item.depth + 1, facts.standard, facts.lang, kids_parent,
              ua2 && ws_pass_through(namespaced.standard) && item.root_kid);
  }
}

} // namespace zelvora::validator::walking
