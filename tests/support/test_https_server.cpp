/*
 * Gives tests local peers to talk to: an HTTPS server and a proxy that run as separate Python
 * processes, a listener that stays mute, and guards that undo changes to the environment and the
 * working folder. The server and proxy constructors make a work folder, start the process and poll
 * that folder's "ports" file; on the failures they detect they fill error_ instead of throwing.
 * From then on the object and its process share files there: routes go out through routes.txt,
 * requests come back through requests.log. POSIX builds spawn and signal the process directly,
 * while Windows builds ask a launcher through request files and stop it with a "stop" file.
 * Destructors stop the process before they delete the folder it writes to.
 */
#include "tests/support/test_https_server.h"

#ifdef _WIN32
// Under Wine the servers are started on the Linux side by tools/testing/windows/test_server_launcher.py.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <random>
#include <thread>

#include "core/common/file_io.h"
#include "core/common/platform.h"

#ifndef _WIN32
// POSIX leaves this declaration to the program. Handing it to posix_spawnp gives the children the
// environment as it stands at the spawn, changes made by a live ScopedEnv included.
extern char** environ;
#endif

namespace hojinavi::test {
namespace fs = std::filesystem;

// The old value is copied into a string before the change, since the pointer from getenv may not
// outlive it. An empty old_ means the variable was not set, which differs from one set to an empty
// text.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = std::string(old);
  platform::set_environment(name_, value ? value->c_str() : nullptr);
}

// The source is disarmed so that one guard alone restores the variable. Without this, moving
// guards inside a growing vector, as in use_for_all_hosts, would undo the setting at once.
ScopedEnv::ScopedEnv(ScopedEnv&& other) noexcept
    : name_(std::move(other.name_)), old_(std::move(other.old_)), active_(other.active_) {
  other.active_ = false;
}

// Puts back what the constructor found. Guards nested on the same variable must therefore end in
// reverse order, or an outer guard's value comes back last.
ScopedEnv::~ScopedEnv() {
  if (!active_) return;
  platform::set_environment(name_, old_ ? old_->c_str() : nullptr);
}

#ifdef _WIN32
// Winsock refuses socket calls until WSAStartup has succeeded, so it comes first. On a failure the
// constructor returns without setting fd_ or port_.
SilentListener::SilentListener() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so parallel tests do not collide; getsockname below
  // reads the chosen one back.
  address.sin_port = 0;
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(s);
    return;
  }
  fd_ = static_cast<int>(s);
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::closesocket(static_cast<SOCKET>(fd_));
}
#else
// Listens on a loopback port but accepts nothing: the system completes a client's connection from
// the backlog, and the client then waits for an answer that does not come. SOCK_CLOEXEC keeps
// spawned programs from inheriting the socket, which would hold the port open after the destructor
// closes it.
SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    // Marks the descriptor as gone: the destructor would otherwise close the number a second time,
    // when it may already belong to another file.
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}
#endif

// The scheme is https although no TLS is spoken here, so a client gets as far as sending its
// handshake and hangs there.
std::string SilentListener::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

// old_ is read before the body changes the folder. If dir cannot be entered, current_path throws,
// the object is never built and the working folder stays as it was.
ScopedChdir::ScopedChdir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
ScopedChdir::~ScopedChdir() {
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program, for instance when the old folder has been deleted meanwhile.
  std::error_code ignored;
  fs::current_path(old_, ignored);
}

