// Postal-code engine benchmark over Japan Post's real data.
//
// Measures, in one run:
//   - load and prepare the address data (utf_ken_all.zip) and the office data
//     (jigyosyo.zip), as the collector's download_data does after the download;
//   - lookups per second on one thread over realistic input: every office's
//     address and name from the office file, in the modes of `hojinavi-cli
//     zipcode` (office, address, collect), and collect for names that are not in
//     the office data (the usual corporation: the office search misses and the
//     address search runs).
// Each measure is repeated; the table gives the best and the median, the target
// and the ratio target / best (>= 1 meets the target).
//
// usage: bench_engine [--repeat N] [--shared DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/postara_engine/jigyosyo_searcher.h"
#include "core/postara_engine/zipcode_searcher.h"

namespace pe = hojinavi::postara_engine;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Row {
  std::string measure;
  std::string unit;
  double best;
  double median;
  double target;
  bool higher_is_better;
};

std::pair<double, double> best_and_median(std::vector<double> v, bool higher_is_better) {
  std::sort(v.begin(), v.end());
  const double median = v[v.size() / 2];
  return {higher_is_better ? v.back() : v.front(), median};
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::string shared = HOJINAVI_SHARED_DIR;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--shared") == 0 && i + 1 < argc) {
      shared = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_engine [--repeat N] [--shared DIR]\n");
      return 2;
    }
  }
  const std::string ken_all = shared + "/data/japanpost/utf_ken_all.zip";
  const std::string jigyosyo = shared + "/data/japanpost/jigyosyo.zip";

  std::vector<Row> table;

  // Loading.
  std::vector<double> address_loads;
  std::vector<double> office_loads;
  std::size_t address_rows = 0;
  for (int r = 0; r < repeat; ++r) {
    pe::ZipcodeSearcher searcher;
    const auto start = Clock::now();
    if (!searcher.load_data_file(ken_all, true)) {
      std::fprintf(stderr, "cannot load %s\n", ken_all.c_str());
      return 1;
    }
    address_loads.push_back(seconds(start));
    address_rows = searcher.data()->table.size();
  }
  std::size_t office_rows = 0;
  for (int r = 0; r < repeat; ++r) {
    pe::JigyosyoSearcher searcher;
    const auto start = Clock::now();
    if (!searcher.load_data_file(jigyosyo, true)) {
      std::fprintf(stderr, "cannot load %s\n", jigyosyo.c_str());
      return 1;
    }
    office_loads.push_back(seconds(start));
    office_rows = searcher.row_count();
  }
  {
    auto [best, median] = best_and_median(address_loads, false);
    table.push_back({"address data load + prepare (" + std::to_string(address_rows) + " rows)", "s",
                     best, median, 0.5, false});
    std::tie(best, median) = best_and_median(office_loads, false);
    table.push_back({"office data load + prepare (" + std::to_string(office_rows) + " rows)", "s", best,
                     median, 0.2, false});
  }

  // Lookups.
  pe::ZipcodeSearcher address_searcher;
  pe::JigyosyoSearcher office_searcher;
  if (!address_searcher.load_data_file(ken_all, true) || !office_searcher.load_data_file(jigyosyo, true)) {
    std::fprintf(stderr, "cannot load the data\n");
    return 1;
  }
  pe::JigyosyoSearcher raw;
  raw.load_data_file(jigyosyo, false);
  std::vector<std::pair<std::string, std::string>> offices;       // (address, name) as in the file
  std::vector<std::pair<std::string, std::string>> corporations;  // the same addresses, unknown names
  for (const pe::OfficeRow& row : *raw.data()) {
    offices.emplace_back(row.Address, row.OfficeName);
    corporations.emplace_back(row.Address, "株式会社架空商事" + std::to_string(corporations.size()));
  }

  auto collect = [&](const std::pair<std::string, std::string>& in) {
    std::string code = office_searcher.get_zipcode_from_office_name(in.first, in.second);
    if (code == "---") code = address_searcher.get_zipcode_from_address(in.first);
    return code;
  };
  struct Mode {
    const char* name;
    const std::vector<std::pair<std::string, std::string>>* input;
    std::function<std::string(const std::pair<std::string, std::string>&)> lookup;
  };
  const Mode modes[] = {
      {"office", &offices,
       [&](const auto& in) { return office_searcher.get_zipcode_from_office_name(in.first, in.second); }},
      {"address", &offices, [&](const auto& in) { return address_searcher.get_zipcode_from_address(in.first); }},
      {"collect", &offices, collect},
      {"collect, names not in the office data", &corporations, collect},
  };
  for (const Mode& mode : modes) {
    std::vector<double> rates;
    std::size_t found = 0;
    for (int r = 0; r < std::max(3, repeat / 2 + 1); ++r) {
      found = 0;
      const auto start = Clock::now();
      for (const auto& in : *mode.input) {
        const std::string code = mode.lookup(in);
        if (code != "---" && code != "***") ++found;
      }
      rates.push_back(static_cast<double>(mode.input->size()) / seconds(start));
    }
    const auto [best, median] = best_and_median(rates, true);
    char name[160];
    std::snprintf(name, sizeof name, "%s lookups/s (%zu inputs, %.1f%% coded)", mode.name,
                  mode.input->size(), 100.0 * static_cast<double>(found) / mode.input->size());
    // The target is set for the collector's lookups; the single searches are shown for the split.
    const bool is_collect = std::strncmp(mode.name, "collect", 7) == 0;
    table.push_back({name, "1/s", best, median, is_collect ? 20000.0 : 0.0, true});
  }

  std::printf("\n%-62s %12s %12s %10s %8s\n", "measure", "best", "median", "target", "ratio");
  for (const Row& row : table) {
    const double ratio = row.higher_is_better ? row.best / row.target : row.target / row.best;
    if (row.target == 0) {
      std::printf("%-62s %12.0f %12.0f %10s %8s\n", row.measure.c_str(), row.best, row.median, "-", "-");
    } else if (row.unit == "s") {
      std::printf("%-62s %10.3f s %10.3f s %8.3f s %8.2f\n", row.measure.c_str(), row.best, row.median,
                  row.target, ratio);
    } else {
      std::printf("%-62s %12.0f %12.0f %10.0f %8.2f\n", row.measure.c_str(), row.best, row.median,
                  row.target, ratio);
    }
  }
  std::printf("(ratio: target / best for times, best / target for rates; >= 1 meets the target)\n");
  return 0;
}
