#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(begin, end - begin));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

int bound_socket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  const sockaddr_in address = loopback(0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind() on 127.0.0.1 failed");
  }
  return fd;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

std::string http_response(int status, std::string_view reason, const HeaderList& headers, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::string http_response(int status, std::string_view reason, std::string_view body) {
  return http_response(status, reason, {{"Content-Length", std::to_string(body.size())}}, body);
}

// ---- TLS identity ----

TlsIdentity::TlsIdentity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  if (!key || !certificate) throw std::runtime_error("could not make a TLS key");
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(std::time(nullptr)));
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  for (const auto& [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(certificate, key, EVP_sha256()) == 0) throw std::runtime_error("could not sign the certificate");
  certificate_ = certificate;
  key_ = key;
}

TlsIdentity::~TlsIdentity() {
  X509_free(static_cast<X509*>(certificate_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::string TlsIdentity::certificate_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, static_cast<X509*>(certificate_));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

void* TlsIdentity::certificate() const { return certificate_; }
void* TlsIdentity::key() const { return key_; }

// ---- server ----

struct HttpServer::Impl {
  Handler handler;
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable stopping_signal;
  bool stopping = false;
  std::vector<HttpRequest> requests;
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  int connections = 0;

  class Connection : public HttpConnection {
   public:
    Connection(Impl& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}
    bool write(std::string_view bytes) override {
      while (!bytes.empty()) {
        long sent = 0;
        if (ssl_) {
          sent = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        } else {
          sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      }
      return true;
    }
    void stall(std::chrono::milliseconds duration) override {
      std::unique_lock lock(server_.mutex);
      server_.stopping_signal.wait_for(lock, duration, [this] { return server_.stopping; });
    }
    // Reads one request; false when the peer sent none.
    bool read_request(HttpRequest& request) {
      std::string data;
      std::size_t end = std::string::npos;
      char chunk[4096];
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        const long got = receive(chunk, sizeof chunk);
        if (got <= 0) return false;
        data.append(chunk, static_cast<std::size_t>(got));
      }
      std::size_t line_end = data.find("\r\n");
      const std::string request_line = data.substr(0, line_end);
      const std::size_t first_space = request_line.find(' ');
      const std::size_t second_space = request_line.find(' ', first_space + 1);
      request.method = request_line.substr(0, first_space);
      request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
      std::size_t at = line_end + 2;
      while (at < end) {
        line_end = data.find("\r\n", at);
        const std::string line = data.substr(at, line_end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
          request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        at = line_end + 2;
      }
      request.body = data.substr(end + 4);
      const auto length = request.header("Content-Length");
      const std::size_t wanted = length ? std::stoul(*length) : 0;
      while (request.body.size() < wanted) {
        const long got = receive(chunk, sizeof chunk);
        if (got <= 0) break;
        request.body.append(chunk, static_cast<std::size_t>(got));
      }
      return true;
    }

   private:
    long receive(char* buffer, std::size_t size) {
      if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
      return ::recv(fd_, buffer, size, 0);
    }
    Impl& server_;
    int fd_;
    SSL* ssl_;
  };

  void accept_loop() {
    for (;;) {
      pollfd watch{listen_fd, POLLIN, 0};
      const int ready = ::poll(&watch, 1, 50);
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      if (ready <= 0) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      ++connections;
      open_fds.push_back(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = nullptr;
    bool ready = true;
    if (tls) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, fd);
      ready = SSL_accept(ssl) == 1;  // fails when the client rejects our certificate
    }
    if (ready) {
      Connection connection(*this, fd, ssl);
      HttpRequest request;
      if (connection.read_request(request)) {
        {
          std::lock_guard lock(mutex);
          requests.push_back(request);
        }
        handler(request, connection);
      }
      if (ssl) SSL_shutdown(ssl);
    }
    if (ssl) SSL_free(ssl);
    ERR_clear_error();
    std::lock_guard lock(mutex);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
  }
};

HttpServer::HttpServer(Handler handler, const TlsIdentity* tls) : impl_(std::make_unique<Impl>()) {
  ::signal(SIGPIPE, SIG_IGN);
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(impl_->tls, static_cast<X509*>(tls->certificate()));
    SSL_CTX_use_PrivateKey(impl_->tls, static_cast<EVP_PKEY*>(tls->key()));
  }
  impl_->listen_fd = bound_socket();
  if (::listen(impl_->listen_fd, 16) != 0) throw std::runtime_error("listen() failed");
  impl_->port = bound_port(impl_->listen_fd);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Wakes workers blocked on their sockets.
    for (const int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stopping_signal.notify_all();
  impl_->acceptor.join();
  for (std::thread& worker : impl_->workers) worker.join();
  ::close(impl_->listen_fd);
  if (impl_->tls) SSL_CTX_free(impl_->tls);
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::base() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int HttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

RefusingPort::RefusingPort() : fd_(bound_socket()), port_(bound_port(fd_)) {}

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string RefusingPort::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace test_support
