#include "startup/update_client.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <iterator>

#include "build_config.h"
#include "platform/byte_sizes.h"
#include "platform/file_write.h"
#include "platform/json_nesting.h"
#include "startup/http_transport.h"

namespace update_client {

std::vector<std::string> ORBEN_BASES(std::begin(build_config::UPDATE_BASES), std::end(build_config::UPDATE_BASES));
std::string PID = build_config::PRODUCT_ID;
std::string CURRENT_VERSION = "1.0.0";
long _TIMEOUT = 6;
std::optional<std::string> _good_base;
std::string _ca_file;
std::int64_t MAX_DOWNLOAD_BYTES = std::int64_t(1) << 30;

namespace {

constexpr std::size_t PIECE = 65536;  // the download's unit of copying and progress

// An answer with JSON is small: its body and its nesting are bounded, so a
// hostile server can neither fill the memory nor overflow the stack of
// whoever walks the value (the main thread's stack is 1 MB on Windows).
constexpr std::size_t MAX_JSON_BYTES = std::size_t(1) << 20;
constexpr int MAX_JSON_DEPTH = 64;
// A base gets this many times _TIMEOUT for the whole JSON answer, so one
// that drips its bytes can't hold the check up.
constexpr long JSON_DEADLINE_TIMEOUTS = 3;

// Tries the bases in turn, the one that answered last first, and returns the
// first success. With a deadline, `read` reads the answer of the base that
// answered; when that base runs out of time, the next base is tried.
Response first_answer(const std::string& path, const std::optional<std::string>& body, const std::string& verb,
                      std::optional<long> deadline_seconds = std::nullopt,
                      const std::function<void(Response&)>& read = {}) {
  std::vector<std::string> candidates;
  if (_good_base) candidates.push_back(*_good_base);
  for (const std::string& base : ORBEN_BASES)
    if (!_good_base || base != *_good_base) candidates.push_back(base);

  std::optional<Error> last;
  for (const std::string& base : candidates) {
    transport::Options options;
    options.timeout_seconds = _TIMEOUT;
    options.ca_file = _ca_file;
    if (deadline_seconds) {
      options.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*deadline_seconds);
      options.deadline_seconds = *deadline_seconds;
    }
    bool answered = false;
    try {
      Response response = transport::open_url(base + path, body, verb, options);
      _good_base = base;
      answered = true;
      if (read) read(response);
      return response;
    } catch (const transport::DeadlineExceeded& error) {
      last = error;
    } catch (const Error& error) {
      if (answered) throw;  // the answer came but could not be read: not retried
      last = error;
    }
  }
  if (last) throw *last;
  throw Error("URL using bad/illegal format or missing URL");  // no base configured
}

}  // namespace

Response _urlopen(const std::string& path, const std::optional<std::string>& body,
                  const std::optional<std::string>& method) {
  return first_answer(path, body, method ? *method : (body ? "POST" : "GET"));
}

namespace {

// Offset of the first byte that is not strict UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), or npos.
std::size_t invalid_utf8_at(std::string_view text) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t extra = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (i + extra >= text.size()) return i;
    if (byte(i + 1) < low || byte(i + 1) > high) return i;
    for (std::size_t k = 2; k <= extra; ++k)
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return i;
    i += extra + 1;
  }
  return std::string_view::npos;
}

// The whole body, refused past MAX_JSON_BYTES (announced or received).
std::string read_json_body(Response& response) {
  const std::string too_large = "The answer is larger than " + std::to_string(MAX_JSON_BYTES) + " bytes";
  if (const auto value = response.header("Content-Length"))
    if (const auto length = transport::parse_length(*value); length && *length > std::int64_t(MAX_JSON_BYTES))
      throw Error(too_large);
  std::string body;
  for (;;) {
    const std::string piece = response.read(PIECE);
    if (piece.empty()) return body;
    if (body.size() + piece.size() > MAX_JSON_BYTES) throw Error(too_large);
    body += piece;
  }
}

}  // namespace

