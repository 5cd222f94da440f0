#pragma once
// A test with its own temporary folder, a logger writing into it and a status
// recorder: what the export and collector tests need around each case.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/common/logger.h"
#include "core/common/status.h"
#include "tests/support/test_files.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::test {

class LoggedTest : public ::testing::Test {
 protected:
  explicit LoggedTest(std::string temp_prefix) : temp_prefix_(std::move(temp_prefix)) {}

  void SetUp() override {
    dir = make_temp_dir(temp_prefix_);
    logger = std::make_unique<Logger>(dir / "log" / "test.log");
  }
  void TearDown() override {
    logger.reset();
    std::filesystem::remove_all(dir);
  }
  DisplayStatus recorder() {
    return [this](const std::string& text) { statuses.push_back(text); };
  }
  std::string log() const { return read_file(dir / "log" / "test.log"); }

  std::filesystem::path dir;
  std::unique_ptr<Logger> logger;
  std::vector<std::string> statuses;

 private:
  std::string temp_prefix_;
};

}  // namespace hojinavi::test
