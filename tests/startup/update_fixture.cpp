#include "startup/update_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <stdexcept>

#include "support/test_support.h"

namespace update_fixture {

QByteArray zip_bytes(const std::vector<Member>& members) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.zip"));
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const Member& member : members) {
    // The source borrows the member's bytes (last argument 0), and libzip reads them only in
    // zip_close, so members must stay unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
    const bool folder = !member.name.empty() && member.name.back() == '/';
    // A name ending in "/" marks a folder. zip_dir_add appends the slash itself, so "a/" is passed
    // as "a".
    const zip_int64_t index = folder ? zip_dir_add(archive, member.name.substr(0, member.name.size() - 1).c_str(), 0)
                                     : zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // zip_file_add takes over the source when it succeeds, but zip_dir_add never sees it, so the
    // folder case has to free it here.
    if (folder) zip_source_free(source);
    if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(archive));
    // Unix archives keep the file mode in the upper 16 bits of the external attributes. The
    // member's bytes then serve as the link target.
    if (member.symlink) zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  // The archive is written to disk only here, so reading the file any earlier would miss the
  // members.
  if (zip_close(archive) < 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
  return test_support::read_file(path);
}

namespace {

// The put helpers write the lowest byte first, as ZIP requires: put32 of 0x04034b50 yields the
// bytes 50 4b 03 04.
void put16(QByteArray& out, std::uint16_t value) {
  for (int i = 0; i < 2; ++i) out += char((value >> (8 * i)) & 0xff);
}
void put32(QByteArray& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += char((value >> (8 * i)) & 0xff);
}
void put64(QByteArray& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += char((value >> (8 * i)) & 0xff);
}

}  // namespace

// Writes the ZIP records by hand because the declared sizes are false: each member holds the same
// two bytes of deflate data whatever its declared_size says. Local headers and data go to out
// while the matching central entries gather in directory, which is appended afterwards.
QByteArray bomb_zip_bytes(const std::vector<DeclaredMember>& members) {
  const QByteArray data("\x03\x00", 2);  // an empty deflate stream
  constexpr std::uint32_t ZIP64 = 0xffffffff;
  QByteArray out, directory;
  for (const DeclaredMember& member : members) {
    // The comparison includes 0xffffffff itself, since that value in the 32-bit field means "look
    // in the ZIP64 extra field". A declared size of 5368709120 is therefore stored as 0xffffffff
    // with the real number in extra, while 4294967294 is stored directly.
    const bool big = member.declared_size >= ZIP64;
    // Must be taken before the local header is written, because the central entry points to the
    // header's first byte.
    const std::uint32_t offset = std::uint32_t(out.size());
    QByteArray extra;
    if (big) {
      put16(extra, 1);
      put16(extra, 8);
      put64(extra, member.declared_size);
    }
    put32(out, 0x04034b50);
    put16(out, 45);
    put16(out, 0);
    put16(out, 8);  // deflate
    put16(out, 0);
    put16(out, 0x21);
    put32(out, 0);  // CRC
    put32(out, std::uint32_t(data.size()));
    put32(out, big ? ZIP64 : std::uint32_t(member.declared_size));
    put16(out, std::uint16_t(member.name.size()));
    put16(out, std::uint16_t(extra.size()));
    out += QByteArray::fromStdString(member.name) + extra + data;

    put32(directory, 0x02014b50);
    put16(directory, 45);
    put16(directory, 45);
    put16(directory, 0);
    put16(directory, 8);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, 0);
    put32(directory, std::uint32_t(data.size()));
    put32(directory, big ? ZIP64 : std::uint32_t(member.declared_size));
    put16(directory, std::uint16_t(member.name.size()));
    put16(directory, std::uint16_t(extra.size()));
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += QByteArray::fromStdString(member.name) + extra;
  }
  const std::uint64_t directory_offset = std::uint64_t(out.size());
  out += directory;
  const std::uint64_t count = members.size();
  // The classic end record counts members in 16 bits, and 0xffff there sends the reader to the
  // ZIP64 record. So 65534 members need only the classic record, and 65535 already need both.
  if (count >= 0xffff) {
    const std::uint64_t record_offset = std::uint64_t(out.size());
    put32(out, 0x06064b50);
    // Size of the rest of this record, without the signature and this field: 2+2+4+4 bytes plus
    // four 8-byte values make 44. It must change if a field is added.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, std::uint64_t(directory.size()));
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count >= 0xffff ? 0xffff : std::uint16_t(count));
  put16(out, count >= 0xffff ? 0xffff : std::uint16_t(count));
  put32(out, std::uint32_t(directory.size()));
  put32(out, std::uint32_t(directory_offset));
  put16(out, 0);
  return out;
}

KeyPair::KeyPair() : public_key(crypto_sign_PUBLICKEYBYTES), secret_key(crypto_sign_SECRETKEYBYTES) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is an
  // error and several KeyPairs can be created.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  crypto_sign_keypair(public_key.data(), secret_key.data());
}

namespace {
std::string base64(const unsigned char* bytes, std::size_t size) {
  // The encoded length counts the terminating NUL: a 64-byte signature needs 89 characters here
  // and ends up as 88.
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}
}  // namespace

