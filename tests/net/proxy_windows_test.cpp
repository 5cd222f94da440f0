// Windows: the proxy of the current user's Internet Options, written into the
// registry as Internet Options keeps them, with a local CONNECT proxy and the local
// HTTPS server. (These tests change a setting of the whole user, so they run alone.)
#include <windows.h>

#include <algorithm>

#include "tests/net/proxy_fixture.h"

namespace hojinavi {
namespace {

// ---- Windows: the user's Internet Options -----------------------------------------

// Writes the current user's connection settings as Internet Options keeps them (the
// value WinHTTP reads), and puts the earlier value back when destroyed.
class ScopedInternetOptions {
 public:
  static constexpr DWORD DIRECT = 1, FIXED_PROXY = 2, PAC_ADDRESS = 4, AUTO_DETECT = 8;

  ScopedInternetOptions(DWORD flags, const std::string& proxy, const std::string& bypass, const std::string& pac) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key_, VALUE, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      if (RegQueryValueExW(key_, VALUE, nullptr, &type, old_.data(), &size) == ERROR_SUCCESS) had_old_ = true;
    }
    std::vector<BYTE> data;
    auto dword = [&](DWORD v) {
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto text = [&](const std::string& t) {
      dword(static_cast<DWORD>(t.size()));
      data.insert(data.end(), t.begin(), t.end());
    };
    dword(0x46);
    dword(++counter_);
    dword(flags);
    text(proxy);
    text(bypass);
    text(pac);
    data.insert(data.end(), 32, 0);
    ok_ = RegSetValueExW(key_, VALUE, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
  }
  ~ScopedInternetOptions() {
    if (key_ == nullptr) return;
    if (had_old_) {
      RegSetValueExW(key_, VALUE, 0, REG_BINARY, old_.data(), static_cast<DWORD>(old_.size()));
    } else {
      RegDeleteValueW(key_, VALUE);
    }
    RegCloseKey(key_);
  }
  bool ok() const { return ok_; }

 private:
  static constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* VALUE = L"DefaultConnectionSettings";
  static inline DWORD counter_ = 0x100;
  HKEY key_ = nullptr;
  std::vector<BYTE> old_;
  bool had_old_ = false;
  bool ok_ = false;
};

TEST_F(ProxyDownloadTest, WindowsInternetOptionsChooseTheProxy) {
  test::TestProxy proxy("", true);
  ASSERT_TRUE(proxy.started()) << proxy.error();
  const std::string tunnel = "CONNECT " + server_host_port() + " 200";
  using O = ScopedInternetOptions;
  struct Case {
    const char* what;
    DWORD flags;
    std::string proxy, bypass, pac;
    bool tunnelled;
  };
  const Case cases[] = {
      {"direct", O::DIRECT, "", "", "", false},
      {"fixed proxy", O::DIRECT | O::FIXED_PROXY, proxy.host_port(), "<local>;*.example.jp", "", true},
      {"fixed proxy per scheme", O::DIRECT | O::FIXED_PROXY, "http=127.0.0.1:9;https=" + proxy.host_port(), "", "",
       true},
      {"bypassed", O::DIRECT | O::FIXED_PROXY, proxy.host_port(), "<local>;127.0.0.*", "", false},
      {"PAC address", O::DIRECT | O::PAC_ADDRESS, "", "", proxy.pac_url(), true},
      // No script to be found here: the fixed proxy holds, as on Windows.
      {"automatic detection without a script", O::DIRECT | O::AUTO_DETECT | O::FIXED_PROXY, proxy.host_port(), "", "",
       true},
  };
  for (const Case& c : cases) {
    ScopedInternetOptions options(c.flags, c.proxy, c.bypass, c.pac);
    ASSERT_TRUE(options.ok()) << c.what;
    const std::size_t before = proxy.tunnels().size();
    std::string body;
    const net::HttpResponse response = get(server_->base_url() + "/small.txt", body);
    ASSERT_TRUE(response.ok) << c.what << ": " << response.error;
    EXPECT_EQ(body, "through the tunnel") << c.what;
    const auto tunnels = proxy.tunnels();
    std::size_t opened = 0;
    for (std::size_t i = before; i < tunnels.size(); ++i) opened += tunnels[i] == tunnel ? 1 : 0;
    EXPECT_EQ(opened, c.tunnelled ? 1u : 0u) << c.what;
  }
  // The PAC file was fetched from its address (and named the proxy).
  const auto log = proxy.tunnels();
  EXPECT_NE(std::find(log.begin(), log.end(), "GET /proxy.pac 200"), log.end());

  // A fixed proxy that is not there is named in the failure.
  test::TestProxy dead;
  ASSERT_TRUE(dead.started()) << dead.error();
  dead.stop();
  ScopedInternetOptions options(O::DIRECT | O::FIXED_PROXY, dead.host_port(), "", "");
  ASSERT_TRUE(options.ok());
  std::string body;
  const net::HttpResponse response = get(server_->base_url() + "/small.txt", body);
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(net::proxy_failure_text(response), "プロキシ（" + dead.address() + "）を経由して接続できませんでした。");
}
}  // namespace
}  // namespace hojinavi
