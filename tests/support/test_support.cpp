/*
 * Gives the tests their shared scaffolding: scoped guards for a temporary folder and an
 * environment variable, file and script writers, and small valid PDFs. make_pdf and
 * PdfBuilder::build lay out the same shape: a header, numbered objects in order, a cross-reference
 * table of their byte offsets, and a trailer. make_tagged_pdf drives a PdfBuilder by reserving
 * object numbers first and filling them with set once the numbers they point to are known. The
 * path helpers return the ZELVORA_* constants, and process_alive reads the Linux /proc stat file.
 */
#include "test_support.hpp"

#include "util/random.hpp"

#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sstream>

namespace zelvora::test {
namespace fs = std::filesystem;

// The random suffix keeps parallel test runs apart. create_directories throws on failure, so a
// constructed TempDir has its folder.
TempDir::TempDir() : path_(fs::temp_directory_path() / ("zelvora-test-" + random_hex(12))) {
  fs::create_directories(path_);
}

// Removal through an error code keeps the destructor from throwing, and whatever cannot be removed
// stays.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Saves the old value before changing it so the destructor can restore it. An unset variable
// leaves previous_ empty.
ScopedEnv::ScopedEnv(const char *name, const std::optional<std::string> &value) : name_(name) {
  if (const char *old = std::getenv(name)) {
    previous_ = old;
  }
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void write_text(const fs::path &path, const std::string &content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

void write_script(const fs::path &path, const std::string &body) {
  write_text(path, "#!/bin/sh\n" + body + "\n");
  // Sets mode 0744 after writing, because the file write_text creates has no execute bit.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Numbers objects as 1 catalog, 2 page tree and 3 font, then a page and its content stream per
// page. With pages = 2 the pages are 4 and 6 and their streams 5 and 7.
std::string make_pdf(int pages) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(4 + 2 * i) + " 0 R ";
  }
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    const std::string content =
        "BT /F1 24 Tf 72 720 Td (Seite " + std::to_string(i + 1) + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
                      "<< /F1 3 0 R >> >> /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  std::ostringstream pdf;
  pdf << "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(static_cast<size_t>(pdf.tellp()));
    pdf << (i + 1) << " 0 obj\n" << objects[i] << "\nendobj\n";
  }
  const size_t xref = static_cast<size_t>(pdf.tellp());
  // The subsection starts at the free entry for object 0, so its count is the number of objects
  // plus one.
  pdf << "xref\n0 " << objects.size() + 1 << "\n0000000000 65535 f \n";
  for (const size_t offset : offsets) {
    char line[24];
    // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
    // space, n, a space and a newline. The 24-byte buffer leaves room for the terminator.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf << line;
  }
  pdf << "trailer\n<< /Size " << objects.size() + 1 << " /Root 1 0 R >>\nstartxref\n"
      << xref << "\n%%EOF\n";
  return pdf.str();
}

// Returns the new object's 1-based position as its number, so add("") reserves a number that set
// fills later.
int PdfBuilder::add(const std::string &body) {
  objects_.push_back(body);
  return static_cast<int>(objects_.size());
}

void PdfBuilder::set(int number, const std::string &body) {
  // at throws std::out_of_range for a number never added, including 0.
  objects_.at(static_cast<size_t>(number - 1)) = body;
}

std::string PdfBuilder::build(int root, const std::string &trailer_extra) const {
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects_.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " +
         std::to_string(root) + " 0 R " + trailer_extra + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string make_tagged_pdf(const std::function<std::string(PdfBuilder &, int page)> &add_tree,
                            const std::string &content,
                            const std::function<std::string(PdfBuilder &)> &extra_resources) {
  PdfBuilder b;
  // Catalog and page tree are reserved empty so they become 1 and 2 and can be filled once the
  // page and the structure root exist. Font and stream follow as 3 and 4.
  const int catalog = b.add("");
  const int pages = b.add("");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int stream = b.add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                           content + "\nendstream");
  // Runs before the page is added, so any objects it adds get lower numbers than the page.
  const std::string extra = extra_resources ? extra_resources(b) : std::string();
  const int page =
      b.add("<< /Type /Page /Parent " + std::to_string(pages) +
            " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " + std::to_string(font) +
            " 0 R >> " + extra + " >> /Contents " + std::to_string(stream) + " 0 R >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  const int root = b.add("");
  const std::string k = add_tree(b, page);
  b.set(root, "<< /Type /StructTreeRoot /K " + k + " >>");
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) +
                     " 0 R /MarkInfo << /Marked true >> /StructTreeRoot " + std::to_string(root) +
                     " 0 R >>");
  return b.build(catalog);
}

fs::path corpus_dir() { return fs::path(ZELVORA_CORPUS); }

fs::path fixture(const std::string &name) { return fs::path(ZELVORA_FIXTURES) / name; }

std::vector<fs::path> fixture_and_corpus_pdfs() {
  std::vector<fs::path> files;
  for (const fs::path &dir : {fixture(""), corpus_dir()}) {
    // A missing folder, such as an absent corpus, sets ec and ends that folder's walk without
    // throwing. Files found before the error are kept.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->path().extension() == ".pdf") {
        files.push_back(it->path());
      }
    }
  }
  return files;
}

fs::path test_worker_path() { return fs::path(ZELVORA_TEST_WORKER); }

bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    return false;
  }
  std::string line;
  std::getline(stat, line);
  // Searches from the right because the command name in parentheses may itself contain ')'. The
  // state letter sits two characters after it, past a space.
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

std::vector<std::string> split(const std::string &text, const std::string &separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // "a,,b" split at "," gives a, an empty part and b. An empty text gives one empty part.
  for (size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size()) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

} // namespace zelvora::test