namespace {

// Replaces the file's content. Binary mode keeps LF as LF on Windows too, so the line formats
// written here are the same on both systems.
bool write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

#ifndef _WIN32
// Runs a program with arguments (no shell), output to `log`; true on exit code 0.
bool run(const std::vector<std::string>& argv, const fs::path& log) {
  // Both streams open the same log for appending, so neither overwrites the other and the output
  // of successive commands adds up in one file.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  // posix_spawnp wants an array of non-const pointers that ends with a null. The pointers borrow
  // from argv, which must stay unchanged until the call returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself and does not report through errno. A program that
  // cannot be executed may instead show up as exit code 127, which the last line also turns into
  // false.
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes the test CA, the server certificate it signs and an unrelated self-signed
// certificate, all for 127.0.0.1 and localhost.
bool make_certificates(const fs::path& dir, std::string& error) {
  const fs::path log = dir / "openssl.log";
  const std::string d = dir.string() + "/";
  // The address stands in subjectAltName as an IP entry because TLS clients match a numeric host
  // against that and not against a DNS name.
  const std::string ext =
      "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
      "basicConstraints=critical,CA:FALSE\n"
      "keyUsage=critical,digitalSignature,keyEncipherment\n"
      "extendedKeyUsage=serverAuth\n";
  if (!write_text(dir / "server.ext", ext)) {
    error = "cannot write server.ext";
    return false;
  }
  // The order matters: the third command signs server.csr with ca.key and so needs the output of
  // the first two. The last certificate carries the same names as the server's, so a client that
  // trusts only ca.pem rejects it for its issuer and not for its host name. With -nodes the keys
  // have no passphrase that a server would have to ask for.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       d + "ca.key",
       "-out",
       d + "ca.pem",
       "-days",
       "2",
       "-subj",
       "/CN=HOJINAVI Test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
       "-CAcreateserial", "-out", d + "server.pem", "-days", "2", "-extfile", d + "server.ext"},
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "untrusted.key", "-out", d + "untrusted.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
       "subjectAltName=IP:127.0.0.1,DNS:localhost"},
  };
  // Stops at the first failure, as a later command may read files that the failed one should have
  // left.
  for (const auto& step : steps) {
    if (!run(step, log)) {
      error = "openssl failed (see " + log.string() + ")";
      return false;
    }
  }
  return true;
}
#endif

}  // namespace

#ifdef _WIN32
// The launcher on the Linux side makes the certificates and starts the server (see
// tools/testing/windows/test_server_launcher.py); it stops the server when work_dir/stop appears.
TestHttpsServer::TestHttpsServer(fs::path root, int lifetime_seconds) : root_(std::move(root)) {
  work_dir_ = make_temp_dir("hojinavi-https-");
  const char* spool = std::getenv("HOJINAVI_TEST_SERVER_SPOOL");
  if (spool == nullptr || *spool == '\0') {
    error_ = "HOJINAVI_TEST_SERVER_SPOOL is not set (tools/test_windows.sh runs the server launcher)";
    return;
  }
  // Written before the request goes out, so that routes.txt already exists when the server starts.
  write_routes();
  // The work folder's unique name also names the request, which keeps tests that run at the same
  // time apart in the shared spool.
  const std::string request = work_dir_.filename().string();
  const fs::path temp = fs::path(spool) / (request + ".tmp");
  // One value per line: work folder, root folder, lifetime. The paths are made absolute because a
  // process with another working folder reads them.
  if (!write_text(temp, fs::absolute(work_dir_).string() + "\n" + fs::absolute(root_).string() + "\n" +
                            std::to_string(lifetime_seconds) + "\n")) {
    error_ = "cannot write to the server launcher's spool folder";
    return;
  }
  std::error_code ec;
  // The request is written under another name and then renamed, so the .req file never appears
  // half written. A failed rename is not reported here; it ends in the timeout below.
  fs::rename(temp, fs::path(spool) / (request + ".req"), ec);
  pid_ = 1;  // started by the launcher
  const fs::path port_file = work_dir_ / "ports";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The inner block closes the file before the wait, as an open handle can keep others from
      // replacing or deleting a file on Windows.
      std::ifstream in(port_file);
      if (in >> port_ >> untrusted_port_) return;
    }
    // The first number may have been read without the second. Resetting it keeps a half-read
    // result from looking like a running server.
    port_ = 0;
    // An "error" file ends the wait early. pid_ becomes -1 so that stop() does not wait for a
    // server that never ran.
    if (fs::exists(work_dir_ / "error", ec)) {
      pid_ = -1;
      error_ = "the test server did not start (see " + work_dir_.string() + ")";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "the test server did not start in time";
  stop();
}

