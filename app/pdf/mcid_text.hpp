#pragma once
// Visible text and drawn XObjects per marked-content identifier (MCID) of a page.

#include "content.hpp"

#include <map>
#include <string>

namespace zelvora::pdf {

struct McidMaps {
  // Page-level MCIDs: text (pieces joined, blanks where the pen jumps, trimmed).
  std::map<int, std::string> text;
  // First XObject (image or form) drawn while the innermost marked-content entry is an MCID.
  std::map<int, std::string> xobject;
  // MCIDs opened inside form XObjects: form object number -> MCID -> text.
  std::map<int, std::map<int, std::string>> form_text;
};

// Text inside sequences without an MCID (Span, Artifact wrappers) belongs to the enclosing
// MCID; text outside every MCID is dropped.
McidMaps build_mcid_maps(const PageContent &content);

} // namespace zelvora::pdf
