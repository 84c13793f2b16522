/*
 * Checks a tagged PDF's parent tree against the structure tree it should mirror and turns each
 * mismatch into a finding with a German message and repair hint. The number tree under /ParentTree
 * is first flattened into one key-to-value map. A walk over the structure elements then resolves
 * each claimed marked-content ID or object reference through that map. Separate passes check the
 * /Nums key order, /ParentTreeNextKey, pages and annotations with both parent entries, and each
 * element's /P back-pointer. FindingList collects the findings in a fixed order of groups, and
 * parent_tree_section wraps one file's run into an available or unavailable JSON section.
 */
#include "parent_tree_consistency.hpp"

#include "pdf/document_cache.hpp"
#include "pdf/role_map.hpp"
#include "pdf/struct_walker.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace zelvora::services {

namespace {

// Recursion limits for the two number-tree passes and the two structure walks; nodes deeper than
// these are silently not visited.
constexpr int kNumberTreeDepth = 50;
constexpr int kParentTreeWalkDepth = 50;
constexpr int kBackrefWalkDepth = 90;

using RefKey = std::pair<int, int>;

// Identity of an indirect object as (object number, generation). Direct or null objects have none,
// so they can never match an element in the comparisons below.
std::optional<RefKey> ref_key(const pdf::Object &o) {
  if (o.is_null() || !o.is_indirect()) {
    return std::nullopt;
  }
  return RefKey{o.objnum(), o.gen()};
}

// Key -> value of the parent tree: within one /Nums a later pair overwrites an earlier one;
// across nodes the first occurrence wins.
void flatten(const pdf::Object &node, int depth, std::map<long long, pdf::Object> &out,
             std::set<int> &seen) {
  // The seen set of object numbers stops cycles and shared kids: an indirect node is handled once,
  // a direct node every time it is reached.
  if (depth > kNumberTreeDepth || !node.is_dict() ||
      (node.is_indirect() && !seen.insert(node.objnum()).second)) {
    return;
  }
  const pdf::Object nums = node.get("Nums");
  std::map<long long, pdf::Object> local;
  // Keys come from even positions; a trailing unpaired entry is dropped and a non-integer key
  // skips its pair. With /Nums [1 a 1 b], key 1 maps to b.
  for (size_t i = 0; i + 1 < nums.size(); i += 2) {
    if (const auto key = nums.at(i).as_int()) {
      local[*key] = nums.at(i + 1);
    }
  }
  // emplace keeps a key already present. Since a node's own /Nums are read before its kids, the
  // earlier-visited node keeps any key it shares with a later one.
  for (auto &[key, value] : local) {
    out.emplace(key, std::move(value));
  }
  for (const pdf::Object &kid : node.get("Kids").as_list()) {
    flatten(kid, depth + 1, out, seen);
  }
}

// One /Nums array whose keys break number-tree order, with at most its first twelve keys kept as
// an example.
struct NumsOrder {
  std::string problem; // "nicht aufsteigend" or "doppelte Schluessel"
  std::vector<long long> keys;
};

void nums_order(const pdf::Object &node, int depth, std::vector<NumsOrder> &out,
                std::set<int> &seen) {
  if (depth > kNumberTreeDepth || !node.is_dict() ||
      (node.is_indirect() && !seen.insert(node.objnum()).second)) {
    return;
  }
  if (const pdf::Object nums = node.get("Nums"); nums.is_array()) {
    std::vector<long long> keys;
    bool judged = true;
    // Unlike flatten, every even position counts as a key, a trailing unpaired entry included; one
    // non-integer key leaves the whole array unjudged.
    for (size_t i = 0; i < nums.size(); i += 2) {
      const auto key = nums.at(i).as_int();
      if (!key) {
        judged = false;
        break;
      }
      keys.push_back(*key);
    }
    if (judged) {
      std::vector<long long> first(keys.begin(), keys.begin() + std::min<size_t>(12, keys.size()));
      // Each array is judged on its own and gets at most one problem, unsorted taking precedence
      // over duplicates. Keys [3, 1] give "nicht aufsteigend", [1, 1, 2] "doppelte Schluessel";
      // keys spread across sibling nodes are never compared.
      if (!std::is_sorted(keys.begin(), keys.end())) {
        out.push_back({"nicht aufsteigend", first});
      } else if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
        out.push_back({"doppelte Schluessel", first});
      }
    }
  }
  for (const pdf::Object &kid : node.get("Kids").as_list()) {
    nums_order(kid, depth + 1, out, seen);
  }
}

