/*
 * Answers, from one opened document, whether two kinds of machine finding are confined to
 * strict-only cases, and separately summarises the bookmark tree. scan_level4_facts runs the font
 * check (page Font resources, then the AcroForm DR fonts) and the annotation check inside one
 * with_document call. scan_outlines walks the outline depth first. Both catch exceptions and
 * report them as not available.
 */
#include "level4_scans.hpp"

#include "document.hpp"
#include "document_cache.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace zelvora::pdf {

namespace {

// A font's program is embedded when its descriptor (for a Type0 font without one: that of its
// first descendant) has FontFile, FontFile2 or FontFile3.
bool embedded(const Object &font) {
  try {
    if (!font.is_dict()) {
      return true; // unreadable counts as embedded
    }
    Object descriptor = font.get("FontDescriptor");
    // Only a Type0 font without a descriptor of its own falls back to its first descendant. When
    // DescendantFonts is missing, at(0) and get answer null, so such a font counts as not
    // embedded.
    if (!descriptor.is_dict() && font.get("Subtype").name() == "Type0") {
      descriptor = font.get("DescendantFonts").at(0).get("FontDescriptor");
    }
    if (!descriptor.is_dict()) {
      return false;
    }
    return descriptor.has("FontFile") || descriptor.has("FontFile2") || descriptor.has("FontFile3");
  } catch (const std::exception &) {
    // Any library error while reading the font counts as embedded, so an error never adds a
    // not-embedded font.
    return true;
  }
}

// True only when every page-level font is embedded and the form's default resources hold at least
// one font that is not. No DR fonts at all gives false.
bool only_form_default_fonts_not_embedded(const Document &doc) {
  for (int p = 1; p <= doc.page_count(); ++p) {
    const Object fonts = inherited_page_entry(doc.page(p), "Resources").get("Font");
    for (const std::string &name : fonts.keys()) {
      if (!embedded(fonts.get(name))) {
        return false;
      }
    }
  }
  const Object fonts = doc.catalog().get("AcroForm").get("DR").get("Font");
  const std::vector<std::string> names = fonts.keys();
  if (names.empty()) {
    return false;
  }
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string &name) { return !embedded(fonts.get(name)); });
}

bool non_blank(const Object &value) {
  if (!value.is_string()) {
    return false;
  }
  std::string text = value.bytes();
  // NUL bytes are dropped before the blank test. A string of only spaces, tabs and NULs, or an
  // empty one, counts as blank, and so does any non-string.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// True only when at least one annotation lacks a description and every such annotation is a Link,
// Widget or Popup. Example: a Link without Contents and a Text note with Contents give true, but
// adding a Text note without Contents gives false.
bool only_annotations_without_description(const Document &doc) {
  bool found = false;
  for (int p = 1; p <= doc.page_count(); ++p) {
    for (const Object &annot : doc.annotations(p)) {
      if (!annot.is_dict()) {
        continue;
      }
      const std::string subtype = annot.get("Subtype").name();
      if (non_blank(annot.get("Contents")) || (subtype == "Widget" && non_blank(annot.get("TU")))) {
        continue;
      }
      if (subtype != "Link" && subtype != "Widget" && subtype != "Popup") {
        return false;
      }
      found = true;
    }
  }
  return found;
}

} // namespace

Level4ScanFacts scan_level4_facts(const std::string &pdf_path) {
  Level4ScanFacts facts;
  try {
    with_document(pdf_path, [&](const Document &doc) {
      // available is set only once the callback runs, and a throw resets it. A throw from the
      // second scan leaves the first flag already written, so read the flags only when available
      // is true.
      facts.available = true;
      facts.only_form_default_fonts_not_embedded = only_form_default_fonts_not_embedded(doc);
      facts.only_annotations_without_description = only_annotations_without_description(doc);
    });
  } catch (const std::exception &) {
    facts.available = false;
  }
  return facts;
}

namespace {

OutlineFacts outline_facts(const Document &doc) {
  const Object outlines = doc.catalog().get("Outlines");
  const auto count = outlines.get("Count").as_int();
  // A negative Count (a closed outline) still counts as having outlines. Only an absent or zero
  // Count with no First does not.
  const bool has = outlines.is_dict() && ((count && *count != 0) || outlines.has("First"));
  int max_depth = 0;
  std::vector<std::pair<Object, int>> stack;
  if (outlines.get("First").is_dict()) {
    stack.emplace_back(outlines.get("First"), 1);
  }
  std::unordered_set<int> seen;
  size_t visited = 0;
  // Each indirect item is visited once, and a million at most, so cyclic Next or First links end.
  // Example: A with child B, followed by C, gives depths 1, 1 and 2, so max_depth is 2.
  while (!stack.empty() && visited < 1000000) {
    auto [item, depth] = stack.back();
    stack.pop_back();
    if (!item.is_dict() || (item.is_indirect() && !seen.insert(item.objnum()).second)) {
      continue;
    }
    ++visited;
    max_depth = std::max(max_depth, depth);
    if (item.get("Next").is_dict()) {
      stack.emplace_back(item.get("Next"), depth);
    }
    if (item.get("First").is_dict()) {
      stack.emplace_back(item.get("First"), depth + 1);
    }
  }
  return {true, has, max_depth, {}};
}

} // namespace

OutlineFacts scan_outlines(const std::string &pdf_path) {
  const auto unavailable = [](const std::string &reason) {
    return OutlineFacts{false, std::nullopt, std::nullopt, reason};
  };
  OutlineFacts summary;
  std::string failure;
  OpenError error;
  const bool opened = with_document(
      pdf_path,
      [&](const Document &doc) {
        try {
          summary = outline_facts(doc);
        } catch (const std::exception &e) {
          failure = e.what();
        }
      },
      &error);
  if (!opened) {
    return unavailable(error.reason);
  }
  // An exception with an empty message leaves failure empty, so the default summary (not
  // available, no reason) is returned.
  return failure.empty() ? summary : unavailable(failure);
}

} // namespace zelvora::pdf
