// Downloads through a proxy: the choice of the proxy from the variables and the
// reading of Windows' proxy lists, real HTTPS tunnels through a local CONNECT proxy
// with the server's certificate verified, Basic authentication, and the status texts
// that name a failed proxy in both kinds of download. (Windows' Internet Options:
// proxy_windows_test.cpp.)
#include "core/common/proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "core/acquisition/steps.h"
#include "core/net/https_client.h"
#include "core/postara_engine/jigyosyo_searcher.h"
#include "core/postara_engine/zipcode_searcher.h"
#include "tests/net/proxy_fixture.h"

namespace hojinavi {
namespace {

// ---- Reading the settings -------------------------------------------------------

TEST(ProxySettings, NoProxyListsNameHostsAndTheirSubdomains) {
  struct Case {
    const char* list;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"", "info.gbiz.go.jp", false},
      {"*", "info.gbiz.go.jp", true},
      {"gbiz.go.jp", "info.gbiz.go.jp", true},
      {".gbiz.go.jp", "info.gbiz.go.jp", true},
      {"GBIZ.GO.JP", "info.gbiz.go.jp", true},
      {"biz.go.jp", "info.gbiz.go.jp", false},
      {"localhost, 127.0.0.1", "127.0.0.1", true},
      {"localhost,127.0.0.1:8443", "127.0.0.1", true},
      {"example.jp,post.japanpost.jp", "www.post.japanpost.jp", true},
      {"example.jp", "www.post.japanpost.jp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proxy::matches_no_proxy(c.list, c.host), c.direct) << "\"" << c.list << "\" " << c.host;
  }
}

TEST(ProxySettings, WindowsBypassListsUseWildcardsAndLocal) {
  struct Case {
    const char* list;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"", "info.gbiz.go.jp", false},
      {"<local>", "intranet", true},
      {"<local>", "info.gbiz.go.jp", false},
      {"*.go.jp", "info.gbiz.go.jp", true},
      {"*.GO.JP;<local>", "info.gbiz.go.jp", true},
      {"*.example.jp; 10.*", "10.1.2.3", true},
      {"*.example.jp; 10.*", "110.1.2.3", false},
      {"https://*.japanpost.jp:443", "www.post.japanpost.jp", true},
      {"www.post.japanpost.jp", "post.japanpost.jp", false},
      {"127.0.0.?", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proxy::matches_bypass_list(c.list, c.host), c.direct) << "\"" << c.list << "\" " << c.host;
  }
}

TEST(ProxySettings, TheHttpsEntryOfAWindowsProxyListIsTaken) {
  EXPECT_EQ(proxy::https_proxy_from_list("proxy.example.jp:8080"), "http://proxy.example.jp:8080");
  EXPECT_EQ(proxy::https_proxy_from_list("http=a.example.jp:80;https=b.example.jp:443"), "http://b.example.jp:443");
  EXPECT_EQ(proxy::https_proxy_from_list("http=a.example.jp:80 ftp=c.example.jp:21"), "");
  EXPECT_EQ(proxy::https_proxy_from_list("first.example.jp:3128;second.example.jp:3128"),
            "http://first.example.jp:3128");
  EXPECT_EQ(proxy::https_proxy_from_list(""), "");
}

TEST(ProxySettings, AddressesAreShownWithoutCredentials) {
  EXPECT_EQ(proxy::display_address("http://taro:p%40ss@proxy.example.jp:8080"), "http://proxy.example.jp:8080");
  EXPECT_EQ(proxy::display_address("proxy.example.jp:8080"), "http://proxy.example.jp:8080");
  EXPECT_EQ(proxy::display_address("https://proxy.example.jp:443/"), "https://proxy.example.jp:443");
  EXPECT_TRUE(proxy::has_credentials("http://taro:secret@proxy.example.jp:8080"));
  EXPECT_TRUE(proxy::has_credentials("taro@proxy.example.jp:8080"));
  EXPECT_FALSE(proxy::has_credentials("http://proxy.example.jp:8080"));
  EXPECT_EQ(proxy::url_host("https://WWW.Post.JapanPost.jp:443/zipcode/dl/x.zip?y=1"), "www.post.japanpost.jp");
  EXPECT_EQ(proxy::url_host("https://[::1]:8443/x"), "::1");
}

TEST(ProxySettings, TheVariablesChooseTheProxy) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> variables;
    const char* proxy;  // for https://info.gbiz.go.jp/...
  };
  const Case cases[] = {
      {{}, ""},
      {{{"https_proxy", "proxy.example.jp:8080"}}, "http://proxy.example.jp:8080"},
      {{{"HTTPS_PROXY", "http://upper.example.jp:3128"}}, "http://upper.example.jp:3128"},
      {{{"all_proxy", "http://all.example.jp:3128"}}, "http://all.example.jp:3128"},
      {{{"https_proxy", "http://a.example.jp:1"}, {"all_proxy", "http://b.example.jp:2"}}, "http://a.example.jp:1"},
      {{{"https_proxy", "http://a.example.jp:1"}, {"no_proxy", ".go.jp"}}, ""},
      {{{"https_proxy", "http://a.example.jp:1"}, {"NO_PROXY", "example.jp"}}, "http://a.example.jp:1"},
      // A plain-HTTP proxy variable is not used for HTTPS.
      {{{"http_proxy", "http://plain.example.jp:80"}}, ""},
  };
  for (const Case& c : cases) {
    auto cleared = without_proxy_variables();
    std::vector<ScopedEnv> set;
    for (const auto& [name, value] : c.variables) set.emplace_back(name, std::string(value));
    EXPECT_EQ(proxy::proxy_for("https://info.gbiz.go.jp/hojin/Download").url, c.proxy)
        << (c.variables.empty() ? "(none)" : c.variables.front().first);
  }
}

