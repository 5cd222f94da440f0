#include "core/net/https_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/support/test_https_server.h"

namespace hojinavi::net {
namespace {
namespace fs = std::filesystem;

std::string pattern_bytes(std::size_t size) {
  std::string text(size, '\0');
  // The i / 251 term shifts the letters so that the text doesn't simply repeat every 26 bytes, and
  // lost or swapped pieces show up. At i = 251 it gives (1757 + 1) % 26 = 16, "q", where the plain
  // pattern would give "p".
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("hojinavi-net-root-");
    // The body must be too large to arrive in one chunk: the streaming test expects to stop after
    // part of it.
    body_ = pattern_bytes(300000);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server starts.
    std::ofstream(root_ / "data.bin", std::ios::binary) << body_;
    fs::create_directories(root_ / "sub");
    std::ofstream(root_ / "sub" / "small.txt", std::ios::binary) << "hello";
    server_ = std::make_unique<test::TestHttpsServer>(root_, 120);
    ASSERT_TRUE(server_->started()) << server_->error();
    // The settings last as long as the objects in env_, so they must be kept in the fixture and
    // not dropped here.
    env_ = server_->use_for_all_hosts();
  }
  void TearDown() override {
    // The server stops before the folder it serves is deleted. The error_code overload keeps a
    // failed removal from throwing.
    server_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  HttpRequest request(const std::string& path, HttpMethod method = HttpMethod::GET) const {
    HttpRequest r;
    r.url = server_->base_url() + path;
    r.method = method;
    return r;
  }

  fs::path root_;
  std::string body_;
  std::unique_ptr<test::TestHttpsServer> server_;
  std::vector<test::ScopedEnv> env_;
};

TEST_F(HttpsClientTest, GetAndPostReadTheWholeBody) {
  for (const HttpMethod method : {HttpMethod::GET, HttpMethod::POST}) {
    std::string body;
    const HttpResponse response = http_read_all(request("/data.bin?x=1", method), body);
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.status_code, 200);
    EXPECT_EQ(body, body_);
    EXPECT_EQ(response.body_bytes, body_.size());
  }
  // The log keeps the requests in order with their query strings, so it shows that the method and
  // "?x=1" were both sent as given.
  const auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "GET /data.bin?x=1");
  EXPECT_EQ(log[1], "POST /data.bin?x=1");
}

TEST_F(HttpsClientTest, RedirectsAreFollowedAndTheFinalUrlReported) {
  std::string body;
  const HttpResponse response = http_read_all(request("/redirect/redirect/sub/small.txt", HttpMethod::POST), body);
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.status_code, 200);
  EXPECT_EQ(body, "hello");
  // Neither /redirect prefix is left, so final_url is the address reached in the end, not the one
  // asked for.
  EXPECT_EQ(response.final_url, server_->base_url() + "/sub/small.txt");
}

TEST_F(HttpsClientTest, NotFoundIsAResponseAndWritesNoFile) {
  const fs::path target = root_ / "out.bin";
  const HttpResponse response = http_download_to_file(request("/missing.zip"), target);
  // A 404 is a completed exchange, so ok is true and callers must check status_code as well.
  EXPECT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.status_code, 404);
  EXPECT_FALSE(fs::exists(target));

  // Downloading to the same target now works, so the file was absent because of the 404 and not
  // because of the path.
  const HttpResponse ok = http_download_to_file(request("/data.bin"), target);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(fs::file_size(target), body_.size());
}

TEST_F(HttpsClientTest, StreamingCallbackCanAbort) {
  std::uint64_t seen = 0;
  const HttpResponse response = http_stream(request("/data.bin"), [&](std::string_view chunk) {
    seen += chunk.size();
    // Returning false at the first chunk ends the transfer, so seen stays above 0 but below the
    // 300000 bytes of the body.
    return false;
  });
  EXPECT_FALSE(response.ok);
  EXPECT_TRUE(response.aborted);
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, body_.size());
}

TEST_F(HttpsClientTest, TransferFailuresAreReportedAsValues) {
  struct Case {
    const char* what;
    std::string url;
    long idle;
  };
  const std::vector<Case> cases = {
      {"body cut short", server_->base_url() + "/truncate/1000/data.bin", 10},
      {"no data within the idle time-out", server_->base_url() + "/stall/4/data.bin", 1},
      {"no headers within the idle time-out", server_->base_url() + "/stall-headers/4/data.bin", 1},
      {"certificate no CA vouches for", server_->untrusted_base_url() + "/data.bin", 10},
      {"plain HTTP is refused", "http://127.0.0.1:1/data.bin", 10},
      {"connection refused", "https://127.0.0.1:1/data.bin", 10},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.url = c.url;
    // The two stall cases set this to 1 second so that they end soon; the others use 10, so that
    // their own fault ends them first.
    r.idle_timeout_seconds = c.idle;
    r.connect_timeout_seconds = 5;
    std::string body;
    const HttpResponse response = http_read_all(r, body);
    EXPECT_FALSE(response.ok) << c.what;
    // A failure must not look like an abort, since the caller asked for none here.
    EXPECT_FALSE(response.aborted) << c.what;
    EXPECT_FALSE(response.error.empty()) << c.what;
  }
}

