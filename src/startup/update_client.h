#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

// Client of the update server: failover over the configured bases, the newest
// version's info, version comparison and the archive download. Every call
// blocks the calling thread.
namespace update_client {

using Json = nlohmann::ordered_json;

// The bases tried in order, without trailing "/" (deployment setting).
extern std::vector<std::string> ORBEN_BASES;
// This product's identifier in the server's paths (deployment setting).
extern std::string PID;
// The installed version; the entry module sets the program's own.
extern std::string CURRENT_VERSION;
// Seconds allowed for connecting, and without any data while waiting for the
// answer or for the next bytes of the body.
extern long _TIMEOUT;
// The base that answered last; asked first by every later request.
extern std::optional<std::string> _good_base;
// Certificate authorities (PEM file) that HTTPS trusts; empty means the
// system's own store. Only tests with their own authority set it.
extern std::string _ca_file;
// The most a download may bring (1 GiB), announced or received.
extern std::int64_t MAX_DOWNLOAD_BYTES;

// A failed request, download or answer. what() is the description of the
// layer that failed: libcurl's text, the HTTP status line, the file error.
class Error : public error::Error {
 public:
  explicit Error(const std::string& description, int http_status = 0)
      : error::Error(description), http_status_(http_status) {}
  // The final HTTP status when the server answered with a failure, else 0.
  int http_status() const { return http_status_; }

 private:
  int http_status_;
};

// An answer whose status line and headers have arrived with a success status;
// its body is read afterwards. Closing (or destroying) it ends the transfer.
class Response {
 public:
  struct State;
  explicit Response(std::unique_ptr<State> state);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  const std::string& status_line() const;
  // The URL that answered, after redirections.
  const std::string& url() const;
  // The first header of that name (case-insensitive), trimmed.
  std::optional<std::string> header(std::string_view name) const;

  // Up to `max` bytes of the body: exactly `max` unless the body ends first;
  // empty at its end. A transfer failure raises Error; bytes that arrived
  // before it are returned first and the failure is raised by the next call.
  std::string read(std::size_t max);
  std::string read_all();
  void close();

 private:
  std::unique_ptr<State> state_;
};

// The first base (after `_good_base`) whose answer to base + path has a
// success status. GET without body, POST with one, unless `method` says
// otherwise. Raises the failure of the last base tried.
Response _urlopen(const std::string& path, const std::optional<std::string>& body = std::nullopt,
                  const std::optional<std::string>& method = std::nullopt);

// The whole body of base + path, strict UTF-8, parsed as JSON of any type.
// The body may hold at most 1 MiB and nest at most 64 deep; a base that has
// not delivered it all within 3 x _TIMEOUT gives way to the next base.
Json _get_json(const std::string& path);

// The newest version's info as the server sent it.
Json get_latest_info();

// The info when the server has a version newer than CURRENT_VERSION; nothing
// otherwise, also when anything failed.
std::optional<Json> check_update() noexcept;

// (bytes received so far, total from Content-Length or 0)
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

// Streams base + path into `destination` (UTF-8 path) in pieces of 65536
// bytes, calling `progress` once per piece. The file is created or emptied
// only once a base has answered; what was written stays when reading fails,
// which includes a body that ends before its Content-Length. A body past
// MAX_DOWNLOAD_BYTES fails as soon as it is announced or received.
void download(const std::string& path, const std::string& destination, const ProgressCallback& progress = {});

// The proxy for `url` given the system's proxy settings: `server` as
// "host:port" or "http=host:port;https=host:port", `bypass` as a ";" list of
// host patterns with "*" and "<local>". Empty when the request goes direct.
// (On Windows every request uses it with the user's settings, unless the
// environment names a proxy.)
std::string _system_proxy_for(const std::string& url, const std::string& server, const std::string& bypass);

// A version as its list of numbers, each a decimal digit string without
// leading zeros ("0" for zero), so numbers of any size compare exactly.
std::vector<std::string> _parse_version(const Json& value) noexcept;

// Whether `latest` is a newer version than `current`; false when unsure.
bool is_version_newer(const Json& latest, const Json& current) noexcept;

}  // namespace update_client
