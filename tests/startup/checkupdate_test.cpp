#include "startup/checkupdate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "app/wiring.h"
#include "startup/update_fixture.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

using test_support::http_response;
using update_fixture::ExitCalled;
using update_fixture::FakeCmd;
using update_fixture::Sandbox;
using update_fixture::tree;
using update_fixture::zip_bytes;

const QString UNREACHABLE = QStringLiteral("Không kết nối được máy chủ ORBEN — thử lại sau.");
const QString UP_TO_DATE = QStringLiteral("✅ Đang dùng bản mới nhất (v1.0.8).");
const QString QUESTION = QStringLiteral("Có bản mới v1.0.9 — tải và cài ngay?\n\nSửa lỗi gửi mail");

struct Box {
  dialogs::Kind kind;
  QString title;
  QString text;  // exact, or the beginning when it ends in "*"
};

// One press of the button: the server's answer to the update-info request
// (nullopt: no base reachable), the answer to the question, the boxes shown.
struct Case {
  const char* name;
  std::optional<std::string> latest;
  std::optional<QMessageBox::StandardButton> answer;
  std::vector<Box> boxes;
  std::string public_key = {};
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string newer(const std::string& download_url, const std::string& more = {}) {
  return R"({"version":"1.0.9","notes":"Sửa lỗi gửi mail","download_url":")" + download_url + "\"" + more + "}";
}

class CheckUpdateButton : public testing::TestWithParam<Case> {};

TEST_P(CheckUpdateButton, EndsInTheBoxesOfItsOutcome) {
  const Case& c = GetParam();
  FakeCmd cmd;
  Sandbox sandbox;
  installer::UPDATE_PUBLIC_KEY = c.public_key;
  const QByteArray not_a_zip(4096, 'x');
  test_support::HttpServer server([&](const test_support::HttpRequest& request, test_support::HttpConnection& out) {
    if (request.target == "/api/products/" + update_client::PID + "/latest")
      out.write(http_response(200, "OK", *c.latest));
    else if (request.target == update_fixture::ARCHIVE_URL)
      out.write(http_response(200, "OK", std::string_view(not_a_zip.constData(), not_a_zip.size())));
    else
      out.write(http_response(404, "Not Found", "no such file"));
  });
  test_support::RefusingPort refused;
  update_client::ORBEN_BASES = {c.latest ? server.base() : refused.base()};
  if (c.answer) dialogs::scripted::answer_button(*c.answer);
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());

  QTest::mouseClick(window->btn_update, Qt::LeftButton);

  const auto& shown = dialogs::scripted::shown();
  ASSERT_EQ(shown.size(), c.boxes.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].kind, c.boxes[i].kind);
    EXPECT_EQ(shown[i].parent, window.get());
    EXPECT_EQ(shown[i].title, c.boxes[i].title);
    if (c.boxes[i].text.endsWith(u'*'))
      EXPECT_TRUE(shown[i].text.startsWith(c.boxes[i].text.chopped(1))) << shown[i].text.toStdString();
    else
      EXPECT_EQ(shown[i].text, c.boxes[i].text);
    if (c.boxes[i].kind == dialogs::Kind::question) EXPECT_EQ(shown[i].buttons, QMessageBox::Yes | QMessageBox::No);
  }
  // The window goes on as before: no dialog left, nothing modal, nothing started.
  EXPECT_TRUE(window->findChildren<QProgressDialog*>().isEmpty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(cmd.ran());
  if (c.answer != QMessageBox::Yes) EXPECT_TRUE(tree(sandbox.temp()).isEmpty()) << "nothing written";
}

