#pragma once

// The update client's HTTP layer: one request to one URL over libcurl, its
// redirections, timeouts, certificate checks and proxy settings. Failover
// between bases and everything about the answers' content stay in
// update_client.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "startup/update_client.h"

namespace update_client::transport {

struct Options {
  // Seconds allowed for connecting, and without any received byte afterwards.
  long timeout_seconds = 6;
  // Certificate authorities (PEM file) that HTTPS trusts; empty: the system's.
  std::string ca_file;
  // When set, the whole exchange (redirections and the body's reading
  // included) must be over by then; `deadline_seconds` names it in the error.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  long deadline_seconds = 0;
};

// The deadline passed before the answer was complete.
class DeadlineExceeded : public Error {
 public:
  using Error::Error;
};

// The answer of `url`, after following up to ten redirections, once its
// status line and headers have arrived with a success status. Raises Error
// for any failure, a final status outside 200 to 299 and Content-Length
// headers that disagree included. Reading a body shorter than its
// Content-Length fails once the connection ends.
Response open_url(const std::string& url, std::optional<std::string> body, std::string method, const Options& options);

// A Content-Length value: digits with optional blanks around them; nothing
// else (a sign, a fraction, a size past 64 bits) is a whole number here.
std::optional<std::int64_t> parse_length(std::string_view value);

// See update_client::_system_proxy_for.
std::string system_proxy_for(const std::string& url, const std::string& server, const std::string& bypass);

}  // namespace update_client::transport
