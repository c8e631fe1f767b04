#include "startup/update_client.h"

#include "build_config.h"

#include <curl/curl.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>
#endif

namespace update_client {

std::vector<std::string> ORBEN_BASES(std::begin(build_config::UPDATE_BASES), std::end(build_config::UPDATE_BASES));
std::string PID = build_config::PRODUCT_ID;
std::string CURRENT_VERSION = "1.0.0";
long _TIMEOUT = 6;
std::optional<std::string> _good_base;
std::string _ca_file;

namespace {

constexpr std::size_t PIECE = 65536;
constexpr int MAX_REDIRECTS = 10;
constexpr const char* USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// A Content-Length value: digits with optional blanks around them; nothing
// else (a sign, a fraction, a size past 64 bits) is a whole number here.
std::optional<std::int64_t> parse_length(std::string_view value) {
  const std::string text = trimmed(value);
  if (text.empty()) return std::nullopt;
  std::size_t i = text[0] == '+' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  std::int64_t number = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (number > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Pieces of a list separated by ';' or blanks, without empty ones.
std::vector<std::string> list_items(std::string_view text) {
  std::vector<std::string> items;
  std::string current;
  for (const char c : text) {
    if (c == ';' || is_blank(c)) {
      if (!current.empty()) items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) items.push_back(current);
  return items;
}

// `pattern` with '*' for any run of characters, against all of `text`.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

struct Response::State {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  std::string url;

  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool headers_done = false;

  // Body bytes that arrived and were not read yet, from `pos` on.
  std::string buffer;
  std::size_t pos = 0;
  bool paused = false;
  // The body's own length (Content-Length), when it has a usable one.
  std::optional<std::int64_t> length;
  std::int64_t received = 0;
  bool body_complete = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::optional<Error> pending_error;

  // Waiting time is counted from the last bytes received, once connected
  // (connecting has a timeout of its own).
  using Clock = std::chrono::steady_clock;
  bool connected = false;
  Clock::time_point last_activity = Clock::now();

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() { release(); }

  void release() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (request_headers) curl_slist_free_all(request_headers);
    multi = nullptr;
    easy = nullptr;
    request_headers = nullptr;
  }

  std::size_t available() const { return buffer.size() - pos; }

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (equals_ignoring_case(key, name)) return value;
    return std::nullopt;
  }

  Error transfer_error() const {
    if (error_text[0] != '\0') return Error(error_text);
    return Error(curl_easy_strerror(result));
  }

  void on_header_line(std::string_view line) {
    last_activity = Clock::now();
    if (starts_with_ignoring_case(line, "HTTP/")) {
      // A new answer: an interim one (1xx) may come before the real one.
      status_line = trimmed(line);
      headers.clear();
      headers_done = false;
      status = 0;
      const std::size_t space = status_line.find(' ');
      if (space != std::string::npos) {
        const std::string code = status_line.substr(space + 1, 3);
        if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
          status = std::stoi(code);
      }
      return;
    }
    if (trimmed(line).empty()) {
      if (status >= 100 && status < 200) return;
      headers_done = true;
      const auto transfer_encoding = header("Transfer-Encoding");
      const bool chunked = transfer_encoding && transfer_encoding->find("chunked") != std::string::npos;
      if (!chunked)
        if (const auto value = header("Content-Length")) length = parse_length(*value);
      if (length && *length == 0) body_complete = true;
      return;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
      headers.back().second += ' ' + trimmed(line);
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }

  std::size_t on_body(const char* data, std::size_t size) {
    if (body_complete) return size;  // bytes past the announced length
    // Keep at most about one piece waiting: the rest stays in the socket.
    if (available() >= PIECE) {
      paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (pos > 0 && pos >= buffer.size() / 2) {
      buffer.erase(0, pos);
      pos = 0;
    }
    last_activity = Clock::now();
    std::size_t take = size;
    if (length) take = static_cast<std::size_t>(std::min<std::int64_t>(size, *length - received));
    buffer.append(data, take);
    received += static_cast<std::int64_t>(take);
    if (length && received >= *length) body_complete = true;
    return size;
  }

  // One round of the transfer: lets libcurl work, then waits for the socket
  // when that brought nothing new.
  template <class Done>
  void drive_until(Done done) {
    while (!done() && !finished) {
      int running = 0;
      const CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK) {
        finished = true;
        result = CURLE_RECV_ERROR;
        std::snprintf(error_text, sizeof error_text, "%s", curl_multi_strerror(code));
        return;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          finished = true;
          result = message->data.result;
        }
      }
      if (done() || finished) return;

      const Clock::time_point now = Clock::now();
      if (!connected) {
        curl_off_t ready = 0;
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &ready);
        if (ready > 0) {
          connected = true;
          last_activity = now;
        }
      }
      long wait_ms = 1000;
      if (connected) {
        const auto limit = std::chrono::seconds(_TIMEOUT);
        if (now - last_activity >= limit) {
          finished = true;
          result = CURLE_OPERATION_TIMEDOUT;
          std::snprintf(error_text, sizeof error_text, "%s: no data for %ld seconds",
                        curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), _TIMEOUT);
          return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last_activity + limit - now);
        wait_ms = std::clamp<long>(static_cast<long>(left.count()) + 1, 1, 1000);
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
  }

  // The caller's own time between two reads does not count as waiting.
  void start_waiting() { last_activity = Clock::now(); }
};

namespace {

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Response::State*>(user)->on_header_line(std::string_view(data, size * count));
  return size * count;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<Response::State*>(user)->on_body(data, size * count);
}

void set_protocols(CURL* easy) {
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

#ifdef _WIN32
// Proxies of the environment are libcurl's own business; without them the
// user's system settings apply.
void apply_system_proxy(CURL* easy, const std::string& url) {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy"})
    if (qEnvironmentVariableIsSet(name)) return;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return;
  const std::string server = config.lpszProxy ? QString::fromWCharArray(config.lpszProxy).toStdString() : std::string();
  const std::string bypass =
      config.lpszProxyBypass ? QString::fromWCharArray(config.lpszProxyBypass).toStdString() : std::string();
  for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
    if (text) GlobalFree(text);
  const std::string proxy = _system_proxy_for(url, server, bypass);
  if (!proxy.empty()) curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
}
#endif

// Starts one request and waits for its status line and headers.
std::unique_ptr<Response::State> start_request(const std::string& url, const std::string& method,
                                               const std::optional<std::string>& body) {
  auto state = std::make_unique<Response::State>();
  state->url = url;
  state->multi = curl_multi_init();
  state->easy = curl_easy_init();
  if (!state->multi || !state->easy) throw Error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  CURL* easy = state->easy;

  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_text);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  set_protocols(easy);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirections are followed by hand
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Connecting (TLS included) gets _TIMEOUT; after that, drive_until allows
  // _TIMEOUT without any byte for each wait.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, _TIMEOUT);
  // The length is read here, not by libcurl, which would refuse an empty or
  // malformed value before the answer could be looked at.
  curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!_ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, _ca_file.c_str());
#ifdef _WIN32
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  apply_system_proxy(easy, url);
#endif

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("User-Agent: ") + USER_AGENT).c_str());
  headers = curl_slist_append(headers, "Accept:");  // libcurl's default, not ours
  if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
  state->request_headers = headers;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  if (body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body->data());
  }
  if (method == "GET" && !body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && !body) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (!(method == "POST" && body)) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());

  if (curl_multi_add_handle(state->multi, easy) != CURLM_OK) throw Error(curl_easy_strerror(CURLE_FAILED_INIT));
  Response::State* raw = state.get();
  state->drive_until([raw] { return raw->headers_done; });
  if (!state->headers_done) {
    if (state->result != CURLE_OK) throw state->transfer_error();
    throw Error(curl_easy_strerror(CURLE_GOT_NOTHING));
  }
  return state;
}