// Renders keys as "[1, 2, 3]"; an empty list gives "[]".
std::string keys_text(const std::vector<long long> &keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(keys[i]);
  }
  return out + "]";
}

// Page label for messages: page 4 gives "S4", an unknown page "S?".
std::string label(const std::optional<int> &page) {
  return page ? "S" + std::to_string(*page) : "S?";
}

// One marked-content ID whose parent-tree entry does not name the element claiming it; key is the
// StructParents key that was looked up and reason one of the codes set in classify.
struct Inconsistent {
  std::optional<int> page;
  long long mcid = 0;
  std::string type;
  std::string kind; // "MCR" or "K-int"
  std::string reason;
  long long key = 0;
};

// One element's MCIDs whose page cannot be found.
struct Unresolved {
  std::string type;
  std::vector<long long> mcids;
};

} // namespace

// Reports each structure element whose /P names an object other than its holder, that is, its
// parent element or, at depth 0, the structure tree root. Returns nothing for a document without a
// dictionary StructTreeRoot.
std::vector<ParentBackrefFinding> collect_parent_backref_findings(const pdf::Document &doc) {
  std::vector<ParentBackrefFinding> out;
  const pdf::Object root = doc.catalog().get("StructTreeRoot");
  if (!root.is_dict()) {
    return out;
  }
  // pages holds the inherited page for depths 0 to depth-1; trimming to e.depth before pushing
  // drops entries left over from finished sibling subtrees.
  std::vector<std::optional<int>> pages; // current page per depth
  pdf::walk_structure_elements(
      doc,
      [&](const pdf::ElementVisit &e) {
        pages.resize(static_cast<size_t>(e.depth));
        std::optional<int> page = pages.empty() ? std::nullopt : pages.back();
        // A /Pg overrides the inherited page; a /Pg that is not a dictionary makes the page
        // unknown for this element and, by inheritance, its descendants.
        if (const pdf::Object pg = e.element.get("Pg"); !pg.is_null()) {
          page = pg.is_dict() ? doc.page_number(pg) : std::nullopt;
        }
        pages.push_back(page);
        // Parents are compared by object number only; the generation is not checked.
        const int actual = e.depth == 0 ? root.objnum() : e.parent_objnum;
        // A direct parent has object number 0, so no /P can be judged against it.
        if (e.depth > 0 && actual == 0) {
          return true; // the parent has no object number: not judged
        }
        // Elements without /P are not reported.
        if (const pdf::Object p = e.element.get("P"); !p.is_null() && p.objnum() != actual) {
          ParentBackrefFinding f;
          f.structure_type = e.raw_type;
          f.page = page;
          f.notes["obj_id"] = e.element.objnum();
          out.push_back(std::move(f));
        }
        return true;
      },
      kBackrefWalkDepth);
  return out;
}

// If the callback never runs, out stays empty, so an unreadable file looks the same here as one
// without findings.
std::vector<ParentBackrefFinding> check_parent_backref_consistency(const std::string &pdf_path) {
  std::vector<ParentBackrefFinding> out;
  pdf::with_document(pdf_path,
                     [&](const pdf::Document &doc) { out = collect_parent_backref_findings(doc); });
  return out;
}

