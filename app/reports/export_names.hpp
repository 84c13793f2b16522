#pragma once
// What every report and export of a check shares: its file name, the metadata block of the
// JSON exports and the comment header of the CSV exports.

#include "util/json.hpp"

#include <optional>
#include <string>

namespace zelvora::services {

// "<stem>__zelvora-<slug>-<YYYY-MM-DD><_LANG>.<ext>", e.g.
// "Bericht-Mai__zelvora-befunde-2026-05-28.pdf". `date` defaults to today (local).
std::string zelvora_export_filename(const std::string &source_name, const std::string &type,
                                    const std::string &extension,
                                    const std::optional<std::string> &date = std::nullopt,
                                    const std::string &language = "de");

// `_meta` of the JSON exports: tool, version, homepage, type, label, time, file, profile,
// origin, then `extra` (overwriting equal keys).
Json zelvora_meta_block(const std::string &type, const std::string &file_name,
                        const std::string &tool_version, const std::string &profile,
                        const Json &extra = Json::object(), const std::string &language = "de");

// The "# " comment lines that open the CSV exports, each ended by a line feed; line breaks in
// the file name and profile are dropped, so that no value starts a line of its own, and a line
// whose value holds a ";" or a quote is quoted whole, so that no value starts a cell of its own.
std::string zelvora_csv_header_comment(const std::string &type, const std::string &file_name,
                                       const std::string &tool_version, const std::string &profile,
                                       const std::string &language = "de");

// The tool version as shown ("2.1.3"); empty `given` gives the product's version.
std::string display_version(const std::string &given);

} // namespace zelvora::services