// Asks for the end by creating "stop", then waits for "stopped" up to 500 times 10 ms, about 5
// seconds, so that the folder is not removed under a running server. After that the server counts
// as stopped either way.
void TestHttpsServer::stop() {
  if (pid_ <= 0) return;
  write_text(work_dir_ / "stop", "");
  std::error_code ec;
  for (int i = 0; i < 500 && !fs::exists(work_dir_ / "stopped", ec); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid_ = -1;
  port_ = 0;
}
#else
TestHttpsServer::TestHttpsServer(fs::path root, int lifetime_seconds) : root_(std::move(root)) {
  work_dir_ = make_temp_dir("hojinavi-https-");
  // Certificates and routes come before the spawn because the command line below names their
  // files. If openssl fails, error_ holds the reason and no process is started.
  if (!make_certificates(work_dir_, error_)) return;
  write_routes();
  const fs::path script = fs::path(HOJINAVI_SOURCE_DIR) / "tools" / "testing" / "https_test_server.py";
  const fs::path port_file = work_dir_ / "ports";
  const fs::path log = work_dir_ / "server.log";
  const std::vector<std::string> argv = {"python3",
                                         script.string(),
                                         "--root",
                                         root_.string(),
                                         "--cert",
                                         (work_dir_ / "server.pem").string(),
                                         "--key",
                                         (work_dir_ / "server.key").string(),
                                         "--untrusted-cert",
                                         (work_dir_ / "untrusted.pem").string(),
                                         "--untrusted-key",
                                         (work_dir_ / "untrusted.key").string(),
                                         "--port-file",
                                         port_file.string(),
                                         "--routes",
                                         (work_dir_ / "routes.txt").string(),
                                         "--log",
                                         (work_dir_ / "requests.log").string(),
                                         "--lifetime",
                                         std::to_string(lifetime_seconds)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = "cannot start python3";
    return;
  }
  pid_ = pid;
  // The steady clock keeps the 20 second limit right even if the system time is changed during the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    if (in >> port_ >> untrusted_port_) return;
    port_ = 0;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. That
    // call also reaps it, so pid_ must be cleared: the number may be reused, and stop() would
    // signal a stranger.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the test server ended at start (see " + log.string() + ")";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "the test server did not start in time";
  // A server that is merely slow is ended here and does not linger; error_ keeps the message.
  stop();
}

// Sends SIGTERM and polls 200 times at 10 ms, about 2 seconds, before it turns to SIGKILL.
// Clearing pid_ makes a second call, such as the destructor's after an explicit stop, return at
// once.
void TestHttpsServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      port_ = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  // May block, since SIGKILL cannot be caught; it reaps the child so that no zombie remains.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  port_ = 0;
}
#endif

#ifdef _WIN32
TestProxy::TestProxy(std::string basic_credentials, bool serve_pac, int lifetime_seconds) {
  work_dir_ = make_temp_dir("hojinavi-proxy-");
  const char* spool = std::getenv("HOJINAVI_TEST_SERVER_SPOOL");
  if (spool == nullptr || *spool == '\0') {
    error_ = "HOJINAVI_TEST_SERVER_SPOOL is not set (tools/test_windows.sh runs the server launcher)";
    return;
  }
  const std::string request = work_dir_.filename().string();
  const fs::path temp = fs::path(spool) / (request + ".tmp");
  const std::string dir = fs::absolute(work_dir_).string();
  // The first three lines match the HTTPS server's request, with the work folder standing in the
  // root's place as well. Then follow the word "proxy", the credentials (an empty line for none)
  // and "pac" or an empty line.
  if (!write_text(temp, dir + "\n" + dir + "\n" + std::to_string(lifetime_seconds) + "\nproxy\n" + basic_credentials +
                            "\n" + (serve_pac ? "pac" : "") + "\n")) {
    error_ = "cannot write to the server launcher's spool folder";
    return;
  }
  std::error_code ec;
  fs::rename(temp, fs::path(spool) / (request + ".req"), ec);
  pid_ = 1;  // started by the launcher
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::ifstream in(work_dir_ / "ports");
      if (in >> port_) return;
    }
    port_ = 0;
    if (fs::exists(work_dir_ / "error", ec)) {
      pid_ = -1;
      error_ = "the test proxy did not start (see " + work_dir_.string() + ")";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "the test proxy did not start in time";
  stop();
}

// Uses the same "stop" and "stopped" files as the server. Unlike there, port_ keeps its value, so
// host_port() still names the old port afterwards.
void TestProxy::stop() {
  if (pid_ <= 0) return;
  write_text(work_dir_ / "stop", "");
  std::error_code ec;
  for (int i = 0; i < 500 && !fs::exists(work_dir_ / "stopped", ec); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid_ = -1;
}
#else
TestProxy::TestProxy(std::string basic_credentials, bool serve_pac, int lifetime_seconds) {
  work_dir_ = make_temp_dir("hojinavi-proxy-");
  const fs::path script = fs::path(HOJINAVI_SOURCE_DIR) / "tools" / "testing" / "connect_proxy.py";
  const fs::path port_file = work_dir_ / "ports";
  const fs::path log = work_dir_ / "proxy.log";
  std::vector<std::string> argv = {"python3",     script.string(),
                                   "--port-file", port_file.string(),
                                   "--log",       (work_dir_ / "requests.log").string(),
                                   "--lifetime",  std::to_string(lifetime_seconds)};
  // Empty credentials leave the option out altogether instead of passing an empty argument.
  if (!basic_credentials.empty()) {
    argv.push_back("--basic");
    argv.push_back(basic_credentials);
  }
  if (serve_pac) argv.push_back("--pac");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = "cannot start python3";
    return;
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::ifstream in(port_file);
      // One port is enough here, where the HTTPS server has to report two.
      if (in >> port_) return;
    }
    port_ = 0;
    int status = 0;
    // The child has ended and is reaped by this call, so its pid must not be signalled again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the test proxy ended at start (see " + log.string() + ")";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "the test proxy did not start in time";
  stop();
}

