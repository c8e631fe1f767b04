#include "startup/installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStorageInfo>

#include <sodium.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "build_config.h"
#include "platform/byte_sizes.h"
#include "platform/exit.h"
#include "platform/file_write.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "startup/installer_updater.h"
#include "xlsx/zip_archive.h"

namespace installer {

std::string UPDATE_PUBLIC_KEY = build_config::UPDATE_PUBLIC_KEY;
QString UPDATER_PROGRAM;

namespace {

const char* const ARCHIVE_NAME = "Brevantis_update.zip";
const char* const EXTRACTION_NAME = "Brevantis_update_extract";
const char* const SCRIPT_NAME = "Brevantis_apply_update.bat";

QString in_temp(const char* name) { return QDir(paths::temp_dir()).filePath(QString::fromUtf8(name)); }

QString u8(const char* text) { return QString::fromUtf8(text); }

// ---- signature ----

// Strict base64 (padding required); line breaks and blanks are ignored, as
// command-line tools wrap their output.
std::optional<std::vector<unsigned char>> from_base64(const std::string& text, std::size_t expected_size) {
  std::vector<unsigned char> bytes(expected_size + 1);
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || size != expected_size)
    return std::nullopt;
  bytes.resize(size);
  return bytes;
}

bool signature_matches(const QString& archive, const update_client::Json& info) {
  if (sodium_init() < 0) return false;
  const auto key = from_base64(UPDATE_PUBLIC_KEY, crypto_sign_PUBLICKEYBYTES);
  if (!key || !info.is_object()) return false;
  const auto member = info.find("signature");
  if (member == info.end() || !member->is_string()) return false;
  const auto signature = from_base64(member->get<std::string>(), crypto_sign_BYTES);
  if (!signature) return false;

  QFile file(archive);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Mapped rather than read: an installation archive may be large.
  const qint64 size = file.size();
  static const unsigned char nothing = 0;
  const unsigned char* bytes = size > 0 ? file.map(0, size) : &nothing;
  if (!bytes) return false;
  return crypto_sign_verify_detached(signature->data(), bytes, static_cast<unsigned long long>(size), key->data()) == 0;
}

// ---- extraction ----

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

QString zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  const QString text = QString::fromUtf8(zip_error_strerror(&error));
  zip_error_fini(&error);
  return text;
}

ZipHandle open_zip(const QString& path) {
  int code = 0;
  zip_t* archive = xlsx::detail::open_zip_file(path, ZIP_RDONLY, code);
  if (archive) return ZipHandle(archive);
  switch (code) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
      throw Error(
          QStringLiteral("Gói cập nhật không phải file ZIP hợp lệ hoặc đã bị cắt ngắn (%1).").arg(zip_error_text(code)));
    default:
      throw Error(QStringLiteral("Không mở được gói cập nhật %1: %2")
                      .arg(QDir::toNativeSeparators(path), zip_error_text(code)));
  }
}

bool below(const QString& path, const QString& root) {
#ifdef _WIN32
  const Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
  const Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
  return path.compare(root, sensitivity) == 0 || path.startsWith(root + u'/', sensitivity);
}

// Creates the folder (and its parents), or fails with the system's reason.
void make_folder(const QString& folder) {
  if (const QString why = native_file::make_folder(folder); !why.isEmpty())
    throw Error(QStringLiteral("Không tạo được thư mục %1: %2.").arg(QDir::toNativeSeparators(folder), why));
}

// Creates `folder` and makes sure it really lies below `root`: a link left in
// the way could otherwise lead outside it.
void make_folder_below(const QString& folder, const QString& root) {
  make_folder(folder);
  if (!below(QFileInfo(folder).canonicalFilePath(), root))
    throw Error(QStringLiteral("Thư mục %1 trỏ ra ngoài thư mục giải nén.").arg(QDir::toNativeSeparators(folder)));
}

// What the archive's directory says it unpacks to, checked against the bounds
// and the free space before anything is written.
void check_bounds(zip_t* archive, const QString& folder) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count > MAX_MEMBERS)
    throw Error(QStringLiteral("Gói cập nhật có %1 mục, vượt giới hạn %2 mục; không giải nén.")
                    .arg(QString::number(count), QString::number(MAX_MEMBERS)));
  std::uint64_t total = 0;
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
      throw Error(QStringLiteral("Gói cập nhật hỏng: %1").arg(QString::fromUtf8(zip_strerror(archive))));
    if (stat.size > MAX_UNPACKED_BYTES - total)
      throw Error(QStringLiteral("Gói cập nhật giải nén ra hơn %1, vượt giới hạn cho phép; không giải nén.")
                      .arg(byte_sizes::text(MAX_UNPACKED_BYTES)));
    total += stat.size;
  }
  const QStorageInfo storage(QFileInfo(folder).absolutePath());
  if (storage.isValid() && storage.bytesAvailable() >= 0 && total > std::uint64_t(storage.bytesAvailable()))
    throw Error(QStringLiteral("Gói cập nhật cần %1 để giải nén nhưng %2 chỉ còn trống %3; không giải nén.")
                    .arg(byte_sizes::text(total), QDir::toNativeSeparators(storage.rootPath()),
                         byte_sizes::text(std::uint64_t(storage.bytesAvailable()))));
}

