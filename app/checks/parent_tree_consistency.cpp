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

constexpr int kNumberTreeDepth = 50;
constexpr int kParentTreeWalkDepth = 50;
constexpr int kBackrefWalkDepth = 90;

using RefKey = std::pair<int, int>;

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
  if (depth > kNumberTreeDepth || !node.is_dict() ||
      (node.is_indirect() && !seen.insert(node.objnum()).second)) {
    return;
  }
  const pdf::Object nums = node.get("Nums");
  std::map<long long, pdf::Object> local;
  for (size_t i = 0; i + 1 < nums.size(); i += 2) {
    if (const auto key = nums.at(i).as_int()) {
      local[*key] = nums.at(i + 1);
    }
  }
  for (auto &[key, value] : local) {
    out.emplace(key, std::move(value));
  }
  for (const pdf::Object &kid : node.get("Kids").as_list()) {
    flatten(kid, depth + 1, out, seen);
  }
}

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

std::string keys_text(const std::vector<long long> &keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(keys[i]);
  }
  return out + "]";
}

std::string label(const std::optional<int> &page) {
  return page ? "S" + std::to_string(*page) : "S?";
}

struct Inconsistent {
  std::optional<int> page;
  long long mcid = 0;
  std::string type;
  std::string kind; // "MCR" or "K-int"
  std::string reason;
  long long key = 0;
};

struct Unresolved {
  std::string type;
  std::vector<long long> mcids;
};

} // namespace