std::string KeyPair::public_key_base64() const { return base64(public_key.data(), public_key.size()); }
std::string KeyPair::secret_key_base64() const { return base64(secret_key.data(), secret_key.size()); }

std::string KeyPair::sign_base64(const QByteArray& bytes) const {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()), secret_key.data());
  return base64(signature, sizeof signature);
}

// The handler captures this and reads the members on each request, so the object must stay at its
// address for as long as server_ can call it.
UpdateServer::UpdateServer(std::string info, QByteArray archive, bool with_length)
    : info_(std::move(info)),
      archive_(std::move(archive)),
      with_length_(with_length),
      server_([this](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
        using test_support::http_response;
        if (request.target == "/api/products/" + update_client::PID + "/latest") {
          connection.write(http_response(200, "OK", info_));
        } else if (request.target == ARCHIVE_URL) {
          // The explicit size keeps zero bytes in the archive from ending the body early.
          const std::string_view body(archive_.constData(), static_cast<std::size_t>(archive_.size()));
          if (with_length_) {
            connection.write(http_response(200, "OK", body));
          } else {
            // Without a length the end of the body is the end of the connection.
            connection.write(http_response(200, "OK", {{"Connection", "close"}}, body));
          }
        } else {
          connection.write(http_response(404, "Not Found", "no such file"));
        }
      }) {}

// Both arguments are pasted in unescaped: notes must already be valid inside a JSON string, and
// more must be empty or start with a comma. Without a value the notes key is left out, whereas an
// empty string gives "notes":"".
std::string info_json(const std::optional<std::string>& notes, const std::string& more) {
  std::string json = R"({"version":"1.0.9")";
  if (notes) json += R"(,"notes":")" + *notes + "\"";
  json += std::string(R"(,"download_url":")") + ARCHIVE_URL + "\"" + more + "}";
  return json;
}

FakeCmd::FakeCmd() {
  const QString program = dir_.filePath(QStringLiteral("cmd"));
  // Records into temporary names first and renames the marker last, so a
  // reader never sees half a record.
  test_support::write_file(program, QStringLiteral("#!/bin/sh\n"
                                                   "d='%1'\n"
                                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
                                                   "env > \"$d/env\"\n"
                                                   "s=\"${3#\\\"\\\"}\"; s=\"${s%%\\\"\\\"}\"\n"
                                                   "cp \"$s\" \"$d/script\"\n"
                                                   "cp \"$(dirname \"$s\")/Brevantis_update_job.txt\" \"$d/job\"\n"
                                                   "touch \"$d/done.tmp\" && mv \"$d/done.tmp\" \"$d/done\"\n")
                                        .arg(dir_.path())
                                        .toUtf8());
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  path_ = std::make_unique<test_support::ScopedEnv>("PATH", dir_.path().toUtf8() + ":" + qgetenv("PATH"));
}

bool FakeCmd::ran() const { return QFile::exists(dir_.filePath(QStringLiteral("done"))); }

bool FakeCmd::wait_for_run(std::chrono::milliseconds bound) const {
  // The program runs detached; nothing signals its end but the marker file.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ran() && std::chrono::steady_clock::now() < deadline) QThread::msleep(10);
  // Checks once more, so a marker that appears during the last sleep still counts, and a bound of
  // zero still gets an answer.
  return ran();
}

// Only the final newline is removed, which keeps empty arguments: "/c" and "" are recorded as
// "/c\n\n" and come back as two entries. An argument containing a newline comes back as several.
QStringList FakeCmd::arguments() const {
  QString text = QString::fromUtf8(test_support::read_file(dir_.filePath(QStringLiteral("args"))));
  if (text.endsWith(u'\n')) text.chop(1);
  return text.split(u'\n');
}

QStringList FakeCmd::environment() const {
  return QString::fromUtf8(test_support::read_file(dir_.filePath(QStringLiteral("env"))))
      .split(u'\n', Qt::SkipEmptyParts);
}

QByteArray FakeCmd::job() const { return test_support::read_file(dir_.filePath(QStringLiteral("job"))); }

QByteArray FakeCmd::script() const { return test_support::read_file(dir_.filePath(QStringLiteral("script"))); }

// tmpdir_ is built from temp_.path(), so temp_ must be declared before it in the class.
Sandbox::Sandbox() : tmpdir_("TMPDIR", temp_.path().toUtf8()) {}

QString Sandbox::in_temp(const QString& name) const { return QDir(temp_.path()).filePath(name); }

// Lists paths relative to root, with "/" after real directories only. Links to directories get no
// slash and are not entered. Sorting is needed because the iterator promises no order.
QStringList tree(const QString& root) {
  QStringList found;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    found << QDir(root).relativeFilePath(path) + (info.isDir() && !info.isSymLink() ? QStringLiteral("/") : QString());
  }
  found.sort();
  return found;
}

// The last line gets its CRLF too, and an empty list gives no bytes. Characters outside Latin-1 do
// not survive the conversion.
QByteArray crlf_lines(const QStringList& lines) {
  QByteArray bytes;
  for (const QString& line : lines) bytes += line.toLatin1() + "\r\n";
  return bytes;
}

}  // namespace update_fixture
