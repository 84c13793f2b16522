#include "url_text_link_check.hpp"

#include "aid_text.hpp"
#include "pdf/document_cache.hpp"
#include "pdf/mcid_text_resolver.hpp"
#include "pdf/role_map.hpp"
#include "pdf/struct_walker.hpp"
#include "pdf/text_decode.hpp"
#include "util/file_key.hpp"
#include "util/lru_cache.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <idn2.h>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace zelvora::services {

namespace {

// What the check needs of a file besides the page texts, kept per file.
struct UrlFileFacts {
  int page_count = 0;
  // (page, MCID) pairs inside Link elements (linked text) and inside Figure elements (text
  // placed in a figure counts as linked).
  std::set<std::pair<int, int>> linked;
  // Per page: the URI forms of its link annotations.
  std::map<int, std::vector<std::string>> uris;
};

LruCache<FileKey, UrlFileFacts> &url_facts_cache() {
  static LruCache<FileKey, UrlFileFacts> cache(URL_FACTS_FILES);
  return cache;
}

void url_collect_linked(const pdf::Document &doc, std::set<std::pair<int, int>> &linked) {
  const pdf::RoleMap roles = pdf::RoleMap::read(doc.catalog().get("StructTreeRoot"));
  struct Level {
    bool linked = false;
    std::optional<int> page; // the current page: own /Pg, else the parent's
  };
  std::vector<Level> levels; // the current element's ancestors and itself
  pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
    levels.resize(std::min(levels.size(), static_cast<size_t>(e.depth)));
    const Level parent = levels.empty() ? Level{} : levels.back();
    // The type mapped one step through the role map.
    const std::string type = pdf::clean_type_name(roles.lookup(e.raw_type).value_or(e.raw_type));
    const Level self{parent.linked || type == "Link" || type == "Figure",
                     e.page ? e.page : parent.page};
    levels.push_back(self);
    if (!self.linked) {
      return true;
    }
    for (const pdf::KidRef &kid : e.kids) {
      if (kid.kind == pdf::KidRef::Kind::mcid && kid.mcid && self.page) {
        linked.emplace(*self.page, *kid.mcid);
      }
      // A reference into a form XObject (/Stm) names an MCID of that stream, not of the page.
      if (kid.kind == pdf::KidRef::Kind::mcr && kid.mcid && kid.stream_objnum == 0) {
        if (const std::optional<int> page = kid.page ? kid.page : self.page) {
          linked.emplace(*page, *kid.mcid);
        }
      }
    }
    return true;
  });
}

void url_collect_uris(const pdf::Document &doc, int page, std::vector<std::string> &uris) {
  for (const pdf::Object &annot : doc.annotations(page)) {
    try {
      if (annot.get("Subtype").name() != "Link") {
        continue;
      }
      const pdf::Object action = annot.get("A");
      const pdf::Object uri = action.is_dict() ? action.get("URI") : pdf::Object();
      if (!uri.is_string()) {
        continue;
      }
      const std::string text = pdf::decode_pdf_bytes(uri.bytes());
      if (aid_trim_utf8(text).empty()) {
        continue;
      }
      for (std::string &form : link_uri_forms(text)) {
        if (std::find(uris.begin(), uris.end(), form) == uris.end()) {
          uris.push_back(std::move(form));
        }
      }
    } catch (const std::exception &) {
      // an annotation that cannot be read covers nothing
    }
  }
}

std::shared_ptr<const UrlFileFacts> url_load_facts(const std::string &pdf_path) {
  auto facts = std::make_shared<UrlFileFacts>();
  const bool opened = pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
    facts->page_count = doc.page_count();
    try {
      url_collect_linked(doc, facts->linked);
    } catch (const std::exception &) {
      // a structure tree that cannot be walked marks no text as linked
    }
    for (int page = 1; page <= facts->page_count; ++page) {
      try {
        url_collect_uris(doc, page, facts->uris[page]);
      } catch (const std::exception &) {
        // a page whose annotations cannot be read has no link URIs
      }
    }
  });
  return opened ? facts : nullptr;
}

// --- scanning -------------------------------------------------------------------------------

bool url_starts_with(std::u32string_view text, size_t at, std::u32string_view what) {
  return text.substr(at, what.size()) == what;
}

bool url_stop(char32_t c) {
  return aid_is_space(c) || c == U')' || c == U'>' || c == U']' || c == U'"' || c == U'\'';
}