namespace {

using ParentTreeMap = std::map<long long, pdf::Object>;

// What the structure tree claims (element -> marked content, element -> object) held against
// what the parent tree answers (content -> element).
struct ForwardBackward {
  // Filled by classify; missing_page_entry items are later grouped per key, the rest reported one
  // by one.
  std::vector<Inconsistent> inconsistent;
  std::vector<std::pair<long long, std::string>> objr_issues; // StructParent key, element type
  std::vector<Unresolved> unresolved;                         // MCIDs without any /Pg
};

// Visitor for walk_structure_elements that carries the page in force down the tree and checks each
// marked-content and object-reference kid against the flattened parent tree. It relies on seeing
// elements in walk order, since levels_ is trimmed by depth on every visit. take() moves the
// result out, leaving the visitor's result empty.
class ForwardBackwardComparison {
public:
  ForwardBackwardComparison(const pdf::Document &doc, const ParentTreeMap &map)
      : doc_(doc), map_(map) {}

  bool visit(const pdf::ElementVisit &e) {
    // The element starts from its parent's Level, or from an empty one at depth 0.
    levels_.resize(static_cast<size_t>(e.depth));
    Level current = levels_.empty() ? Level{} : levels_.back();
    // has_pg records that a /Pg was present even if it is not a dictionary; MCIDs under such a
    // page are neither resolved nor reported as unresolved.
    if (e.element.has("Pg")) {
      current.page = e.element.get("Pg");
      current.has_pg = true;
    }
    levels_.push_back(current);
    // Type label: "/" plus the cleaned /S name, or "?" when /S is absent.
    Element element{ref_key(e.element),
                    e.element.has("S") ? "/" + pdf::clean_type_name(
                                                   e.element.get("S").name_or_string().value_or(""))
                                       : "?",
                    current,
                    {}};
    for (const pdf::KidRef &kid : e.kids) {
      // MCR and bare MCID kids that carry no MCID number are ignored, as are kid kinds other than
      // these three.
      if (kid.kind == pdf::KidRef::Kind::mcr && kid.mcid) {
        marked_content_reference(kid, element);
      } else if (kid.kind == pdf::KidRef::Kind::objr) {
        object_reference(kid, element);
      } else if (kid.kind == pdf::KidRef::Kind::mcid && kid.mcid) {
        marked_content_id(*kid.mcid, element);
      }
    }
    if (!element.unresolved.empty()) {
      result_.unresolved.push_back({element.type, element.unresolved});
    }
    return true;
  }

  ForwardBackward take() { return std::move(result_); }

private:
  struct Level {
    pdf::Object page;
    bool has_pg = false;
  };
  struct Element {
    std::optional<RefKey> key;
    std::string type;
    Level level;
    std::vector<long long> unresolved;
  };

  // The parent tree's entry for marked content `mcid` of the content stream with key `key`
  // must name the element that claims it.
  void classify(const Element &element, long long mcid, long long key, const pdf::Object &page,
                const char *kind) {
    // A direct element has no reference the parent tree could hold, so its claims are not judged
    // at all.
    if (!element.key) {
      return;
    }
    std::string reason;
    const auto it = map_.find(key);
    // The value for a page key must be an array indexed by MCID. For key 7 mapping to [e1 e2
    // null], MCID 2 gives null_slot, MCID 3 or -1 out_of_range, and MCID 0 wrong_target unless e1
    // is this element.
    if (it == map_.end() || !it->second.is_array()) {
      reason = "missing_page_entry";
    } else if (mcid < 0 || static_cast<size_t>(mcid) >= it->second.size()) {
      reason = "out_of_range";
    } else {
      const auto entry_key = ref_key(it->second.at(static_cast<size_t>(mcid)));
      if (!entry_key) {
        reason = "null_slot";
      } else if (*entry_key != *element.key) {
        reason = "wrong_target";
      }
    }
    // Only failures are recorded; the page becomes a page number, or unknown when it is not a page
    // dictionary.
    if (!reason.empty()) {
      result_.inconsistent.push_back({page.is_dict() ? doc_.page_number(page) : std::nullopt, mcid,
                                      element.type, kind, reason, key});
    }
  }

