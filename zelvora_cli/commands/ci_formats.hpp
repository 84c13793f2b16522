#pragma once
// Machine-readable results for build pipelines: SARIF 2.1.0 (one result per place of every
// finding, rule ids = finding ids) and JUnit XML (one test case per requirement of the PDF/UA
// basis, level 4; a requirement that does not decide the level under the profile never fails).

#include "util/json.hpp"
#include "views/view_models.hpp"

#include <string>

namespace zelvora::cli {

// `file` is the path as the user named it; `file_bytes` its size (negative: unknown).
Json sarif_log(const services::OverviewViewModel &overview,
               const services::FindingsViewModel &findings, const std::string &file,
               long long file_bytes, const std::string &profile);

std::string junit_xml(const services::OverviewViewModel &overview, const std::string &file,
                      const std::string &profile);

// A file path as a URI reference: an absolute path as "file://" URI, a relative one relative;
// every byte outside the unreserved characters and "/" percent-encoded.
std::string path_uri(const std::string &path);

} // namespace zelvora::cli
