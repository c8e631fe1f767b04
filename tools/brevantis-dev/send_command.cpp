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
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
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

// The command line read an option at a time.
struct OptionCursor {
  int argc;
  char** argv;
  int at = 1;                    // the word in hand: the option, then each value taken
  const char* option = nullptr;  // the option being read

  bool is(const char* name) const { return std::strcmp(option, name) == 0; }
  // Whether `count` values follow the option; the reason printed when not.
  bool has_values(int count) const {
    if (at + count < argc) return true;
    std::fprintf(stderr, "brevantis-dev send: %s needs %d value(s)\n", option, count);
    return false;
  }
  // The option's value, moved onto; nothing when the line ends before it.
  const char* value() { return has_values(1) ? argv[++at] : nullptr; }
  // Prints why the value is refused: what the option takes.
  void refuse(const char* takes) const { std::fprintf(stderr, "brevantis-dev send: %s takes %s\n", option, takes); }
};

// What a group of options made of the option in hand.
enum class Taken { not_ours, yes, failed };

// Stores the value when there is one; failed without (the reason printed).
template <typename Value, typename Field>
Taken store(const std::optional<Value>& value, Field& field) {
  if (!value) return Taken::failed;
  field = *value;
  return Taken::yes;
}

// The option's value as text.
std::optional<QString> text_value(OptionCursor& options) {
  const char* value = options.value();
  if (!value) return std::nullopt;
  return argument_text(value);
}

// A whole number from `minimum`.
std::optional<int> number_value(OptionCursor& options, int minimum, const char* takes) {
  const char* value = options.value();
  if (!value) return std::nullopt;
  int number = 0;
  if (parse_int(value, number) && number >= minimum) return number;
  options.refuse(takes);
  return std::nullopt;
}

// A text for a field the sender reads as a whole number, refused when it
// would not read it.
std::optional<QString> field_value(OptionCursor& options, const char* takes) {
  const std::optional<QString> text = text_value(options);
  if (!text || send_rules::field_number(*text)) return text;
  std::fprintf(stderr, "brevantis-dev send: %s takes %s, not %s\n", options.option, takes, options.argv[options.at]);
  return std::nullopt;
}

// One of `choices`, as given.
std::optional<QString> choice_value(OptionCursor& options, std::initializer_list<const char*> choices,
                                    const char* takes) {
  const std::optional<QString> answer = text_value(options);
  const auto is_answer = [&answer](const char* choice) { return *answer == QLatin1String(choice); };
  if (!answer || std::any_of(choices.begin(), choices.end(), is_answer)) return answer;
  options.refuse(takes);
  return std::nullopt;
}

// The mail's own options: its subject, attachments and delay, and the table it
// carries.
Taken take_mail_option(OptionCursor& options, Arguments& parsed) {
  if (options.is("--subject")) return store(text_value(options), parsed.subject);
  if (options.is("--folder")) return store(text_value(options), parsed.folder);
  if (options.is("--delay"))
    return store(field_value(options, "a whole number of minutes (digits only)"), parsed.delay);
  if (options.is("--attach")) {
    const std::optional<QString> path = text_value(options);
    if (path) parsed.attachments << *path;
    return path ? Taken::yes : Taken::failed;
  }
  if (options.is("--table")) {
    if (!options.has_values(5)) return Taken::failed;
    parsed.table = parse_table_option(options.argv + options.at + 1, "send", {});
    options.at += 5;
    return parsed.table ? Taken::yes : Taken::failed;
  }
  return parsed.values.take(options.option) ? Taken::yes : Taken::not_ours;
}

// The pace of the run, and where it is stopped.
Taken take_pace_option(OptionCursor& options, Arguments& parsed) {
  if (options.is("--pause-ms"))
    return store(number_value(options, 0, "a whole number of milliseconds"), parsed.pause_ms);
  if (options.is("--rate"))
    return store(field_value(options, "a whole number of mails per minute (digits only)"), parsed.rate);
  if (options.is("--stop-after")) return store(number_value(options, 1, "a number of rows from 1"), parsed.stop_after);
  return Taken::not_ours;
}

