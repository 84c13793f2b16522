#pragma once
// What the light tokenising pass finds in content streams, shared by the extra checks that
// need it: the paired operators and how often each MCID is opened by a BDC operator.

#include "content_stream_checks.hpp"
#include "pdf/object.hpp"

#include <map>
#include <memory>
#include <string>
#include <optional>

namespace zelvora::services {

// One pass over a page's own content streams (not those of its XObjects): the paired operators
// (counted per stream; a stream the tokeniser rejects is counted word by word) and how often
// each MCID is used. An MCID is the /MCID of a BDC's property list, given inline or named in
// the page resources' /Properties; with several streams they are read from the streams joined
// (a property list may be split between two), or per stream when the joined content cannot be
// read to the end.
struct PageStreamFacts {
  bool readable = false; // at least one stream could be read
  OperatorCounts counts;
  std::map<long long, long long> mcids;
};

PageStreamFacts page_stream_facts(const pdf::Object &page);

// The same, kept for the file's pages while several checks of one worker read them.
std::shared_ptr<const PageStreamFacts> page_stream_facts(const std::string &pdf_path,
                                                         int page_1based, const pdf::Object &page);

// MCID -> count of the BDC operators of one content stream (a form XObject's), property lists
// inline or named in `resources`' /Properties; nothing when the stream cannot be read. MCIDs
// before a tokenising fault are kept.
std::optional<std::map<long long, long long>> stream_mcid_counts(const pdf::Object &stream,
                                                                 const pdf::Object &resources);

} // namespace zelvora::services