  void marked_content_reference(const pdf::KidRef &kid, Element &element) {
    const pdf::Object own_pg = kid.object.get("Pg");
    // The MCR's own /Pg takes precedence over the page inherited from the element or its
    // ancestors.
    const pdf::Object page = own_pg.is_null() ? element.level.page : own_pg;
    // Content inside a stream named by /Stm is keyed by that stream's StructParents and the page
    // is not used; a stream without that key is skipped.
    if (const pdf::Object stm = kid.object.get("Stm"); stm.is_dict()) {
      if (const auto key = stm.get("StructParents").as_int()) {
        classify(element, *kid.mcid, *key, page, "MCR");
      }
      return;
    }
    // Only an MCID with no /Pg anywhere counts as unresolved, and only for an indirect element; a
    // /Pg that is present but not a dictionary is passed over.
    if (!page.is_dict()) {
      if (own_pg.is_null() && !element.level.has_pg && element.key) {
        element.unresolved.push_back(*kid.mcid);
      }
      return;
    }
    // A page without an integer StructParents is not judged.
    if (const auto key = page.get("StructParents").as_int()) {
      classify(element, *kid.mcid, *key, page, "MCR");
    }
  }

  // Judged only when /Obj carries an integer StructParent and the parent tree holds a single
  // non-null value for it; missing keys and array values are left alone.
  void object_reference(const pdf::KidRef &kid, const Element &element) {
    const pdf::Object obj = kid.object.get("Obj");
    const auto k = obj.is_dict() ? obj.get("StructParent").as_int() : std::nullopt;
    if (!k) {
      return;
    }
    const auto it = map_.find(*k);
    if (it == map_.end() || it->second.is_array() || it->second.is_null()) {
      return;
    }
    // ref_key is empty for direct objects, and two empty keys compare equal: a direct value with a
    // direct element raises nothing, while a direct value with an indirect element does.
    if (ref_key(it->second) != element.key) {
      result_.objr_issues.emplace_back(*k, element.type);
    }
  }

  // A bare integer kid is handled like an MCR without its own /Pg or /Stm and labelled "K-int".
  void marked_content_id(int mcid, Element &element) {
    const pdf::Object &page = element.level.page;
    if (!page.is_dict()) {
      if (!element.level.has_pg && element.key) {
        element.unresolved.push_back(mcid);
      }
      return;
    }
    if (const auto key = page.get("StructParents").as_int()) {
      classify(element, mcid, *key, page, "K-int");
    }
  }