// ---- Downloads through a local proxy ----------------------------------------------

TEST_F(ProxyDownloadTest, TheDownloadTunnelsThroughTheProxyAndStillVerifiesTheServer) {
  test::TestProxy proxy;
  ASSERT_TRUE(proxy.started()) << proxy.error();
  use_proxy(proxy.address());
  std::string body;
  const net::HttpResponse response = get(server_->base_url() + "/small.txt", body);
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.status_code, 200);
  EXPECT_EQ(body, "through the tunnel");
  EXPECT_EQ(proxy.tunnels(), (std::vector<std::string>{"CONNECT " + server_host_port() + " 200"}));
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{"GET /small.txt"}));

  // The tunnel does not stand in for the certificate check: a server that the trusted
  // CAs do not vouch for is refused, and the proxy is not blamed for it.
  const net::HttpResponse untrusted = get(server_->untrusted_base_url() + "/small.txt", body);
  EXPECT_FALSE(untrusted.ok);
  EXPECT_EQ(untrusted.proxy_address, "");
  EXPECT_EQ(net::proxy_failure_text(untrusted), "");
  EXPECT_EQ(proxy.tunnels().size(), 2u);
}

TEST_F(ProxyDownloadTest, HostsOfTheNoProxyListAreReachedDirectly) {
  test::TestProxy proxy;
  ASSERT_TRUE(proxy.started()) << proxy.error();
  use_proxy(proxy.address());
  struct Case {
    const char* no_proxy;
    bool tunnelled;
  };
  for (const Case& c : {Case{"127.0.0.1", false}, Case{"localhost,127.0.0.1", false}, Case{"example.jp", true}}) {
    const std::size_t before = proxy.tunnels().size();
    ScopedEnv no_proxy("no_proxy", std::string(c.no_proxy));
    std::string body;
    const net::HttpResponse response = get(server_->base_url() + "/small.txt", body);
    ASSERT_TRUE(response.ok) << c.no_proxy << ": " << response.error;
    EXPECT_EQ(body, "through the tunnel");
    EXPECT_EQ(proxy.tunnels().size(), before + (c.tunnelled ? 1 : 0)) << c.no_proxy;
  }
}

TEST_F(ProxyDownloadTest, ADeadProxyIsNamedAsTheCause) {
  test::TestProxy proxy;
  ASSERT_TRUE(proxy.started()) << proxy.error();
  proxy.stop();  // nothing listens on its port any more
  use_proxy(proxy.address());
  std::string body;
  const net::HttpResponse response = get(server_->base_url() + "/small.txt", body);
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.proxy_address, proxy.address());
  EXPECT_EQ(net::proxy_failure_text(response), "プロキシ（" + proxy.address() + "）を経由して接続できませんでした。");
  EXPECT_NE(response.error.find(proxy.address()), std::string::npos) << response.error;
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ProxyDownloadTest, BasicAuthenticationUsesTheCredentialsOfTheProxyAddress) {
  test::TestProxy proxy("taro:s3cret-pw");
  ASSERT_TRUE(proxy.started()) << proxy.error();
  const std::string tunnel = "CONNECT " + server_host_port();
  struct Case {
    std::string address;
    bool ok;
  };
  const Case cases[] = {
      {"http://taro:s3cret-pw@" + proxy.host_port(), true},
      {proxy.address(), false},
      {"http://taro:wrong@" + proxy.host_port(), false},
  };
  for (const Case& c : cases) {
    ScopedEnv variable("https_proxy", c.address);
    std::string body;
    const net::HttpResponse response = get(server_->base_url() + "/small.txt", body);
    const auto tunnels = proxy.tunnels();
    ASSERT_FALSE(tunnels.empty());
    if (c.ok) {
      ASSERT_TRUE(response.ok) << response.error;
      EXPECT_EQ(body, "through the tunnel");
      EXPECT_EQ(tunnels.back(), tunnel + " 200");
    } else {
      EXPECT_FALSE(response.ok);
      EXPECT_EQ(tunnels.back(), tunnel + " 407");
      EXPECT_EQ(response.proxy_status, 407);
      EXPECT_EQ(net::proxy_failure_text(response), "プロキシ（" + proxy.address() + "）の認証に失敗しました。");
    }
    // The password is never part of a text the application shows or logs.
    EXPECT_EQ(response.error.find("s3cret"), std::string::npos) << response.error;
    EXPECT_EQ(response.error.find("wrong"), std::string::npos) << response.error;
  }
}