std::string scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// The target of a redirection, relative to the URL that answered.
std::string resolve(const std::string& url, const std::string& location) {
  CURLU* handle = curl_url();
  if (!handle) throw Error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  CURLUcode code = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
  if (code == CURLUE_OK)
    code = curl_url_set(handle, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME);
  char* resolved = nullptr;
  if (code == CURLUE_OK) code = curl_url_get(handle, CURLUPART_URL, &resolved, 0);
  curl_url_cleanup(handle);
  if (code != CURLUE_OK) throw Error(curl_url_strerror(code));
  std::string next = resolved;
  curl_free(resolved);
  return next;
}

// One base: the request and the redirections it leads to.
Response open_url(const std::string& url, std::optional<std::string> body, std::string method) {
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<Response::State> state = start_request(current, method, body);
    const int status = state->status;
    if (is_redirect(status)) {
      const std::optional<std::string> location = state->header("Location");
      if (!location || location->empty()) throw Error(state->status_line, status);
      if (redirects == MAX_REDIRECTS)
        throw Error(std::string(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)) + " (" + std::to_string(MAX_REDIRECTS) +
                    ")");
      std::string next = resolve(current, *location);
      // Never give up encryption on the way: an https answer can't send us to http.
      if (scheme_of(current) == "https" && scheme_of(next) != "https")
        throw Error("Redirect from " + current + " to " + next + " refused: it leaves https");
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
      }
      current = std::move(next);
      continue;
    }
    if (!is_success(status)) throw Error(state->status_line, status);
    return Response(std::move(state));
  }
}

}  // namespace

Response::Response(std::unique_ptr<State> state) : state_(std::move(state)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return state_->status; }
const std::string& Response::status_line() const { return state_->status_line; }
const std::string& Response::url() const { return state_->url; }
std::optional<std::string> Response::header(std::string_view name) const { return state_->header(name); }

