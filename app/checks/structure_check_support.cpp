/*
 * Reads attributes, page content and marked-content nesting from the raw document for the
 * structure checks. Attribute lookups share one helper that accepts a single dictionary or an
 * array of them. xobject_mcids_of_page feeds the output of page_content_bytes to the content
 * scanner and keeps a stack of open marked-content sequences.
 */
#include "structure_check_support.hpp"

#include "pdf/content_scan.hpp"
#include "util/text.hpp"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zelvora::services {

namespace {

// A dictionary is asked directly. Any other value is read as a list, and entries that are not
// dictionaries, such as revision numbers in an /A array, are skipped.
bool dict_or_array_has(const pdf::Object &value, std::string_view key) {
  if (value.is_dict()) {
    return value.has(key);
  }
  for (const pdf::Object &entry : value.as_list()) {
    if (entry.is_dict() && entry.has(key)) {
      return true;
    }
  }
  return false;
}

} // namespace

bool has_layout_attribute(const pdf::Object &element, std::string_view key) {
  return dict_or_array_has(element.get("A"), key);
}

bool has_class_attribute(const pdf::Object &element, const pdf::Object &class_map,
                         std::string_view key) {
  if (!class_map.is_dict()) {
    return false;
  }
  // Entries of /C that are not names are ignored. Each name is looked up in the class map and
  // tested with the same dictionary-or-array helper.
  for (const pdf::Object &name : element.get("C").as_list()) {
    if (name.is_name() && dict_or_array_has(class_map.get(name.name()), key)) {
      return true;
    }
  }
  return false;
}

std::string page_content_bytes(const pdf::Document &doc, int page_1based, size_t max_bytes) {
  std::string out;
  // A stream whose data cannot be read is left out. The newline keeps the last token of one stream
  // from running into the first token of the next.
  for (const pdf::Object &stream : doc.page(page_1based).get("Contents").as_list()) {
    if (stream.is_stream()) {
      if (auto data = stream.stream_data(max_bytes)) {
        out += *data;
        out.push_back('\n');
      }
    }
  }
  return out;
}

std::set<int> xobject_mcids_of_page(const pdf::Document &doc, int page_1based) {
  std::set<int> painting;
  // There is one entry per open BDC or BMC. BMC, and a BDC without a readable MCID, push nullopt
  // so that each EMC still pops the matching level.
  std::vector<std::optional<int>> open; // MCIDs of the open marked-content sequences
  const pdf::Object properties = doc.page(page_1based).get("Resources").get("Properties");
  pdf::scan_content(page_content_bytes(doc, page_1based),
                    [&](std::string_view op, const std::vector<pdf::ContentOperand> &operands) {
                      if (op == "BDC" || op == "BMC") {
                        std::optional<int> mcid;
                        if (op == "BDC" && !operands.empty()) {
                          const pdf::ContentOperand &props = operands.back();
                          // An inline property dictionary gives the MCID from its integer text.
                          // Otherwise a name operand is looked up in the page's /Resources
                          // /Properties.
                          if (const auto *m = props.find("MCID");
                              m && m->kind == pdf::ContentOperand::Kind::integer) {
                            mcid = static_cast<int>(std::strtol(m->text.c_str(), nullptr, 10));
                          } else if (props.kind == pdf::ContentOperand::Kind::name) {
                            if (const auto value =
                                    properties.get(props.text).get("MCID").as_int()) {
                              mcid = static_cast<int>(*value);
                            }
                          }
                        }
                        open.push_back(mcid);
                      } else if (op == "EMC") {
                        // An EMC without an open sequence is ignored, so the stack never
                        // underflows.
                        if (!open.empty()) {
                          open.pop_back();
                        }
                      } else if (op == "Do") {
                        // Every open level that has an MCID counts. A Do under BDC 3 nested inside
                        // BDC 1 adds both 1 and 3.
                        for (const auto &mcid : open) {
                          if (mcid) {
                            painting.insert(*mcid);
                          }
                        }
                      }
                      return true;
                    });
  return painting;
}

void require_acyclic(const pdf::WalkSummary &walk, const std::string &check) {
  if (walk.cycle) {
    throw std::runtime_error("Strukturbaum enthält einen Zyklus (ein Element ist sein eigener "
                             "Vorfahr); " +
                             check + " abgebrochen.");
  }
}

std::string cut_text(std::string_view text, size_t n, std::string_view ellipsis) {
  const std::string trimmed(trim_ascii(text));
  // Length is counted in UTF-8 characters after trimming. For example, n = 3 on "  abcd " gives
  // "abc…".
  if (utf8_length(trimmed) <= n) {
    return trimmed;
  }
  return first_n_chars(trimmed, n) + std::string(ellipsis);
}

} // namespace zelvora::services
