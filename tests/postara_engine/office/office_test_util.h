#pragma once
// Helpers for the office-searcher tests: office files in code page 932, log
// capture, status capture.
#include <unicode/ucnv.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/logger.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::test::office {

// A GoogleTest name made of an English description: its words capitalised and
// joined, everything but ASCII letters and digits dropped ("HTTP 404" gives
// "HTTP404", "unique name, compatible address" gives "UniqueNameCompatibleAddress").
inline std::string readable_name(std::string_view description) {
  std::string name;
  bool word_start = true;
  for (const char c : description) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      word_start = true;
      continue;
    }
    name.push_back(word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    word_start = false;
  }
  return name.empty() ? "Unnamed" : name;
}

// Name generator for INSTANTIATE_TEST_SUITE_P over cases that carry a `what`
// description, so that ctest lists "Cases/Suite.Test/UniqueNameCompatibleAddress"
// instead of the bytes of the case.
struct NameFromWhat {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return readable_name(info.param.what);
  }
};

// UTF-8 to code page 932 through ICU's windows-31j converter; throws when a
// character has no code (a fixture bug).
inline std::string to_cp932(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cp932(ucnv_open("windows-31j", &status), ucnv_close);
  ucnv_setFromUCallBack(cp932.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::unique_ptr<UConverter, void (*)(UConverter*)> utf8cnv(ucnv_open("UTF-8", &status), ucnv_close);
  std::string out(utf8.size() * 2 + 16, '\0');
  const int32_t length = ucnv_convert("windows-31j", "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                      static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("fixture text has no code page 932 form");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// One office record as Japan Post writes it (13 fields, text fields quoted).
struct Office {
  std::string name;
  std::string pref;
  std::string city;
  std::string town;
  std::string rest;
  std::string zipcode;
};

inline std::string office_line(const Office& o) {
  return "13101,\"ｶﾅ\",\"" + o.name + "\",\"" + o.pref + "\",\"" + o.city + "\",\"" + o.town + "\",\"" + o.rest +
         "\",\"" + o.zipcode + "\",\"100  \",\"局\",0,0,0";
}

// The office file (CR LF line ends, code page 932) with the given records.
inline std::string office_file(const std::vector<Office>& offices) {
  std::string text;
  for (const auto& o : offices) text += office_line(o) + "\r\n";
  return to_cp932(text);
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The log file's records without their time stamps: "[INFO] message".
inline std::vector<std::string> log_records(const std::filesystem::path& path) {
  std::vector<std::string> records;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto level = line.find(" [");
    records.push_back(level == std::string::npos ? line : line.substr(level + 1));
  }
  return records;
}

// Removes the trailing elapsed time "[HH:MM:SS.mmm]" of a record, when present.
inline std::string without_elapsed(const std::string& record) {
  if (record.size() >= 14 && record.back() == ']') {
    const auto open = record.rfind('[');
    if (open != std::string::npos && record.size() - open == 14 && record[open + 3] == ':') {
      return record.substr(0, open);
    }
  }
  return record;
}

// A temporary work folder whose "www" folder the local HTTPS server serves for
// every host, and a logger into its "log/test.log".
class ServedWorkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = make_temp_dir(prefix_);
    root_ = work_ / "www";
    std::filesystem::create_directories(root_);
    server_ = std::make_unique<TestHttpsServer>(root_);
    ASSERT_TRUE(server_->started()) << server_->error();
    env_ = server_->use_for_all_hosts();
    logger_ = std::make_unique<Logger>(work_ / "log" / "test.log");
  }
  void TearDown() override {
    logger_.reset();
    env_.clear();
    server_.reset();
    std::filesystem::remove_all(work_);
  }
  // The log's records so far, without their elapsed times.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const auto& r : log_records(work_ / "log" / "test.log")) out.push_back(without_elapsed(r));
    return out;
  }

  std::string prefix_ = "hojinavi-office-";
  std::filesystem::path work_, root_;
  std::unique_ptr<TestHttpsServer> server_;
  std::vector<ScopedEnv> env_;
  std::unique_ptr<Logger> logger_;
};

}  // namespace hojinavi::test::office