  const pdf::Document &doc_;
  const ParentTreeMap &map_;
  std::vector<Level> levels_; // the page in force at each depth
  ForwardBackward result_;
};

// Drives the visitor through the structure walk up to kParentTreeWalkDepth levels and moves its
// result out.
ForwardBackward compare_forward_backward(const pdf::Document &doc, const ParentTreeMap &map) {
  ForwardBackwardComparison comparison(doc, map);
  pdf::walk_structure_elements(
      doc, [&](const pdf::ElementVisit &e) { return comparison.visit(e); }, kParentTreeWalkDepth);
  return comparison.take();
}

// /ParentTreeNextKey and the largest key used, when the next key is not above it.
std::optional<std::pair<long long, long long>> stale_next_key(const pdf::Object &root,
                                                              const ParentTreeMap &map) {
  if (const auto next = root.get("ParentTreeNextKey").as_int()) {
    // With keys 0 to 4 and /ParentTreeNextKey 3 this returns {3, 4}; next key 5 returns nothing. A
    // missing or non-integer next key is not judged, and an empty map counts as largest key -1.
    const long long max_used = map.empty() ? -1 : map.rbegin()->first;
    if (*next <= max_used) {
      return std::pair{*next, max_used};
    }
  }
  return std::nullopt;
}

// Pages and annotations that carry both /StructParent and /StructParents.
std::vector<std::pair<int, std::string>> both_parent_entries(const pdf::Document &doc) {
  std::vector<std::pair<int, std::string>> dual;
  // Pages are numbered from 1; each page and each of its dictionary annotations is checked, so one
  // page can yield several entries.
  for (int p = 1; p <= doc.page_count(); ++p) {
    const pdf::Object page = doc.page(p);
    if (page.has("StructParent") && page.has("StructParents")) {
      dual.emplace_back(p, "Seite");
    }
    for (const pdf::Object &annot : doc.annotations(p)) {
      if (annot.is_dict() && annot.has("StructParent") && annot.has("StructParents")) {
        dual.emplace_back(p, "Annotation");
      }
    }
  }
  return dual;
}

// Builds AnalysisFinding records in the order add is called; take() moves them out.
class FindingList {
public:
  void add(std::string key, std::optional<int> page, std::optional<std::string> type,
           std::string message, std::string repair, const char *standard) {
    AnalysisFinding f;
    f.key = std::move(key);
    f.page = page;
    f.structure_type = std::move(type);
    f.message_de = std::move(message);
    f.repair_hint_de = std::move(repair);
    f.related_standard = standard;
    findings_.push_back(std::move(f));
  }
  std::vector<AnalysisFinding> take() { return std::move(findings_); }

private:
  std::vector<AnalysisFinding> findings_;
};

// Whole pages without a parent-tree entry: one finding per key, pages in order.
void add_missing_page_entries(FindingList &out, const std::vector<Inconsistent> &inconsistent) {
  struct Missing {
    std::optional<int> page;
    size_t count = 0;
  };
  // Groups by StructParents key, counting the claimed MCIDs that hit it; the page comes from the
  // first such MCID, since emplace keeps an existing entry.
  std::map<long long, Missing> missing;
  for (const Inconsistent &m : inconsistent) {
    if (m.reason == "missing_page_entry") {
      ++missing.emplace(m.key, Missing{m.page, 0}).first->second.count;
    }
  }
  std::vector<std::pair<long long, Missing>> ordered(missing.begin(), missing.end());
  // Known pages come first in ascending order, unknown pages last; stable_sort keeps ascending key
  // order among equal pages. Key 9 on S5, key 4 on S2 and key 1 with no page come out as 4, 9, 1.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
    const auto pa = a.second.page, pb = b.second.page;
    if (pa.has_value() != pb.has_value()) {
      return pa.has_value();
    }
    return pa && *pa < *pb;
  });
  for (const auto &[key, m] : ordered) {
    out.add("parent_tree::missing_page_entry::" + std::to_string(key), m.page, std::nullopt,
            label(m.page) + ": Kein ParentTree-Eintrag fuer den StructParents-Schluessel " +
                std::to_string(key) + " der Seite – " + std::to_string(m.count) +
                " beanspruchte MCID(s) haben keine Rueckwaerts-Zuordnung.",
            "Den StructParentTree (/ParentTree/Nums) vollstaendig aus dem Strukturbaum neu "
            "aufbauen; offenbar fehlen Eintraege fuer ganze Seiten.",
            STANDARD_REF);
  }
}

void add_forward_backward(FindingList &out, const std::vector<Inconsistent> &inconsistent) {
  for (const Inconsistent &m : inconsistent) {
    // Missing page entries were already summarised per key, so they are skipped here.
    if (m.reason == "missing_page_entry") {
      continue;
    }
    // Any reason other than wrong_target or null_slot can only be out_of_range at this point.
    const std::string why = m.reason == "wrong_target" ? "zeigt auf ein anderes Strukturelement"
                            : m.reason == "null_slot"
                                ? "ist leer (null) – kein Besitzer-Strukturelement"
                                : "liegt ausserhalb des ParentTree-Arrays";
    // The finding key is built from the page number, or "None" when unknown, and the MCID.
    out.add("parent_tree::forward_backward::" +
                (m.page ? std::to_string(*m.page) : std::string("None")) +
                "::" + std::to_string(m.mcid),
            m.page, m.type,
            label(m.page) + ": Der ParentTree-Eintrag fuer MCID " + std::to_string(m.mcid) + " " +
                why + "; das Strukturelement (" + m.type +
                ") beansprucht diese MCID. Vor- und Rueckwaerts-Zuordnung laufen auseinander.",
            "Den StructParentTree aus dem Strukturbaum neu aufbauen, sodass jeder MCID-Eintrag "
            "auf sein Besitzer-Strukturelement zeigt.",
            STANDARD_REF);
  }
}

