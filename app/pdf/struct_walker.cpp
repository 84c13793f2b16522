/*
 * Walks a document's structure tree from /StructTreeRoot in pre-order with an explicit stack,
 * turning each element into an ElementVisit with its role-resolved type, its own page and its
 * classified kids. walk_structure_elements stores one full walk at WALK_MAX_DEPTH and
 * WALK_MAX_ELEMENTS in the document's derived cache under "structure_walk". It replays that walk
 * to callers using the default element cap, cut at their depth, while any other cap walks afresh.
 * Elements reached twice are skipped with a warning, and kids that are ancestors of the current
 * element set the cycle flag.
 */
#include "struct_walker.hpp"

#include <algorithm>
#include <unordered_set>

namespace zelvora::pdf {

namespace {

// Sorts one /K entry. Integers are bare MCIDs, dictionaries typed MCR or OBJR are content and
// object references with their own /Pg, and any other dictionary with /S is an element; everything
// else stays unknown with only `object` set.
KidRef classify_kid(const Document &doc, const Object &kid) {
  KidRef ref;
  ref.object = kid;
  if (kid.is_integer()) {
    ref.kind = KidRef::Kind::mcid;
    ref.mcid = static_cast<int>(*kid.as_int());
    return ref;
  }
  if (!kid.is_dict()) {
    return ref;
  }
  // A /Pg that is not a dictionary gives no page rather than an error.
  const auto own_page = [&]() -> std::optional<int> {
    const Object pg = kid.get("Pg");
    return pg.is_dict() ? doc.page_number(pg) : std::nullopt;
  };
  if (kid.has_type("MCR")) {
    ref.kind = KidRef::Kind::mcr;
    if (auto mcid = kid.get("MCID").as_int()) {
      ref.mcid = static_cast<int>(*mcid);
    }
    ref.page = own_page();
    // stream_objnum stays 0 unless /Stm is a stream; a non-zero value marks an MCID whose content
    // lies in that stream instead of the page.
    if (const Object stm = kid.get("Stm"); stm.is_stream()) {
      ref.stream_objnum = stm.objnum();
    }
    return ref;
  }
  if (kid.has_type("OBJR")) {
    ref.kind = KidRef::Kind::objr;
    ref.page = own_page();
    return ref;
  }
  // A dictionary with /S counts as an element even without /Type; ones typed MCR or OBJR have
  // already returned above.
  if (kid.has("S")) {
    ref.kind = KidRef::Kind::element;
  }
  return ref;
}

} // namespace

namespace {

struct CachedWalk {
  std::vector<ElementVisit> visits; // pre-order, down to WALK_MAX_DEPTH
  WalkSummary summary;
};

} // namespace

WalkSummary walk_structure_elements(const Document &doc,
                                    const std::function<bool(const ElementVisit &)> &visit,
                                    int max_depth, size_t max_elements) {
  // The checks of one worker share one walk of the document: the first complete walk is kept
  // with the document and replayed, cut at each caller's depth.
  if (max_elements == WALK_MAX_ELEMENTS && max_depth <= WALK_MAX_DEPTH) {
    // The recording lambda only collects visits; the caller's `visit` runs solely in the replay
    // below, so it sees the same sequence whether the walk was just made or kept.
    const auto kept = std::static_pointer_cast<const CachedWalk>(
        doc.derived("structure_walk", [&]() -> std::shared_ptr<const void> {
          auto walk = std::make_shared<CachedWalk>();
          walk->summary = walk_structure_elements_uncached(
              doc,
              [&](const ElementVisit &v) {
                walk->visits.push_back(v);
                return true;
              },
              WALK_MAX_DEPTH, WALK_MAX_ELEMENTS);
          return walk;
        }));
    const CachedWalk &walk = *kept;
    WalkSummary summary;
    // The kept depth warning names WALK_MAX_DEPTH, so it is dropped here and replaced below by one
    // naming the caller's depth; duplicate and count warnings pass through unchanged.
    summary.cycle = walk.summary.cycle;
    for (const std::string &w : walk.summary.warnings) {
      if (w.find("tiefer als") == std::string::npos) {
        summary.warnings.push_back(w);
      }
    }
    bool depth_warned = false;
    for (const ElementVisit &v : walk.visits) {
      // Deeper visits are skipped rather than ending the loop, because pre-order interleaves them
      // with shallower ones; `elements` counts only what the caller is shown.
      if (v.depth > max_depth) {
        if (!depth_warned) {
          summary.warnings.push_back("Strukturbaum tiefer als " + std::to_string(max_depth) +
                                     " Ebenen; tiefere Elemente nicht gelesen");
          depth_warned = true;
        }
        continue;
      }
      ++summary.elements;
      if (!visit(v)) {
        break;
      }
    }
    return summary;
  }
  return walk_structure_elements_uncached(doc, visit, max_depth, max_elements);
}

WalkSummary walk_structure_elements_uncached(const Document &doc,
                                             const std::function<bool(const ElementVisit &)> &visit,
                                             int max_depth, size_t max_elements) {
  WalkSummary summary;
  // A document without a structure tree root dictionary gives an empty summary and no visits.
  const Object root = doc.catalog().get("StructTreeRoot");
  if (!root.is_dict()) {
    return summary;
  }
  const RoleMap roles = RoleMap::read(root);
  struct Item {
    Object element;
    int depth;
    int parent;
  };
  std::vector<Item> stack;
  const auto top = root.get("K").as_list();
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    // Only top-level dictionaries with /S become elements; other top-level kids are ignored.
    // Pushing in reverse makes the first one pop first.
    if (it->is_dict() && it->has("S")) {
      stack.push_back({*it, 0, 0});
    }
  }
  std::unordered_set<int> seen;
  std::vector<int> path; // object numbers of the current element's ancestors and itself
  bool depth_warned = false;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    // An indirect element already visited, whether shared or reached through a cycle, is reported
    // and skipped; direct dictionaries are not tracked.
    if (item.element.is_indirect() && !seen.insert(item.element.objnum()).second) {
      summary.warnings.push_back(
          "object " + std::to_string(item.element.objnum()) + " " +
          std::to_string(item.element.gen()) +
          ": Strukturelement mehrfach erreicht (Zyklus oder geteiltes Kind)");
      continue;
    }
    // The cap is checked after the duplicate test, so with max_elements 2 the third distinct
    // element triggers the warning and ends the walk.
    if (summary.elements >= max_elements) {
      summary.warnings.push_back("mehr als " + std::to_string(max_elements) +
                                 " Strukturelemente; Rest nicht gelesen");
      break;
    }
    ++summary.elements;
    // Cutting `path` to the item's depth drops the previous branch; e.g. after an element at depth
    // 3, an item at depth 1 keeps only path[0], its parent, and then adds itself.
    path.resize(static_cast<size_t>(item.depth));
    path.push_back(item.element.objnum());
    ElementVisit v;
    v.element = item.element;
    v.depth = item.depth;
    v.parent_objnum = item.parent;
    v.raw_type = clean_type_name(item.element.get("S").name_or_string().value_or(""));
    v.resolved_type = roles.resolve_chain(v.raw_type);
    if (const Object pg = item.element.get("Pg"); pg.is_dict()) {
      v.page = doc.page_number(pg);
    }
    for (const Object &kid : item.element.get("K").as_list()) {
      v.kids.push_back(classify_kid(doc, kid));
    }
    // Returning false ends the walk after this element, before its kids are queued.
    if (!visit(v)) {
      break;
    }
    // An element at max_depth is still visited; only its kids are not queued, and the warning is
    // given once per walk.
    if (item.depth + 1 > max_depth) {
      if (!depth_warned) {
        summary.warnings.push_back("Strukturbaum tiefer als " + std::to_string(max_depth) +
                                   " Ebenen; tiefere Elemente nicht gelesen");
        depth_warned = true;
      }
      continue;
    }
    for (auto it = v.kids.rbegin(); it != v.kids.rend(); ++it) {
      if (it->kind != KidRef::Kind::element) {
        continue;
      }
      // Object number 0, a direct dictionary, never counts as an ancestor. A kid found in `path`
      // is the element itself or an ancestor; only the first such cycle is warned about, and later
      // ones only keep the flag set.
      if (const int num = it->object.objnum();
          num != 0 && std::find(path.begin(), path.end(), num) != path.end()) {
        if (!summary.cycle) {
          summary.warnings.push_back("object " + std::to_string(num) +
                                     ": Strukturelement ist sein eigener Vorfahr (Zyklus)");
        }
        summary.cycle = true;
        continue;
      }
      // The parent is recorded by object number, so it is 0 when the current element is a direct
      // dictionary.
      stack.push_back({it->object, item.depth + 1, item.element.objnum()});
    }
  }
  return summary;
}

} // namespace zelvora::pdf
