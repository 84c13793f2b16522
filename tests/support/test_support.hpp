#pragma once
// Shared helpers of the tests: temporary folders, environment overrides, tiny PDFs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Sets (or, with nothing, unsets) an environment variable for the scope.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const std::optional<std::string> &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

void write_text(const std::filesystem::path &path, const std::string &content);
// Writes a shell script and makes it executable.
void write_script(const std::filesystem::path &path, const std::string &body);

// A valid PDF with `pages` pages, each showing "Seite N" in Helvetica.
std::string make_pdf(int pages);

// Assembles a PDF from object bodies (numbered from 1 in order of adding) with a correct
// cross-reference table.
class PdfBuilder {
public:
  int add(const std::string &body);
  void set(int number, const std::string &body);
  std::string build(int root, const std::string &trailer_extra = "") const;

private:
  std::vector<std::string> objects_;
};

// A one-page tagged PDF whose structure tree root has /K `k_ref`, built by `add_tree`, which
// receives the builder and the page's object number and returns the body of /K.
// `extra_resources` goes into the page's /Resources beside /Font (e.g. an /XObject entry whose
// objects `add_tree` adds: it runs before the page is written).
std::string make_tagged_pdf(const std::function<std::string(PdfBuilder &, int page)> &add_tree,
                            const std::string &content = "BT /F1 12 Tf 72 720 Td (x) Tj ET",
                            const std::function<std::string(PdfBuilder &)> &extra_resources = {});

// The shared PDF/UA-1 corpus beside the repository (may be absent, e.g. on CI).
std::filesystem::path corpus_dir();

// Fixtures committed beside the tests.
std::filesystem::path fixture(const std::string &name);

// Every PDF among the fixtures and (when present) the corpus: damaged, encrypted and hostile
// files among them.
std::vector<std::filesystem::path> fixture_and_corpus_pdfs();

// The test worker executable (job table plus test jobs), set by the build.
std::filesystem::path test_worker_path();

// True while a process with this pid exists and is not a zombie.
bool process_alive(int pid);

// The parts of `text` between the separators (one part more than separators).
std::vector<std::string> split(const std::string &text, const std::string &separator);

} // namespace zelvora::test
