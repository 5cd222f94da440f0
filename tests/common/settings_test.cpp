/*
 * Checks that the host addresses and the extra CA file follow the environment variables, read anew
 * at each call, and that the memory usage text keeps its fixed form. The variables are set through
 * scoped guards inside each test.
 */
#include "core/common/settings.h"

#include <gtest/gtest.h>

#include "core/common/memory.h"
#include "tests/support/test_https_server.h"

namespace hojinavi {
namespace {

using test::ScopedEnv;

TEST(Settings, DefaultsArePublicHttpsHosts) {
  ScopedEnv a("HOJINAVI_GBIZINFO_BASE_URL", std::nullopt);
  ScopedEnv b("HOJINAVI_JAPANPOST_BASE_URL", std::nullopt);
  ScopedEnv c("HOJINAVI_CA_FILE", std::nullopt);
  EXPECT_EQ(gbizinfo_base_url(), "https://info.gbiz.go.jp");
  EXPECT_EQ(japanpost_base_url(), "https://www.post.japanpost.jp");
  EXPECT_EQ(extra_ca_file(), "");
}

TEST(Settings, VariablesTakeEffectAtOnceAndLoseTrailingSlash) {
  {
    ScopedEnv a("HOJINAVI_GBIZINFO_BASE_URL", std::string("https://127.0.0.1:4443/"));
    ScopedEnv b("HOJINAVI_JAPANPOST_BASE_URL", std::string("https://localhost:99"));
    ScopedEnv c("HOJINAVI_CA_FILE", std::string("/tmp/ca.pem"));
    EXPECT_EQ(gbizinfo_base_url(), "https://127.0.0.1:4443");
    EXPECT_EQ(japanpost_base_url(), "https://localhost:99");
    EXPECT_EQ(extra_ca_file(), "/tmp/ca.pem");
  }
  // An empty variable counts as not set: the built-in host comes back instead of an empty address.
  ScopedEnv empty("HOJINAVI_GBIZINFO_BASE_URL", std::string(""));
  EXPECT_EQ(gbizinfo_base_url(), "https://info.gbiz.go.jp");
}

TEST(Memory, UsageTextHasOneDecimalInMegabytes) {
  const std::string text = get_memory_usage_text();
  const std::string prefix = "メモリ使用量（RSS）: ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  ASSERT_GE(text.size(), prefix.size() + 3);
  EXPECT_EQ(text.substr(text.size() - 3), " MB");
  // What is left between the prefix and the three characters of " MB". For "123.4" the size is 5
  // and the dot is at 3, so the difference of 2 means exactly one decimal.
  const std::string number = text.substr(prefix.size(), text.size() - prefix.size() - 3);
  const auto dot = number.find('.');
  ASSERT_NE(dot, std::string::npos) << number;
  EXPECT_EQ(number.size() - dot, 2u) << number;
  EXPECT_GT(std::stod(number), 0.0);
}

}  // namespace
}  // namespace hojinavi