const update_fixture::KeyPair PUBLISHER;

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CheckUpdateButton,
    testing::Values(
        Case{"unreachable", std::nullopt, std::nullopt, {{dialogs::Kind::critical, "Check Update", UNREACHABLE}}},
        Case{"not_utf8",
             "{\"version\":\"1.0.9\xff\"}",
             std::nullopt,
             {{dialogs::Kind::critical, "Check Update", UNREACHABLE}}},
        Case{"not_json",
             "<html>maintenance</html>",
             std::nullopt,
             {{dialogs::Kind::critical, "Check Update", UNREACHABLE}}},
        Case{"same_version",
             R"({"version":"1.0.8","download_url":"/x"})",
             std::nullopt,
             {{dialogs::Kind::information, "Check Update", UP_TO_DATE}}},
        Case{"older_version",
             R"({"version":"1.0.7"})",
             std::nullopt,
             {{dialogs::Kind::information, "Check Update", UP_TO_DATE}}},
        Case{"version_absent",
             R"({"notes":"x"})",
             std::nullopt,
             {{dialogs::Kind::information, "Check Update", UP_TO_DATE}}},
        Case{"version_empty",
             R"({"version":""})",
             std::nullopt,
             {{dialogs::Kind::information, "Check Update", UP_TO_DATE}}},
        Case{"version_zero",
             R"({"version":0})",
             std::nullopt,
             {{dialogs::Kind::information, "Check Update", UP_TO_DATE}}},
        Case{"answer_null",
             "null",
             std::nullopt,
             {{dialogs::Kind::critical, "Lỗi Check Update", "Không thể kiểm tra cập nhật:\n*"}}},
        Case{"answer_array",
             R"([{"version":"9"}])",
             std::nullopt,
             {{dialogs::Kind::critical, "Lỗi Check Update", "Không thể kiểm tra cập nhật:\n*"}}},
        Case{"newer_declined",
             newer(update_fixture::ARCHIVE_URL),
             QMessageBox::No,
             {{dialogs::Kind::question, "Có bản cập nhật mới", QUESTION}}},
        Case{"newer_closed",
             newer(update_fixture::ARCHIVE_URL),
             QMessageBox::Escape,
             {{dialogs::Kind::question, "Có bản cập nhật mới", QUESTION}}},
        Case{"newer_without_notes",
             R"({"version":"1.0.9","download_url":"/x"})",
             QMessageBox::No,
             {{dialogs::Kind::question, "Có bản cập nhật mới", "Có bản mới v1.0.9 — tải và cài ngay?\n\n"}}},
        Case{"download_fails_on_every_base",
             newer("/files/missing.zip"),
             QMessageBox::Yes,
             {{dialogs::Kind::question, "Có bản cập nhật mới", QUESTION},
              {dialogs::Kind::critical, "Cập nhật thất bại", "HTTP/1.1 404 Not Found"}}},
        Case{"no_download_url",
             R"({"version":"1.0.9","notes":"Sửa lỗi gửi mail"})",
             QMessageBox::Yes,
             {{dialogs::Kind::question, "Có bản cập nhật mới", QUESTION},
              {dialogs::Kind::critical, "Cập nhật thất bại",
               "Thông tin cập nhật không có đường dẫn tải (download_url)."}}},
        Case{"archive_not_zip",
             newer(update_fixture::ARCHIVE_URL),
             QMessageBox::Yes,
             {{dialogs::Kind::question, "Có bản cập nhật mới", QUESTION},
              {dialogs::Kind::critical, "Cập nhật thất bại",
               "Gói cập nhật không phải file ZIP hợp lệ hoặc đã bị cắt ngắn*"}}},
        Case{"signature_refused",
             newer(update_fixture::ARCHIVE_URL, R"(,"signature":")" + PUBLISHER.sign_base64("other") + "\""),
             QMessageBox::Yes,
             {{dialogs::Kind::question, "Có bản cập nhật mới", QUESTION},
              {dialogs::Kind::critical, "Cập nhật thất bại", "Chữ ký của bản cập nhật không hợp lệ."}},
             PUBLISHER.public_key_base64()}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CheckUpdate, ErrorStatusFromEveryBaseIsUnreachable) {
  Sandbox sandbox;
  test_support::HttpServer failing([](const test_support::HttpRequest&, test_support::HttpConnection& out) {
    out.write(http_response(503, "Service Unavailable", "busy"));
  });
  update_client::ORBEN_BASES = {failing.base()};
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  QTest::mouseClick(window->btn_update, Qt::LeftButton);
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  EXPECT_EQ(dialogs::scripted::shown()[0].text, UNREACHABLE);
}

// Calls `on_paint` once, at the next paint of the watched widget after arm().
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
  void arm(std::function<void()> on_paint) { on_paint_ = std::move(on_paint); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && on_paint_) std::exchange(on_paint_, nullptr)();
    return false;
  }

 private:
  std::function<void()> on_paint_;
};

