/*
 * Finds a structure element's page and a short text for it by searching below the element.
 * page_1based_deep looks for the nearest /Pg depth first, and node_mcids gathers the subtree's
 * marked-content IDs. node_text_excerpt prefers /ActualText or /Alt, and otherwise joins the texts
 * those MCIDs have on the page that page_1based_deep found. Each walk uses an explicit stack and a
 * set of visited object numbers, so deep or cyclic trees end without recursion.
 */
#include "struct_page_resolver.hpp"

#include "mcid_text_resolver.hpp"
#include "text_decode.hpp"

#include <set>

namespace zelvora::pdf {

std::optional<int> page_1based_deep(const Object &element, const Document &doc, int max_depth) {
  struct Item {
    Object node;
    int depth;
  };
  std::vector<Item> stack{{element, 0}};
  std::set<int> visited;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (const Object pg = item.node.get("Pg"); pg.is_dict()) {
      if (auto page = doc.page_number(pg)) {
        return page;
      }
    }
    if (item.depth >= max_depth) {
      continue;
    }
    const std::vector<Object> kids = item.node.get("K").as_list();
    // Pushing kids in reverse makes the first kid pop first, so the earliest kid in /K order wins
    // when several subtrees carry pages.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      // Only indirect kids are recorded in `visited`, so a shared indirect kid is searched once;
      // direct dictionaries have no object number and are never deduplicated.
      if (!it->is_dict() || (it->is_indirect() && !visited.insert(it->objnum()).second)) {
        continue;
      }
      stack.push_back({*it, item.depth + 1});
    }
  }
  return std::nullopt;
}

std::vector<int> node_mcids(const Object &element) {
  std::vector<int> out;
  struct Frame {
    std::vector<Object> kids;
    size_t next;
    int depth;
  };
  std::vector<Frame> stack{{element.get("K").as_list(), 0, 0}};
  std::set<int> visited;
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.next >= frame.kids.size()) {
      stack.pop_back();
      continue;
    }
    const Object kid = frame.kids[frame.next++];
    if (kid.is_integer()) {
      out.push_back(static_cast<int>(*kid.as_int()));
    } else if (kid.is_dict() && kid.has_type("MCR")) {
      if (auto mcid = kid.get("MCID").as_int()) {
        out.push_back(static_cast<int>(*mcid));
      }
    } else if (kid.is_dict() && frame.depth < STRUCT_SEARCH_MAX_DEPTH &&
               (!kid.is_indirect() || visited.insert(kid.objnum()).second)) {
      const int depth = frame.depth + 1;
      // The push may reallocate `stack`, so `frame` must not be touched after it; the next round
      // re-reads stack.back().
      stack.push_back({kid.get("K").as_list(), 0, depth}); // invalidates `frame`
    }
  }
  return out;
}

std::optional<std::string> node_text_excerpt(const Object &element, const Document *doc,
                                             size_t max_len) {
  for (const char *key : {"ActualText", "Alt"}) {
    if (auto text = value_to_text(element.get(key)); text && !text->empty()) {
      if (auto excerpt = format_text_excerpt(*text, max_len)) {
        return excerpt;
      }
    }
  }
  if (!doc) {
    return std::nullopt;
  }
  const auto page = page_1based_deep(element, *doc);
  if (!page) {
    return std::nullopt;
  }
  const std::vector<int> mcids = node_mcids(element);
  if (mcids.empty()) {
    return std::nullopt;
  }
  // The texts come from the one page found, so MCIDs whose content lies on other pages find
  // nothing here and are skipped below.
  const auto texts = collect_mcid_texts(doc->path(), *page);
  std::string joined;
  for (const int mcid : mcids) {
    const auto it = texts.find(mcid);
    // Missing and whitespace-only texts are dropped; e.g. MCIDs 3, 4, 5 with texts "A", "  ", "B"
    // join to "A B".
    if (it == texts.end() || it->second.find_first_not_of(" \t\r\n") == std::string::npos) {
      continue;
    }
    joined += (joined.empty() ? "" : " ") + it->second;
  }
  return format_text_excerpt(joined, max_len);
}

} // namespace zelvora::pdf
