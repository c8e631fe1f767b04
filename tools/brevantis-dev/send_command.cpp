// brevantis-dev send: a whole send run without a screen. The list is imported
// as the Import button does, the window's fields are set from the arguments
// and the send button's own code runs with this platform's mail program.

#include <QApplication>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextEdit>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/wiring.h"
#include "commands.h"
#include "headless_window.h"
#include "lists/myimport.h"
#include "merge_inputs.h"
#include "platform/console.h"
#include "platform/credentials.h"
#include "sending/preview.h"
#include "sending/send.h"
#include "sending/send_rules.h"
#include "smtp_options.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

using console::print_line;
using merge_inputs::argument_text;
using merge_inputs::parse_table_option;
using merge_inputs::read_template;

const char* const USAGE =
    "usage: brevantis-dev send LIST TEMPLATE_FILE --subject S [--attach PATH]... [--folder DIR] [--delay TEXT]\n"
    "                          [--table XLSX HEADER DATA FILTER_COL_IDX DATA_VAR_IDX] [--pause-ms N]\n"
    "                          [--rate R] [--stop-after K] [--resume yes|no|cancel] [--confirm yes|no]\n"
    "                          [--test-to ADDR --row N]   (the test mail of row N, from 1)\n"
    "                          [--transport outlook|smtp --smtp HOST:PORT --smtp-security tls|starttls\n"
    "                           --smtp-user U --smtp-password-file F --from ADDR [--from-name N] [--smtp-ca PEM]\n"
    "                           [--imap HOST:PORT --sent-folder NAME] [--smtp-retry-ms N]]\n";
const char* const HELP =
    "  --resume yes|no|cancel  the answer to the question about rows found in earlier runs' logs\n"
    "                          (\"Có\", \"Không\", \"Hủy\"; to the one about unreadable log lines yes and no\n"
    "                          answer \"Gửi\", cancel \"Hủy\"); without it the question is closed: nothing is sent\n"
    "  --confirm yes|no        the answer to \"Xác nhận gửi\" (default yes)\n"
    "  --transport smtp        send over the given mail account instead of the mail program; the password\n"
    "                          is read from its file and never printed\n"
    "  --smtp-retry-ms N       the wait between the tries of a mail the server put off (default 60000)\n";

struct Arguments {
  QString list;
  QString template_file;
  std::optional<QString> subject;
  QStringList attachments;
  std::optional<QString> folder;
  std::optional<QString> delay;
  std::optional<table::TableConfig> table;
  merge_inputs::ValuesOption values;
  int pause_ms = 100;
  std::optional<QString> rate;
  std::optional<int> stop_after;  // press "Dừng" once that many rows were handled
  std::optional<QString> resume;  // the answer to the question about rows sent before: yes, no, cancel
  bool confirm = true;            // the answer to "Xác nhận gửi"
  std::optional<QString> test_to;
  int test_row = 0;  // from 1
  bool over_smtp = false;
  smtp_options::Sender smtp;
  std::optional<int> smtp_retry_ms;
};

bool parse_int(const char* text, int& out) {
  bool ok = false;
  out = argument_text(text).toInt(&ok);
  return ok;
}