// Why Windows would not write a path component under its own name: a device
// ("CON", "COM1.dll"), a stream of another file ("a.txt:s"), a character it
// refuses, or a trailing dot or blank it trims ("a. " becomes "a", which is
// another member's file).
std::optional<QString> windows_name_trouble(const QString& component) {
  if (component.endsWith(u'.') || component.endsWith(u' '))
    return QStringLiteral("tên kết thúc bằng dấu chấm hoặc khoảng trắng");
  for (const QChar c : component)
    if (c.unicode() < 32 || QStringView(u"<>:\"|?*").contains(c))
      return QStringLiteral("tên có ký tự \"%1\" không dùng được trên Windows").arg(c.unicode() < 32 ? u' ' : c);
  static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
  const QString stem = component.section(u'.', 0, 0).trimmed().toUpper();
  const bool numbered = stem.size() == 4 && (stem.startsWith(u"COM") || stem.startsWith(u"LPT")) &&
                        QStringView(u"123456789\u00B9\u00B2\u00B3").contains(stem.back());
  if (devices.contains(stem) || numbered) return QStringLiteral("tên thiết bị của Windows");
  return std::nullopt;
}

// The members' paths below the extraction folder, checked before anything is
// written: each must keep its name on Windows, and no two may land on the
// same file there, where names differ by letter case only in looks.
void check_member_names(zip_t* archive) {
  QHash<QString, QString> files;    // by the path in lower case
  QHash<QString, QString> folders;  // likewise, every folder a member needs
  const auto refuse = [](const QString& name, const QString& why) {
    return Error(QStringLiteral("Gói cập nhật có mục \"%1\" không giải nén được trên Windows (%2); không giải nén.")
                     .arg(name, why));
  };
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (!raw_name) throw Error(QStringLiteral("Gói cập nhật hỏng: %1").arg(QString::fromUtf8(zip_strerror(archive))));
    const QString name = QString::fromUtf8(raw_name);
    const QString relative = member_path(name);
    if (relative.isEmpty()) continue;
    const QStringList components = relative.split(u'/');
    for (const QString& component : components)
      if (const auto trouble = windows_name_trouble(component)) throw refuse(name, *trouble);
    const bool is_folder = name.endsWith(u'/') || name.endsWith(u'\\');
    QString parent;
    for (qsizetype i = 0; i + (is_folder ? 0 : 1) < components.size(); ++i) {
      if (i) parent += u'/';
      parent += components[i];
      folders.insert(parent.toLower(), name);
    }
    if (is_folder) continue;
    const QString key = relative.toLower();
    if (const auto other = files.constFind(key); other != files.constEnd())
      throw refuse(name, QStringLiteral("trùng tên với mục \"%1\"").arg(*other));
    files.insert(key, name);
  }
  for (auto file = files.cbegin(); file != files.cend(); ++file)
    if (const auto folder = folders.constFind(file.key()); folder != folders.constEnd())
      throw refuse(file.value(), QStringLiteral("trùng tên với thư mục của mục \"%1\"").arg(folder.value()));
}

void extract_member(zip_t* archive, zip_uint64_t index, const QString& name, const QString& target) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    throw Error(QStringLiteral("Gói cập nhật hỏng: %1").arg(QString::fromUtf8(zip_strerror(archive))));
  if (QFileInfo(target).isSymbolicLink()) QFile::remove(target);
  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(archive, index, 0));
  if (!member)
    throw Error(
        QStringLiteral("Không đọc được %1 trong gói cập nhật: %2").arg(name, QString::fromUtf8(zip_strerror(archive))));
  QFile out(target);
  const auto write_failure = [&] {
    return Error(QStringLiteral("Không ghi được file %1: %2").arg(QDir::toNativeSeparators(target), out.errorString()));
  };
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw write_failure();
  std::vector<char> buffer(64 * 1024);
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(member.get(), buffer.data(), buffer.size());
    if (got < 0)
      throw Error(
          QStringLiteral("Không giải nén được %1: %2").arg(name, QString::fromUtf8(zip_file_strerror(member.get()))));
    if (got == 0) break;
    // The bounds were checked against the directory's sizes: a member may not
    // bring more.
    written += std::uint64_t(got);
    if (written > stat.size)
      throw Error(QStringLiteral("Gói cập nhật hỏng: %1 giải nén ra nhiều hơn kích thước ghi trong gói.").arg(name));
    if (!file_write::write_all(out, buffer.data(), got)) throw write_failure();
  }
  if (!file_write::flush_all(out)) throw write_failure();
}