// The answers to the run's questions, and the test mail in place of the run.
Taken take_answer_option(OptionCursor& options, Arguments& parsed) {
  if (options.is("--resume"))
    return store(choice_value(options, {"yes", "no", "cancel"}, "yes, no or cancel"), parsed.resume);
  if (options.is("--confirm")) {
    const std::optional<QString> answer = choice_value(options, {"yes", "no"}, "yes or no");
    if (answer) parsed.confirm = *answer == QLatin1String("yes");
    return answer ? Taken::yes : Taken::failed;
  }
  if (options.is("--test-to")) return store(text_value(options), parsed.test_to);
  if (options.is("--row")) return store(number_value(options, 1, "a row number from 1"), parsed.test_row);
  return Taken::not_ours;
}

// The mail account sent over instead of the mail program.
Taken take_account_option(OptionCursor& options, Arguments& parsed) {
  if (options.is("--transport")) {
    const std::optional<QString> transport = choice_value(options, {"outlook", "smtp"}, "outlook or smtp");
    if (transport) parsed.over_smtp = *transport == QLatin1String("smtp");
    return transport ? Taken::yes : Taken::failed;
  }
  if (options.is("--smtp-retry-ms"))
    return store(number_value(options, 0, "a whole number of milliseconds"), parsed.smtp_retry_ms);
  bool failed = false;
  if (!smtp_options::take(options.argc, options.argv, options.at, parsed.smtp, failed, "send")) return Taken::not_ours;
  return failed ? Taken::failed : Taken::yes;
}

// The option in hand, by the group it belongs to; an unknown one is refused.
// Not ours: a word that is no option (one of the two files).
Taken take_option(OptionCursor& options, Arguments& parsed) {
  for (const auto group : {take_mail_option, take_pace_option, take_answer_option, take_account_option}) {
    if (const Taken taken = group(options, parsed); taken != Taken::not_ours) return taken;
  }
  if (std::strncmp(options.option, "--", 2) != 0) return Taken::not_ours;
  std::fprintf(stderr, "brevantis-dev send: unknown option %s\n", options.option);
  return Taken::failed;
}

// The checks that hold between options: the two files and the subject given,
// the values' choice only with a table (then put into it), the test mail's
// address with its row, the whole mail account. The files named on the way.
bool finish_options(Arguments& parsed, const QStringList& positional) {
  if (positional.size() != 2 || !parsed.subject) {
    std::fputs(USAGE, stderr);
    return false;
  }
  if (!parsed.values.apply(parsed.table, "send")) return false;
  if (parsed.test_to.has_value() != (parsed.test_row > 0)) {
    std::fputs("brevantis-dev send: --test-to and --row go together\n", stderr);
    return false;
  }
  if (parsed.over_smtp && !smtp_options::complete(parsed.smtp, true, "send")) return false;
  parsed.list = positional[0];
  parsed.template_file = positional[1];
  return true;
}

