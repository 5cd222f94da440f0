#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/common/memory.h"
#include "core/common/platform.h"

// What the program tells of its own process: its resident memory and its folder.
TEST(OwnProcess, ResidentMemoryGrowsWithTouchedMemory) {
  const auto before = hojinavi::platform::resident_bytes();
  ASSERT_GT(before, 0u);
  std::vector<char> block(64 << 20, 1);
  EXPECT_GE(hojinavi::platform::resident_bytes(), before + (32u << 20));
  EXPECT_EQ(block[12345], 1);
}

TEST(OwnProcess, MemoryUsageTextFollowsTheResidentMemory) {
  // The text is read before and after 256 MB more are touched: its megabytes grow with them.
  auto megabytes = [](const std::string& text) {
    const std::string prefix = "メモリ使用量（RSS）: ";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    return std::stod(text.substr(prefix.size()));
  };
  const double before = megabytes(hojinavi::get_memory_usage_text());
  std::vector<char> block(256 << 20, 1);
  const double after = megabytes(hojinavi::get_memory_usage_text());
  EXPECT_GE(after, before + 128.0);
  EXPECT_EQ(block[54321], 1);
}

TEST(OwnProcess, ExecutableDirHoldsTheRunningProgram) {
  const auto dir = hojinavi::platform::executable_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "common_test") ||
              std::filesystem::is_regular_file(dir / "common_test.exe"))
      << dir;
}
