#include "font_facts.hpp"

#include "poppler_setup.hpp"

#include <poppler_private_export.h>
#include <NameToUnicodeTable.h>
#include <fofi/FoFiTrueType.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <unordered_set>

namespace zelvora::pdf {

std::optional<TrueTypeCmaps> truetype_cmaps(std::string_view program) {
  if (program.size() < 12 || program.size() > (1u << 30)) {
    return std::nullopt;
  }
  const auto font = FoFiTrueType::make(reinterpret_cast<const unsigned char *>(program.data()),
                                       static_cast<int>(program.size()));
  if (!font) {
    return std::nullopt;
  }
  TrueTypeCmaps out;
  out.count = std::max(0, font->getNumCmaps());
  for (int i = 0; i < out.count; ++i) {
    const int platform = font->getCmapPlatform(i);
    const int encoding = font->getCmapEncoding(i);
    out.has_3_0 = out.has_3_0 || (platform == 3 && encoding == 0);
    out.has_3_1 = out.has_3_1 || (platform == 3 && encoding == 1);
    out.has_1_0 = out.has_1_0 || (platform == 1 && encoding == 0);
  }
  return out;
}

namespace {

bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

bool is_agl_glyph_name(std::string_view name) {
  static const std::unordered_set<std::string> names = [] {
    std::unordered_set<std::string> out;
    for (const auto &entry : nameToUnicodeTextTab) {
      if (entry.name) {
        out.insert(entry.name);
      }
    }
    return out;
  }();
  if (names.count(std::string(name))) {
    return true;
  }
  // uniXXXX (one or more groups of four), uXXXX to uXXXXXX.
  if (name.size() >= 7 && name.substr(0, 3) == "uni" && (name.size() - 3) % 4 == 0 &&
      all_hex(name.substr(3))) {
    return true;
  }
  return name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && all_hex(name.substr(1));
}

namespace {

struct Predefined {
  std::string_view name;
  std::string_view ordering;
};

constexpr std::array<Predefined, 61> kPredefined = {{
    {"GB-EUC-H", "GB1"},        {"GB-EUC-V", "GB1"},         {"GBpc-EUC-H", "GB1"},
    {"GBpc-EUC-V", "GB1"},      {"GBK-EUC-H", "GB1"},        {"GBK-EUC-V", "GB1"},
    {"GBKp-EUC-H", "GB1"},      {"GBKp-EUC-V", "GB1"},       {"GBK2K-H", "GB1"},
    {"GBK2K-V", "GB1"},         {"UniGB-UCS2-H", "GB1"},     {"UniGB-UCS2-V", "GB1"},
    {"UniGB-UTF16-H", "GB1"},   {"UniGB-UTF16-V", "GB1"},    {"B5pc-H", "CNS1"},
    {"B5pc-V", "CNS1"},         {"HKscs-B5-H", "CNS1"},      {"HKscs-B5-V", "CNS1"},
    {"ETen-B5-H", "CNS1"},      {"ETen-B5-V", "CNS1"},       {"ETenms-B5-H", "CNS1"},
    {"ETenms-B5-V", "CNS1"},    {"CNS-EUC-H", "CNS1"},       {"CNS-EUC-V", "CNS1"},
    {"UniCNS-UCS2-H", "CNS1"},  {"UniCNS-UCS2-V", "CNS1"},   {"UniCNS-UTF16-H", "CNS1"},
    {"UniCNS-UTF16-V", "CNS1"}, {"83pv-RKSJ-H", "Japan1"},   {"90ms-RKSJ-H", "Japan1"},
    {"90ms-RKSJ-V", "Japan1"},  {"90msp-RKSJ-H", "Japan1"},  {"90msp-RKSJ-V", "Japan1"},
    {"90pv-RKSJ-H", "Japan1"},  {"Add-RKSJ-H", "Japan1"},    {"Add-RKSJ-V", "Japan1"},
    {"EUC-H", "Japan1"},        {"EUC-V", "Japan1"},         {"Ext-RKSJ-H", "Japan1"},
    {"Ext-RKSJ-V", "Japan1"},   {"H", "Japan1"},             {"V", "Japan1"},
    {"UniJIS-UCS2-H", "Japan1"}, {"UniJIS-UCS2-V", "Japan1"}, {"UniJIS-UCS2-HW-H", "Japan1"},
    {"UniJIS-UCS2-HW-V", "Japan1"}, {"UniJIS-UTF16-H", "Japan1"}, {"UniJIS-UTF16-V", "Japan1"},
    {"KSC-EUC-H", "Korea1"},    {"KSC-EUC-V", "Korea1"},     {"KSCms-UHC-H", "Korea1"},
    {"KSCms-UHC-V", "Korea1"},  {"KSCms-UHC-HW-H", "Korea1"}, {"KSCms-UHC-HW-V", "Korea1"},
    {"KSCpc-EUC-H", "Korea1"},  {"UniKS-UCS2-H", "Korea1"},  {"UniKS-UCS2-V", "Korea1"},
    {"UniKS-UTF16-H", "Korea1"}, {"UniKS-UTF16-V", "Korea1"}, {"Identity-H", "Identity"},
    {"Identity-V", "Identity"},
}};

const Predefined *find_predefined(std::string_view name) {
  for (const Predefined &p : kPredefined) {
    if (p.name == name) {
      return &p;
    }
  }
  return nullptr;
}

} // namespace

bool is_predefined_cmap(std::string_view name) { return find_predefined(name) != nullptr; }

std::optional<std::string> predefined_cmap_ordering(std::string_view name) {
  const Predefined *p = find_predefined(name);
  return p ? std::optional<std::string>(p->ordering) : std::nullopt;
}

} // namespace zelvora::pdf
