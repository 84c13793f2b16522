#pragma once
// Small readers shared by the structure checks that walk the raw structure tree.

#include "pdf/document.hpp"
#include "pdf/struct_walker.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelvora::services {

// The attribute `key` is present on the element: its /A is an attribute dictionary that has
// it, or an array in which a dictionary entry has it (revision numbers are ignored).
bool has_layout_attribute(const pdf::Object &element, std::string_view key);

// The same through the element's attribute classes: /C names a class (or an array of them)
// whose /ClassMap entry (a dictionary or an array of dictionaries) has the key.
bool has_class_attribute(const pdf::Object &element, const pdf::Object &class_map,
                         std::string_view key);

// The decoded bytes of a page's own content streams (not those of XObjects), joined; at most
// `max_bytes` per stream.
std::string page_content_bytes(const pdf::Document &doc, int page_1based,
                               size_t max_bytes = 64u << 20);

// The MCIDs of the page's marked-content sequences that paint an XObject (a "Do" inside the
// BDC with that MCID, at any nesting depth).
std::set<int> xobject_mcids_of_page(const pdf::Document &doc, int page_1based);

// Throws when the walk met an element that is its own ancestor: the check named `check`
// cannot be trusted on such a tree and counts as not run.
void require_acyclic(const pdf::WalkSummary &walk, const std::string &check);

// First `n` characters, trimmed; longer texts cut to `n` characters with `ellipsis` appended.
std::string cut_text(std::string_view text, size_t n, std::string_view ellipsis = "…");

} // namespace zelvora::services
