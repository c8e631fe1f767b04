#include <QFile>
#include <QStringDecoder>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "composer/template_store.h"
#include "merge_inputs.h"

namespace {

int fail(const QString& description) {
  const QByteArray text = description.toUtf8();
  std::fprintf(stderr, "%s\n", text.constData());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: brevantis-dev templates list\n"
               "       brevantis-dev templates save NAME HTML_FILE\n"
               "       brevantis-dev templates delete NAME\n");
  return 2;
}

// The HTML file's text; it must be UTF-8, as the store is.
QString read_html(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw template_store::Error(QStringLiteral("Không mở được file %1: %2").arg(path, file.errorString()));
  const QByteArray bytes = file.readAll();
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decode(bytes);
  if (decode.hasError()) throw template_store::Error(QStringLiteral("File %1 không phải văn bản UTF-8.").arg(path));
  return text;
}

}  // namespace

// templates list | save NAME HTML_FILE | delete NAME: the template store of
// the application data folder (APPDATA, else home), through the same code as
// the composer's template bar. `list` prints the names as one JSON array in
// store order.
int run_templates(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* action = argv[1];
  const QString file = template_store::template_file();
  try {
    if (std::strcmp(action, "list") == 0 && argc == 2) {
      const QStringList names = template_store::names(template_store::read(file).templates);
      template_store::Templates array = template_store::Templates::array();
      for (const QString& name : names) array.push_back(name.toStdString());
      const std::string out = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(action, "save") == 0 && argc == 4) {
      template_store::save_template(file, merge_inputs::argument_text(argv[2]),
                                    read_html(merge_inputs::argument_text(argv[3])));
      return 0;
    }
    if (std::strcmp(action, "delete") == 0 && argc == 3) {
      template_store::delete_template(file, merge_inputs::argument_text(argv[2]));
      return 0;
    }
  } catch (...) {
    return fail(error::describe_current_exception());
  }
  return usage();
}
