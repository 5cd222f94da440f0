#pragma once
// Deterministic generator of gBizINFO-like CSV files (basic information, 22
// columns; patent information, 16 columns), for tests and benchmarks.
//
// Every row is a function of (seed, row number) only, so a file of N rows is the
// first N rows of every larger file with the same seed, and the patent file refers
// to the corporations of the basic-information file that the same seed makes.
//
// Content: a header row; UTF-8; "," separated; fields quoted where needed (commas
// in BusinessItemList and some names, doubled quotes in some names, line breaks in
// some representative titles); Japanese addresses over all 47 prefectures, some
// without a prefecture name and a few empty; Status values ("" or closure texts);
// BusinessItemList of ascending business-item numbers on about 4 % of rows (about
// 3 % of all rows have items and an empty Status); LastUpdated as a 25-character
// time stamp (some rows have a bare 8-character date); patent, design and trademark
// rows whose many duplicates in the kept columns collapse when made distinct (about
// 30 % of them stay), or with `distinct_patents` rows that are nearly all distinct
// there, as in the real file (the Japanese texts name the full classification);
// about 10 % of patent rows name corporations the basic file does not have.
#include <cstdint>
#include <filesystem>
#include <string>

namespace hojinavi::gen {

struct GeneratorOptions {
  std::uint64_t seed = 1;
  std::uint64_t kihon_rows = 10000;  // basic-information rows (real scale: 5,000,000)
  std::uint64_t tokkyo_rows = 6000;  // patent rows (real scale: 3,000,000)
  bool crlf = false;                 // line ends "\r\n" instead of "\n"
  bool distinct_patents = false;     // patent rows nearly all distinct in the shaped columns
};

// The 13-digit corporate number of basic-information row `index` (0-based).
std::string corporate_number(std::uint64_t index);

// Whole files in memory (for small tests).
std::string kihon_csv(const GeneratorOptions& options);
std::string tokkyo_csv(const GeneratorOptions& options);

// Writes the files; false (with a message) on failure.
bool write_kihon_csv(const std::filesystem::path& path, const GeneratorOptions& options, std::string* error = nullptr);
bool write_tokkyo_csv(const std::filesystem::path& path, const GeneratorOptions& options, std::string* error = nullptr);

}  // namespace hojinavi::gen
