#pragma once
// Small file and text helpers that many tests share (header only, so that tests
// which do not link the support library can use them too).
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hojinavi::test {

// The file's bytes, or an empty text when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text split at LF; a final LF does not start another line.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
#ifdef _WIN32
    // Code page 932 exports end their lines with CR LF on Windows (tests/output/line_end_test.cpp).
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
#endif
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace hojinavi::test
