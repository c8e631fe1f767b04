#include "startup/update_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>

#include "support/http_server.h"
#include "support/scoped.h"
#include "support/test_support.h"

namespace {

using test_support::http_response;
using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::HttpServer;
using test_support::RefusingPort;
using test_support::TlsIdentity;
using update_client::Json;

const char* const BROWSER =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

// A server that answers each path with fixed bytes, and 404 otherwise.
HttpServer::Handler routes(std::map<std::string, std::string> answers) {
  return [answers = std::move(answers)](const HttpRequest& request, HttpConnection& connection) {
    const auto found = answers.find(request.target);
    connection.write(found != answers.end() ? found->second : http_response(404, "Not Found", "no such file"));
  };
}

std::string latest_path() { return "/api/products/" + update_client::PID + "/latest"; }

std::string json_answer(std::string_view body) {
  return http_response(200, "OK",
                       {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}}, body);
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class UpdateClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Requests to the local servers must not go through a proxy of the environment.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  }

  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // The client's settings as each test starts; every one comes back at the test's end.
  test_support::ScopedValue<std::vector<std::string>> bases_{update_client::ORBEN_BASES, {}};
  test_support::ScopedValue<std::string> version_{update_client::CURRENT_VERSION, "1.0.8"};
  test_support::ScopedValue<std::optional<std::string>> good_base_{update_client::_good_base, std::nullopt};
  test_support::ScopedValue<long> timeout_{update_client::_TIMEOUT, 6};
  test_support::ScopedValue<std::string> ca_file_{update_client::_ca_file, {}};

  std::string path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)).toStdString(); }

  QTemporaryDir dir_;

 private:
};

// ---- failover ----

TEST_F(UpdateClientTest, RefusedBaseIsSkippedAndTheAnsweringBaseIsAskedFirstLater) {
  const std::string info = R"({"version":"1.0.9","notes":"Sửa lỗi","download_url":"/files/u.zip"})";
  HttpServer second(
      routes({{latest_path(), json_answer(info)}, {"/files/u.zip", http_response(200, "OK", "archive")}}));
  HttpServer third(routes({}));
  RefusingPort first;
  update_client::ORBEN_BASES = {first.base(), second.base(), third.base()};

  const std::optional<Json> found = update_client::check_update();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->dump(), info);
  EXPECT_EQ(update_client::_good_base, second.base());

  // The first base would answer now, but the base that answered is asked first.
  HttpServer revived(routes({{"/files/u.zip", http_response(200, "OK", "wrong")}}));
  update_client::ORBEN_BASES[0] = revived.base();
  update_client::download("/files/u.zip", path("u.zip"));

  EXPECT_EQ(test_support::read_file(QString::fromStdString(path("u.zip"))), "archive");
  EXPECT_EQ(revived.connections(), 0);
  EXPECT_EQ(third.connections(), 0);
  const auto seen = second.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, latest_path());
  EXPECT_EQ(seen[1].target, "/files/u.zip");
}

TEST_F(UpdateClientTest, RequestsCarryTheBrowserUserAgentAndContentTypeOnlyWithABody) {
  HttpServer server(
      [](const HttpRequest&, HttpConnection& connection) { connection.write(http_response(200, "OK", "{}")); });
  update_client::ORBEN_BASES = {server.base()};

  update_client::get_latest_info();
  update_client::_urlopen("/api/echo", std::string(R"({"a":1})")).read_all();

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/products/" + update_client::PID + "/latest");
  EXPECT_EQ(seen[0].header("User-Agent"), BROWSER);
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[0].header("Accept"), std::nullopt);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].header("User-Agent"), BROWSER);
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"a":1})");
}

TEST_F(UpdateClientTest, FailureStatusesFailTheBaseAndTheLastFailureIsRaised) {
  struct Case {
    int status;
    const char* reason;
    test_support::HeaderList headers;
  };
  const Case cases[] = {
      {404, "Not Found", {{"Content-Length", "0"}}},
      {500, "Internal Server Error", {{"Content-Length", "0"}}},
      {503, "Service Unavailable", {}},
      {300, "Multiple Choices", {{"Location", "/elsewhere"}, {"Content-Length", "0"}}},
      {304, "Not Modified", {}},
      {302, "Found", {{"Content-Length", "0"}}},  // a redirection without a target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    HttpServer failing([&c](const HttpRequest&, HttpConnection& connection) {
      connection.write(http_response(c.status, c.reason, c.headers));
    });
    HttpServer not_found(routes({}));
    RefusingPort refusing;
    update_client::_good_base.reset();
    update_client::ORBEN_BASES = {refusing.base(), not_found.base(), failing.base()};
    try {
      update_client::_urlopen("/x");
      ADD_FAILURE() << "no failure raised";
    } catch (const update_client::Error& error) {
      EXPECT_STREQ(error.what(), ("HTTP/1.1 " + std::to_string(c.status) + " " + c.reason).c_str());
      EXPECT_EQ(error.http_status(), c.status);
    }
    EXPECT_EQ(not_found.requests().size(), 1u);
    EXPECT_EQ(failing.requests().size(), 1u);
    EXPECT_FALSE(update_client::_good_base.has_value());
  }
}