TEST(HttpsClientAbort, AnAbortRequestEndsAHangingTlsConnect) {
  // The listener never answers the TLS handshake: without the abort request the
  // transfer would end only by the connect time-out, as a failure.
  test::SilentListener silent;
  ASSERT_TRUE(silent.started());
  const auto start = std::chrono::steady_clock::now();
  int asked = 0;
  HttpRequest r;
  r.url = silent.base_url() + "/data.bin";
  r.method = HttpMethod::POST;
  r.connect_timeout_seconds = 10;
  // The client has to call this while the connection hangs. It turns true after 300 ms, well
  // before the 10-second connect time-out, so the two endings can't be confused.
  r.should_abort = [&] {
    ++asked;
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
  };
  bool body_seen = false;
  // The assignment also yields true, so the lambda records the call and lets the transfer go on.
  const HttpResponse response = http_stream(r, [&](std::string_view) { return body_seen = true; });
  EXPECT_FALSE(response.ok);
  EXPECT_TRUE(response.aborted) << response.error;
  EXPECT_EQ(response.status_code, 0);
  EXPECT_GT(asked, 0);
  EXPECT_FALSE(body_seen);
}

// An abort request ends the transfer at once at every moment: while the answer's
// headers are awaited, while the body trickles in at one byte a second, and while
// the server sends nothing at all after the first bytes. (The bound in the test
// is generous for a loaded machine; the request is asked every 100 ms.)
TEST_F(HttpsClientTest, AnAbortRequestEndsTheTransferAtAnyMoment) {
  for (const char* path : {"/stall-headers/20/data.bin", "/throttle/1/data.bin", "/stall/30/data.bin"}) {
    std::atomic<bool> abort{false};
    HttpRequest r = request(path);
    r.idle_timeout_seconds = 0;  // only the abort ends these
    r.should_abort = [&] { return abort.load(); };
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point asked;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      asked = std::chrono::steady_clock::now();
      abort = true;
    });
    const HttpResponse response = http_stream(
        r,
        [&](std::string_view chunk) {
          bytes += chunk.size();
          return true;
        },
        [](long, const std::string&) { return true; });
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    const double latency = std::chrono::duration<double>(ended - asked).count();
    std::printf("abort during %s ended the transfer after %.3f s\n", path, latency);
    EXPECT_FALSE(response.ok) << path;
    EXPECT_TRUE(response.aborted) << path << ": " << response.error;
    EXPECT_LT(bytes, body_.size()) << path;
    EXPECT_LT(latency, 3.0) << path;
  }
}

// A body that comes slower than the floor for its whole span fails as a transfer
// error (not an abort), even though bytes keep arriving within the idle time-out.
TEST_F(HttpsClientTest, ATransferBelowTheFloorRateFails) {
  HttpRequest r = request("/throttle/1/data.bin");
  r.low_speed_limit_bytes = 1024;
  r.low_speed_time_seconds = 3;
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse response = http_read_all(r, body);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(response.ok);
  EXPECT_FALSE(response.aborted);
  EXPECT_NE(response.error.find("too slow"), std::string::npos) << response.error;
  EXPECT_LT(took, 30.0);
  // At the full speed the same floor lets the body through.
  const HttpResponse fast = http_read_all(request("/data.bin"), body);
  EXPECT_TRUE(fast.ok) << fast.error;
}

TEST_F(HttpsClientTest, TheTestCaIsTrustedOnlyThroughTheSetting) {
  std::string body;
  {
    // std::nullopt removes the variable until the block ends. The server's certificate is then
    // refused before any response, hence status 0.
    test::ScopedEnv no_ca("HOJINAVI_CA_FILE", std::nullopt);
    const HttpResponse response = http_read_all(request("/sub/small.txt"), body);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.status_code, 0);
  }
  {
    // A CA file that can't be found must fail the request and be named in the error, not be passed
    // over silently.
    test::ScopedEnv missing("HOJINAVI_CA_FILE", (root_ / "nope.pem").string());
    const HttpResponse response = http_read_all(request("/sub/small.txt"), body);
    EXPECT_FALSE(response.ok);
    EXPECT_NE(response.error.find("nope.pem"), std::string::npos) << response.error;
  }
  // Both blocks have restored the fixture's setting, so the same request now succeeds.
  const HttpResponse response = http_read_all(request("/sub/small.txt"), body);
  EXPECT_TRUE(response.ok) << response.error;
}

TEST_F(HttpsClientTest, RoutesMapQueriesToFiles) {
  // The two routes differ in the query alone, so the query must take part in the match.
  server_->add_route("/hojin/Download?downfile=7", "/sub/small.txt");
  server_->add_route("/hojin/Download?downfile=12", "/status/503");
  std::string body;
  HttpResponse response = http_read_all(request("/hojin/Download?downfile=7", HttpMethod::POST), body);
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(body, "hello");
  response = http_read_all(request("/hojin/Download?downfile=12", HttpMethod::POST), body);
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.status_code, 503);
}

}  // namespace
}  // namespace hojinavi::net
