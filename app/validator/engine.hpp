#pragma once
// The built-in validation engine: a table of rules evaluated over the document's objects, and a
// report in the validator's XML shape. Two profiles: PDF/UA-1, and PDF/UA-2 with the Tagged-PDF
// containment rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::validator {

inline constexpr const char *PROFILE_NAME = "PDF/UA-1 validation profile";
inline constexpr const char *SPECIFICATION = "ISO 14289-1:2014";
inline constexpr int PROFILE_RULE_COUNT = 106;
inline constexpr int DEFAULT_MAX_FAILURES_DISPLAYED = 100;
inline constexpr const char *ENGINE_NAME = "builtin";

inline constexpr const char *UA2_PROFILE_NAME = "PDF/UA-2 + Tagged PDF validation profile";
inline constexpr const char *UA2_SPECIFICATION = "ISO 14289-2:2024";
inline constexpr const char *TAGGED_SPECIFICATION = "ISO 32005:2023";
inline constexpr int UA2_PROFILE_RULE_COUNT = 1689;

enum class Profile { ua1, ua2 };

// The profile's name as reports write it, and its number of rules.
const char *profile_name(Profile profile);
int profile_rule_count(Profile profile);

// The engine's version text, e.g. "ZelvoraPDF 2.1.3 (106 von 106 Regeln)".
std::string engine_version(Profile profile = Profile::ua1);
// True once every rule of the profile is implemented; until then no verdict of this engine
// may count as a full validation.
bool engine_complete();

struct RuleDef {
  std::string clause;
  int test_number;
  std::string object_type;
  std::string tags;        // comma separated
  std::string description; // what the rule requires
  std::string message;     // template with %1 … %n
  std::string specification = SPECIFICATION;
};

// The rules the engine evaluates, in profile order.
const std::vector<RuleDef> &rule_table(Profile profile = Profile::ua1);

struct Failure {
  std::string context;
  std::string message;
};

struct RuleOutcome {
  const RuleDef *rule;
  long long passed = 0;
  long long failed = 0;
  std::vector<Failure> failures; // kept up to the display cap; `failed` counts them all
};

struct ValidationOutcome {
  // out_of_memory: the memory cap stopped the validation; failed: an unexpected fault.
  enum class Kind {
    validated,
    parse_failed,
    encrypted,
    out_of_memory,
    failed
  } kind = Kind::validated;
  std::string exception_message; // for the failure kinds
  std::string pdf_path;
  long long file_size = 0;
  Profile profile = Profile::ua1;
  std::vector<RuleOutcome> rules; // every implemented rule, in table order
  // Pages whose content the rules did not see (a stream past its decoding budget), one German
  // text each naming page and object. The report's shape has no place for them.
  std::vector<std::string> left_out;
  bool compliant() const;
  // 0 compliant, 1 not compliant, 3 out of memory, 7 parse failure, 8 encrypted, 9 failed.
  int exit_code() const;
};

struct ValidateOptions {
  int max_failures_displayed = DEFAULT_MAX_FAILURES_DISPLAYED;
  Profile profile = Profile::ua1;
};

ValidationOutcome validate_pdf(const std::string &pdf_path, const ValidateOptions &options = {});

// The part of PDF/UA the document's XMP metadata declares (pdfuaid:part, e.g. "1" or "2");
// nothing when the file cannot be read or declares none.
std::optional<std::string> declared_pdfua_part(const std::string &pdf_path);

// The report as the validator writes it: report/jobs/job/validationReport (or taskException).
std::string write_report_xml(const ValidationOutcome &outcome);

// A Language-Tag as PDF's Lang entries use it (RFC 3066): 1–8 letters, then any number of
// "-" and 1–8 letters or digits.
bool is_language_tag(std::string_view value);

// %1 … %n replaced by the arguments; a missing argument reads "null".
std::string fill_message(const std::string &message,
                         const std::vector<std::optional<std::string>> &args);

} // namespace zelvora::validator
