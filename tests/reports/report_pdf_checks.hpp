#pragma once
// What the report tests ask of a finished PDF: the verdict of our own PDF/UA-1 validator, the
// text and fonts poppler's tools see, and the structure tree as the PDF core reads it.

#include "pdf/document.hpp"
#include "test_support.hpp"
#include "validator/engine.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zelvora::test {

// Every failed rule of the built-in PDF/UA-1 validator, with its count and first failure.
inline std::vector<std::string> pdfua_failures(const std::string &pdf) {
  TempDir dir;
  const auto path = dir.path() / "report.pdf";
  write_text(path, pdf);
  const validator::ValidationOutcome outcome = validator::validate_pdf(path.string());
  std::vector<std::string> out;
  if (outcome.kind != validator::ValidationOutcome::Kind::validated) {
    out.push_back("not validated: " + outcome.exception_message);
  }
  for (const validator::RuleOutcome &rule : outcome.rules) {
    if (rule.failed > 0) {
      std::string line = rule.rule->clause + "::" + std::to_string(rule.rule->test_number) +
                         " failed " + std::to_string(rule.failed);
      if (!rule.failures.empty()) {
        line += ": " + rule.failures[0].message + " at " + rule.failures[0].context;
      }
      out.push_back(line);
    }
  }
  return out;
}

struct ToolRun {
  int status = -1;
  std::string out;
};

// A command's standard output and exit status.
inline ToolRun run_tool(const std::string &command) {
  ToolRun run;
  FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  std::array<char, 4096> buffer;
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    run.out.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A poppler-utils or qpdf command on the PDF, e.g. pdf_tool(pdf, "pdftotext -f 1 -l 1", "-").
inline ToolRun pdf_tool(const std::string &pdf, const std::string &command,
                        const std::string &after = "") {
  TempDir dir;
  const auto path = dir.path() / "report.pdf";
  write_text(path, pdf);
  return run_tool(command + " '" + path.string() + "' " + after);
}

// The PDF's text as pdftotext reads it, every run of white space as one blank (lines wrap in
// table cells and paragraphs).
inline std::string pdf_flat_text(const std::string &pdf) {
  std::string flat;
  for (const char c : pdf_tool(pdf, "pdftotext", "-").out) {
    const bool space = c == ' ' || c == '\n' || c == '\f' || c == '\t';
    if (!space) {
      flat += c;
    } else if (!flat.empty() && flat.back() != ' ') {
      flat += ' ';
    }
  }
  return flat;
}

struct StructElement {
  std::string type;
  int depth = 0;
  pdf::Object element;
};

// The structure tree in document order (depth first), elements only.
inline std::vector<StructElement> struct_elements(const pdf::Document &doc) {
  std::vector<StructElement> out;
  std::vector<std::pair<pdf::Object, int>> stack;
  const pdf::Object root = doc.catalog().get("StructTreeRoot");
  const std::vector<pdf::Object> top = root.get("K").as_list();
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    stack.push_back({*it, 0});
  }
  while (!stack.empty() && out.size() < 1000000) {
    auto [element, depth] = stack.back();
    stack.pop_back();
    if (!element.is_dict() || !element.get("S").is_name()) {
      continue;
    }
    out.push_back({element.get("S").name(), depth, element});
    const std::vector<pdf::Object> kids = element.get("K").as_list();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      stack.push_back({*it, depth + 1});
    }
  }
  return out;
}

// The PDF opened by the PDF core (kept in a temporary folder for as long as it lives).
struct OpenedPdf {
  TempDir dir;
  std::unique_ptr<pdf::Document> doc;
};

inline std::unique_ptr<OpenedPdf> open_pdf(const std::string &pdf) {
  auto opened = std::make_unique<OpenedPdf>();
  const auto path = opened->dir.path() / "report.pdf";
  write_text(path, pdf);
  auto result = pdf::Document::open(path.string());
  if (auto *doc = std::get_if<std::unique_ptr<pdf::Document>>(&result)) {
    opened->doc = std::move(*doc);
  }
  return opened;
}

inline size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

} // namespace zelvora::test