// Nothing when the arguments are wrong (the reason is printed).
std::optional<Arguments> parse(int argc, char** argv) {
  Arguments parsed;
  QStringList positional;
  for (OptionCursor options{argc, argv}; options.at < argc; ++options.at) {
    options.option = argv[options.at];
    const Taken taken = take_option(options, parsed);
    if (taken == Taken::failed) return std::nullopt;
    if (taken == Taken::not_ours) positional << argument_text(options.option);
  }
  if (!finish_options(parsed, positional)) return std::nullopt;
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

bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

// The list imported as the Import button does; false when it failed (its box
// printed).
bool import_list(CorvanaApp& window, const QString& list) {
  dialogs::scripted::answer_path(list);
  myimport::import_danh_sach_email(&window);
  if (reported_a_failure()) return false;
  dialogs::scripted::clear();
  return true;
}

// The mail's fields on the window, as the user types them.
void fill_mail_fields(CorvanaApp& window, const Arguments& arguments, const QString& template_html) {
  window.ent_subject->setText(*arguments.subject);
  headless_window::fill_attachment_rows(window, arguments.attachments);
  if (arguments.folder) window.ent_dynamic_folder->setText(*arguments.folder);
  if (arguments.delay) window.ent_timer->setText(*arguments.delay);
  headless_window::template_editor(window)->setHtml(template_html);
  // After the composer: building it gives the window a fresh table record.
  if (arguments.table) window.table_config = *arguments.table;
}

// As the settings dialog leaves them: the settings on the window, the
// password in the credential store.
void use_mail_account(CorvanaApp& window, const smtp_options::Sender& sender) {
  window.smtp_settings = smtp_options::settings_of(sender);
  credentials::write(smtp_settings::credential_target(window.smtp_settings), sender.account.password);
  window.rb_send_smtp->setChecked(true);
}

// Without an answer given, the question is closed as Esc closes it: the
// sender then sends nothing, and this command fails with the question's text.
// One of the two questions is asked at most: rows found in earlier runs'
// logs, or only lines of them that could not be read (yes and no both send).
void answer_the_questions(const Arguments& arguments) {
  const QString resume_title = QStringLiteral("Danh sách đã gửi trước đó");
  const QString unreadable_title = QStringLiteral("Nhật ký gửi thư không đọc được");
  if (!arguments.resume || *arguments.resume == QStringLiteral("cancel")) {
    dialogs::scripted::answer_closed(resume_title);
    dialogs::scripted::answer_closed(unreadable_title);
  } else {
    dialogs::scripted::answer_choice(
        resume_title, *arguments.resume == QStringLiteral("yes") ? QStringLiteral("Có") : QStringLiteral("Không"));
    dialogs::scripted::answer_choice(unreadable_title, QStringLiteral("Gửi"));
  }
  dialogs::scripted::answer_choice(CONFIRM_TITLE, arguments.confirm ? QStringLiteral("Gửi") : QStringLiteral("Hủy"));
}

// The run's pace, and what it prints as it goes: the questions asked and each
// progress label; "Dừng" pressed once the rows to stop after were handled.
sending::Options run_options(const Arguments& arguments, CorvanaApp& window, std::size_t& questions_seen) {
  sending::Options options;
  options.pause_ms = arguments.pause_ms;
  if (arguments.smtp_retry_ms) options.smtp_retry_ms = *arguments.smtp_retry_ms;
  options.progress_shown = [&questions_seen](const QString& label) {
    print_new_questions(questions_seen);
    print_line(stdout, label);
  };
  options.row_handled = [&window, stop_after = arguments.stop_after](int rows_handled) {
    if (!stop_after || rows_handled != *stop_after) return;
    auto* progress = window.findChild<QProgressDialog*>();
    if (auto* stop = progress ? progress->findChild<QPushButton*>() : nullptr) stop->click();
  };
  return options;
}

// The outcome: a question left without an answer fails the command with its
// text; else each row's status, then the box that failed it or the final box
// (none when the run was not confirmed).
int print_outcome(const CorvanaApp& window, const Arguments& arguments) {
  const auto& shown = dialogs::scripted::shown();
  if (!arguments.resume) {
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
  if (!shown.empty() && shown.back().kind != dialogs::Kind::question) {
    print_line(stdout, shown.back().text);
    print_details(shown.back());
  }
  return 0;
}

}  // namespace

int run_send(int argc, char** argv) {
  if (asks_for_help(argc, argv)) {
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    return 0;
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
  if (!import_list(window, arguments->list)) return 1;
  fill_mail_fields(window, *arguments, *template_html);
  if (arguments->over_smtp) use_mail_account(window, arguments->smtp);
  if (arguments->test_to) return send_test_mail(window, arguments->test_row - 1, *arguments->test_to);

  // The run's pace: the test mail has none.
  if (arguments->rate) window.ent_rate->setText(*arguments->rate);
  answer_the_questions(*arguments);
  std::size_t questions_seen = 0;
  sending::xu_ly_gui_email(&window, run_options(*arguments, window, questions_seen));
  print_new_questions(questions_seen);
  return print_outcome(window, *arguments);
}