TEST_F(UpdateClientTest, EveryBaseUnreachableRaisesTheNetworkLayersDescription) {
  RefusingPort a, b, c;
  update_client::ORBEN_BASES = {a.base(), b.base(), c.base()};
  try {
    update_client::get_latest_info();
    FAIL() << "no failure raised";
  } catch (const update_client::Error& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr(std::to_string(c.port())));
    EXPECT_EQ(error.http_status(), 0);
  }
  EXPECT_FALSE(update_client::check_update().has_value());
}

// ---- redirections ----

// /hop/N answers with `status` and a Location to /hop/N-1; /hop/0 is the content.
HttpServer::Handler hops(int status) {
  return [status](const HttpRequest& request, HttpConnection& connection) {
    const int n = std::stoi(request.target.substr(std::string("/hop/").size()));
    if (n == 0) {
      connection.write(http_response(200, "OK", "arrived"));
      return;
    }
    connection.write(http_response(status, "Moved",
                                   {{"Location", "/hop/" + std::to_string(n - 1)}, {"Content-Length", "5"}}, "moved"));
  };
}

TEST_F(UpdateClientTest, RedirectionsAreFollowedUpToTenInARow) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    HttpServer server(hops(status));
    update_client::ORBEN_BASES = {server.base()};
    update_client::_good_base.reset();
    update_client::Response response = update_client::_urlopen("/hop/10");
    EXPECT_EQ(response.read_all(), "arrived");
    EXPECT_EQ(response.url(), server.base() + "/hop/0");
    EXPECT_EQ(server.requests().size(), 11u);
  }

  HttpServer server(hops(302));
  update_client::ORBEN_BASES = {server.base()};
  EXPECT_THROW(update_client::_urlopen("/hop/11"), update_client::Error);
  EXPECT_EQ(server.requests().size(), 11u);  // the eleventh redirection is not followed
}

TEST_F(UpdateClientTest, RedirectionsFollowAbsoluteTargetsToOtherServers) {
  HttpServer target(routes({{"/files/u.zip", http_response(200, "OK", "moved archive")}}));
  HttpServer origin(
      routes({{"/u", http_response(307, "Temporary Redirect",
                                   {{"Location", target.base() + "/files/u.zip"}, {"Content-Length", "0"}})}}));
  update_client::ORBEN_BASES = {origin.base()};
  update_client::download("/u", path("u.zip"));
  EXPECT_EQ(test_support::read_file(QString::fromStdString(path("u.zip"))), "moved archive");
  EXPECT_EQ(update_client::_good_base, origin.base());
}

TEST_F(UpdateClientTest, HttpsNeverRedirectsToHttp) {
  TlsIdentity identity;
  const QString ca = QDir(dir_.path()).filePath(QStringLiteral("ca.pem"));
  test_support::write_file(ca, QByteArray::fromStdString(identity.certificate_pem()));
  update_client::_ca_file = ca.toStdString();

  HttpServer plain(routes({{"/files/u.zip", http_response(200, "OK", "plain")}}));
  const std::string plain_base = plain.base();
  HttpServer secure(
      [&plain_base](const HttpRequest& request, HttpConnection& connection) {
        if (request.target == "/files/u.zip")
          connection.write(
              http_response(302, "Found", {{"Location", plain_base + "/files/u.zip"}, {"Content-Length", "0"}}));
        else if (request.target == "/inside")
          connection.write(
              http_response(301, "Moved Permanently", {{"Location", "/files/ok"}, {"Content-Length", "0"}}));
        else
          connection.write(http_response(200, "OK", "secure"));
      },
      &identity);
  update_client::ORBEN_BASES = {secure.base()};

  // Within https, redirections are followed (and the test authority is trusted).
  EXPECT_EQ(update_client::_urlopen("/inside").read_all(), "secure");

  try {
    update_client::download("/files/u.zip", path("u.zip"));
    FAIL() << "no failure raised";
  } catch (const update_client::Error& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("https"));
  }
  EXPECT_EQ(plain.connections(), 0);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path("u.zip"))));
}