// Nothing when the arguments are wrong (the reason is printed).
std::optional<Arguments> parse(int argc, char** argv) {
  Arguments parsed;
  QStringList positional;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    const auto needs = [&](int count) {
      if (i + count < argc) return true;
      std::fprintf(stderr, "brevantis-dev send: %s needs %d value(s)\n", option, count);
      return false;
    };
    if (std::strcmp(option, "--subject") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.subject = argument_text(argv[++i]);
    } else if (std::strcmp(option, "--attach") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.attachments << argument_text(argv[++i]);
    } else if (std::strcmp(option, "--folder") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.folder = argument_text(argv[++i]);
    } else if (std::strcmp(option, "--delay") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.delay = argument_text(argv[++i]);
      if (!send_rules::field_number(*parsed.delay)) {
        std::fprintf(stderr, "brevantis-dev send: --delay takes a whole number of minutes (digits only), not %s\n",
                     argv[i]);
        return std::nullopt;
      }
    } else if (std::strcmp(option, "--pause-ms") == 0) {
      if (!needs(1)) return std::nullopt;
      if (!parse_int(argv[++i], parsed.pause_ms) || parsed.pause_ms < 0) {
        std::fprintf(stderr, "brevantis-dev send: --pause-ms takes a whole number of milliseconds\n");
        return std::nullopt;
      }
    } else if (std::strcmp(option, "--test-to") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.test_to = argument_text(argv[++i]);
    } else if (std::strcmp(option, "--row") == 0) {
      if (!needs(1)) return std::nullopt;
      if (!parse_int(argv[++i], parsed.test_row) || parsed.test_row < 1) {
        std::fprintf(stderr, "brevantis-dev send: --row takes a row number from 1\n");
        return std::nullopt;
      }
    } else if (std::strcmp(option, "--rate") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.rate = argument_text(argv[++i]);
      if (!send_rules::field_number(*parsed.rate)) {
        std::fprintf(stderr,
                     "brevantis-dev send: --rate takes a whole number of mails per minute (digits only), not %s\n",
                     argv[i]);
        return std::nullopt;
      }
    } else if (std::strcmp(option, "--stop-after") == 0) {
      if (!needs(1)) return std::nullopt;
      int count = 0;
      if (!parse_int(argv[++i], count) || count < 1) {
        std::fprintf(stderr, "brevantis-dev send: --stop-after takes a number of rows from 1\n");
        return std::nullopt;
      }
      parsed.stop_after = count;
    } else if (std::strcmp(option, "--resume") == 0) {
      if (!needs(1)) return std::nullopt;
      const QString answer = argument_text(argv[++i]);
      if (answer != QStringLiteral("yes") && answer != QStringLiteral("no") && answer != QStringLiteral("cancel")) {
        std::fprintf(stderr, "brevantis-dev send: --resume takes yes, no or cancel\n");
        return std::nullopt;
      }
      parsed.resume = answer;
    } else if (std::strcmp(option, "--confirm") == 0) {
      if (!needs(1)) return std::nullopt;
      const QString answer = argument_text(argv[++i]);
      if (answer != QStringLiteral("yes") && answer != QStringLiteral("no")) {
        std::fprintf(stderr, "brevantis-dev send: --confirm takes yes or no\n");
        return std::nullopt;
      }
      parsed.confirm = answer == QStringLiteral("yes");
    } else if (std::strcmp(option, "--table") == 0) {
      if (!needs(5)) return std::nullopt;
      parsed.table = parse_table_option(argv + i + 1, "send", {});
      if (!parsed.table) return std::nullopt;
      i += 5;
    } else if (parsed.values.take(option)) {
    } else if (std::strcmp(option, "--transport") == 0) {
      if (!needs(1)) return std::nullopt;
      const QString transport = argument_text(argv[++i]);
      if (transport != QStringLiteral("outlook") && transport != QStringLiteral("smtp")) {
        std::fprintf(stderr, "brevantis-dev send: --transport takes outlook or smtp\n");
        return std::nullopt;
      }
      parsed.over_smtp = transport == QStringLiteral("smtp");
    } else if (std::strcmp(option, "--smtp-retry-ms") == 0) {
      if (!needs(1)) return std::nullopt;
      int retry = 0;
      if (!parse_int(argv[++i], retry) || retry < 0) {
        std::fprintf(stderr, "brevantis-dev send: --smtp-retry-ms takes a whole number of milliseconds\n");
        return std::nullopt;
      }
      parsed.smtp_retry_ms = retry;
    } else if (bool failed = false; smtp_options::take(argc, argv, i, parsed.smtp, failed, "send")) {
      if (failed) return std::nullopt;
    } else if (std::strncmp(option, "--", 2) == 0) {
      std::fprintf(stderr, "brevantis-dev send: unknown option %s\n", option);
      return std::nullopt;
    } else {
      positional << argument_text(option);
    }
  }
  if (positional.size() != 2 || !parsed.subject) {
    std::fputs(USAGE, stderr);
    return std::nullopt;
  }
  if (!parsed.values.apply(parsed.table, "send")) return std::nullopt;
  if (parsed.test_to.has_value() != (parsed.test_row > 0)) {
    std::fputs("brevantis-dev send: --test-to and --row go together\n", stderr);
    return std::nullopt;
  }
  if (parsed.over_smtp && !smtp_options::complete(parsed.smtp, true, "send")) return std::nullopt;
  parsed.list = positional[0];
  parsed.template_file = positional[1];
  return parsed;
}

// A warning or critical box among those shown: its text goes to stderr.
const dialogs::Shown* reported_a_failure() {
  for (const dialogs::Shown& box : dialogs::scripted::shown()) {
    if (box.kind == dialogs::Kind::warning || box.kind == dialogs::Kind::critical) {
      print_line(stderr, box.text);
      return &box;
    }
  }
  return nullptr;
}

void print_details(const dialogs::Shown& box) {
  if (!box.details.isEmpty()) print_line(stdout, box.details);
}

const QString CONFIRM_TITLE = QStringLiteral("Xác nhận gửi");

// Prints the questions asked since the last call, once each; the
// confirmation on one line led by "confirm: ".
void print_new_questions(std::size_t& seen) {
  const auto& shown = dialogs::scripted::shown();
  for (; seen < shown.size(); ++seen) {
    if (shown[seen].kind != dialogs::Kind::question) continue;
    if (shown[seen].title == CONFIRM_TITLE)
      print_line(stdout, QStringLiteral("confirm: ") + QString(shown[seen].text).replace(u'\n', u' '));
    else
      print_line(stdout, shown[seen].text);
  }
}

