#pragma once
// Level-1 aid "URL and e-mail text without link": web and e-mail addresses in the tagged text
// of a page that neither stand inside a Link (or Figure) structure element nor are covered by
// a link annotation of the same page. Also feeds the level-2 hint on unwrapped URL text.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::services {

inline constexpr size_t URL_FACTS_FILES = 64;

struct UnwrappedUrlFinding {
  int page = 0;
  std::string match;
  std::string kind; // "url" or "email"
  std::optional<int> mcid;
  Json to_json() const; // page, match, kind, mcid
};

// One finding per page, kind, MCID and address; nothing for a file that cannot be read.
std::vector<UnwrappedUrlFinding> find_unwrapped_urls(const std::string &pdf_path);

// An address found in a text: kind "url" or "email".
struct UrlTextMatch {
  std::string kind;
  std::string match;
  bool operator==(const UrlTextMatch &) const = default;
};

// The addresses in one text, in order: web addresses with scheme, host names starting with
// "www." (not those inside an address with scheme of the same text, nor those whose
// "http://" or "https://" form is one of `page_uris`), e-mail addresses. Trailing ".,;:" are
// not part of an address.
std::vector<UrlTextMatch> url_text_matches(std::string_view text,
                                           const std::vector<std::string> &page_uris);

// The URIs a link annotation contributes to its page: as written, normalised (percent
// escapes decoded, cut at "?" and then at "#", trimmed) and, for a mailto URI, the address.
std::vector<std::string> link_uri_forms(std::string_view uri);

// Whether a link annotation of the page (its URI forms in `page_uris`) covers the match.
bool url_match_covered(const UrlTextMatch &match, const std::vector<std::string> &page_uris);

// The section `url_text_link_findings`: `available` true and `findings`.
Json url_text_link_findings_section(const std::string &pdf_path);

// The section when the worker that ran the aid failed: `available` false, no findings,
// `error` and `subprocess_status`.
Json url_text_link_failed_section(const std::string &error, const std::string &subprocess_status);

// Forgets the per-file facts kept between calls (tests).
void clear_url_text_link_caches();

} // namespace zelvora::services
