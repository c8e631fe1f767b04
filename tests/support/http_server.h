#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection,
// one request per connection, answers written by the test's handler byte by
// byte so malformed and cut answers can be sent too. With a TLS identity it
// speaks HTTPS.
namespace test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // False once the peer is gone.
  virtual bool write(std::string_view bytes) = 0;
  // Waits, unless the server is being stopped first.
  virtual void stall(std::chrono::milliseconds duration) = 0;
};

// Status line, the given headers (no others are added) and the body.
std::string http_response(int status, std::string_view reason, const HeaderList& headers, std::string_view body = {});
// A complete answer with Content-Length.
std::string http_response(int status, std::string_view reason, std::string_view body = {});

// A self-signed certificate for 127.0.0.1 and its key, made on the spot.
class TlsIdentity {
 public:
  TlsIdentity();
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;
  // The certificate in PEM, to be trusted by a client.
  std::string certificate_pem() const;
  void* certificate() const;  // X509*
  void* key() const;          // EVP_PKEY*

 private:
  void* certificate_ = nullptr;
  void* key_ = nullptr;
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

  explicit HttpServer(Handler handler, const TlsIdentity* tls = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:port" or "https://127.0.0.1:port".
  std::string base() const;
  // Every complete request received so far, in order.
  std::vector<HttpRequest> requests() const;
  // Connections accepted, also those that never sent a request.
  int connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that is bound but not listening: connecting is refused.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }
  std::string base() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
