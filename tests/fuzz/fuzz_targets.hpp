#pragma once
// What each fuzz target does with one input. The same functions run the kept reproducers in
// the ordinary test suite (fuzz_regression_test.cpp), so a fixed crash stays fixed.

#include <string>
#include <string_view>
#include <vector>

namespace zelvora::fuzz {

using Target = void (*)(std::string_view input);

// A PDF: opened, its pages, annotations, outline and structure tree walked, the tree's texts
// attached.
void pdf_document(std::string_view input);
// A PDF: the content pass of its first pages, and the decoding budget of each.
void pdf_content(std::string_view input);
// A PDF: the built-in validator over the whole document, and its report.
void pdf_validator(std::string_view input);
// A ToUnicode CMap, or a TrueType program (its cmap tables).
void font_data(std::string_view input);
// A JSON request body.
void json_body(std::string_view input);
// A YAML file (the locales' and profiles' format) and a settings file.
void yaml_and_settings(std::string_view input);
// One raw HTTP request to the service (headers, multipart or JSON body).
void http_request(std::string_view input);

struct NamedTarget {
  const char *name;
  Target run;
};
const std::vector<NamedTarget> &targets();

} // namespace zelvora::fuzz
