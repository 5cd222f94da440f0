#pragma once
// A local HTTPS server for tests: real TLS with a test CA that this fixture creates
// with openssl, real files, loopback only.
//
// The constructor makes its own temporary folder (make_temp_dir), generates
//   - a test CA (ca.pem) and a server certificate for 127.0.0.1 and localhost signed
//     by it, and
//   - a self-signed certificate (same names) that no CA vouches for,
// and starts `python3 tools/testing/https_test_server.py` with two listeners on ephemeral
// ports of 127.0.0.1: the trusted one (base_url()) and the untrusted one
// (untrusted_base_url()). The server stops when this object is destroyed, when the
// test process goes away, and at the latest after `lifetime_seconds`.
//
// URL scheme (GET and POST behave alike; POST bodies are ignored):
//   /<path>                      the file <root>/<path> (200, Content-Length), 404 if none
//   /status/<code>[/...]         answers with that status code and a short text body
//   /redirect/<rest>             302 to /<rest> (query kept); chains: /redirect/redirect/x
//   /stall/<seconds>/<rest>      headers and the first part of /<rest> (up to 64 KiB,
//                                at most half of it), then nothing for <seconds>,
//                                then the remainder
//   /stall-headers/<seconds>/<rest>  nothing at all for <seconds>, then /<rest>
//   /throttle/<bytes>/<rest>     headers of /<rest> at once, then its body at <bytes>
//                                bytes a second (one piece each second)
//   /truncate/<bytes>/<rest>     announces the full length of /<rest> but sends only
//                                <bytes> bytes, then closes the connection
// Routes: add_route(target, to) makes a request target (path and query exactly as
// sent, e.g. "/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8") behave as the
// target `to` (for instance "/kihon.zip", "/status/404", "/stall/15/kihon.zip").
// A request whose target has no route and has a query is served by its path alone.
// Every request is recorded as "METHOD TARGET" (see requests()).
// On Windows (under Wine) the server runs on the Linux side: tools/test_windows.sh starts
// tools/testing/windows/test_server_launcher.py and names its spool folder in HOJINAVI_TEST_SERVER_SPOOL;
// the temporary folders then lie below HOJINAVI_TEST_TMP, which both sides see.
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace hojinavi::test {

// Sets (or, with nullopt, unsets) an environment variable and restores the earlier
// value when destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ScopedEnv(ScopedEnv&& other) noexcept;

 private:
  std::string name_;
  std::optional<std::string> old_;
  bool active_ = true;
};

// Changes the current folder and goes back when destroyed.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path old_;
};

class TestHttpsServer {
 public:
  // Serves the files below `root`. Check started() (and error()) before use.
  explicit TestHttpsServer(std::filesystem::path root, int lifetime_seconds = 600);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  bool started() const { return pid_ > 0 && port_ > 0; }
  const std::string& error() const { return error_; }

  std::string base_url() const;            // "https://127.0.0.1:PORT"
  std::string untrusted_base_url() const;  // "https://127.0.0.1:PORT2", unverifiable certificate
  std::filesystem::path ca_file() const;   // PEM of the test CA
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& work_dir() const { return work_dir_; }

  void add_route(const std::string& target, const std::string& to);
  void clear_routes();

  // Requests received so far, in order: "GET /x", "POST /hojin/Download?downfile=7...".
  std::vector<std::string> requests() const;

  // Points HOJINAVI_GBIZINFO_BASE_URL and HOJINAVI_JAPANPOST_BASE_URL at base_url()
  // and HOJINAVI_CA_FILE at ca_file() until the returned guards are destroyed.
  std::vector<ScopedEnv> use_for_all_hosts() const;

  // Stops the server now (also done by the destructor).
  void stop();

 private:
  void write_routes() const;

  std::filesystem::path root_;
  std::filesystem::path work_dir_;
  std::vector<std::pair<std::string, std::string>> routes_;
  pid_t pid_ = -1;
  int port_ = 0;
  int untrusted_port_ = 0;
  std::string error_;
};

// A local HTTP CONNECT proxy for tests: `python3 tools/testing/connect_proxy.py` on an
// ephemeral port of 127.0.0.1 (under Wine started on the Linux side by the server
// launcher, as the HTTPS server is). It logs every tunnel request as
// "CONNECT host:port STATUS" (tunnels()). With `basic_credentials` ("user:password")
// it demands Basic authentication and answers 407 without it; with `serve_pac` it also
// answers GET /proxy.pac with a PAC file that names itself (pac_url()).
class TestProxy {
 public:
  explicit TestProxy(std::string basic_credentials = "", bool serve_pac = false, int lifetime_seconds = 300);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  bool started() const { return pid_ > 0 && port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string host_port() const;  // "127.0.0.1:PORT"
  std::string address() const;    // "http://127.0.0.1:PORT"
  std::string pac_url() const;    // "http://127.0.0.1:PORT/proxy.pac"
  std::vector<std::string> tunnels() const;

  // Stops the proxy now (also done by the destructor); its port then refuses connections.
  void stop();

 private:
  std::filesystem::path work_dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

// A TCP listener on an ephemeral port of 127.0.0.1 that never accepts: the kernel
// completes the TCP handshake, but no byte ever comes back, so a TLS client hangs
// in its handshake until its connect time-out. Closed when destroyed.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool started() const { return port_ > 0; }
  std::string base_url() const;  // "https://127.0.0.1:PORT"

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Writes a ZIP archive with the given members (name, content), stored deflated.
// Returns false on failure.
bool write_zip(const std::filesystem::path& archive, const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace hojinavi::test
