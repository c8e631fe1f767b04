#include "startup/update_package.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>
#include <zip.h>

#include <vector>

#include "xlsx/zip_archive.h"

namespace update_package {

namespace {

QString zip_text(zip_t* archive) { return QString::fromUtf8(zip_strerror(archive)); }

}  // namespace

void pack(const QString& folder, const QString& archive) {
  if (!QFileInfo(folder).isDir()) throw Error(QStringLiteral("Không có thư mục %1.").arg(folder));
  QFile::remove(archive);
  int code = 0;
  zip_t* out = xlsx::detail::open_zip_file(archive, ZIP_CREATE | ZIP_EXCL, code);
  if (!out) throw Error(QStringLiteral("Không tạo được %1 (mã lỗi %2).").arg(archive).arg(code));
  auto fail = [&](const QString& what) {
    const QString text = what + QStringLiteral(": ") + zip_text(out);
    zip_discard(out);
    QFile::remove(archive);
    throw Error(text);
  };
  const QDir root(QFileInfo(folder).absoluteFilePath());
  QStringList entries;
  QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) entries << it.next();
  entries.sort();  // the same folder gives the same archive
  for (const QString& path : entries) {
    const QFileInfo info(path);
    const QByteArray name = root.relativeFilePath(path).toUtf8();
    if (info.isDir()) {
      if (zip_dir_add(out, name.constData(), ZIP_FL_ENC_UTF_8) < 0) fail(QString::fromUtf8(name));
      continue;
    }
    zip_source_t* source = xlsx::detail::zip_file_source(out, path);
    if (!source) fail(QString::fromUtf8(name));
    if (zip_file_add(out, name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      fail(QString::fromUtf8(name));
    }
  }
  if (zip_close(out) < 0) fail(archive);
}

QString sign(const QString& archive, const QString& secret_key_base64) {
  if (sodium_init() < 0) throw Error(QStringLiteral("Không khởi tạo được thư viện chữ ký."));
  const QByteArray key_text = secret_key_base64.toLatin1();
  std::vector<unsigned char> key(crypto_sign_SECRETKEYBYTES + 1);
  std::size_t size = 0;
  if (sodium_base642bin(key.data(), key.size(), key_text.constData(), std::size_t(key_text.size()), " \t\r\n", &size,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      size != crypto_sign_SECRETKEYBYTES)
    throw Error(QStringLiteral("Khóa bí mật không hợp lệ."));
  QFile file(archive);
  if (!file.open(QIODevice::ReadOnly)) throw Error(QStringLiteral("Không đọc được %1.").arg(archive));
  const QByteArray bytes = file.readAll();
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()), key.data());
  sodium_memzero(key.data(), key.size());
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature), crypto_sign_BYTES).toBase64());
}

}  // namespace update_package
