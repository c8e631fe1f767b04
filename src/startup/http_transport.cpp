#include "startup/http_transport.h"

#include <curl/curl.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>
#endif

namespace update_client {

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
  bool deadline_passed = false;
  // Content-Length headers that disagree: the answer's framing can't be trusted.
  std::string conflicting_lengths;
  std::exception_ptr pending_error;

  // Waiting time is counted from the last bytes received, once connected
  // (connecting has a timeout of its own); the deadline, when there is one,
  // from the start.
  using Clock = std::chrono::steady_clock;
  long timeout_seconds = 6;
  std::optional<Clock::time_point> deadline;
  long deadline_seconds = 0;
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

  std::exception_ptr transfer_error() const {
    const char* text = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    if (deadline_passed) return std::make_exception_ptr(transport::DeadlineExceeded(text));
    return std::make_exception_ptr(Error(text));
  }

  // The body's length from its Content-Length headers; several headers (or
  // list items) must agree.
  void take_length() {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (!equals_ignoring_case(key, "Content-Length")) continue;
      std::size_t start = 0;
      for (;;) {
        const std::size_t comma = value.find(',', start);
        values.push_back(trimmed(std::string_view(value).substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    for (const std::string& value : values) {
      if (value == values.front()) continue;
      conflicting_lengths.clear();
      for (const std::string& each : values) conflicting_lengths += (conflicting_lengths.empty() ? "" : ", ") + each;
      return;
    }
    const auto transfer_encoding = header("Transfer-Encoding");
    const bool chunked = transfer_encoding && transfer_encoding->find("chunked") != std::string::npos;
    if (!chunked && !values.empty()) length = transport::parse_length(values.front());
    if (length && *length == 0) body_complete = true;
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
      take_length();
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
      if (deadline && now >= *deadline) {
        finished = true;
        deadline_passed = true;
        result = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(error_text, sizeof error_text, "%s: no complete answer within %ld seconds",
                      curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), deadline_seconds);
        return;
      }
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
        const auto limit = std::chrono::seconds(timeout_seconds);
        if (now - last_activity >= limit) {
          finished = true;
          result = CURLE_OPERATION_TIMEDOUT;
          std::snprintf(error_text, sizeof error_text, "%s: no data for %ld seconds",
                        curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), timeout_seconds);
          return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last_activity + limit - now);
        wait_ms = std::clamp<long>(static_cast<long>(left.count()) + 1, 1, 1000);
      }
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
        wait_ms = std::clamp<long>(static_cast<long>(left.count()) + 1, 1, wait_ms);
      }
      // Any event on the connection means bytes arrived (or could be sent):
      // a header line that comes one byte at a time is activity too.
      int events = 0;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), &events);
      if (events > 0) last_activity = Clock::now();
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
  const std::string proxy = transport::system_proxy_for(url, server, bypass);
  if (!proxy.empty()) curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
}
#endif

// Starts one request and waits for its status line and headers.
std::unique_ptr<Response::State> start_request(const std::string& url, const std::string& method,
                                               const std::optional<std::string>& body,
                                               const transport::Options& options) {
  auto state = std::make_unique<Response::State>();
  state->url = url;
  state->timeout_seconds = options.timeout_seconds;
  state->deadline = options.deadline;
  state->deadline_seconds = options.deadline_seconds;
  state->multi = curl_multi_init();
  state->easy = curl_easy_init();
  if (!state->multi || !state->easy) throw Error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  CURL* easy = state->easy;

  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_text);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  set_protocols(easy);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirections are followed by hand
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Connecting (TLS included) gets the timeout; after that, drive_until
  // allows the timeout without any byte for each wait.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, options.timeout_seconds);
  // The length is read here, not by libcurl, which would refuse an empty or
  // malformed value before the answer could be looked at.
  curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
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
    if (state->result != CURLE_OK) std::rethrow_exception(state->transfer_error());
    throw Error(curl_easy_strerror(CURLE_GOT_NOTHING));
  }
  if (!state->conflicting_lengths.empty())
    throw Error("Conflicting Content-Length headers in the answer: " + state->conflicting_lengths);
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
  if (s.pending_error) std::rethrow_exception(std::exchange(s.pending_error, nullptr));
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
      if (s.result == CURLE_OK && s.length && s.received < *s.length) {
        // The connection ended before the announced length: a cut, not an end.
        s.result = CURLE_PARTIAL_FILE;
        std::snprintf(s.error_text, sizeof s.error_text, "%s: transfer closed with %lld bytes remaining to read",
                      curl_easy_strerror(CURLE_PARTIAL_FILE), static_cast<long long>(*s.length - s.received));
      }
      if (s.result == CURLE_OK) break;
      std::exception_ptr error = s.transfer_error();
      s.release();
      if (out.empty()) std::rethrow_exception(error);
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

namespace transport {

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

Response open_url(const std::string& url, std::optional<std::string> body, std::string method, const Options& options) {
  global_init();
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<Response::State> state = start_request(current, method, body, options);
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

std::string system_proxy_for(const std::string& url, const std::string& server, const std::string& bypass) {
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

}  // namespace transport

}  // namespace update_client