// ---- The status texts of the two kinds of download --------------------------------

class ProxyStatusTest : public ProxyDownloadTest {
 protected:
  void SetUp() override {
    ProxyDownloadTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = test::make_temp_dir("hojinavi-proxy-work-");
    chdir_ = std::make_unique<test::ScopedChdir>(dir_);
    logger_ = std::make_unique<Logger>(dir_ / "logs" / "HOJINAVI.log");
  }
  void TearDown() override {
    logger_.reset();
    chdir_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    ProxyDownloadTest::TearDown();
  }
  DisplayStatus status_sink() {
    return [this](const std::string& text) { statuses_.push_back(text); };
  }
  std::string log_text() const {
    std::ifstream in(dir_ / "logs" / "HOJINAVI.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool fetch() {
    downloader::internal::reinitialize_temp_dir({}, *logger_);
    const TaskContext context{*logger_, status_sink(), StopToken(abort_), {}};
    return downloader::internal::fetch_data_file({}, DownloadData::KIHON_JOHO, context);
  }

  fs::path dir_;
  std::unique_ptr<test::ScopedChdir> chdir_;
  std::unique_ptr<Logger> logger_;
  std::vector<std::string> statuses_;
  std::atomic<bool> abort_{false};
};

TEST_F(ProxyStatusTest, TheCorporateDataDownloadGoesThroughTheProxyOrNamesIt) {
  const std::string target = "/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8";
  server_->add_route(target, "/small.txt");
  test::TestProxy proxy;
  ASSERT_TRUE(proxy.started()) << proxy.error();
  use_proxy(proxy.address());
  ASSERT_TRUE(fetch()) << (statuses_.empty() ? "" : statuses_.back());
  EXPECT_EQ(proxy.tunnels(), (std::vector<std::string>{"CONNECT " + server_host_port() + " 200"}));
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{"POST " + target}));

  proxy.stop();
  statuses_.clear();
  EXPECT_FALSE(fetch());
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.back(),
            "「法人活動情報の基本情報」データファイルのダウンロード中にエラーが発生しました。\n"
            "プロキシ（" +
                proxy.address() +
                "）を経由して接続できませんでした。\nプロキシの設定（Windows の「インターネット "
                "オプション」、または社内の案内）を確かめてから、もう一度「データを取得」を押してください。");
  const std::string log = log_text();
  EXPECT_NE(log.find("[ERROR] 「法人活動情報の基本情報」データファイルのダウンロード中にエラーが発生しました: "),
            std::string::npos);
  EXPECT_NE(log.find("(proxy " + proxy.address() + ")"), std::string::npos) << log;
}

TEST_F(ProxyStatusTest, ThePostalDataDownloadsNameAFailedProxy) {
  test::TestProxy proxy("taro:s3cret-pw");
  ASSERT_TRUE(proxy.started()) << proxy.error();
  use_proxy(proxy.address());  // no credentials: the proxy answers 407
  const std::string denied = "プロキシ（" + proxy.address() + "）の認証に失敗しました。";
  {
    postara_engine::ZipcodeSearcher searcher(TaskContext{*logger_, status_sink()});
    EXPECT_FALSE(searcher.download_data(true, "__temp"));
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), "「住所の郵便番号データ」 をダウンロードできませんでした。\n" + denied);
  }
  statuses_.clear();
  {
    postara_engine::JigyosyoSearcher searcher(TaskContext{*logger_, status_sink()});
    EXPECT_FALSE(searcher.download_data(true, "__temp"));
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), "「事業所の個別郵便番号データ」 をダウンロードできませんでした。\n" + denied);
  }
  const auto tunnels = proxy.tunnels();
  ASSERT_GE(tunnels.size(), 2u);
  EXPECT_EQ(tunnels.back(), "CONNECT " + server_host_port() + " 407");
  const std::string log = log_text();
  EXPECT_NE(log.find("ConnectionError : "), std::string::npos);
  EXPECT_NE(log.find("tunnel refused with status 407"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);

  // The same download without a proxy problem keeps its texts as they were.
  statuses_.clear();
  ScopedEnv direct("no_proxy", std::string("127.0.0.1"));
  postara_engine::ZipcodeSearcher searcher(TaskContext{*logger_, status_sink()});
  EXPECT_FALSE(searcher.download_data(true, "__temp"));  // the server has no such archive
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.back(), "「住所の郵便番号データ」 をダウンロードできませんでした。");
}

}  // namespace
}  // namespace hojinavi
