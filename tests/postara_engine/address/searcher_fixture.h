#pragma once
// Small address-data files for the searcher tests: rows in Japan Post's CSV
// layout (fields 2, 6, 7 and 8 carry the data), written to a temporary folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_https_server.h"

namespace ea_test {

struct PostRow {
  std::string zipcode, pref, city, town_area;
};

inline std::string csv_line(const PostRow& r) {
  return "01101,\"" + r.zipcode.substr(0, 3) + "  \",\"" + r.zipcode + "\",\"ｶﾅ\",\"ｶﾅ\",\"ｶﾅ\",\"" + r.pref + "\",\"" +
         r.city + "\",\"" + r.town_area + "\",0,0,0,0,0,0\r\n";
}

inline std::string csv_text(const std::vector<PostRow>& rows) {
  std::string s;
  for (const auto& r : rows) s += csv_line(r);
  return s;
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace ea_test