void add_object_references(FindingList &out,
                           const std::vector<std::pair<long long, std::string>> &issues) {
  for (const auto &[k, type] : issues) {
    // One finding per object-reference mismatch, keyed by its StructParent value; no page is known
    // for these.
    out.add("parent_tree::objr::" + std::to_string(k), std::nullopt, type,
            "ParentTree-Eintrag (StructParent " + std::to_string(k) +
                ") einer Annotation/eines Objekts zeigt nicht auf das Strukturelement (" + type +
                "), das die zugehoerige OBJR-Referenz enthaelt.",
            "Den ParentTree-Wert fuer diesen StructParent-Key auf das OBJR-tragende "
            "Strukturelement setzen.",
            STANDARD_REF);
  }
}

void add_mcids_without_page(FindingList &out, const std::vector<Unresolved> &unresolved) {
  // The key uses the element's position in the list, and the message shows at most its first six
  // MCIDs.
  for (size_t i = 0; i < unresolved.size(); ++i) {
    const Unresolved &u = unresolved[i];
    std::vector<long long> first(u.mcids.begin(),
                                 u.mcids.begin() + std::min<size_t>(6, u.mcids.size()));
    out.add("parent_tree::mcid_no_pg::" + std::to_string(i), std::nullopt, u.type,
            "Strukturelement (" + u.type + ") hat Marked-Content (MCID " + keys_text(first) +
                "), aber weder es selbst noch ein Vorfahr traegt ein /Pg – die Seite der MCID "
                "ist nicht aufloesbar. Das DACH-Standardprogramm meldet das als „Pg entry … not "
                "set“ / „Dokument beschaedigt“; die maschinelle Basispruefung erkennt es nicht.",
            "Am Strukturelement (oder einem Vorfahr) das /Pg auf die Seite setzen, auf der der "
            "Marked-Content liegt; alternativ am /MCR ein eigenes /Pg/ /Stm angeben.",
            STANDARD_REF_PG);
  }
}

void add_next_key(FindingList &out, const std::optional<std::pair<long long, long long>> &stale) {
  // No finding unless stale_next_key returned a pair.
  if (!stale) {
    return;
  }
  out.add("parent_tree::parent_tree_next_key", std::nullopt, std::nullopt,
          "/ParentTreeNextKey (" + std::to_string(stale->first) +
              ") ist nicht groesser als der groesste benutzte ParentTree-Schluessel (" +
              std::to_string(stale->second) +
              "). Neue Eintraege wuerden bestehende "
              "ueberschreiben.",
          "/ParentTreeNextKey auf groesster-Schluessel + 1 setzen.", STANDARD_REF_NEXTKEY);
}

void add_nums_order(FindingList &out, const std::vector<NumsOrder> &order) {
  for (const NumsOrder &o : order) {
    // The key carries the problem name, one of the two strings set in nums_order.
    out.add("parent_tree::nums_key_order::" + o.problem, std::nullopt, std::nullopt,
            "Die Schluessel im ParentTree-/Nums-Array sind " + o.problem +
                " (Beispiel: " + keys_text(o.keys) +
                "). Ein Number-Tree verlangt aufsteigend sortierte, eindeutige Schluessel.",
            "Die /Nums-Schlussel aufsteigend sortieren bzw. Duplikate entfernen (ParentTree neu "
            "aufbauen).",
            STANDARD_REF_NUMTREE);
  }
}

void add_both_parent_entries(FindingList &out,
                             const std::vector<std::pair<int, std::string>> &dual) {
  for (const auto &[page, object] : dual) {
    // Keyed by page number and "Seite" or "Annotation", as set in both_parent_entries.
    out.add("parent_tree::dual_struct_parent::" + std::to_string(page) + "::" + object, page,
            std::nullopt,
            label(page) + ": " + object +
                " traegt sowohl /StructParent als auch /StructParents – erlaubt ist hoechstens "
                "eines der beiden.",
            "Den nicht zutreffenden der beiden Eintraege entfernen (Seiten/Streams: "
            "/StructParents; einzelne Objekte/Annots: /StructParent).",
            STANDARD_REF_TAB359);
  }
}