// ---- TLS ----

TEST_F(UpdateClientTest, UntrustedCertificateFailsTheBaseLikeAnyOtherFailure) {
  TlsIdentity identity;  // self-signed, not in the system's store
  HttpServer secure(routes({{latest_path(), json_answer(R"({"version":"9"})")}}), &identity);
  HttpServer plain(routes({{latest_path(), json_answer(R"({"version":"1.0.9"})")}}));

  update_client::ORBEN_BASES = {secure.base()};
  try {
    update_client::get_latest_info();
    FAIL() << "no failure raised";
  } catch (const update_client::Error& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("certificate"));
  }
  EXPECT_TRUE(secure.requests().empty());  // no request is sent over an unverified connection

  update_client::ORBEN_BASES = {secure.base(), plain.base()};
  const auto found = update_client::check_update();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["version"], "1.0.9");
  EXPECT_EQ(update_client::_good_base, plain.base());
}

// ---- update info ----

TEST_F(UpdateClientTest, AnswersOfTheNewestVersion) {
  struct Case {
    const char* name;
    std::string body;
    bool info_fails;    // get_latest_info raises
    bool update_found;  // check_update returns the info
  };
  const Case cases[] = {
      {"newer", R"({"version":"1.0.9","notes":"n","download_url":"/u.zip"})", false, true},
      {"without notes", R"({"version":"1.0.9","download_url":"/u.zip"})", false, true},
      {"same version", R"({"version":"1.0.8","notes":"n"})", false, false},
      {"older", R"({"version":"1.0.7"})", false, false},
      {"fourth number", R"({"version":"1.0.8.1"})", false, true},
      {"number", R"({"version":2})", false, true},
      {"order and extra members kept", R"({"z":[1,{"b":2,"a":1}],"version":"v2.0","a":null})", false, true},
      {"null", "null", false, false},
      {"array", R"([{"version":"2.0"}])", false, false},
      {"text", R"("2.0")", false, false},
      {"no version", R"({"notes":"n"})", false, false},
      {"version null", R"({"version":null})", false, false},
      {"version empty", R"({"version":""})", false, false},
      {"version zero", R"({"version":0})", false, false},
      {"version false", R"({"version":false})", false, false},
      {"version empty list", R"({"version":[]})", false, false},
      {"version list", R"({"version":[2]})", false, false},  // counts as true, but [2] is no version
      {"invalid UTF-8", "{\"version\":\"1.0.9\",\"notes\":\"\xff\xfe\"}", true, false},
      {"overlong UTF-8", "{\"version\":\"1.0.9\",\"notes\":\"\xc0\xaf\"}", true, false},
      {"surrogate in UTF-8", "{\"version\":\"1.0.9\",\"notes\":\"\xed\xa0\x80\"}", true, false},
      {"not JSON", "<html>maintenance</html>", true, false},
      {"empty", "", true, false},
      {"two values", R"({"version":"1.0.9"} {})", true, false},
      {"nested 64 deep", R"({"version":)" + std::string(63, '[') + std::string(63, ']') + "}", false, false},
      {"nested 65 deep", R"({"version":)" + std::string(64, '[') + std::string(64, ']') + "}", true, false},
      {"nested 100,000 deep", R"({"version":)" + std::string(100000, '[') + std::string(100000, ']') + "}", true,
       false},
      {"brackets in text do not nest", R"({"version":"1.0.9","notes":")" + std::string(100, '[') + R"(\"{"})", false,
       true},
      {"version object", R"({"version":{"v":"2.0"}})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(routes({{latest_path(), json_answer(c.body)}}));
    update_client::ORBEN_BASES = {server.base()};
    update_client::_good_base.reset();
    if (c.info_fails) {
      EXPECT_THROW(update_client::get_latest_info(), update_client::Error);
    } else {
      EXPECT_EQ(update_client::get_latest_info().dump(), Json::parse(c.body).dump());
    }
    const auto found = update_client::check_update();
    EXPECT_EQ(found.has_value(), c.update_found);
    if (found && c.update_found) {
      EXPECT_EQ(found->dump(), Json::parse(c.body).dump());
    }
  }
}

