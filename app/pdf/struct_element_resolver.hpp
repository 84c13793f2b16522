#pragma once
// From a validator context path back to the PDF: page and text of the structure element it
// names, of a heading, of a form element through its widget.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelvora::pdf {

struct ObjectId {
  int num = 0;
  int gen = 0;
  bool operator==(const ObjectId &) const = default;
};

struct PageAndText {
  int page = 0;
  std::optional<std::string> text;
};

// "…/K[11](683 0 obj SEForm Form)" at the very end -> {683, 0}.
std::optional<ObjectId> extract_struct_object_id(std::string_view context);
// "(5745 0 obj SEHn …" anywhere -> {5745, 0}.
std::optional<ObjectId> extract_heading_object_id(std::string_view context);

// The page of a form element through the widget its first OBJR kid names.
std::optional<int> resolve_struct_element_page(const std::string &pdf_path, int objnum,
                                               int gen = 0);
std::optional<int> resolve_form_tag_page_from_context(const std::string &pdf_path,
                                                      std::string_view context);
std::optional<PageAndText> resolve_heading_page_and_text(const std::string &pdf_path,
                                                         std::string_view context);
std::optional<PageAndText> resolve_struct_page_and_text(const std::string &pdf_path,
                                                        std::string_view context);
std::optional<std::string> resolve_struct_text(const std::string &pdf_path, int objnum, int gen = 0,
                                               std::optional<int> page = std::nullopt);

// --- headings ---

struct HeadingText {
  std::optional<int> page_1based;
  std::optional<std::string> text;
  std::string lookup_status; // "ok", "no_elem", "no_mcids", "no_text", "error"
};

struct FirstHeading {
  std::optional<int> page_1based;
  std::optional<std::string> text;
  std::optional<std::string> resolved_tag;
  std::optional<std::string> raw_tag;
};

// The object number of the last element of a context ("K[n](num gen obj Type …)" at the end).
std::optional<int> extract_heading_obj_id(std::string_view context);
std::optional<HeadingText> resolve_heading_text(const std::string &pdf_path, int objnum,
                                                size_t max_length = 80);
std::optional<FirstHeading> resolve_first_heading(const std::string &pdf_path,
                                                  size_t max_length = 80);

} // namespace zelvora::pdf
