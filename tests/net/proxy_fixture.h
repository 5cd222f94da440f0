#pragma once
// The fixture of the proxy tests: the local HTTPS server, every proxy variable unset.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/https_client.h"
#include "tests/support/test_https_server.h"

namespace hojinavi {
namespace fs = std::filesystem;
using test::ScopedEnv;

// Every proxy variable unset, for the length of a test.
inline std::vector<ScopedEnv> without_proxy_variables() {
  std::vector<ScopedEnv> guards;
  for (const char* name :
       {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY"}) {
    guards.emplace_back(name, std::nullopt);
  }
  return guards;
}

class ProxyDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cleared_ = without_proxy_variables();
    root_ = test::make_temp_dir("hojinavi-proxy-root-");
    std::ofstream(root_ / "small.txt", std::ios::binary) << "through the tunnel";
    server_ = std::make_unique<test::TestHttpsServer>(root_, 300);
    ASSERT_TRUE(server_->started()) << server_->error();
    env_ = server_->use_for_all_hosts();
  }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string server_host_port() const { return server_->base_url().substr(std::string("https://").size()); }
  net::HttpResponse get(const std::string& url, std::string& body) const {
    net::HttpRequest request;
    request.url = url;
    request.connect_timeout_seconds = 5;
    request.idle_timeout_seconds = 5;
    return net::http_read_all(request, body);
  }
  void use_proxy(const std::string& address) { set_.emplace_back("https_proxy", address); }

  std::vector<ScopedEnv> cleared_;
  fs::path root_;
  std::unique_ptr<test::TestHttpsServer> server_;
  std::vector<ScopedEnv> env_;
  std::vector<ScopedEnv> set_;
};

}  // namespace hojinavi
