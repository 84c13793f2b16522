// Route group "reviewers": the list of reviewers who can sign off the visual review, and which
// of them is active. Every answer is the whole list with the active id.
#include "app.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "services/reviewers.hpp"
#include "services/service_error.hpp"
#include "util/text.hpp"

namespace zelvora::api {

namespace {

using services::ServiceError;

// Both limits are counted in UTF-8 characters.
constexpr size_t kNameMaxChars = 120;
constexpr size_t kContactMaxChars = 200;

// An explicit null counts as absent, so {"email": null} is treated the same as leaving email out.
bool rv_given(const Json &body, const char *field) {
  return body.contains(field) && !body[field].is_null();
}

// A logo is a Base64 data address of a PNG or JPEG image; the page puts it into an <img>, so
// nothing else is stored.
bool rv_image_address(std::string_view value) {
  // rest keeps a null data pointer unless a prefix matches; an address that is only a prefix gives
  // an empty, non-null view and is accepted.
  std::string_view rest;
  for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,"}) {
    if (value.substr(0, prefix.size()) == prefix) {
      rest = value.substr(prefix.size());
      break;
    }
  }
  if (rest.data() == nullptr) {
    return false;
  }
  // Only the character set is checked, and whitespace is allowed anywhere: a payload of "AB\nCD=="
  // passes.
  for (const char c : rest) {
    const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!base64 && c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      return false;
    }
  }
  return true;
}

// The reviewer request record: types and lengths, every problem reported together before
// anything is changed. Gives the reviewer with trimmed texts (an empty logo counts as none).
services::Reviewer reviewer_in(const Json &body, const std::string &id) {
  Json errors = Json::array();
  // A value that is not a string reports a type error and skips the length check.
  const auto text_field = [&](const char *field, size_t min_chars, size_t max_chars) {
    const Json &v = body[field];
    if (!v.is_string()) {
      errors.push_back(validation_error("body", field, "str type expected", "type_error.str"));
      return;
    }
    const size_t length = utf8_length(v.get_ref<const std::string &>());
    if (length < min_chars) {
      errors.push_back(validation_error("body", field,
                                        "ensure this value has at least " +
                                            std::to_string(min_chars) + " characters",
                                        "value_error.any_str.min_length"));
    } else if (length > max_chars) {
      errors.push_back(validation_error("body", field,
                                        "ensure this value has at most " +
                                            std::to_string(max_chars) + " characters",
                                        "value_error.any_str.max_length"));
    }
  };
  // The name is required; null counts as missing.
  if (!rv_given(body, "name")) {
    errors.push_back(validation_error("body", "name", "field required", "value_error.missing"));
  } else {
    text_field("name", 1, kNameMaxChars);
  }
  // Email and organisation are optional, may be empty, and may have up to 200 characters.
  for (const char *field : {"email", "organisation"}) {
    if (rv_given(body, field)) {
      text_field(field, 0, kContactMaxChars);
    }
  }
  // A logo that is not a string is a type error; an empty string is valid and means no logo.
  if (rv_given(body, "logo_base64") && !body["logo_base64"].is_string()) {
    errors.push_back(
        validation_error("body", "logo_base64", "str type expected", "type_error.str"));
  } else if (rv_given(body, "logo_base64") &&
             !body["logo_base64"].get_ref<const std::string &>().empty() &&
             !rv_image_address(body["logo_base64"].get_ref<const std::string &>())) {
    errors.push_back(validation_error("body", "logo_base64",
                                      "logo must be a Base64 data address of a PNG or JPEG image",
                                      "value_error.logo"));
  }
  // All field problems go out in one 422 before anything is built or stored.
  if (!errors.empty()) {
    throw ServiceError(422, errors);
  }
  // Trimming happens only after validation; absent or null fields become empty strings.
  const auto trimmed = [&](const char *field) {
    return rv_given(body, field) ? std::string(trim_ascii(body[field].get<std::string>()))
                                 : std::string();
  };
  services::Reviewer reviewer{id, trimmed("name"), trimmed("email"), trimmed("organisation"),
                              std::nullopt};
  if (rv_given(body, "logo_base64") &&
      !body["logo_base64"].get_ref<const std::string &>().empty()) {
    reviewer.logo_base64 = body["logo_base64"].get<std::string>();
  }
  return reviewer;
}

// A missing or null active_id gives nullopt, which the route uses to unset the active reviewer;
// any other type is refused with 422.
std::optional<std::string> active_reviewer_in(const Json &body) {
  if (!rv_given(body, "active_id")) {
    return std::nullopt;
  }
  if (!body["active_id"].is_string()) {
    throw ServiceError(422, Json::array({validation_error("body", "active_id", "str type expected",
                                                          "type_error.str")}));
  }
  return body["active_id"].get<std::string>();
}

} // namespace

void register_reviewers_routes(App &app) {
  app.get("/api/reviewers", {"", "/api/reviewers", "reviewers", "the reviewers and the active one"},
          [](const httplib::Request &, httplib::Response &res) {
            send_json(res, services::reviewer_list_out(services::load_registry()));
          });
  app.post("/api/reviewers", {"", "/api/reviewers", "reviewers", "add a reviewer"},
           [](const httplib::Request &req, httplib::Response &res) {
             // The id always comes from new_reviewer_id, because reviewer_in never reads an id
             // from the body.
             const services::Reviewer reviewer =
                 reviewer_in(json_body(req), services::new_reviewer_id());
             send_json(res, services::reviewer_list_out(services::upsert_reviewer(reviewer)));
           });
  // Before the route with an id, so that "active" is never taken for one.
  app.put("/api/reviewers/active",
          {"", "/api/reviewers/active", "reviewers", "choose or unset the active reviewer"},
          [](const httplib::Request &req, httplib::Response &res) {
            const auto id = active_reviewer_in(json_body(req));
            send_json(res, services::reviewer_list_out(services::set_active(id)));
          });
  // The id segment cannot contain a slash.
  const std::string with_id = "/api/reviewers/([^/]+)";
  app.put(with_id, {"", "/api/reviewers/{reviewer_id}", "reviewers", "change a reviewer"},
          [](const httplib::Request &req, httplib::Response &res) {
            // The id comes from the path, and the body's fields are validated exactly as for a new
            // reviewer.
            const services::Reviewer reviewer = reviewer_in(json_body(req), req.matches[1].str());
            send_json(res, services::reviewer_list_out(services::update_listed_reviewer(reviewer)));
          });
  app.del(with_id, {"", "/api/reviewers/{reviewer_id}", "reviewers", "delete a reviewer"},
          [](const httplib::Request &req, httplib::Response &res) {
            // The answer is the list as it stands after the deletion.
            send_json(res,
                      services::reviewer_list_out(services::delete_reviewer(req.matches[1].str())));
          });
}

} // namespace zelvora::api