std::u32string_view url_strip_trailing(std::u32string_view text) {
  while (!text.empty() && (text.back() == U'.' || text.back() == U',' || text.back() == U';' ||
                           text.back() == U':')) {
    text.remove_suffix(1);
  }
  return text;
}

// "http://" or "https://" (any case), then everything up to white space, ")", ">", "]" or a
// quote; kept when the host before the first "/" has a dot and at least 4 characters.
std::vector<std::u32string> url_with_scheme(std::u32string_view text) {
  std::vector<std::u32string> out;
  const std::u32string lower = aid_lower(text);
  size_t i = 0;
  while (i < text.size()) {
    const size_t prefix = url_starts_with(lower, i, U"https://")  ? 8
                          : url_starts_with(lower, i, U"http://") ? 7
                                                                  : 0;
    if (prefix == 0) {
      ++i;
      continue;
    }
    size_t end = i + prefix;
    while (end < text.size() && !url_stop(text[end])) {
      ++end;
    }
    if (end == i + prefix) {
      ++i;
      continue;
    }
    const std::u32string_view found = url_strip_trailing(text.substr(i, end - i));
    i = end;
    if (found.size() <= prefix) {
      continue;
    }
    const std::u32string_view rest = found.substr(prefix);
    const std::u32string_view host = rest.substr(0, rest.find(U'/'));
    if (host.find(U'.') != std::u32string_view::npos && host.size() >= 4) {
      out.emplace_back(found);
    }
  }
  return out;
}

bool url_label_char(char32_t c) { return aid_is_word(c) || c == U'-'; }

// Host names "www." + labels + top-level part: dot-separated labels of word characters or
// hyphens, a dot, at least two letters, then no word character; the longest such host from
// each start. Linear in the text: what a start needs is looked up in tables made once.
class UrlWwwScanner {
public:
  explicit UrlWwwScanner(std::u32string_view text) : text_(text) {
    const size_t n = text.size();
    run_end_.assign(n + 1, n);
    empty_label_.assign(n + 1, n);
    good_dot_.assign(n + 1, kNone);
    for (size_t k = n; k-- > 0;) {
      const bool in_run = url_label_char(text[k]) || text[k] == U'.';
      run_end_[k] = in_run ? run_end_[k + 1] : k;
      const bool second_dot = text[k] == U'.' && k > 0 && text[k - 1] == U'.';
      empty_label_[k] = second_dot ? k : empty_label_[k + 1];
    }
    tld_end_.assign(n, 0);
    for (size_t k = 0; k < n; ++k) {
      good_dot_[k + 1] = good_dot_[k];
      if (text[k] != U'.') {
        continue;
      }
      size_t end = k + 1;
      while (end < n && aid_is_letter(text[end])) {
        ++end;
      }
      if (end - k - 1 >= 2 && (end == n || !aid_is_word(text[end]))) {
        tld_end_[k] = end;
        good_dot_[k + 1] = k; // good_dot_[i]: the last good dot before i
      }
    }
  }

  // The end of the host whose labels start at `start` (after "www."); nothing without one.
  std::optional<size_t> end_from(size_t start) const {
    if (start >= text_.size() || text_[start] == U'.') {
      return std::nullopt; // an empty first label
    }
    // Labels end at the run's end or before the first empty label ("..").
    const size_t limit = std::min(run_end_[start], empty_label_[start]);
    const size_t dot = good_dot_[limit];
    if (dot == kNone || dot <= start) {
      return std::nullopt;
    }
    return tld_end_[dot];
  }

private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::u32string_view text_;
  std::vector<size_t> run_end_;     // end of the run of label characters and dots from here
  std::vector<size_t> empty_label_; // the next second dot of a ".."
  std::vector<size_t> good_dot_;    // the last dot before i followed by a top-level part
  std::vector<size_t> tld_end_;     // per good dot: the end of its top-level part
};

std::vector<std::u32string> url_www_hosts(std::u32string_view text) {
  std::vector<std::u32string> out;
  const std::u32string lower = aid_lower(text);
  std::optional<UrlWwwScanner> scanner;
  size_t i = 0;
  while (i < text.size()) {
    if (!url_starts_with(lower, i, U"www.") || (i > 0 && aid_is_word(text[i - 1]))) {
      ++i;
      continue;
    }
    if (!scanner) {
      scanner.emplace(text);
    }
    const std::optional<size_t> end = scanner->end_from(i + 4);
    if (!end) {
      ++i;
      continue;
    }
    out.emplace_back(url_strip_trailing(text.substr(i, *end - i)));
    i = *end;
  }
  return out;
}

