#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/common/process.h"

TEST(ProcessHandle, ResidentMemoryGrowsWithTouchedMemory) {
  const auto process = hojinavi::ProcessHandle::current();
  const auto before = process.resident_bytes();
  ASSERT_GT(before, 0u);
  std::vector<char> block(64 << 20, 1);
  EXPECT_GE(process.resident_bytes(), before + (32u << 20));
  EXPECT_EQ(block[12345], 1);
}

TEST(ProcessHandle, ExecutableDirHoldsTheRunningProgram) {
  const auto dir = hojinavi::executable_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "common_test") ||
              std::filesystem::is_regular_file(dir / "common_test.exe"))
      << dir;
}
