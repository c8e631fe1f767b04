// version-newer, check-update, download, apply-update and pack-update: the
// update client, the installer and the publisher's packer from the command line.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include "commands.h"
#include "merge_inputs.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "startup/installer.h"
#include "startup/update_client.h"
#include "startup/update_package.h"

namespace {

// Empty pieces are dropped: "a,,b," gives a and b, while "," gives an empty list.
std::vector<std::string> split_bases(const char* text) {
  std::vector<std::string> bases;
  std::string current;
  for (const char* c = text; *c; ++c) {
    if (*c == ',') {
      if (!current.empty()) bases.push_back(current);
      current.clear();
    } else {
      current += *c;
    }
  }
  // The last piece has no comma after it, so the loop leaves it in current.
  if (!current.empty()) bases.push_back(current);
  return bases;
}

// Takes the options it knows out of argv; the rest stay, in order.
struct Options {
  // Unset means the option was not given, and the callers then leave the client's own value alone.
  // A given but empty value still counts as set.
  std::optional<std::vector<std::string>> bases;
  std::optional<std::string> current;
  std::vector<std::string> rest;
  // Non-empty only when an option lacks its value. The callers test it and print their usage line
  // instead of this text.
  std::string error;
};

// Starts at index 1, so argv[0] must be the command name. Words it doesn't know go to rest, as
// does --current when allow_current is false; each caller decides how many leftovers it accepts. A
// repeated option keeps its last value.
Options parse(int argc, char** argv, bool allow_current) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--bases") == 0 || (allow_current && std::strcmp(arg, "--current") == 0)) {
      if (i + 1 >= argc) {
        options.error = std::string(arg) + " needs a value";
        return options;
      }
      // Only --bases and --current get here, and their third characters, 'b' and 'c', tell them
      // apart.
      if (arg[2] == 'b')
        options.bases = split_bases(argv[++i]);
      else
        options.current = argv[++i];
    } else {
      options.rest.emplace_back(arg);
    }
  }
  return options;
}

}  // namespace

// The answer is only on stdout: both yes and no exit with 0, and 2 means wrong usage.
int run_version_newer(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: brevantis-dev version-newer LATEST CURRENT\n");
    return 2;
  }
  std::puts(update_client::is_version_newer(std::string(argv[1]), std::string(argv[2])) ? "yes" : "no");
  return 0;
}

int run_check_update(int argc, char** argv) {
  const Options options = parse(argc, argv, true);
  if (!options.error.empty() || !options.rest.empty()) {
    std::fprintf(stderr, "usage: brevantis-dev check-update [--bases B1,B2,B3] [--current V]\n");
    return 2;
  }
  // check_update takes no arguments, so the overrides reach it through the client's globals and
  // must be set before the call.
  if (options.bases) update_client::ORBEN_BASES = *options.bases;
  if (options.current) update_client::CURRENT_VERSION = *options.current;
  const std::optional<update_client::Json> info = update_client::check_update();
  if (info)
    std::puts(info->dump(-1, ' ', false, update_client::Json::error_handler_t::replace).c_str());
  else
    std::puts("none");
  return 0;
}