void TestProxy::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}
#endif

// The order matters: the process still writes its logs into work_dir_ until stop() has ended it.
TestProxy::~TestProxy() {
  stop();
  std::error_code ignored;
  fs::remove_all(work_dir_, ignored);
}

std::string TestProxy::host_port() const { return "127.0.0.1:" + std::to_string(port_); }
std::string TestProxy::address() const { return "http://" + host_port(); }
std::string TestProxy::pac_url() const { return address() + "/proxy.pac"; }

// Reads the log as it stands at the call, so a later call can return more lines. A log that does
// not exist yet gives an empty list.
std::vector<std::string> TestProxy::tunnels() const {
  std::vector<std::string> lines;
  std::ifstream in(work_dir_ / "requests.log");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TestHttpsServer::~TestHttpsServer() {
  stop();
  std::error_code ignored;
  fs::remove_all(work_dir_, ignored);
}

std::string TestHttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
// Same host as base_url() but the second port, which belongs to the self-signed certificate that
// ca_file() does not vouch for.
std::string TestHttpsServer::untrusted_base_url() const {
  return "https://127.0.0.1:" + std::to_string(untrusted_port_);
}
// The file lies in the work folder and goes with this object, so the path must not be used after
// it.
fs::path TestHttpsServer::ca_file() const { return work_dir_ / "ca.pem"; }

// A target has at most one route: adding "/a" to "/b" and then "/a" to "/c" leaves the single line
// for "/c", in its first position.
void TestHttpsServer::add_route(const std::string& target, const std::string& to) {
  for (auto& route : routes_) {
    if (route.first == target) {
      route.second = to;
      write_routes();
      return;
    }
  }
  routes_.emplace_back(target, to);
  write_routes();
}

// Leaves an empty routes.txt in place instead of deleting the file.
void TestHttpsServer::clear_routes() {
  routes_.clear();
  write_routes();
}

// Rewrites the whole list, one "target TAB to" per line, so neither part may contain a tab or a
// line feed. The rename swaps the finished file in, and a server reading at that moment does not
// meet half a list.
void TestHttpsServer::write_routes() const {
  std::string text;
  for (const auto& [target, to] : routes_) text += target + "\t" + to + "\n";
  const fs::path temp = work_dir_ / "routes.txt.tmp";
  write_text(temp, text);
  std::error_code ignored;
  fs::rename(temp, work_dir_ / "routes.txt", ignored);
}

std::vector<std::string> TestHttpsServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(work_dir_ / "requests.log");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The settings last as long as the returned vector; a caller that drops it gets the old
// environment back at once. The port is fixed into the texts here, so the server must already be
// running.
std::vector<ScopedEnv> TestHttpsServer::use_for_all_hosts() const {
  std::vector<ScopedEnv> guards;
  guards.emplace_back("HOJINAVI_GBIZINFO_BASE_URL", base_url());
  guards.emplace_back("HOJINAVI_JAPANPOST_BASE_URL", base_url());
  guards.emplace_back("HOJINAVI_CA_FILE", ca_file().string());
  return guards;
}

bool write_zip(const fs::path& archive_path, const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  // ZIP_TRUNCATE discards the content of an existing archive, so the result holds just the given
  // members.
  zip_t* archive = zip_open(path_to_utf8(archive_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const auto& [name, content] : members) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
    // members must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (source == nullptr) {
      zip_discard(archive);
      return false;
    }
    // A name such as "data/" makes a folder entry, and its content is ignored.
    const bool folder = !name.empty() && name.back() == '/';
    const zip_int64_t index = folder ? zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8)
                                     : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // zip_dir_add takes no source, so the one made above is released here. zip_file_add takes
    // ownership only when it succeeds, hence the second release on its failure below.
    if (folder) zip_source_free(source);
    if (index < 0) {
      if (!folder) zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  // The archive is written to disk only here, so this result also covers write errors.
  return zip_close(archive) == 0;
}

}  // namespace hojinavi::test
