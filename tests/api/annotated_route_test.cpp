// The annotated PDF route, called in-process (no server, no port).
#include "route_fixture.hpp"
#include "app.hpp"
#include "reports/export_names.hpp"
#include "routes/route_groups.hpp"
#include "services/background_tasks.hpp"
#include "services/check_store.hpp"
#include "services/progress_store.hpp"
#include "services/service_error.hpp"
#include "services/subprocess_worker.hpp"
#include "services/user_settings.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::api {
namespace {

class AnnotatedRoute : public InProcessRoutes {
protected:
  std::pair<int, std::string> refusal(const std::string &raw_id) {
    httplib::Response res;
    try {
      send_annotated_pdf(*app, raw_id, res);
    } catch (const services::ServiceError &e) {
      return {e.status(), e.detail().get<std::string>()};
    }
    return {200, ""};
  }
};

TEST_F(AnnotatedRoute, IdsMissingChecksAndTheDownloadHeaders) {
  const std::string id = "0123456789abcdef";
  using Answer = std::pair<int, std::string>;
  EXPECT_EQ(refusal("../x"), (Answer{400, "invalid check_id"}));
  EXPECT_EQ(refusal("a.b"), (Answer{400, "invalid check_id"}));
  EXPECT_EQ(refusal(id), (Answer{404, "check not found"}));

  test::write_text(store->_pdf_path(id), test::make_pdf(2));
  store->_write_report_atomic(id, {{"check_id", id}, {"pdf_name", "Bericht Mai.pdf"}});
  for (const std::string language : {"de", "en"}) {
    services::update_setting("language", language);
    httplib::Response res;
    send_annotated_pdf(*app, id, res);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(res.get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res.get_header_value("Content-Disposition"),
              "attachment; filename=\"" +
                  services::zelvora_export_filename("Bericht Mai.pdf", "annotiert", "pdf",
                                                    std::nullopt, language) +
                  "\"");
    EXPECT_EQ(res.body.rfind("%PDF-", 0), 0u);
  }
}

} // namespace
} // namespace zelvora::api