// The preview's "✉️ Gửi thử" on grid row `row` (from 0), the address typed
// into its input box; prints the box that ends it.
int send_test_mail(CorvanaApp& window, int row, const QString& address) {
  if (row >= window.tree->rowCount()) {
    print_line(stderr, QStringLiteral("brevantis-dev send: row %1 is not in the list: it has %2 rows, counted from 1")
                           .arg(row + 1)
                           .arg(window.tree->rowCount()));
    return 1;
  }
  window.tree->setCurrentCell(row, 0);
  preview::EmailPreviewDialog dialog(&window, &window);
  dialogs::scripted::clear();
  dialogs::scripted::answer_text(address);
  dialog.gui_thu();
  if (reported_a_failure()) return 1;
  const auto& shown = dialogs::scripted::shown();
  if (!shown.empty()) print_line(stdout, shown.back().text);
  return 0;
}

}  // namespace

int run_send(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      return 0;
    }
  }
  const std::optional<Arguments> arguments = parse(argc, argv);
  if (!arguments) return 2;
  const std::optional<QString> template_html = read_template(arguments->template_file, "send");
  if (!template_html) return 1;

  headless_window::use_offscreen_platform();
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  dialogs::scripted::enable();

  CorvanaApp window;
  wiring::connect_features(&window);
  dialogs::scripted::answer_path(arguments->list);
  myimport::import_danh_sach_email(&window);
  if (reported_a_failure()) return 1;
  dialogs::scripted::clear();

  window.ent_subject->setText(*arguments->subject);
  headless_window::fill_attachment_rows(window, arguments->attachments);
  if (arguments->folder) window.ent_dynamic_folder->setText(*arguments->folder);
  if (arguments->delay) window.ent_timer->setText(*arguments->delay);
  headless_window::template_editor(window)->setHtml(*template_html);
  // After the composer: building it gives the window a fresh table record.
  if (arguments->table) window.table_config = *arguments->table;

  if (arguments->over_smtp) {
    // As the settings dialog leaves them: the settings on the window, the
    // password in the credential store.
    window.smtp_settings = smtp_options::settings_of(arguments->smtp);
    credentials::write(smtp_settings::credential_target(window.smtp_settings), arguments->smtp.account.password);
    window.rb_send_smtp->setChecked(true);
  }

  if (arguments->test_to) return send_test_mail(window, arguments->test_row - 1, *arguments->test_to);

  if (arguments->rate) window.ent_rate->setText(*arguments->rate);
  // Without an answer given, the question is closed as Esc closes it: the
  // sender then sends nothing, and this command fails with the question's text.
  // One of the two questions is asked at most: rows found in earlier runs'
  // logs, or only lines of them that could not be read (yes and no both send).
  const QString resume_title = QStringLiteral("Danh sách đã gửi trước đó");
  const QString unreadable_title = QStringLiteral("Nhật ký gửi thư không đọc được");
  if (!arguments->resume || *arguments->resume == QStringLiteral("cancel")) {
    dialogs::scripted::answer_closed(resume_title);
    dialogs::scripted::answer_closed(unreadable_title);
  } else {
    dialogs::scripted::answer_choice(
        resume_title, *arguments->resume == QStringLiteral("yes") ? QStringLiteral("Có") : QStringLiteral("Không"));
    dialogs::scripted::answer_choice(unreadable_title, QStringLiteral("Gửi"));
  }
  dialogs::scripted::answer_choice(CONFIRM_TITLE, arguments->confirm ? QStringLiteral("Gửi") : QStringLiteral("Hủy"));

  std::size_t questions_seen = 0;
  sending::Options options;
  options.pause_ms = arguments->pause_ms;
  if (arguments->smtp_retry_ms) options.smtp_retry_ms = *arguments->smtp_retry_ms;
  options.progress_shown = [&questions_seen](const QString& label) {
    print_new_questions(questions_seen);
    print_line(stdout, label);
  };
  options.row_handled = [&window, &arguments](int rows_handled) {
    if (!arguments->stop_after || rows_handled != *arguments->stop_after) return;
    auto* progress = window.findChild<QProgressDialog*>();
    if (auto* stop = progress ? progress->findChild<QPushButton*>() : nullptr) stop->click();
  };
  sending::xu_ly_gui_email(&window, options);
  print_new_questions(questions_seen);

  const auto& shown = dialogs::scripted::shown();
  if (!arguments->resume) {
    for (const dialogs::Shown& box : shown) {
      if (box.kind == dialogs::Kind::question && box.title != CONFIRM_TITLE) {
        print_line(stderr, box.text);
        return 1;
      }
    }
  }
  for (int row = 0; row < window.tree->rowCount(); ++row)
    print_line(stdout, QStringLiteral("row %1: %2").arg(QString::number(row), giaodien::row_status(window.tree, row)));
  if (const dialogs::Shown* failure = reported_a_failure()) {
    print_details(*failure);
    return 1;
  }
  // The final box; none when the run was not confirmed.
  if (!shown.empty() && shown.back().kind != dialogs::Kind::question) {
    print_line(stdout, shown.back().text);
    print_details(shown.back());
  }
  return 0;
}
