// brevantis-dev send: a whole send run without a screen. The list is imported
// as the Import button does, the window's fields are set from the arguments
// and the send button's own code runs with this platform's mail program.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/wiring.h"
#include "commands.h"
#include "lists/myimport.h"
#include "sending/send.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

const char* const USAGE =
    "usage: brevantis-dev send LIST TEMPLATE_FILE --subject S [--attach PATH]... [--folder DIR] [--delay TEXT]\n"
    "                          [--table XLSX HEADER DATA FILTER_COL_IDX DATA_VAR_IDX] [--pause-ms N]\n"
    "                          [--rate R] [--stop-after K] [--resume yes|no]\n";

struct Arguments {
  QString list;
  QString template_file;
  std::optional<QString> subject;
  QStringList attachments;
  std::optional<QString> folder;
  std::optional<QString> delay;
  std::optional<table::TableConfig> table;
  int pause_ms = 100;
  std::optional<QString> rate;
  std::optional<int> stop_after;       // press "Dừng" once that many rows were handled
  std::optional<bool> resume;          // the answer to the question about rows sent before
};

QString argument_text(const char* argument) { return QString::fromLocal8Bit(argument); }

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
    } else if (std::strcmp(option, "--pause-ms") == 0) {
      if (!needs(1)) return std::nullopt;
      if (!parse_int(argv[++i], parsed.pause_ms) || parsed.pause_ms < 0) {
        std::fprintf(stderr, "brevantis-dev send: --pause-ms takes a whole number of milliseconds\n");
        return std::nullopt;
      }
    } else if (std::strcmp(option, "--rate") == 0) {
      if (!needs(1)) return std::nullopt;
      parsed.rate = argument_text(argv[++i]);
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
      if (answer != QStringLiteral("yes") && answer != QStringLiteral("no")) {
        std::fprintf(stderr, "brevantis-dev send: --resume takes yes or no\n");
        return std::nullopt;
      }
      parsed.resume = answer == QStringLiteral("yes");
    } else if (std::strcmp(option, "--table") == 0) {
      if (!needs(5)) return std::nullopt;
      table::TableConfig config;
      config.excel_path = argument_text(argv[i + 1]);
      config.header_range = argument_text(argv[i + 2]).trimmed();
      config.data_range = argument_text(argv[i + 3]).trimmed();
      if (!parse_int(argv[i + 4], config.filter_col_idx) || !parse_int(argv[i + 5], config.data_var_idx) ||
          config.data_var_idx < 1 || config.data_var_idx > 10) {
        std::fprintf(stderr, "brevantis-dev send: --table takes FILTER_COL_IDX from 0 and DATA_VAR_IDX 1 to 10\n");
        return std::nullopt;
      }
      config.active = true;
      parsed.table = config;
      i += 5;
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
  parsed.list = positional[0];
  parsed.template_file = positional[1];
  return parsed;
}

void print_to(FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// A warning or critical box among those shown: its text goes to stderr.
const dialogs::Shown* reported_a_failure() {
  for (const dialogs::Shown& box : dialogs::scripted::shown()) {
    if (box.kind == dialogs::Kind::warning || box.kind == dialogs::Kind::critical) {
      print_to(stderr, box.text);
      return &box;
    }
  }
  return nullptr;
}

void print_details(const dialogs::Shown& box) {
  if (!box.details.isEmpty()) print_to(stdout, box.details);
}

// Prints the questions asked since the last call, once each.
void print_new_questions(std::size_t& seen) {
  const auto& shown = dialogs::scripted::shown();
  for (; seen < shown.size(); ++seen)
    if (shown[seen].kind == dialogs::Kind::question) print_to(stdout, shown[seen].text);
}

// The composer's editor when the composer can be built here, else a plain
// editor under the same name where the sender looks for it.
QTextEdit* template_editor(CorvanaApp& window) {
  window.kich_hoat_soan_thao();
  QWidget* page = window.stack->widget(1);
  if (auto* editor = page->findChild<QTextEdit*>(QStringLiteral("main_editor"))) return editor;
  auto* editor = new QTextEdit(page);
  editor->setObjectName(QStringLiteral("main_editor"));
  return editor;
}

}  // namespace

int run_send(int argc, char** argv) {
  const std::optional<Arguments> arguments = parse(argc, argv);
  if (!arguments) return 2;
  QFile template_file(arguments->template_file);
  if (!template_file.open(QIODevice::ReadOnly)) {
    print_to(stderr, QStringLiteral("brevantis-dev send: cannot read %1: %2")
                         .arg(arguments->template_file, template_file.errorString()));
    return 1;
  }
  const QString template_html = QString::fromUtf8(template_file.readAll());

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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
  for (const QString& path : arguments->attachments) {
    if (window.static_files.isEmpty() || !window.static_files.back()->text().isEmpty())
      window.add_static_file_row(path);
    else
      window.static_files.back()->setText(path);
  }
  if (arguments->folder) window.ent_dynamic_folder->setText(*arguments->folder);
  if (arguments->delay) window.ent_timer->setText(*arguments->delay);
  template_editor(window)->setHtml(template_html);
  // After the composer: building it gives the window a fresh table record.
  if (arguments->table) window.table_config = *arguments->table;

  if (arguments->rate) window.ent_rate->setText(*arguments->rate);
  // Without an answer given, the question is closed unanswered: the sender
  // then sends nothing, and this command fails with the question's text.
  dialogs::scripted::answer_button(!arguments->resume ? QMessageBox::Cancel
                                   : *arguments->resume ? QMessageBox::Yes
                                                        : QMessageBox::No);

  std::size_t questions_seen = 0;
  sending::Options options;
  options.pause_ms = arguments->pause_ms;
  options.progress_shown = [&questions_seen](const QString& label) {
    print_new_questions(questions_seen);
    print_to(stdout, label);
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
      if (box.kind == dialogs::Kind::question) {
        print_to(stderr, box.text);
        return 1;
      }
    }
  }
  for (int row = 0; row < window.tree->rowCount(); ++row)
    print_to(stdout, QStringLiteral("row %1: %2").arg(QString::number(row), giaodien::row_status(window.tree, row)));
  if (const dialogs::Shown* failure = reported_a_failure()) {
    print_details(*failure);
    return 1;
  }
  if (!shown.empty()) {
    print_to(stdout, shown.back().text);
    print_details(shown.back());
  }
  return 0;
}
