// Postal-code engine benchmark over Japan Post's real data and a corporate table.
//
// Measures, in one run:
//   - load and prepare the address data (utf_ken_all.zip) and the office data
//     (jigyosyo.zip), as the collector's download_data does after the download;
//   - collection lookups per second over the corporate table's own rows (its
//     Address and CorporateName: the office search first, the address search
//     where it answers "---", each lookup collecting its log lines), on one
//     thread and on --threads threads, the two alternating; every run's answers
//     are compared with the first one-thread run's.
// Each measure is repeated; the table gives the best and the median, the target
// and the ratio target / best (>= 1 meets the target). run.sh makes the
// corporate table from generated real-scale gBizINFO data.
//
// usage: bench_engine --business-table PARQUET [--threads N] [--repeat N] [--japanpost DIR] [--write-answers FILE]
#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/parquet/parquet.h"
#include "core/postara_engine/jigyosyo_searcher.h"
#include "core/postara_engine/zipcode_searcher.h"

namespace pe = hojinavi::postara_engine;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
  std::string japanpost = HOJINAVI_JAPANPOST_DIR;
  std::string business_table;
  unsigned lookup_threads = 4;
  std::string answers_file;  // the answers, one line per row, for comparing builds
  static const char USAGE[] =
      "usage: bench_engine --business-table PARQUET [--threads N] [--repeat N] [--japanpost DIR] [--write-answers "
      "FILE]\n";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--japanpost") == 0 && i + 1 < argc) {
      japanpost = argv[++i];
    } else if (std::strcmp(argv[i], "--business-table") == 0 && i + 1 < argc) {
      business_table = argv[++i];
    } else if (std::strcmp(argv[i], "--write-answers") == 0 && i + 1 < argc) {
      answers_file = argv[++i];
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      lookup_threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  if (business_table.empty()) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const std::string ken_all = japanpost + "/utf_ken_all.zip";
  const std::string jigyosyo = japanpost + "/jigyosyo.zip";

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
    table.push_back(
        {"address data load + prepare (" + std::to_string(address_rows) + " rows)", "s", best, median, 0.5, false});
    std::tie(best, median) = best_and_median(office_loads, false);
    table.push_back(
        {"office data load + prepare (" + std::to_string(office_rows) + " rows)", "s", best, median, 0.2, false});
  }

  // Lookups, as the collector makes them: the office search with the corporate
  // name and address, then the address search where it answers "---", over the
  // corporate table's own rows (the by-business-items table that
  // `hojinavi-cli shape` makes from generated gBizINFO data).
  pe::ZipcodeSearcher address_searcher;
  pe::JigyosyoSearcher office_searcher;
  if (!address_searcher.load_data_file(ken_all, true) || !office_searcher.load_data_file(jigyosyo, true)) {
    std::fprintf(stderr, "cannot load the data\n");
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> corporations;  // (Address, CorporateName)
  {
    auto business = hojinavi::read_parquet(business_table);
    if (!business) {
      std::fprintf(stderr, "cannot read %s: %s\n", business_table.c_str(), business.error().c_str());
      return 1;
    }
    const hojinavi::TextColumn* addresses = business->text("Address");
    const hojinavi::TextColumn* names = business->text("CorporateName");
    if (addresses == nullptr || names == nullptr) {
      std::fprintf(stderr, "%s has no Address or CorporateName column\n", business_table.c_str());
      return 1;
    }
    for (std::size_t r = 0; r < business->num_rows(); ++r) {
      corporations.emplace_back(std::string(addresses->view(r)), std::string(names->view(r)));
    }
  }
  const std::size_t n = corporations.size();

  // One run over every row on `threads` threads (blocks of rows handed out in
  // turn); each lookup collects its log lines as the collector does.
  auto run = [&](unsigned threads, std::vector<std::string>& answers, std::size_t& by_office) {
    answers.assign(n, std::string());
    std::vector<std::size_t> office_hits(threads, 0);
    std::atomic<std::size_t> next{0};
    constexpr std::size_t BLOCK = 256;
    auto work = [&](unsigned t) {
      pe::LookupLog log;
      while (true) {
        const std::size_t begin = next.fetch_add(BLOCK);
        if (begin >= n) return;
        const std::size_t end = std::min(n, begin + BLOCK);
        for (std::size_t r = begin; r < end; ++r) {
          log.lines.clear();
          const auto& [address, name] = corporations[r];
          std::string code = office_searcher.get_zipcode_from_office_name(address, name, false, &log);
          if (code == "---") {
            code = address_searcher.get_zipcode_from_address(address, &log);
          } else {
            ++office_hits[t];
          }
          answers[r] = std::move(code);
        }
      }
    };
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& thread : pool) thread.join();
    const double elapsed = seconds(start);
    by_office = 0;
    for (std::size_t h : office_hits) by_office += h;
    return static_cast<double>(n) / elapsed;
  };

  std::vector<std::string> reference;
  std::size_t by_office = 0;
  run(1, reference, by_office);  // warm-up, and the answers every run must give
  if (!answers_file.empty()) {
    std::FILE* out = std::fopen(answers_file.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", answers_file.c_str());
      return 1;
    }
    for (const std::string& code : reference) std::fprintf(out, "%s\n", code.c_str());
    std::fclose(out);
  }
  std::size_t coded = 0, ambiguous = 0;
  for (const std::string& code : reference) {
    if (code == "***")
      ++ambiguous;
    else if (code != "---")
      ++coded;
  }
  std::vector<double> rates_one, rates_many;
  std::size_t differing_runs = 0;
  // The two thread counts alternate, so that load drift on a shared machine
  // falls on both alike.
  for (int r = 0; r < std::max(3, repeat); ++r) {
    for (const bool many : {false, true}) {
      std::vector<std::string> answers;
      std::size_t office = 0;
      const double rate = run(many ? lookup_threads : 1u, answers, office);
      (many ? rates_many : rates_one).push_back(rate);
      if (answers != reference) ++differing_runs;
    }
  }
  char name[200];
  std::snprintf(name, sizeof name, "collect lookups/s, 1 thread (%zu corporations)", n);
  {
    const auto [best, median] = best_and_median(rates_one, true);
    table.push_back({name, "1/s", best, median, 0.0, true});
  }
  std::snprintf(name, sizeof name, "collect lookups/s, %u threads", lookup_threads);
  {
    const auto [best, median] = best_and_median(rates_many, true);
    table.push_back({name, "1/s", best, median, 100000.0, true});
  }
  std::printf("corporate table: %s\n", business_table.c_str());
  std::printf("answers: %zu rows, %.1f %% coded (%zu by the office search), %zu \"***\", %zu \"---\"\n", n,
              100.0 * static_cast<double>(coded) / static_cast<double>(std::max<std::size_t>(n, 1)), by_office,
              ambiguous, n - coded - ambiguous);
  std::printf("runs whose answers differ from the first one-thread run: %zu of %zu\n", differing_runs,
              rates_one.size() + rates_many.size());
  {
    const double one = best_and_median(rates_one, true).second;
    const double many = best_and_median(rates_many, true).second;
    std::printf("median speed-up on %u threads: %.2f x\n", lookup_threads, many / one);
  }

  std::printf("\n%-62s %12s %12s %10s %8s\n", "measure", "best", "median", "target", "ratio");
  for (const Row& row : table) {
    const double ratio = row.higher_is_better ? row.best / row.target : row.target / row.best;
    if (row.target == 0) {
      std::printf("%-62s %12.0f %12.0f %10s %8s\n", row.measure.c_str(), row.best, row.median, "-", "-");
    } else if (row.unit == "s") {
      std::printf("%-62s %10.3f s %10.3f s %8.3f s %8.2f\n", row.measure.c_str(), row.best, row.median, row.target,
                  ratio);
    } else {
      std::printf("%-62s %12.0f %12.0f %10.0f %8.2f\n", row.measure.c_str(), row.best, row.median, row.target, ratio);
    }
  }
  std::printf("(ratio: target / best for times, best / target for rates; >= 1 meets the target)\n");
  return 0;
}