bool url_local_char(char32_t c) { return aid_is_word(c) || c == U'.' || c == U'+' || c == U'-'; }

// A word character, then word characters, ".", "+" or "-"; "@"; a word character, then word
// characters, "." or "-"; a dot and at least two letters.
std::vector<std::u32string> url_emails(std::u32string_view text) {
  std::vector<std::u32string> out;
  size_t consumed = 0; // matches do not overlap
  for (size_t at = text.find(U'@'); at != std::u32string_view::npos;
       at = text.find(U'@', std::max(at + 1, consumed))) {
    if (at + 1 >= text.size() || !aid_is_word(text[at + 1])) {
      continue;
    }
    size_t run = at + 2;
    while (run < text.size() &&
           (aid_is_word(text[run]) || text[run] == U'.' || text[run] == U'-')) {
      ++run;
    }
    // The last dot followed by two letters; the letters after it run on as far as they go.
    std::optional<size_t> end;
    for (size_t dot = run; dot-- > at + 2;) {
      if (text[dot] == U'.' && dot + 2 < run && aid_is_letter(text[dot + 1]) &&
          aid_is_letter(text[dot + 2])) {
        size_t e = dot + 3;
        while (e < run && aid_is_letter(text[e])) {
          ++e;
        }
        end = e;
        break;
      }
    }
    if (!end) {
      continue;
    }
    size_t start = at;
    while (start > consumed && url_local_char(text[start - 1])) {
      --start;
    }
    while (start < at && !aid_is_word(text[start])) {
      ++start;
    }
    if (start == at) {
      continue;
    }
    out.emplace_back(url_strip_trailing(text.substr(start, *end - start)));
    consumed = *end;
  }
  return out;
}

// --- covering -------------------------------------------------------------------------------

bool url_contains(const std::vector<std::string> &uris, const std::string &value) {
  return std::find(uris.begin(), uris.end(), value) != uris.end();
}

