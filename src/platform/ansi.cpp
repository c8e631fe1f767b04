#include "platform/ansi.h"

#include <QList>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <QStringEncoder>
#endif

namespace ansi {

namespace {

#ifdef _WIN32

// Exact conversion only: no best-fit letters, no default character.
bool encode_exactly(const QString& text, CodePage code_page, QByteArray& out) {
  const UINT page = code_page == CodePage::oem ? GetOEMCP() : GetACP();
  out.clear();
  if (text.isEmpty()) return true;
  const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
  const int length = static_cast<int>(text.size());
  // A system set to UTF-8 holds every character; that code page refuses the
  // best-fit flag and the default-character report, and flags a lone surrogate.
  const bool utf8 = page == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* const report = utf8 ? nullptr : &used_default;
  const int size = WideCharToMultiByte(page, flags, wide, length, nullptr, 0, nullptr, report);
  if (size <= 0 || used_default) return false;
  out.resize(size);
  WideCharToMultiByte(page, flags, wide, length, out.data(), size, nullptr, report);
  if (used_default) return false;
  // Some code pages map a character to a byte that reads back as another one.
  const int back = MultiByteToWideChar(page, 0, out.constData(), size, nullptr, 0);
  std::wstring round_trip(back, L'\0');
  MultiByteToWideChar(page, 0, out.constData(), size, round_trip.data(), back);
  return round_trip == std::wstring(wide, wide + length);
}

#else

bool encode_exactly(const QString& text, CodePage code_page, QByteArray& out) {
  const char* const name = code_page == CodePage::oem ? "IBM437" : "Windows-1252";
  QStringEncoder encoder(name, QStringConverter::Flag::Stateless);
  if (!encoder.isValid()) throw Error(QStringLiteral("%1 is not available (Qt was built without ICU)").arg(name));
  out = encoder.encode(text);
  return !encoder.hasError();
}

#endif

}  // namespace

QByteArray encode(const QString& text, CodePage code_page) {
  const QString name = code_page == CodePage::oem ? QStringLiteral("OEM") : QStringLiteral("ANSI");
  QByteArray out;
  if (encode_exactly(text, code_page, out)) return out;
  // Name the first character that has no byte, so the user knows what to rename.
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString character = text.mid(i, width);
    QByteArray ignored;
    if (!encode_exactly(character, code_page, ignored))
      throw Error(QStringLiteral("Ký tự \"%1\" (U+%2) không có trong bảng mã %3 của hệ thống: %4")
                      .arg(character,
                           QString::number(character.toUcs4().value(0), 16).toUpper().rightJustified(4, u'0'), name,
                           text));
    i += width;
  }
  throw Error(QStringLiteral("Không chuyển được sang bảng mã %1 của hệ thống: %2").arg(name, text));
}

}  // namespace ansi
