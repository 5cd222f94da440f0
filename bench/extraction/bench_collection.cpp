// Collection benchmark: the zip-code collection as the main screen runs it
// (ZipcodeCollecter over the engine, per-address lines into their own log),
// on the whole-country business-items extraction of real-scale corporate
// tables and Japan Post's real files, on 1 and on N threads in the same run.
//
// usage: bench_collection CACHE_DIR OUT_DIR [ROUNDS] [THREADS] [ROWS]
// The thread counts alternate within every round, so both meet the same load
// of the shared machine; the table gives the median and best lookups per
// second over the rounds, and the ratio to one thread. Every run's codes are
// compared with the first one-thread run's (they must be the same).
// No peer: no other tool here has a postal-code engine for Japanese addresses.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/common/logger.h"
#include "core/common/stop_token.h"
#include "core/extraction/business_items.h"
#include "core/extraction/filtering.h"
#include "core/collection/collection.h"
#include "core/collection/zipcode_collecter.h"
#include "core/parquet/parquet.h"

using namespace hojinavi;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_collection CACHE_DIR OUT_DIR [ROUNDS] [THREADS] [ROWS]\n";
    return 2;
  }
  const std::string cache_dir = argv[1], out_dir = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const unsigned threads = argc > 4 ? static_cast<unsigned>(std::max(1, std::atoi(argv[4]))) : 4;
  const std::size_t max_rows = argc > 5 ? static_cast<std::size_t>(std::atoll(argv[5])) : 0;
  std::filesystem::create_directories(out_dir);
  const std::filesystem::path shared = std::filesystem::path(HOJINAVI_JAPANPOST_DIR);

  auto business = read_parquet(cache_dir + "/by_business_item.parquet");
  if (!business) {
    std::cerr << "cannot read the cache file: " << business.error() << "\n";
    return 1;
  }
  const auto table = std::make_shared<const Table>(std::move(*business));
  std::vector<std::string> items;
  for (const auto& item : BUSINESS_ITEMS) items.emplace_back(item.category_number);
  auto extraction = refilter(table, Scene::BY_BUSINESS_ITEMS, items, MatchMode::ANY, "全国", 0).extracted;
  if (max_rows > 0 && extraction->num_rows() > max_rows) {
    Selection first(max_rows);
    for (std::size_t i = 0; i < max_rows; ++i) first[i] = static_cast<std::uint32_t>(i);
    extraction = std::make_shared<const Table>(*take(*extraction, first));
  }

  Logger logger(std::filesystem::path(out_dir) / "logs" / "HOJINAVI.log");
  Logger lookup_logger(lookup_log_path_beside(logger.file_path()));
  using Clock = std::chrono::steady_clock;
  Clock::time_point started;
  double lookup_seconds = 0;
  const TaskContext context{logger, {}, StopToken::never(), [&](std::uint64_t done, std::uint64_t total) {
                              if (done == 0) started = Clock::now();
                              if (done == total)
                                lookup_seconds = std::chrono::duration<double>(Clock::now() - started).count();
                            }};
  ZipcodeCollecter collecter(
      context, PostalDataFiles{(shared / "utf_ken_all.zip").string(), (shared / "jigyosyo.zip").string()});
  collecter.set_lookup_logger(&lookup_logger);

  const std::vector<unsigned> counts = {1, threads};
  std::vector<std::vector<double>> rates(counts.size());
  std::vector<std::string> reference;
  bool same = true;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t c = 0; c < counts.size(); ++c) {
      collecter.set_thread_count(counts[c]);
      lookup_seconds = 0;
      const auto result = collect_extraction(collecter, extraction);
      const TextColumn* codes = result->text("PostCode");
      if (codes == nullptr || lookup_seconds <= 0) {
        std::cerr << "the collection did not complete\n";
        return 1;
      }
      std::vector<std::string> values;
      values.reserve(codes->size());
      for (std::size_t i = 0; i < codes->size(); ++i) values.emplace_back(codes->view(i));
      if (reference.empty())
        reference = std::move(values);
      else if (values != reference)
        same = false;
      rates[c].push_back(static_cast<double>(extraction->num_rows()) / lookup_seconds);
    }
  }

  std::printf("Collection benchmark: %s rows (the business-items extraction of all 71 items), %d rounds\n",
              format_count(extraction->num_rows()).c_str(), rounds);
  std::printf("%-10s %16s %16s %12s\n", "threads", "median /s", "best /s", "vs 1 thread");
  double one = 0;
  for (std::size_t c = 0; c < counts.size(); ++c) {
    auto sorted = rates[c];
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2], best = sorted.back();
    if (c == 0) one = median;
    std::printf("%-10u %16.0f %16.0f %12.2f\n", counts[c], median, best, one > 0 ? median / one : 0.0);
  }
  std::printf("codes on every thread count the same as on one thread: %s\n", same ? "yes" : "NO");
  std::printf(
      "(lookups per second over the lookups alone, from the first to the last row, per-address lines\n"
      "written into their own log; the postal data's loading is not timed. No peer: no other tool\n"
      "here has a postal-code engine for Japanese addresses.)\n");
  return same ? 0 : 1;
}