bool url_begins(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool url_proper_suffix(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool url_mailto(std::string_view uri) { return ascii_lower(uri.substr(0, 7)) == "mailto:"; }

// A host in the ASCII (punycode) form of internationalised domain names; unchanged when it is
// ASCII already or cannot be converted.
std::string url_idn_ascii(const std::string &host) {
  if (std::all_of(host.begin(), host.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return host;
  }
  for (const int flags :
       {IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT, static_cast<int>(IDN2_TRANSITIONAL)}) {
    char *ascii = nullptr;
    if (idn2_to_ascii_8z(host.c_str(), &ascii, flags) == IDN2_OK && ascii) {
      std::string out(ascii);
      idn2_free(ascii);
      return out;
    }
    idn2_free(ascii);
  }
  return host;
}

// Lower-cased, after the scheme, before the first "/", "?" or "#"; empty when it holds an "@";
// without a leading "www."; in the ASCII form of internationalised domain names.
std::string url_host(std::string_view address) {
  const std::u32string lower = aid_lower(utf8_to_u32(address));
  std::u32string_view rest = lower;
  if (const size_t scheme = rest.find(U"://"); scheme != std::u32string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  std::u32string_view host = rest.substr(0, rest.find_first_of(U"/?#"));
  if (host.find(U'@') != std::u32string_view::npos) {
    return "";
  }
  if (url_starts_with(host, 0, U"www.")) {
    host.remove_prefix(4);
  }
  return url_idn_ascii(u32_to_utf8(host));
}

int url_hex(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Percent escapes decoded to bytes, read as UTF-8 (ill-formed sequences become U+FFFD).
std::string url_percent_decoded(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && url_hex(text[i + 1]) >= 0 &&
        url_hex(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(url_hex(text[i + 1]) * 16 + url_hex(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return sanitize_utf8(bytes);
}

} // namespace

Json UnwrappedUrlFinding::to_json() const {
  return {{"page", page}, {"match", match}, {"kind", kind}, {"mcid", json_or_null(mcid)}};
}

std::vector<std::string> link_uri_forms(std::string_view uri) {
  std::vector<std::string> forms{std::string(uri)};
  const auto add = [&](std::string form) {
    if (!form.empty() && !url_contains(forms, form)) {
      forms.push_back(std::move(form));
    }
  };
  std::string normalised = url_percent_decoded(uri);
  normalised = normalised.substr(0, normalised.find('?'));
  normalised = normalised.substr(0, normalised.find('#'));
  normalised = aid_trim_utf8(normalised);
  std::string address = url_mailto(normalised) ? normalised.substr(7) : "";
  add(std::move(normalised));
  add(std::move(address));
  return forms;
}

std::vector<UrlTextMatch> url_text_matches(std::string_view text,
                                           const std::vector<std::string> &page_uris) {
  std::vector<UrlTextMatch> out;
  const std::u32string wide = utf8_to_u32(text);
  std::vector<std::string> with_scheme;
  for (const std::u32string &found : url_with_scheme(wide)) {
    with_scheme.push_back(u32_to_utf8(found));
    out.push_back({"url", with_scheme.back()});
  }
  for (const std::u32string &found : url_www_hosts(wide)) {
    const std::string host = u32_to_utf8(found);
    const bool inside = std::any_of(with_scheme.begin(), with_scheme.end(), [&](const auto &u) {
      return u.find(host) != std::string::npos;
    });
    if (inside || url_contains(page_uris, "http://" + host) ||
        url_contains(page_uris, "https://" + host)) {
      continue;
    }
    out.push_back({"url", host});
  }
  for (const std::u32string &found : url_emails(wide)) {
    out.push_back({"email", u32_to_utf8(found)});
  }
  return out;
}

bool url_match_covered(const UrlTextMatch &match, const std::vector<std::string> &page_uris) {
  const std::string &m = match.match;
  if (url_contains(page_uris, m)) {
    return true;
  }
  if (match.kind == "email") {
    if (url_contains(page_uris, "mailto:" + m)) {
      return true;
    }
    // Text extraction may glue a following word or a leading footnote number to the address.
    for (const std::string &uri : page_uris) {
      const std::string_view address = url_mailto(uri) ? std::string_view(uri).substr(7)
                                       : uri.find('@') != std::string::npos ? std::string_view(uri)
                                                                            : std::string_view();
      if (!address.empty() && (url_begins(m, address) || url_proper_suffix(m, address))) {
        return true;
      }
    }
    return false;
  }
  const std::string host = url_host(m);
  return std::any_of(page_uris.begin(), page_uris.end(), [&](const std::string &uri) {
    return url_begins(m, uri) || (!host.empty() && url_host(uri) == host);
  });
}

std::vector<UnwrappedUrlFinding> find_unwrapped_urls(const std::string &pdf_path) {
  std::vector<UnwrappedUrlFinding> out;
  if (pdf_path.empty()) {
    return out;
  }
  try {
    const auto facts = url_facts_cache().get_or_load(FileKey::of(pdf_path),
                                                     [&] { return url_load_facts(pdf_path); });
    if (!facts) {
      return out;
    }
    static const std::vector<std::string> no_uris;
    for (int page = 1; page <= facts->page_count; ++page) {
      try {
        const auto uris_it = facts->uris.find(page);
        const std::vector<std::string> &uris =
            uris_it == facts->uris.end() ? no_uris : uris_it->second;
        std::set<std::tuple<std::string, int, std::string>> seen; // kind, MCID, match
        for (const auto &[mcid, text] : pdf::collect_mcid_texts(pdf_path, page)) {
          if (aid_trim_utf8(text).empty() || facts->linked.count({page, mcid})) {
            continue;
          }
          for (UrlTextMatch &m : url_text_matches(text, uris)) {
            if (url_match_covered(m, uris) || !seen.emplace(m.kind, mcid, m.match).second) {
              continue;
            }
            out.push_back({page, std::move(m.match), std::move(m.kind), mcid});
          }
        }
      } catch (const std::exception &) {
        // a page that cannot be read gives no findings
      }
    }
  } catch (const std::exception &) {
    // a file that cannot be read gives what was found so far
  }
  return out;
}

Json url_text_link_findings_section(const std::string &pdf_path) {
  Json findings = Json::array();
  for (const UnwrappedUrlFinding &f : find_unwrapped_urls(pdf_path)) {
    findings.push_back(f.to_json());
  }
  return {{"available", true}, {"findings", std::move(findings)}};
}

Json url_text_link_failed_section(const std::string &error, const std::string &subprocess_status) {
  return {{"available", false},
          {"findings", Json::array()},
          {"error", error},
          {"subprocess_status", subprocess_status}};
}

void clear_url_text_link_caches() { url_facts_cache().clear(); }

} // namespace zelvora::services