void add_back_pointers(FindingList &out, const std::vector<ParentBackrefFinding> &backrefs) {
  // The index i keeps keys apart when several back-pointer findings fall on one page.
  for (size_t i = 0; i < backrefs.size(); ++i) {
    const ParentBackrefFinding &b = backrefs[i];
    out.add("parent_tree::p_backpointer::" +
                (b.page ? std::to_string(*b.page) : std::string("None")) + "::" + std::to_string(i),
            b.page, b.structure_type,
            label(b.page) + ": Das Strukturelement (" + b.structure_type +
                ") verweist über /P auf ein anderes als sein tatsächliches Elternelement im "
                "Strukturbaum.",
            "Das /P-Attribut des Strukturelements auf sein tatsächliches Elternelement im "
            "Strukturbaum setzen (das Element, dessen /K dieses Element enthält).",
            STANDARD_REF_P);
  }
}

} // namespace

// The unnamed int parameter is not used. Nothing is reported, not even /P or dual-entry findings,
// when there is no StructTreeRoot dictionary, no ParentTree dictionary, or the flattened tree
// holds no integer key.
std::vector<AnalysisFinding> run_parent_tree_consistency_checks(const pdf::Document &doc,
                                                                std::optional<int>) {
  const pdf::Object root = doc.catalog().get("StructTreeRoot");
  if (!root.is_dict()) {
    return {};
  }
  const pdf::Object parent_tree = root.get("ParentTree");
  if (!parent_tree.is_dict()) {
    return {};
  }
  ParentTreeMap map;
  {
    std::set<int> seen;
    flatten(parent_tree, 0, map, seen);
  }
  if (map.empty()) {
    return {};
  }
  const ForwardBackward compared = compare_forward_backward(doc, map);
  const auto next_key = stale_next_key(root, map);
  std::vector<NumsOrder> order;
  {
    // Each number-tree pass has its own seen set, so this second pass visits every node again.
    std::set<int> seen;
    nums_order(parent_tree, 0, order, seen);
  }
  const auto dual = both_parent_entries(doc);
  const std::vector<ParentBackrefFinding> backrefs = collect_parent_backref_findings(doc);

  // Groups are appended in this fixed order, which is the order of the returned findings.
  FindingList out;
  add_missing_page_entries(out, compared.inconsistent);
  add_forward_backward(out, compared.inconsistent);
  add_object_references(out, compared.objr_issues);
  add_mcids_without_page(out, compared.unresolved);
  add_next_key(out, next_key);
  add_nums_order(out, order);
  add_both_parent_entries(out, dual);
  add_back_pointers(out, backrefs);
  return out.take();
}

Json parent_tree_section(const std::string &pdf_path) {
  std::vector<AnalysisFinding> findings;
  std::string failure;
  const bool opened = pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
    // Exceptions are caught inside the callback and their message becomes the section's error.
    try {
      findings = run_parent_tree_consistency_checks(doc);
    } catch (const std::exception &e) {
      failure = e.what();
    }
  });
  // Unavailable when the file could not be opened, with a fixed German message, or when a check
  // threw, with its message; findings are then an empty array.
  if (!opened || !failure.empty()) {
    return {
        {"available", false},
        {"findings", Json::array()},
        {"error", failure.empty() ? std::string("PDF konnte nicht geöffnet werden.") : failure}};
  }
  Json list = Json::array();
  for (const AnalysisFinding &f : findings) {
    // An absent page or structure type is written as JSON null.
    list.push_back({{"page", json_or_null(f.page)},
                    {"message_de", f.message_de},
                    {"key", f.key},
                    {"structure_type", json_or_null(f.structure_type)},
                    {"repair_hint_de", f.repair_hint_de},
                    {"standard", f.related_standard}});
  }
  return {{"available", true}, {"findings", std::move(list)}};
}

} // namespace zelvora::services