std::string Response::read(std::size_t max) {
  State& s = *state_;
  if (s.pending_error) {
    Error error = *s.pending_error;
    s.pending_error.reset();
    throw error;
  }
  std::string out;
  while (out.size() < max) {
    if (s.available() > 0) {
      const std::size_t take = std::min(max - out.size(), s.available());
      out.append(s.buffer, s.pos, take);
      s.pos += take;
      continue;
    }
    if (s.body_complete || !s.easy) break;
    if (s.finished) {
      if (s.result == CURLE_OK) break;
      Error error = s.transfer_error();
      s.release();
      if (out.empty()) throw error;
      s.pending_error = error;
      break;
    }
    if (s.paused) {
      s.paused = false;
      // Hands back the bytes held since the pause, through the write callback.
      const CURLcode code = curl_easy_pause(s.easy, CURLPAUSE_CONT);
      if (code != CURLE_OK) {
        s.finished = true;
        s.result = code;
      }
      continue;
    }
    s.start_waiting();
    s.drive_until([&s] { return s.available() > 0 || s.body_complete || s.paused; });
  }
  if (s.body_complete && s.available() == 0) s.release();
  return out;
}

std::string Response::read_all() {
  std::string all;
  for (std::string piece = read(PIECE); !piece.empty(); piece = read(PIECE)) all += piece;
  return all;
}

void Response::close() {
  if (state_) state_->release();
}

Response _urlopen(const std::string& path, const std::optional<std::string>& body,
                  const std::optional<std::string>& method) {
  global_init();
  std::vector<std::string> candidates;
  if (_good_base) candidates.push_back(*_good_base);
  for (const std::string& base : ORBEN_BASES)
    if (!_good_base || base != *_good_base) candidates.push_back(base);

  const std::string verb = method ? *method : (body ? "POST" : "GET");
  std::optional<Error> last;
  for (const std::string& base : candidates) {
    try {
      Response response = open_url(base + path, body, verb);
      _good_base = base;
      return response;
    } catch (const Error& error) {
      last = error;
    }
  }
  if (last) throw *last;
  throw Error(curl_easy_strerror(CURLE_URL_MALFORMAT));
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

}  // namespace

Json _get_json(const std::string& path) {
  Response response = _urlopen(path);
  const std::string body = response.read_all();
  response.close();
  if (const std::size_t at = invalid_utf8_at(body); at != std::string_view::npos)
    throw Error("The answer is not valid UTF-8 (byte " + std::to_string(at) + ")");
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

void download(const std::string& path, const std::string& destination, const ProgressCallback& progress) {
  Response response = _urlopen(path);
  QFile file(QString::fromUtf8(destination));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw Error(file.errorString().toStdString() + ": '" + destination + "'");

  std::int64_t total = 0;
  if (const auto value = response.header("Content-Length"); value && !trimmed(*value).empty()) {
    const auto length = parse_length(*value);
    if (!length) throw Error("Content-Length is not a whole number: '" + *value + "'");
    total = *length;
  }

  std::int64_t done = 0;
  for (;;) {
    const std::string piece = response.read(PIECE);
    if (piece.empty()) break;
    if (file.write(piece.data(), static_cast<qint64>(piece.size())) != static_cast<qint64>(piece.size()))
      throw Error(file.errorString().toStdString() + ": '" + destination + "'");
    done += static_cast<std::int64_t>(piece.size());
    if (progress) progress(done, total);
  }
  if (!file.flush()) throw Error(file.errorString().toStdString() + ": '" + destination + "'");
}

std::string _system_proxy_for(const std::string& url, const std::string& server, const std::string& bypass) {
  std::string host;
  if (CURLU* handle = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      host = lower(part);
      curl_free(part);
    }
    curl_url_cleanup(handle);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return {};

  for (std::string pattern : list_items(bypass)) {
    pattern = lower(pattern);
    if (pattern == "<local>") {
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return {};
      continue;
    }
    if (const std::size_t scheme_end = pattern.find("://"); scheme_end != std::string::npos)
      pattern = pattern.substr(scheme_end + 3);
    if (glob_matches(pattern, host)) return {};
  }

  // "scheme=proxy" entries name the proxy of one scheme; a bare entry serves all.
  const std::string scheme = scheme_of(url);
  std::string chosen;
  for (const std::string& item : list_items(server)) {
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) {
      if (chosen.empty()) chosen = item;
    } else if (lower(item.substr(0, equals)) == scheme) {
      chosen = item.substr(equals + 1);
      break;
    }
  }
  if (chosen.empty() || chosen.find("://") != std::string::npos) return chosen;
  return "http://" + chosen;
}

std::vector<std::string> _parse_version(const Json& value) noexcept {
  try {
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