std::vector<ParentBackrefFinding> collect_parent_backref_findings(const pdf::Document &doc) {
  std::vector<ParentBackrefFinding> out;
  const pdf::Object root = doc.catalog().get("StructTreeRoot");
  if (!root.is_dict()) {
    return out;
  }
  std::vector<std::optional<int>> pages; // current page per depth
  pdf::walk_structure_elements(
      doc,
      [&](const pdf::ElementVisit &e) {
        pages.resize(static_cast<size_t>(e.depth));
        std::optional<int> page = pages.empty() ? std::nullopt : pages.back();
        if (const pdf::Object pg = e.element.get("Pg"); !pg.is_null()) {
          page = pg.is_dict() ? doc.page_number(pg) : std::nullopt;
        }
        pages.push_back(page);
        const int actual = e.depth == 0 ? root.objnum() : e.parent_objnum;
        if (e.depth > 0 && actual == 0) {
          return true; // the parent has no object number: not judged
        }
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

std::vector<ParentBackrefFinding> check_parent_backref_consistency(const std::string &pdf_path) {
  std::vector<ParentBackrefFinding> out;
  pdf::with_document(pdf_path,
                     [&](const pdf::Document &doc) { out = collect_parent_backref_findings(doc); });
  return out;
}

std::vector<AnalysisFinding> run_parent_tree_consistency_checks(const pdf::Document &doc,
                                                                std::optional<int>) {
  std::vector<AnalysisFinding> findings;
  const pdf::Object root = doc.catalog().get("StructTreeRoot");
  if (!root.is_dict()) {
    return findings;
  }
  const pdf::Object parent_tree = root.get("ParentTree");
  if (!parent_tree.is_dict()) {
    return findings;
  }
  std::map<long long, pdf::Object> map;
  {
    std::set<int> seen;
    flatten(parent_tree, 0, map, seen);
  }
  if (map.empty()) {
    return findings;
  }

  // 4. Structure -> content against content -> structure.
  std::vector<Inconsistent> inconsistent;
  std::vector<std::pair<long long, std::string>> objr_issues;
  std::vector<Unresolved> unresolved;
  struct Level {
    pdf::Object page;
    bool has_pg = false;
  };
  std::vector<Level> levels;
  pdf::walk_structure_elements(
      doc,
      [&](const pdf::ElementVisit &e) {
        levels.resize(static_cast<size_t>(e.depth));
        const Level inherited = levels.empty() ? Level{} : levels.back();
        Level current = inherited;
        if (e.element.has("Pg")) {
          current.page = e.element.get("Pg");
          current.has_pg = true;
        }
        levels.push_back(current);
        const auto element_key = ref_key(e.element);
        const std::string type =
            e.element.has("S")
                ? "/" + pdf::clean_type_name(e.element.get("S").name_or_string().value_or(""))
                : "?";
        std::vector<long long> element_unresolved;
        const auto classify = [&](long long mcid, long long key, const pdf::Object &page,
                                  const char *kind) {
          if (!element_key) {
            return;
          }
          std::string reason;
          const auto it = map.find(key);
          if (it == map.end() || !it->second.is_array()) {
            reason = "missing_page_entry";
          } else if (mcid < 0 || static_cast<size_t>(mcid) >= it->second.size()) {
            reason = "out_of_range";
          } else {
            const pdf::Object entry = it->second.at(static_cast<size_t>(mcid));
            const auto entry_key = ref_key(entry);
            if (!entry_key) {
              reason = "null_slot";
            } else if (*entry_key != *element_key) {
              reason = "wrong_target";
            }
          }
          if (!reason.empty()) {
            inconsistent.push_back({page.is_dict() ? doc.page_number(page) : std::nullopt, mcid,
                                    type, kind, reason, key});
          }
        };
        for (const pdf::KidRef &kid : e.kids) {
          if (kid.kind == pdf::KidRef::Kind::mcr && kid.mcid) {
            const pdf::Object own_pg = kid.object.get("Pg");
            const pdf::Object page = own_pg.is_null() ? current.page : own_pg;
            if (const pdf::Object stm = kid.object.get("Stm"); stm.is_dict()) {
              if (const auto key = stm.get("StructParents").as_int()) {
                classify(*kid.mcid, *key, page, "MCR");
              }
              continue;
            }
            if (!page.is_dict()) {
              if (own_pg.is_null() && !current.has_pg && element_key) {
                element_unresolved.push_back(*kid.mcid);
              }
              continue;
            }
            if (const auto key = page.get("StructParents").as_int()) {
              classify(*kid.mcid, *key, page, "MCR");
            }
          } else if (kid.kind == pdf::KidRef::Kind::objr) {
            const pdf::Object obj = kid.object.get("Obj");
            const auto k = obj.is_dict() ? obj.get("StructParent").as_int() : std::nullopt;
            if (!k) {
              continue;
            }
            const auto it = map.find(*k);
            if (it == map.end() || it->second.is_array() || it->second.is_null()) {
              continue;
            }
            if (ref_key(it->second) != element_key) {
              objr_issues.emplace_back(*k, type);
            }
          } else if (kid.kind == pdf::KidRef::Kind::mcid && kid.mcid) {
            if (!current.page.is_dict()) {
              if (!current.has_pg && element_key) {
                element_unresolved.push_back(*kid.mcid);
              }
              continue;
            }
            if (const auto key = current.page.get("StructParents").as_int()) {
              classify(*kid.mcid, *key, current.page, "K-int");
            }
          }
        }
        if (!element_unresolved.empty()) {
          unresolved.push_back({type, element_unresolved});
        }
        return true;
      },
      kParentTreeWalkDepth);

  // 5. Next key.
  std::optional<std::pair<long long, long long>> next_key;
  if (const auto next = root.get("ParentTreeNextKey").as_int()) {
    const long long max_used = map.empty() ? -1 : map.rbegin()->first;
    if (*next <= max_used) {
      next_key = {*next, max_used};
    }
  }
  // 6. Order of the number tree's keys.
  std::vector<NumsOrder> order;
  {
    std::set<int> seen;
    nums_order(parent_tree, 0, order, seen);
  }
  // 7. Both parent entries.
  std::vector<std::pair<int, std::string>> dual;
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
  // 8. /P back-pointers.
  const std::vector<ParentBackrefFinding> backrefs = collect_parent_backref_findings(doc);

  // 9. The findings, in order.
  const auto add = [&](std::string key, std::optional<int> page, std::optional<std::string> type,
                       std::string message, std::string repair, const char *standard) {
    AnalysisFinding f;
    f.key = std::move(key);
    f.page = page;
    f.structure_type = std::move(type);
    f.message_de = std::move(message);
    f.repair_hint_de = std::move(repair);
    f.related_standard = standard;
    findings.push_back(std::move(f));
  };
  {
    struct Missing {
      std::optional<int> page;
      size_t count = 0;
      size_t first = 0;
    };
    std::map<long long, Missing> missing;
    for (size_t i = 0; i < inconsistent.size(); ++i) {
      const Inconsistent &m = inconsistent[i];
      if (m.reason != "missing_page_entry") {
        continue;
      }
      auto [it, fresh] = missing.emplace(m.key, Missing{m.page, 0, i});
      ++it->second.count;
    }
    std::vector<std::pair<long long, Missing>> ordered(missing.begin(), missing.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
      const auto pa = a.second.page, pb = b.second.page;
      if (pa.has_value() != pb.has_value()) {
        return pa.has_value();
      }
      return pa && *pa < *pb;
    });
    for (const auto &[key, m] : ordered) {
      add("parent_tree::missing_page_entry::" + std::to_string(key), m.page, std::nullopt,
          label(m.page) + ": Kein ParentTree-Eintrag fuer den StructParents-Schluessel " +
              std::to_string(key) + " der Seite – " + std::to_string(m.count) +
              " beanspruchte MCID(s) haben keine Rueckwaerts-Zuordnung.",
          "Den StructParentTree (/ParentTree/Nums) vollstaendig aus dem Strukturbaum neu "
          "aufbauen; offenbar fehlen Eintraege fuer ganze Seiten.",
          STANDARD_REF);
    }
  }
  for (const Inconsistent &m : inconsistent) {
    if (m.reason == "missing_page_entry") {
      continue;
    }
    const std::string why = m.reason == "wrong_target" ? "zeigt auf ein anderes Strukturelement"
                            : m.reason == "null_slot"
                                ? "ist leer (null) – kein Besitzer-Strukturelement"
                                : "liegt ausserhalb des ParentTree-Arrays";
    add("parent_tree::forward_backward::" +
            (m.page ? std::to_string(*m.page) : std::string("None")) +
            "::" + std::to_string(m.mcid),
        m.page, m.type,
        label(m.page) + ": Der ParentTree-Eintrag fuer MCID " + std::to_string(m.mcid) + " " + why +
            "; das Strukturelement (" + m.type +
            ") beansprucht diese MCID. Vor- und Rueckwaerts-Zuordnung laufen auseinander.",
        "Den StructParentTree aus dem Strukturbaum neu aufbauen, sodass jeder MCID-Eintrag auf "
        "sein Besitzer-Strukturelement zeigt.",
        STANDARD_REF);
  }
  for (const auto &[k, type] : objr_issues) {
    add("parent_tree::objr::" + std::to_string(k), std::nullopt, type,
        "ParentTree-Eintrag (StructParent " + std::to_string(k) +
            ") einer Annotation/eines Objekts zeigt nicht auf das Strukturelement (" + type +
            "), das die zugehoerige OBJR-Referenz enthaelt.",
        "Den ParentTree-Wert fuer diesen StructParent-Key auf das OBJR-tragende Strukturelement "
        "setzen.",
        STANDARD_REF);
  }
  for (size_t i = 0; i < unresolved.size(); ++i) {
    const Unresolved &u = unresolved[i];
    std::vector<long long> first(u.mcids.begin(),
                                 u.mcids.begin() + std::min<size_t>(6, u.mcids.size()));
    add("parent_tree::mcid_no_pg::" + std::to_string(i), std::nullopt, u.type,
        "Strukturelement (" + u.type + ") hat Marked-Content (MCID " + keys_text(first) +
            "), aber weder es selbst noch ein Vorfahr traegt ein /Pg – die Seite der MCID ist "
            "nicht aufloesbar. Das DACH-Standardprogramm meldet das als „Pg entry … not set“ / "
            "„Dokument beschaedigt“; die maschinelle Basispruefung erkennt es nicht.",
        "Am Strukturelement (oder einem Vorfahr) das /Pg auf die Seite setzen, auf der der "
        "Marked-Content liegt; alternativ am /MCR ein eigenes /Pg/ /Stm angeben.",
        STANDARD_REF_PG);
  }
  if (next_key) {
    add("parent_tree::parent_tree_next_key", std::nullopt, std::nullopt,
        "/ParentTreeNextKey (" + std::to_string(next_key->first) +
            ") ist nicht groesser als der groesste benutzte ParentTree-Schluessel (" +
            std::to_string(next_key->second) +
            "). Neue Eintraege wuerden bestehende "
            "ueberschreiben.",
        "/ParentTreeNextKey auf groesster-Schluessel + 1 setzen.", STANDARD_REF_NEXTKEY);
  }
  for (const NumsOrder &o : order) {
    add("parent_tree::nums_key_order::" + o.problem, std::nullopt, std::nullopt,
        "Die Schluessel im ParentTree-/Nums-Array sind " + o.problem +
            " (Beispiel: " + keys_text(o.keys) +
            "). Ein Number-Tree verlangt aufsteigend sortierte, eindeutige Schluessel.",
        "Die /Nums-Schlussel aufsteigend sortieren bzw. Duplikate entfernen (ParentTree neu "
        "aufbauen).",
        STANDARD_REF_NUMTREE);
  }
  for (const auto &[page, object] : dual) {
    add("parent_tree::dual_struct_parent::" + std::to_string(page) + "::" + object, page,
        std::nullopt,
        label(page) + ": " + object +
            " traegt sowohl /StructParent als auch /StructParents – erlaubt ist hoechstens eines "
            "der beiden.",
        "Den nicht zutreffenden der beiden Eintraege entfernen (Seiten/Streams: /StructParents; "
        "einzelne Objekte/Annots: /StructParent).",
        STANDARD_REF_TAB359);
  }
  for (size_t i = 0; i < backrefs.size(); ++i) {
    const ParentBackrefFinding &b = backrefs[i];
    add("parent_tree::p_backpointer::" + (b.page ? std::to_string(*b.page) : std::string("None")) +
            "::" + std::to_string(i),
        b.page, b.structure_type,
        label(b.page) + ": Das Strukturelement (" + b.structure_type +
            ") verweist über /P auf ein anderes als sein tatsächliches Elternelement im "
            "Strukturbaum.",
        "Das /P-Attribut des Strukturelements auf sein tatsächliches Elternelement im "
        "Strukturbaum setzen (das Element, dessen /K dieses Element enthält).",
        STANDARD_REF_P);
  }
  return findings;
}

Json parent_tree_section(const std::string &pdf_path) {
  std::vector<AnalysisFinding> findings;
  std::string failure;
  const bool opened = pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
    try {
      findings = run_parent_tree_consistency_checks(doc);
    } catch (const std::exception &e) {
      failure = e.what();
    }
  });
  if (!opened || !failure.empty()) {
    return {
        {"available", false},
        {"findings", Json::array()},
        {"error", failure.empty() ? std::string("PDF konnte nicht geöffnet werden.") : failure}};
  }
  Json list = Json::array();
  for (const AnalysisFinding &f : findings) {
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
