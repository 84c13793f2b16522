// Where the time of a tag-tree extraction goes: content passes alone, the tree without text,
// the whole extraction, its JSON form, its serialisation and the text written directly.
// Usage: bench_tag_tree_phases PDF
#include "checks/structure_json.hpp"
#include "pdf/content.hpp"
#include "pdf/mcid_text.hpp"
#include "pdf/tag_tree.hpp"
#include "util/json.hpp"

#include <chrono>
#include <cstdio>

namespace {

// Wall-clock seconds elapsed since `start`, on the steady clock.
double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
  using namespace zelvora;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PDF\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  auto t = std::chrono::steady_clock::now();
  auto reader = pdf::ContentReader::open(path);
  size_t events = 0, mcids = 0;
  // Pages are 1-based. If opening fails, reader is null, the loop does not run and the first line
  // reports zero counts.
  for (int p = 1; reader && p <= reader->page_count(); ++p) {
    const pdf::PageContent content = reader->read_page(p);
    events += content.events.size();
    mcids += pdf::build_mcid_maps(content).text.size();
  }
  std::printf("content passes + MCID maps: %.2f s (%zu events, %zu MCIDs)\n", since(t), events,
              mcids);

  t = std::chrono::steady_clock::now();
  pdf::ExtractionOptions no_text;
  // A text budget of 0 skips text, and max_nodes is raised so that a large tree is not cut short.
  no_text.text_budget_s = 0.0;
  no_text.max_nodes = 1000000;
  const auto tree_only = pdf::extract_structure_tree_from_pdf(path, no_text);
  std::printf("tree without text: %.2f s (%d nodes)\n", since(t), tree_only.node_count);

  t = std::chrono::steady_clock::now();
  pdf::ExtractionOptions full;
  // The text budget is left unset here rather than 0, which is the only difference from the
  // tree-only options above.
  full.text_budget_s.reset();
  full.max_nodes = 1000000;
  const auto result = pdf::extract_structure_tree_from_pdf(path, full);
  std::printf("whole extraction: %.2f s\n", since(t));

  t = std::chrono::steady_clock::now();
  // The next three timings set the JSON tree plus dump_json against extraction_to_json_text, which
  // writes the text directly.
  const Json json = services::extraction_to_json(result);
  std::printf("JSON form: %.2f s\n", since(t));
  t = std::chrono::steady_clock::now();
  const std::string text = dump_json(json);
  std::printf("serialised: %.2f s (%zu bytes)\n", since(t), text.size());
  t = std::chrono::steady_clock::now();
  const std::string direct = services::extraction_to_json_text(result);
  std::printf("written directly: %.2f s (%zu bytes)\n", since(t), direct.size());
  return 0;
}