// The server holds the update-info request until the window, meanwhile, has
// shown its busy indicator and painted; then the check ends as usual.
TEST(CheckUpdate, BusyIndicatorShowsAndTheWindowPaintsWhileTheServerStalls) {
  Sandbox sandbox;
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  window->show();
  PaintWatch paints(window.get());
  struct Seen {
    int indicators = 0;
    QString label, title;
    int minimum = -1, maximum = -1;
    bool visible = false, modal = false, no_cancel = false, painted = false;
  } seen;

  std::promise<void> release;
  std::once_flag released;
  const auto let_go = [&] { std::call_once(released, [&] { release.set_value(); }); };
  const std::shared_future<void> go = release.get_future().share();
  test_support::HttpServer server([&](const test_support::HttpRequest&, test_support::HttpConnection& out) {
    QMetaObject::invokeMethod(
        window.get(),
        [&] {
          const auto busy = window->findChildren<QProgressDialog*>();
          seen.indicators = static_cast<int>(busy.size());
          if (busy.size() == 1) {
            seen = {1,
                    busy[0]->labelText(),
                    busy[0]->windowTitle(),
                    busy[0]->minimum(),
                    busy[0]->maximum(),
                    busy[0]->isVisible(),
                    QApplication::activeModalWidget() == busy[0] && busy[0]->windowModality() == Qt::WindowModal,
                    busy[0]->findChildren<QPushButton*>().isEmpty(),
                    false};
          }
          paints.arm([&] {
            seen.painted = true;
            let_go();
          });
          window->update();
        },
        Qt::QueuedConnection);
    go.wait_for(std::chrono::seconds(20));
    out.write(http_response(200, "OK", R"({"version":"1.0.8"})"));
  });
  const auto unblock_server = qScopeGuard(let_go);  // before the server waits for its handler
  update_client::ORBEN_BASES = {server.base()};

  QTest::mouseClick(window->btn_update, Qt::LeftButton);

  EXPECT_EQ(seen.indicators, 1);
  EXPECT_EQ(seen.label, QStringLiteral("Đang kiểm tra cập nhật..."));
  EXPECT_EQ(seen.title, QStringLiteral("Check Update"));
  EXPECT_EQ(seen.minimum, 0);
  EXPECT_EQ(seen.maximum, 0) << "a busy indicator, no percentage";
  EXPECT_TRUE(seen.visible);
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.no_cancel);
  EXPECT_TRUE(seen.painted);
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  EXPECT_EQ(dialogs::scripted::shown()[0].kind, dialogs::Kind::information);
  EXPECT_EQ(dialogs::scripted::shown()[0].text, UP_TO_DATE);
  EXPECT_TRUE(window->findChildren<QProgressDialog*>().isEmpty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(CheckUpdate, AcceptedUpdateIsInstalledAndTheProgramEndsWithStatusZero) {
  FakeCmd cmd;
  Sandbox sandbox;
  const QByteArray archive = zip_bytes({{"Brevantis.exe", "new program"}});
  update_fixture::UpdateServer server(update_fixture::info_json(), archive);
  update_client::ORBEN_BASES = {server.base()};
  dialogs::scripted::answer_button(QMessageBox::Yes);
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());

  int status = -1;
  try {
    checkupdate::check_update_now(window.get());
  } catch (const ExitCalled& exit) {
    status = exit.status;
  }

  EXPECT_EQ(status, 0);
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  EXPECT_EQ(dialogs::scripted::shown()[0].kind, dialogs::Kind::question);
  ASSERT_TRUE(cmd.wait_for_run());
  EXPECT_EQ(cmd.arguments(),
            QStringList({"/d", "/c", "\"\"" + sandbox.in_temp("Brevantis_apply_update.bat") + "\"\""}));
  EXPECT_EQ(test_support::read_file(sandbox.in_temp("Brevantis_update_extract/Brevantis.exe")), "new program");
  EXPECT_TRUE(window->findChildren<QProgressDialog*>().isEmpty());
}

// ---- the progress dialog ----

struct Seen {
  int value, maximum;
  QString label;
  bool visible;
};

class DownloadProgress : public testing::TestWithParam<bool> {};

TEST_P(DownloadProgress, ShowsPercentOrBusyAndTheKilobytesReceived) {
  const bool with_length = GetParam();
  FakeCmd cmd;
  Sandbox sandbox;
  update_fixture::UpdateServer server(update_fixture::info_json(), QByteArray(1536000, 'z'), with_length);
  update_client::ORBEN_BASES = {server.base()};
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  window->show();
  std::vector<Seen> seen;
  QProgressDialog* first = nullptr;
  test_support::ScopedValue<std::function<void(QProgressDialog&)>> watch(
      checkupdate::progress_watch, [&](QProgressDialog& dialog) {
        if (!first) {
          first = &dialog;
          EXPECT_EQ(dialog.parentWidget(), window.get());
          EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Đang cập nhật"));
          EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
          EXPECT_TRUE(dialog.findChildren<QPushButton*>().isEmpty()) << "no cancel button";
          EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        }
        seen.push_back({dialog.value(), dialog.maximum(), dialog.labelText(), dialog.isVisible()});
      });

  try {
    checkupdate::_apply_update(update_client::Json::parse(update_fixture::info_json()), window.get());
    ADD_FAILURE() << "the archive of z's was installed";
  } catch (const installer::Error&) {
    // Extraction refuses the archive; only the download matters here.
  }

  ASSERT_EQ(seen.size(), 24u);  // 23 pieces of 65536 bytes and the rest
  const QString label = QStringLiteral("Đang tải bản cập nhật v1.0.9... (%1 KB)");
  EXPECT_EQ(seen.front().label, label.arg(64));
  EXPECT_EQ(seen.back().label, label.arg(1500));
  if (with_length) {
    EXPECT_EQ(seen.front().value, 4);  // 4.27 cut to 4
    EXPECT_TRUE(seen.front().visible);
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_LE(seen[i - 1].value, seen[i].value);
    EXPECT_EQ(seen[seen.size() - 2].value, 98);  // 1507328 bytes
    // At 100 Qt resets the dialog, which hides it.
    EXPECT_FALSE(seen.back().visible);
    for (const Seen& s : seen) EXPECT_EQ(s.maximum, 100);
  } else {
    for (const Seen& s : seen) {
      EXPECT_EQ(s.maximum, 0) << "busy indicator";
      EXPECT_EQ(s.value, seen.front().value) << "the value is never set";
      EXPECT_TRUE(s.visible);
    }
  }
  EXPECT_TRUE(window->findChildren<QProgressDialog*>().isEmpty()) << "closed once the download ended";
  // The refused archive is not left behind.
  EXPECT_EQ(tree(sandbox.temp()), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(ContentLength, DownloadProgress, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Known" : "Unknown");
                         });

}  // namespace