int run_download(int argc, char** argv) {
  const Options options = parse(argc, argv, false);
  if (!options.error.empty() || options.rest.size() != 2) {
    std::fprintf(stderr, "usage: brevantis-dev download [--bases B1,B2,B3] PATH DEST\n");
    return 2;
  }
  if (options.bases) update_client::ORBEN_BASES = *options.bases;
  try {
    // Prints one "done total" line per progress call. The casts are there because %lld needs long
    // long, which int64_t is not on every platform.
    update_client::download(options.rest[0], options.rest[1], [](std::int64_t done, std::int64_t total) {
      std::printf("%lld %lld\n", static_cast<long long>(done), static_cast<long long>(total));
    });
  } catch (const std::exception& error) {
    // Pushes buffered progress lines out before the error text, so the order holds when both
    // streams share one output.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

// Works in two passes: the loop takes out --packaged and --public-key, then parse handles what is
// left. No update prints "none" and exits with 0.
int run_apply_update(int argc, char** argv) {
  const char* const usage =
      "usage: brevantis-dev apply-update [--bases B1,B2,B3] [--current V] [--packaged EXE_DIR EXE_NAME] "
      "[--public-key B64]\n";
  // A development run installs into this tool's own folder and starts nothing.
  installer::Installation installation{QFileInfo(paths::executable_file()).absolutePath(), std::nullopt};
  // parse skips index 0, so without argv[0] here the first leftover argument would be lost.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    // Both values must exist: at i = 1 this needs argc of at least 4.
    if (std::strcmp(argv[i], "--packaged") == 0 && i + 2 < argc) {
      installation = {merge_inputs::argument_text(argv[i + 1]), merge_inputs::argument_text(argv[i + 2])};
      i += 2;
    } else if (std::strcmp(argv[i], "--public-key") == 0 && i + 1 < argc) {
      installer::UPDATE_PUBLIC_KEY = argv[++i];
    } else if (std::strcmp(argv[i], "--packaged") == 0 || std::strcmp(argv[i], "--public-key") == 0) {
      // Reached when either flag comes without all its values.
      std::fputs(usage, stderr);
      return 2;
    } else {
      rest.push_back(argv[i]);
    }
  }
  const Options options = parse(static_cast<int>(rest.size()), rest.data(), true);
  if (!options.error.empty() || !options.rest.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  if (options.bases) update_client::ORBEN_BASES = *options.bases;
  if (options.current) update_client::CURRENT_VERSION = *options.current;

  const std::optional<update_client::Json> info = update_client::check_update();
  if (!info) {
    std::puts("none");
    return 0;
  }
  try {
    installer::apply_update(*info, installation);  // ends the process with status 0
  } catch (const std::exception&) {
    std::fflush(stdout);
    // Describes the exception now being handled, so it has to be called inside the catch block.
    std::fprintf(stderr, "%s\n", error::describe_current_exception().toUtf8().constData());
    return 1;
  }
}

// Packs, extracts the result to compare it with the source, and only then prints a JSON line with
// the size and, given a key file, the signature. On failure no JSON is printed, though an archive
// may already be on disk.
int run_pack_update(int argc, char** argv) {
  const char* const usage = "usage: brevantis-dev pack-update FOLDER ARCHIVE [--secret-key-file FILE]\n";
  std::vector<QString> paths;
  QString key_file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--secret-key-file") == 0 && i + 1 < argc)
      key_file = merge_inputs::argument_text(argv[++i]);
    else
      paths.push_back(merge_inputs::argument_text(argv[i]));
  }
  if (paths.size() != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const QString folder = QFileInfo(paths[0]).absoluteFilePath();
  const QString& archive = paths[1];
  try {
    update_package::pack(folder, archive);
    // Read back as the installer will read it: every file must come out whole.
    QTemporaryDir check;
    // The temporary folder and its contents go away when the try block ends.
    installer::extract_archive(archive, check.path());
    // Hidden and system files must be asked for, or the iterator would pass over them unchecked.
    // Walking the source side makes a file missing from the archive show up as a failed open.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile original(path);
      // With folder /a/app, /a/app/lib/x is looked up as lib/x under the temporary folder.
      QFile extracted(QDir(check.path()).filePath(QDir(folder).relativeFilePath(path)));
      if (!original.open(QIODevice::ReadOnly) || !extracted.open(QIODevice::ReadOnly) ||
          original.readAll() != extracted.readAll())
        throw error::Error(QStringLiteral("%1 does not come out of the archive as it went in").arg(path));
    }
    update_client::Json info = update_client::Json::object();
    info["size"] = QFileInfo(archive).size();
    if (!key_file.isEmpty()) {
      QFile key(key_file);
      if (!key.open(QIODevice::ReadOnly)) throw error::Error(QStringLiteral("cannot read %1").arg(key_file));
      // Signs the finished archive, after the comparison, so any later change to the archive needs
      // a new signature.
      info["signature"] = update_package::sign(archive, QString::fromLatin1(key.readAll())).toStdString();
    }
    std::puts(info.dump().c_str());
  } catch (const std::exception&) {
    std::fprintf(stderr, "%s\n", error::describe_current_exception().toUtf8().constData());
    return 1;
  }
  return 0;
}