// ---- the updater ----

#ifdef _WIN32
const char* const UPDATER_NAME = "Brevantis_updater.exe";
#else
const char* const UPDATER_NAME = "Brevantis_updater";
#endif
const char* const RESULT_NAME = "Brevantis_update_result.txt";

void write_file(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !file_write::write_all(file, bytes.constData(), bytes.size()) ||
      !file_write::flush_all(file) || !file.commit())
    throw Error(QStringLiteral("Không ghi được file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

// The updater runs from the temporary folder: the installation it replaces
// must hold none of its files open.
void copy_updater(const QString& target) {
  const QString source = updater_program();
  remove_best_effort(target);
  if (!QFileInfo(source).isFile())
    throw Error(QStringLiteral("Không tìm thấy chương trình cập nhật %1.").arg(QDir::toNativeSeparators(source)));
  QFile file(source);
  if (!file.copy(target))
    throw Error(QStringLiteral("Không chép được chương trình cập nhật sang %1: %2")
                    .arg(QDir::toNativeSeparators(target), file.errorString()));
}

std::filesystem::path fs_path(const QString& path) { return native_file::fs_path(QDir::toNativeSeparators(path)); }

}  // namespace

QString archive_path() { return in_temp(ARCHIVE_NAME); }
QString extraction_folder() { return in_temp(EXTRACTION_NAME); }
QString script_path() { return in_temp(SCRIPT_NAME); }
QString updater_path() { return in_temp(UPDATER_NAME); }
QString job_path() { return in_temp(installer_updater::JOB_NAME); }
QString result_path() { return in_temp(RESULT_NAME); }

QString updater_program() {
  if (!UPDATER_PROGRAM.isEmpty()) return UPDATER_PROGRAM;
  if (build_config::PACKAGED) return QDir(paths::resource_dir()).filePath(u8(UPDATER_NAME));
  return QString::fromUtf8(BREVANTIS_UPDATER_BUILD_PATH);
}

std::optional<QString> unfinished_update_notice() {
  const std::optional<std::string> text = installer_updater::take_result(fs_path(result_path()));
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

QString info_text(const update_client::Json& info, const char* member) {
  if (!info.is_object()) return {};
  const auto found = info.find(member);
  if (found == info.end() || found->is_null()) return {};
  if (found->is_string()) return QString::fromStdString(found->get<std::string>());
  return QString::fromStdString(found->dump(-1, ' ', false, update_client::Json::error_handler_t::replace));
}

QString update_question(const update_client::Json& info) {
  return QStringLiteral("Có bản mới v") + info_text(info, "version") + QStringLiteral(" — tải và cài ngay?\n\n") +
         info_text(info, "notes");
}

void apply_update(const update_client::Json& info, const Installation& installation) {
  download_archive(info);
  install_downloaded(info, installation);
}

void download_archive(const update_client::Json& info, const update_client::ProgressCallback& progress) {
  const auto url = info.is_object() ? info.find("download_url") : info.end();
  if (!info.is_object() || url == info.end() || !url->is_string() || url->get<std::string>().empty())
    throw Error(QStringLiteral("Thông tin cập nhật không có đường dẫn tải (download_url)."));
  try {
    update_client::download(url->get<std::string>(), archive_path().toStdString(), progress);
  } catch (...) {
    remove_leftovers();
    throw;
  }
}

void install_downloaded(const update_client::Json& info, const Installation& installation) {
  try {
    const QString archive = archive_path();
    check_signature(archive, info);

    const QString folder = extraction_folder();
    remove_best_effort(folder);
    extract_archive(archive, folder);

    copy_updater(updater_path());
    installer_updater::Job job;
    job.process_id = static_cast<long>(QCoreApplication::applicationPid());
    job.extraction = fs_path(folder);
    job.installation = fs_path(installation.folder);
    if (installation.exe_name) job.executable = fs_path(*installation.exe_name);
    job.archive = fs_path(archive);
    job.result = fs_path(result_path());
    job.version = update_client::CURRENT_VERSION;
    write_file(job_path(), QByteArray::fromStdString(installer_updater::job_text(job)));
    const QString script = script_path();
    write_file(script, update_script());

    const process::Environment environment =
        script_environment(QProcessEnvironment::systemEnvironment().toStringList());
    // The program's end, as when its window is closed, before the script
    // starts its short wait: a split stops and lets go of its working files
    // (its program ended if it hangs), and the new files find ours closed.
    process_exit::run_shutdown_steps();
    // cmd's own quoting: /c takes the line between the outer quotes as it
    // stands, so "&", "(", ")" and "^" in the path stay part of it.
    const process::Outcome started = process::run_system_program_verbatim(
        "cmd", {"/d", "/c", "\"\"" + QDir::toNativeSeparators(script).toStdString() + "\"\""}, false, environment);
    if (!started.started)
      throw Error(QStringLiteral("Không chạy được cmd: %1").arg(QString::fromStdString(started.error)));
  } catch (...) {
    // Nothing of a failed installation stays behind to fill the disk or be
    // taken for a good one.
    remove_leftovers();
    throw;
  }

  process_exit::exit_now(0);
}

void remove_leftovers() {
  remove_best_effort(archive_path());
  remove_best_effort(extraction_folder());
  remove_best_effort(script_path());
  remove_best_effort(updater_path());
  remove_best_effort(job_path());
}

void check_signature(const QString& archive, const update_client::Json& info) {
  if (UPDATE_PUBLIC_KEY.empty()) return;
  if (signature_matches(archive, info)) return;
  // An archive that is not the publisher's must not be installed later by mistake.
  QFile::remove(archive);
  throw Error(u8(BAD_SIGNATURE));
}

void remove_best_effort(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymbolicLink() || info.isJunction()) {
    if (!QFile::remove(path)) QDir().rmdir(path);
  } else if (info.isDir()) {
    QDir(path).removeRecursively();
  } else if (info.exists()) {
    QFile::remove(path);
  }
}

QString member_path(const QString& name) {
  QString path = name;
  path.replace(u'\\', u'/');
  if (path.startsWith(QStringLiteral("//")) && !path.startsWith(QStringLiteral("///"))) {
    // A network share (//server/share) counts as a drive.
    const qsizetype server_end = path.indexOf(u'/', 2);
    const qsizetype share_end = server_end < 0 ? -1 : path.indexOf(u'/', server_end + 1);
    path = share_end < 0 ? QString() : path.mid(share_end);
  } else if (path.size() >= 2 && path[1] == u':' && path[0].isLetter() && path[0].unicode() < 128) {
    path = path.mid(2);
  }
  QStringList kept;
  for (const QString& component : path.split(u'/'))
    if (!component.isEmpty() && component != u"." && component != u"..") kept << component;
  return kept.join(u'/');
}

void extract_archive(const QString& archive_file, const QString& folder) {
  const ZipHandle archive = open_zip(archive_file);
  check_bounds(archive.get(), folder);
  check_member_names(archive.get());
  if (QFileInfo(folder).isSymbolicLink())
    throw Error(QStringLiteral("Thư mục giải nén %1 là một liên kết.").arg(QDir::toNativeSeparators(folder)));
  make_folder(folder);
  const QString root = QFileInfo(folder).canonicalFilePath();

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (!raw_name)
      throw Error(QStringLiteral("Gói cập nhật hỏng: %1").arg(QString::fromUtf8(zip_strerror(archive.get()))));
    const QString name = QString::fromUtf8(raw_name);
    const QString relative = member_path(name);
    if (relative.isEmpty()) continue;
    const QString target = root + u'/' + relative;
    if (name.endsWith(u'/') || name.endsWith(u'\\')) {
      make_folder_below(target, root);
      continue;
    }
    make_folder_below(QFileInfo(target).absolutePath(), root);
    // Every member, a link stored with Unix attributes included, becomes a
    // plain file of its stored bytes.
    extract_member(archive.get(), static_cast<zip_uint64_t>(index), name, target);
  }
}

QByteArray update_script() {
  return QByteArrayLiteral(
      "@echo off\r\n"
      "\"%~dp0Brevantis_updater.exe\"\r\n"
      "del \"%~dp0Brevantis_updater.exe\"\r\n"
      "del \"%~f0\"\r\n");
}

process::Environment script_environment(const QStringList& own) {
  process::Environment kept;
  for (const QString& entry : own) {
    const QString name = entry.left(entry.indexOf(u'=', 1)).toUpper();
    bool runtime = false;
    for (const std::string_view prefix : PACKAGING_RUNTIME_PREFIXES)
      runtime = runtime || name.startsWith(QLatin1String(prefix.data(), static_cast<qsizetype>(prefix.size())));
    if (!runtime) kept.push_back(entry.toStdString());
  }
  return kept;
}

}  // namespace installer