Json _get_json(const std::string& path) {
  std::string body;
  first_answer(path, std::nullopt, "GET", JSON_DEADLINE_TIMEOUTS * _TIMEOUT, [&body](Response& response) {
    body = read_json_body(response);
    response.close();
  });
  if (const std::size_t at = invalid_utf8_at(body); at != std::string_view::npos)
    throw Error("The answer is not valid UTF-8 (byte " + std::to_string(at) + ")");
  if (json_nesting::exceeds(body, MAX_JSON_DEPTH))
    throw Error("The answer nests JSON deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  try {
    return Json::parse(body);
  } catch (const Json::exception& error) {
    throw Error(error.what());
  }
}

Json get_latest_info() { return _get_json("/api/products/" + PID + "/latest"); }

namespace {

bool counts_as_false(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() == 0;
  if (value.is_number_float()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return value.empty();  // arrays and objects
}

}  // namespace

std::optional<Json> check_update() noexcept {
  try {
    Json info = get_latest_info();
    if (!info.is_object()) return std::nullopt;
    const auto version = info.find("version");
    if (version == info.end() || counts_as_false(*version)) return std::nullopt;
    if (is_version_newer(*version, Json(CURRENT_VERSION))) return info;
  } catch (...) {
  }
  return std::nullopt;
}

namespace {

Error too_large_download() {
  return Error("The download is larger than " + byte_sizes::text(std::uint64_t(MAX_DOWNLOAD_BYTES)).toStdString() +
               ", the most an update may be");
}

}  // namespace

void download(const std::string& path, const std::string& destination, const ProgressCallback& progress) {
  Response response = _urlopen(path);
  QFile file(QString::fromUtf8(destination));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw Error(file.errorString().toStdString() + ": '" + destination + "'");

  std::int64_t total = 0;
  if (const auto value = response.header("Content-Length"); value && !value->empty()) {
    const auto length = transport::parse_length(*value);
    if (!length) throw Error("Content-Length is not a whole number: '" + *value + "'");
    total = *length;
  }
  if (total > MAX_DOWNLOAD_BYTES) throw too_large_download();

  std::int64_t done = 0;
  for (;;) {
    const std::string piece = response.read(PIECE);
    if (piece.empty()) break;
    if (done + static_cast<std::int64_t>(piece.size()) > MAX_DOWNLOAD_BYTES) throw too_large_download();
    if (!file_write::write_all(file, piece.data(), static_cast<qint64>(piece.size())))
      throw Error(file.errorString().toStdString() + ": '" + destination + "'");
    done += static_cast<std::int64_t>(piece.size());
    if (progress) progress(done, total);
  }
  if (!file_write::flush_all(file)) throw Error(file.errorString().toStdString() + ": '" + destination + "'");
}

std::string _system_proxy_for(const std::string& url, const std::string& server, const std::string& bypass) {
  return transport::system_proxy_for(url, server, bypass);
}

std::vector<std::string> _parse_version(const Json& value) noexcept {
  try {
    // A number is written as its own text; anything else that is no text
    // (true, null, a list, an object) reads as 0: no text of a list or
    // object is made, whatever the server nested in it.
    if (!value.is_string() && !value.is_number()) return {"0"};
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    QString version = QString::fromUtf8(text).trimmed().toLower();
    qsizetype skip = 0;
    while (skip < version.size() && version[skip] == u'v') ++skip;
    version.remove(0, skip);

    std::vector<std::string> numbers;
    std::string digits;
    bool leading = true;  // still in the digit run at the start of a piece
    const auto end_piece = [&] {
      const std::size_t first = digits.find_first_not_of('0');
      numbers.push_back(first == std::string::npos ? "0" : digits.substr(first));
      digits.clear();
      leading = true;
    };
    for (const QChar c : version) {
      if (c == u'.' || c == u'-' || c == u'_') {
        end_piece();
      } else if (leading && c.isDigit()) {
        digits += static_cast<char>('0' + c.digitValue());
      } else {
        leading = false;
      }
    }
    end_piece();
    return numbers;
  } catch (...) {
    return {"0"};
  }
}

namespace {

// Numbers as digit strings without leading zeros: the longer is larger.
int compare_numbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

bool is_version_newer(const Json& latest, const Json& current) noexcept {
  try {
    const std::vector<std::string> a = _parse_version(latest);
    const std::vector<std::string> b = _parse_version(current);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (const int order = compare_numbers(a[i], b[i]); order != 0) return order > 0;
    return a.size() > b.size();
  } catch (...) {
    return false;
  }
}

}  // namespace update_client