TEST_F(UpdateClientTest, JsonBodyWithoutLengthOrInChunksIsReadWhole) {
  const std::string body = R"({"version":"1.0.9","notes":")" + std::string(200000, 'x') + R"("})";
  HttpServer close_delimited([&body](const HttpRequest&, HttpConnection& connection) {
    connection.write(http_response(200, "OK", {{"Connection", "close"}}, body));
  });
  HttpServer chunked([&body](const HttpRequest&, HttpConnection& connection) {
    std::string out = http_response(200, "OK", {{"Transfer-Encoding", "chunked"}});
    for (std::size_t at = 0; at < body.size(); at += 70000) {
      const std::string part = body.substr(at, 70000);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      out += size + part + "\r\n";
    }
    connection.write(out + "0\r\n\r\n");
  });
  for (const HttpServer* server : {&close_delimited, &chunked}) {
    update_client::ORBEN_BASES = {server->base()};
    update_client::_good_base.reset();
    const auto found = update_client::check_update();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)["notes"].get<std::string>().size(), 200000u);
  }
}

// ---- download ----

struct Call {
  std::int64_t done, total;
  bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* out) { *out << "(" << call.done << ", " << call.total << ")"; }

TEST_F(UpdateClientTest, DownloadWritesPiecesAndReportsEachOne) {
  const std::string archive = pattern(150000);
  struct Case {
    const char* name;
    std::string answer;
    std::string expected_file;
    std::vector<Call> expected_calls;
  };
  const std::string chunked_answer = [&] {
    std::string out = http_response(200, "OK", {{"Transfer-Encoding", "chunked"}});
    for (std::size_t at = 0; at < archive.size(); at += 40000) {
      const std::string part = archive.substr(at, 40000);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
  }();
  const Case cases[] = {
      {"with length",
       http_response(200, "OK", archive),
       archive,
       {{65536, 150000}, {131072, 150000}, {150000, 150000}}},
      {"without length", http_response(200, "OK", {}, archive), archive, {{65536, 0}, {131072, 0}, {150000, 0}}},
      {"empty length",
       http_response(200, "OK", {{"Content-Length", " "}}, archive),
       archive,
       {{65536, 0}, {131072, 0}, {150000, 0}}},
      {"chunked", chunked_answer, archive, {{65536, 0}, {131072, 0}, {150000, 0}}},
      {"exact pieces",
       http_response(200, "OK", archive.substr(0, 131072)),
       archive.substr(0, 131072),
       {{65536, 131072}, {131072, 131072}}},
      {"empty with length", http_response(200, "OK", ""), "", {}},
      {"empty without length", http_response(200, "OK", {}, ""), "", {}},
      {"the same length twice",
       http_response(200, "OK", {{"Content-Length", "150000"}, {"Content-Length", "150000"}}, archive),
       archive,
       {{65536, 150000}, {131072, 150000}, {150000, 150000}}},
      // Bytes past the announced length are not part of the body.
      {"longer than announced",
       http_response(200, "OK", {{"Content-Length", "70000"}}, archive),
       archive.substr(0, 70000),
       {{65536, 70000}, {70000, 70000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(routes({{"/files/u.zip", c.answer}}));
    update_client::ORBEN_BASES = {server.base()};
    update_client::_good_base.reset();
    const QString destination = QString::fromStdString(path("u.zip"));
    test_support::write_file(destination, "earlier archive");

    std::vector<Call> calls;
    update_client::download("/files/u.zip", destination.toStdString(), [&calls](std::int64_t done, std::int64_t total) {
      calls.push_back({done, total});
    });
    EXPECT_TRUE(QFile::exists(destination));
    EXPECT_EQ(test_support::read_file(destination).toStdString(), c.expected_file);
    EXPECT_EQ(calls, c.expected_calls);
  }
}

TEST_F(UpdateClientTest, DownloadWithoutCallback) {
  const std::string archive = pattern(70000);
  HttpServer server(routes({{"/u.zip", http_response(200, "OK", archive)}}));
  update_client::ORBEN_BASES = {server.base()};
  update_client::download("/u.zip", path("u.zip"));
  EXPECT_EQ(test_support::read_file(QString::fromStdString(path("u.zip"))).toStdString(), archive);
}

TEST_F(UpdateClientTest, LengthThatIsNoWholeNumberFailsAfterTheFileWasEmptied) {
  for (const char* length : {"abc", "12abc", "-5", "1.5", "99999999999999999999999"}) {
    SCOPED_TRACE(length);
    HttpServer server(routes({{"/u.zip", http_response(200, "OK", {{"Content-Length", length}}, "data")}}));
    update_client::ORBEN_BASES = {server.base()};
    update_client::_good_base.reset();
    const QString destination = QString::fromStdString(path("u.zip"));
    test_support::write_file(destination, "earlier archive");
    int calls = 0;
    try {
      update_client::download("/u.zip", destination.toStdString(), [&calls](std::int64_t, std::int64_t) { ++calls; });
      ADD_FAILURE() << "no failure raised";
    } catch (const update_client::Error& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr(length));
    }
    EXPECT_TRUE(QFile::exists(destination));
    EXPECT_EQ(test_support::read_file(destination), "");
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(UpdateClientTest, DestinationIsUntouchedWhenNoBaseAnswers) {
  HttpServer server(routes({}));
  RefusingPort refusing;
  update_client::ORBEN_BASES = {refusing.base(), server.base()};
  const QString destination = QString::fromStdString(path("u.zip"));
  test_support::write_file(destination, "earlier archive");

  EXPECT_THROW(update_client::download("/missing.zip", destination.toStdString()), update_client::Error);
  EXPECT_EQ(test_support::read_file(destination), "earlier archive");

  // A full URL where a path belongs makes no valid URL on any base.
  EXPECT_THROW(update_client::download(server.base() + "/u.zip", destination.toStdString()), update_client::Error);
  EXPECT_EQ(test_support::read_file(destination), "earlier archive");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateClientTest, BrokenBodyFailsAndKeepsWhatArrived) {
  const std::string archive = pattern(200000);
  // A chunked body that ends without its last chunk: the HTTP layer reports it.
  HttpServer server([&archive](const HttpRequest&, HttpConnection& connection) {
    connection.write(http_response(200, "OK", {{"Transfer-Encoding", "chunked"}}));
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", archive.size());
    connection.write(size + archive.substr(0, 150000));
  });
  update_client::ORBEN_BASES = {server.base()};
  std::vector<Call> calls;
  EXPECT_THROW(update_client::download("/u.zip", path("u.zip"),
                                       [&calls](std::int64_t done, std::int64_t total) {
                                         calls.push_back({done, total});
                                       }),
               update_client::Error);
  EXPECT_EQ(test_support::read_file(QString::fromStdString(path("u.zip"))).toStdString(), archive.substr(0, 150000));
  EXPECT_EQ(calls, (std::vector<Call>{{65536, 0}, {131072, 0}, {150000, 0}}));
  EXPECT_EQ(server.requests().size(), 1u);  // not retried
}

TEST_F(UpdateClientTest, UnwritableDestinationFailsWithTheFileLayersDescription) {
  HttpServer server(routes({{"/u.zip", http_response(200, "OK", "data")}}));
  update_client::ORBEN_BASES = {server.base()};
  const std::string destination = path("no such folder/u.zip");
  try {
    update_client::download("/u.zip", destination);
    FAIL() << "no failure raised";
  } catch (const update_client::Error& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("No such file or directory"));
    EXPECT_THAT(error.what(), testing::HasSubstr(destination));
  }
}

TEST_F(UpdateClientTest, AnswersLargerThanOneMebibyteAreRefused) {
  // A JSON text of exactly `size` bytes.
  const auto info_of_size = [](std::size_t size) {
    const std::string head = R"({"version":"1.0.9","notes":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  const std::string endless_chunk(65536, ' ');
  struct Case {
    const char* name;
    HttpServer::Handler handler;
    bool fails;
  };
  const Case cases[] = {
      {"exactly 1 MiB", routes({{latest_path(), json_answer(info_of_size(1 << 20))}}), false},
      {"one byte more", routes({{latest_path(), json_answer(info_of_size((1 << 20) + 1))}}), true},
      {"one byte more, no length", routes({{latest_path(), http_response(200, "OK", {}, info_of_size((1 << 20) + 1))}}),
       true},
      {"announced as 1 GB",
       routes({{latest_path(), http_response(200, "OK", {{"Content-Length", "1000000000"}}, "{}")}}), true},
      {"endless",
       [&endless_chunk](const HttpRequest&, HttpConnection& connection) {
         connection.write(http_response(200, "OK", {}, "{\"version\":\"1.0.9\",\"notes\":\""));
         while (connection.write(endless_chunk)) {
         }
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(c.handler);
    HttpServer other(routes({}));
    update_client::ORBEN_BASES = {server.base(), other.base()};
    update_client::_good_base.reset();
    if (c.fails) {
      try {
        update_client::get_latest_info();
        ADD_FAILURE() << "no failure raised";
      } catch (const update_client::Error& error) {
        EXPECT_STREQ(error.what(), "The answer is larger than 1048576 bytes");
      }
      EXPECT_EQ(other.connections(), 0);  // the answer came: not retried elsewhere
      EXPECT_FALSE(update_client::check_update().has_value());
    } else {
      EXPECT_EQ(update_client::get_latest_info()["notes"].get_ref<const std::string&>().size(), (1u << 20) - 30);
    }
  }
}

TEST_F(UpdateClientTest, DeeplyNestedAnswerFailsWithItsReason) {
  HttpServer server(
      routes({{latest_path(), json_answer(R"({"version":)" + std::string(65, '[') + std::string(65, ']') + "}")}}));
  update_client::ORBEN_BASES = {server.base()};
  try {
    update_client::get_latest_info();
    FAIL() << "no failure raised";
  } catch (const update_client::Error& error) {
    EXPECT_STREQ(error.what(), "The answer nests JSON deeper than 64 levels");
  }
}

// ---- timeouts ----

TEST_F(UpdateClientTest, SilentServerTimesOutAndTheNextBaseAnswers) {
  update_client::_TIMEOUT = 1;
  HttpServer silent([](const HttpRequest&, HttpConnection& connection) { connection.stall(std::chrono::seconds(4)); });
  HttpServer answering(routes({{latest_path(), json_answer(R"({"version":"1.0.9"})")}}));
  update_client::ORBEN_BASES = {silent.base(), answering.base()};

  const auto found = update_client::check_update();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(silent.requests().size(), 1u);
  EXPECT_EQ(update_client::_good_base, answering.base());
}

TEST_F(UpdateClientTest, BodyThatStallsFailsTheDownloadAndKeepsWhatArrived) {
  update_client::_TIMEOUT = 1;
  const std::string archive = pattern(100000);
  HttpServer stalling([&archive](const HttpRequest&, HttpConnection& connection) {
    connection.write(http_response(200, "OK", {{"Content-Length", "200000"}}, archive));
    connection.stall(std::chrono::seconds(4));
  });
  HttpServer other(routes({}));
  update_client::ORBEN_BASES = {stalling.base(), other.base()};
  try {
    update_client::download("/u.zip", path("u.zip"));
    FAIL() << "no failure raised";
  } catch (const update_client::Error& error) {
    EXPECT_STRNE(error.what(), "");
  }
  EXPECT_EQ(test_support::read_file(QString::fromStdString(path("u.zip"))).toStdString(), archive);
  EXPECT_EQ(other.connections(), 0);  // a failure while reading the body is not retried elsewhere
}

TEST_F(UpdateClientTest, AnswerDrippingPastItsDeadlineGivesWayToTheNextBase) {
  // One byte every 300 ms is never silence for a second, but the whole
  // answer must come within three timeouts.
  update_client::_TIMEOUT = 1;
  const auto drip = [](std::string_view bytes) {
    return [bytes = std::string(bytes)](const HttpRequest&, HttpConnection& connection) {
      for (const char c : bytes) {
        if (!connection.write(std::string_view(&c, 1))) return;
        connection.stall(std::chrono::milliseconds(300));
      }
    };
  };
  const std::string info = R"({"version":"1.0.9","notes":"dripped","download_url":"/u.zip"})";
  const struct {
    const char* name;
    HttpServer::Handler handler;
  } cases[] = {
      {"status line and headers", drip(json_answer(info))},
      {"body",
       [info, drip](const HttpRequest& request, HttpConnection& connection) {
         connection.write(http_response(200, "OK", {{"Content-Length", std::to_string(info.size())}}));
         drip(info)(request, connection);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer dripping(c.handler);
    HttpServer answering(routes({{latest_path(), json_answer(R"({"version":"1.0.10"})")}}));
    update_client::ORBEN_BASES = {dripping.base(), answering.base()};
    update_client::_good_base.reset();
    const auto found = update_client::check_update();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)["version"], "1.0.10");
    EXPECT_EQ(update_client::_good_base, answering.base());

    // Alone, the dripping base fails with the deadline's description.
    update_client::ORBEN_BASES = {dripping.base()};
    update_client::_good_base.reset();
    try {
      update_client::get_latest_info();
      ADD_FAILURE() << "no failure raised";
    } catch (const update_client::Error& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr("no complete answer within 3 seconds"));
    }
  }
}

TEST_F(UpdateClientTest, DownloadWaitsOnAStatusLineThatComesByteByByte) {
  // No line is complete for 1.7 s, but bytes keep coming: no silence.
  update_client::_TIMEOUT = 1;
  HttpServer slow([](const HttpRequest&, HttpConnection& connection) {
    for (const char c : std::string_view("HTTP/1.1 200 OK\r\n")) {
      connection.write(std::string_view(&c, 1));
      connection.stall(std::chrono::milliseconds(100));
    }
    connection.write("Content-Length: 4\r\n\r\ndata");
  });
  update_client::ORBEN_BASES = {slow.base()};
  update_client::download("/u.zip", path("u.zip"));
  EXPECT_EQ(test_support::read_file(QString::fromStdString(path("u.zip"))).toStdString(), "data");
}

TEST_F(UpdateClientTest, DownloadShorterThanAnnouncedOrWithConflictingLengthsFails) {
  const std::string archive = pattern(150000);
  struct Case {
    const char* name;
    std::string answer;
    const char* failure;
    std::optional<std::string> file;  // what the destination holds afterwards; nullopt: never created
  };
  const Case cases[] = {
      {"cut short", http_response(200, "OK", {{"Content-Length", "150000"}}, archive.substr(0, 100000)),
       "Transferred a partial file: transfer closed with 50000 bytes remaining to read", archive.substr(0, 100000)},
      {"nothing after the headers", http_response(200, "OK", {{"Content-Length", "1000"}}),
       "Transferred a partial file: transfer closed with 1000 bytes remaining to read", ""},
      {"two lengths",
       http_response(200, "OK", {{"Content-Length", "1000"}, {"Content-Length", "500"}}, archive.substr(0, 1000)),
       "Conflicting Content-Length headers in the answer: 1000, 500", std::nullopt},
      {"two lengths in one header",
       http_response(200, "OK", {{"Content-Length", "500, 1000"}}, archive.substr(0, 1000)),
       "Conflicting Content-Length headers in the answer: 500, 1000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(routes({{"/u.zip", c.answer}}));
    update_client::ORBEN_BASES = {server.base()};
    update_client::_good_base.reset();
    const QString destination = QString::fromStdString(path("u.zip"));
    QFile::remove(destination);
    try {
      update_client::download("/u.zip", destination.toStdString());
      ADD_FAILURE() << "no failure raised";
    } catch (const update_client::Error& error) {
      EXPECT_STREQ(error.what(), c.failure);
    }
    EXPECT_EQ(QFile::exists(destination), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(test_support::read_file(destination).toStdString(), *c.file);
    }
  }
}

// ---- the brevantis-dev commands ----

struct CommandRun {
  int status = -1;
  std::string out, err;
};

CommandRun brevantis_dev(const QStringList& arguments) {
  QProcess process;
  process.start(QDir(test_support::bin_dir()).filePath(QStringLiteral("tools/brevantis-dev/brevantis-dev")), arguments);
  process.waitForFinished(60000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

TEST_F(UpdateClientTest, CommandsCheckAndDownloadThroughTheGivenBases) {
  const std::string info = R"({"version":"1.0.9","notes":"Bản sửa lỗi","download_url":"/files/u.zip"})";
  const std::string archive = pattern(150000);
  HttpServer server(routes({{latest_path(), json_answer(info)}, {"/files/u.zip", http_response(200, "OK", archive)}}));
  RefusingPort refusing;
  const QString bases = QString::fromStdString(refusing.base() + "," + server.base());

  CommandRun run = brevantis_dev({"check-update", "--bases", bases, "--current", "1.0.8"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, info + "\n");

  run = brevantis_dev({"check-update", "--bases", bases, "--current", "1.0.9"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "none\n");

  run = brevantis_dev({"check-update", "--bases", QString::fromStdString(refusing.base())});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "none\n");

  // A version nested a million lists deep (2 MB) is refused, not walked.
  HttpServer hostile(routes(
      {{latest_path(), json_answer(R"({"version":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}")}}));
  run = brevantis_dev({"check-update", "--bases", QString::fromStdString(hostile.base())});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "none\n");

  const QString destination = QString::fromStdString(path("u.zip"));
  run = brevantis_dev({"download", "--bases", bases, "/files/u.zip", destination});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "65536 150000\n131072 150000\n150000 150000\n");
  EXPECT_EQ(test_support::read_file(destination).toStdString(), archive);

  run = brevantis_dev({"download", "--bases", bases, "/files/missing.zip", destination});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "HTTP/1.1 404 Not Found\n");
}

TEST(VersionCommandTest, PrintsYesOrNo) {
  EXPECT_EQ(brevantis_dev({"version-newer", "1.10", "1.9"}).out, "yes\n");
  EXPECT_EQ(brevantis_dev({"version-newer", " V2.0 ", "1.9.9"}).out, "yes\n");
  EXPECT_EQ(brevantis_dev({"version-newer", "1.0.8rc1", "1.0.8"}).out, "no\n");
  EXPECT_EQ(brevantis_dev({"version-newer", "1.0.8"}).status, 2);
}

// ---- system proxy settings ----

TEST(SystemProxyTest, ChoosesTheProxyOfTheSchemeUnlessTheHostIsBypassed) {
  struct Case {
    const char* url;
    const char* server;
    const char* bypass;
    const char* proxy;
  };
  const Case cases[] = {
      {"https://updates.example.com/x", "", "", ""},
      {"https://updates.example.com/x", "proxy.lan:8080", "", "http://proxy.lan:8080"},
      {"http://updates.example.com/x", "http://proxy.lan:8080", "", "http://proxy.lan:8080"},
      {"https://updates.example.com/x", "http=p1:80;https=p2:443", "", "http://p2:443"},
      {"http://updates.example.com/x", "http=p1:80;https=p2:443", "", "http://p1:80"},
      {"https://updates.example.com/x", "ftp=p3:21", "", ""},
      {"https://updates.example.com/x", "p0:3128 https=p2:443", "", "http://p2:443"},
      {"https://updates.example.com/x", "p0:3128", "*.example.com;<local>", ""},
      {"https://updates.example.org/x", "p0:3128", "*.example.com;<local>", "http://p0:3128"},
      {"http://fileserver:8600/x", "p0:3128", "<local>", ""},
      {"http://192.168.1.20:8600/x", "p0:3128", "192.168.*", ""},
      {"http://192.168.1.20:8600/x", "p0:3128", "<local>", "http://p0:3128"},
      {"https://UPDATES.Example.COM/x", "p0:3128", "updates.example.com", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.server + " " + c.bypass);
    EXPECT_EQ(update_client::_system_proxy_for(c.url, c.server, c.bypass), c.proxy);
  }
}

// ---- versions ----

TEST(VersionTest, ComparesVersionNumberLists) {
  struct Case {
    Json latest, current;
    bool newer;
  };
  const Case cases[] = {
      {"1.10", "1.9", true},
      {"v1.2.0", "1.2.0", false},
      {" V2.0 ", "1.9.9", true},
      {"1.2.0", "1.2", true},
      {"1.2", "1.2.0", false},
      {"10", "9.99", true},
      {"1.0.9-beta", "1.0.9", true},
      {"1.0.8rc1", "1.0.8", false},
      {"1..2", "1.0.2", false},
      {"abc", "0", false},
      {"vv1.2", "1.1", true},
      {"1_0_9", "1.0.8", true},
      {"1.0.8", "1.0.8", false},
      {"1.0.8.1", "1.0.8", true},
      {"1.007", "1.7", false},
      {"1.99999999999999999999999", "1.99999999999999999999998", true},
      {"1.99999999999999999999998", "1.99999999999999999999999", false},
      {"2.100000000000000000000", "2.99999999999999999999", true},
      {"", "0", false},
      {Json(2), "1.9", true},
      {Json(1.10), "1.9", false},  // the number 1.1 reads as 1.1
      {Json(nullptr), "0", false},
      {"\t1.0.9\n", "1.0.8", true},
      {"١.٢", "1.1", true},  // decimal digits of other scripts are digits too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latest.dump() + " vs " + c.current.dump());
    EXPECT_EQ(update_client::is_version_newer(c.latest, c.current), c.newer);
  }
}

TEST(VersionTest, ParsesIntoNumberLists) {
  using List = std::vector<std::string>;
  EXPECT_EQ(update_client::_parse_version("1..2"), (List{"1", "0", "2"}));
  EXPECT_EQ(update_client::_parse_version(""), (List{"0"}));
  EXPECT_EQ(update_client::_parse_version("v"), (List{"0"}));
  EXPECT_EQ(update_client::_parse_version("1.0.8rc1-2"), (List{"1", "0", "8", "2"}));
  EXPECT_EQ(update_client::_parse_version("007.0100"), (List{"7", "100"}));
  EXPECT_EQ(update_client::_parse_version(Json(2)), (List{"2"}));
  EXPECT_EQ(update_client::_parse_version(Json(1.5)), (List{"1", "5"}));
  // Lists and objects are no version: their text is never made.
  EXPECT_EQ(update_client::_parse_version(Json::parse("[1.5]")), (List{"0"}));
  EXPECT_EQ(update_client::_parse_version(Json::parse(R"({"a":"9.9"})")), (List{"0"}));
}

}  // namespace
