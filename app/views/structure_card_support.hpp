#pragma once
// Lenient readers of the cached report shared by the structure and level card producers: a
// number may arrive as text, a page may be missing or 0, a list may be something else. Nothing
// here throws for a report's faults.

#include "views/findings_view.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::services::structure_card_support {

// An integer from an integral number or a decimal text; nothing for anything else.
inline std::optional<long long> as_integer(const Json &value) {
  if (value.is_number_integer()) {
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e15) {
      return static_cast<long long>(d);
    }
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string_view s = trim_ascii(value.get_ref<const std::string &>());
    long long n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) {
      return n;
    }
  }
  return std::nullopt;
}

// A finite number from a number or a decimal text.
inline std::optional<double> as_number(const Json &value) {
  if (value.is_number()) {
    const double d = value.get<double>();
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
  }
  if (value.is_string()) {
    const std::string_view s = trim_ascii(value.get_ref<const std::string &>());
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size() && std::isfinite(d)) {
      return d;
    }
  }
  return std::nullopt;
}

// A 1-based page; a missing, zero, negative or malformed value gives none.
inline std::optional<int> page_of(const Json &value) {
  const auto n = as_integer(value);
  if (!n || *n < 1 || *n > INT_MAX) {
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

// A text value as it is; a number as its decimal text; anything else empty.
inline std::string text_of(const Json &value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_number()) {
    return value.dump();
  }
  return "";
}

inline std::string trimmed_text(const Json &value) {
  return std::string(trim_ascii(text_of(value)));
}

inline std::optional<std::string> non_empty(std::string text) {
  return text.empty() ? std::nullopt : std::optional(std::move(text));
}

// A number for a location text: the integer when there is one, else "?".
inline std::string number_text(const Json &value) {
  const auto n = as_integer(value);
  return n ? std::to_string(*n) : "?";
}

// `cached.mvp_report.sections.<name>`; null when any step is missing.
inline const Json &report_section(const Json &cached, const char *name) {
  return json_member(json_member(json_member(cached, "mvp_report"), "sections"), name);
}

// The `findings` list of a section; an empty list when it is missing or not a list.
inline const Json &findings_of(const Json &section) {
  static const Json none = Json::array();
  const Json &findings = json_member(section, "findings");
  return findings.is_array() ? findings : none;
}

// Every "{name}" replaced by its value, in one pass: a value that itself holds a placeholder
// (document text may) stays as it is.
inline std::string fill(const std::string &text,
                        const std::vector<std::pair<std::string, std::string>> &values) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string::npos) {
      break;
    }
    out.append(text, at, open - at);
    const size_t close = text.find('}', open + 1);
    const std::string_view name = close == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(text).substr(open + 1, close - open - 1);
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const auto &entry) { return entry.first == name; });
    if (close == std::string::npos || it == values.end()) {
      out += '{';
      at = open + 1;
      continue;
    }
    out += it->second;
    at = close + 1;
  }
  out.append(text, std::min(at, text.size()), std::string::npos);
  return out;
}

// A title must not be empty (the record layer refuses it): a translation present but empty
// falls back to the German text.
inline std::string title_text(const ChecksText &texts, const std::string &path,
                              const std::string &german) {
  std::string text = texts.ct(path, german);
  return text.empty() ? german : text;
}

inline std::string error_label(const ChecksText &texts) {
  return texts.ct("severity_labels.error", "Fehler");
}

// The last location of a card whose raw findings exceed the display ceiling.
inline FindingLocation ceiling_location(size_t left_out) {
  FindingLocation location;
  location.detail = "… und " + std::to_string(left_out) + " weitere (nicht geladen)";
  return location;
}

// An error card with the defaults of this family: no section, both profiles, local scope,
// empty repair hint.
inline FindingItem error_card(std::string id, std::string title, const ChecksText &texts) {
  FindingItem card;
  card.id = std::move(id);
  card.severity = "error";
  card.severity_label = error_label(texts);
  card.title = std::move(title);
  card.repair_hint = std::string();
  return card;
}

} // namespace zelvora::services::structure_card_support
