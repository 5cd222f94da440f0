// Extraction benchmark: the refilter and the export of the whole extraction,
// against nodejs-polars on the same cache files in the same run.
//
// usage: bench_extraction CACHE_DIR OUT_DIR [REPEATS] [ROUNDS]
// Each round measures every case REPEATS times on this side, then runs the
// polars side with the same REPEATS; the machine is shared, so alternating the
// two sides over several rounds lets both meet the same load. The table gives
// the best time over all rounds and the median of the rounds' medians.
// The polars side runs as `node polars_peer.js` (NODE_PATH from the
// HOJINAVI_NODE_MODULES compile definition or the environment).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/common/logger.h"
#include "core/extraction/business_items.h"
#include "core/extraction/filtering.h"
#include "core/output/export.h"
#include "core/collection/kept_codes.h"
#include "core/parquet/parquet.h"

using namespace hojinavi;

namespace {

struct Timing {
  double best = 0, median = 0;
};

Timing measure(int repeats, const std::function<void()>& body) {
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2]};
}

// The value of "key":{... "field":VALUE ...} in the peer's one-line JSON.
double json_number(const std::string& json, const std::string& key, const std::string& field) {
  const auto at = json.find("\"" + key + "\":{");
  if (at == std::string::npos) return -1;
  const auto end = json.find('}', at);
  const auto f = json.find("\"" + field + "\":", at);
  if (f == std::string::npos || f > end) return -1;
  return std::atof(json.c_str() + f + field.size() + 3);
}

std::string run_peer(const std::string& cache_dir, const std::string& out_dir, int repeats) {
  const char* env = std::getenv("NODE_PATH");
  const std::string node_path = env != nullptr ? env : HOJINAVI_NODE_MODULES;
  const std::string command = "NODE_PATH='" + node_path + "' node '" + HOJINAVI_BENCH_DIR "/polars_peer.js' '" +
                              cache_dir + "' '" + out_dir + "' " + std::to_string(repeats);
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_extraction CACHE_DIR OUT_DIR [REPEATS]\n";
    return 2;
  }
  const std::string cache_dir = argv[1], out_dir = argv[2];
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  std::filesystem::create_directories(out_dir);

  auto business = read_parquet(cache_dir + "/by_business_item.parquet");
  auto patents = read_parquet(cache_dir + "/by_patent_info.parquet");
  if (!business || !patents) {
    std::cerr << "cannot read the cache files: " << business.error() << patents.error() << "\n";
    return 1;
  }
  // The tables as a fetch installs them, and the index the main screen keeps for them.
  const auto by_business_items = std::make_shared<const Table>(std::move(*business));
  const auto by_tokkyo_joho = std::make_shared<const Table>(std::move(*patents));
  RefilterIndex index;

  std::vector<std::string> items;
  for (const auto& item : BUSINESS_ITEMS) items.emplace_back(item.category_number);
  std::vector<std::string> classes;
  for (const auto& record : get_category_data_for_display(by_tokkyo_joho, Scene::BY_PATENT_INFO)) {
    if (classes.empty() || classes.back() != record.category_number) classes.push_back(record.category_number);
  }

  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  Logger logger(out_dir + "/bench.log");
  const std::string csv_path = out_dir + "/hojinavi_export.csv";

  struct Row {
    std::string name;
    std::vector<Timing> ours;
    std::vector<std::string> peer_json;
    std::size_t rows = 0;
  };
  std::vector<Row> results;
  auto row = [&](const std::string& name) -> Row& {
    for (auto& r : results) {
      if (r.name == name) return r;
    }
    results.push_back({name, {}, {}, 0});
    return results.back();
  };
  std::vector<Timing> export_sjis;
  std::vector<std::string> peers;

  // The refilters after the first one of a table use numbers kept per table.
  index.prepare(by_tokkyo_joho, Scene::BY_PATENT_INFO, MatchMode::ALL_RECORDS);
  index.prepare(by_tokkyo_joho, Scene::BY_PATENT_INFO, MatchMode::CORPORATE_ONLY);

  for (int round = 0; round < rounds; ++round) {
    RefilterResult last;
    auto refilter_case = [&](const std::string& name, Scene scene, const std::vector<std::string>& ticked,
                             MatchMode mode, const char* pref) {
      const auto& table = scene == Scene::BY_BUSINESS_ITEMS ? by_business_items : by_tokkyo_joho;
      const Timing t = measure(repeats, [&] { last = refilter(table, scene, ticked, mode, pref, 0, &index); });
      Row& r = row(name);
      r.ours.push_back(t);
      r.rows = last.extracted->num_rows();
    };
    refilter_case("business_any", Scene::BY_BUSINESS_ITEMS, items, MatchMode::ANY, "全国");
    const auto extraction_any = last.extracted;
    refilter_case("business_all", Scene::BY_BUSINESS_ITEMS, items, MatchMode::ALL, "全国");
    refilter_case("business_any_tokyo", Scene::BY_BUSINESS_ITEMS, items, MatchMode::ANY, "東京都");
    refilter_case("patent_all", Scene::BY_PATENT_INFO, classes, MatchMode::ALL_RECORDS, "全国");
    const auto extraction_patents = last.extracted;
    refilter_case("patent_corporate", Scene::BY_PATENT_INFO, classes, MatchMode::CORPORATE_ONLY, "全国");

    // Kept postal codes laid over an extraction after a refilter: every
    // corporation of the business-items table has a code.
    {
      KeptPostCodes kept;
      kept.keep(*with_column(*extraction_any, "PostCode",
                             Column(TextColumn::repeat("100-0005", extraction_any->num_rows()))));
      for (const auto& [name, extraction] : {std::pair{std::string("kept_codes_business"), extraction_any},
                                             std::pair{std::string("kept_codes_patent_all"), extraction_patents}}) {
        std::size_t lacking = 0;
        Row& k = row(name);
        k.ours.push_back(measure(repeats, [&] { lacking = kept.apply(*extraction).lacking; }));
        k.rows = extraction->num_rows() - lacking;
      }
    }
    // The first refilter of a newly installed table works without those
    // numbers (and then starts building them in the background): a new
    // table object for every run.
    // The "_index" rows time the build of those numbers on their own (the
    // main screen has it run in the background after the first refilter):
    // first refilter + index build is what one new table costs in all.
    auto first_case = [&](const std::string& name, MatchMode mode) {
      std::vector<double> times, builds;
      for (int k = 0; k < repeats; ++k) {
        RefilterIndex fresh;
        const auto installed = std::make_shared<const Table>(*by_tokkyo_joho);
        auto start = std::chrono::steady_clock::now();
        last = refilter(installed, Scene::BY_PATENT_INFO, classes, mode, "全国", 0, nullptr);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        fresh.prepare(installed, Scene::BY_PATENT_INFO, mode);
        builds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::sort(times.begin(), times.end());
      std::sort(builds.begin(), builds.end());
      Row& r = row(name);
      r.ours.push_back({times.front(), times[times.size() / 2]});
      r.rows = last.extracted->num_rows();
      Row& b = row(name.substr(0, name.size() - 6) + "_index");
      b.ours.push_back({builds.front(), builds[builds.size() / 2]});
      b.rows = by_tokkyo_joho->num_rows();
    };
    first_case("patent_all_first", MatchMode::ALL_RECORDS);
    first_case("patent_corporate_first", MatchMode::CORPORATE_ONLY);

    // Export of the whole business-items extraction (no codes collected), as
    // the main screen and the batch command do it.
    Row& e = row("export");
    e.ours.push_back(measure(repeats, [&] {
      export_extraction(*extraction_any, csv_path, FileType::CSV_UTF8, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY,
                        TaskContext{logger});
    }));
    e.rows = extraction_any->num_rows();
    export_sjis.push_back(measure(repeats, [&] {
      export_extraction(*extraction_any, out_dir + "/hojinavi_export_cp932.csv", FileType::CSV_SHIFT_JIS,
                        Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, TaskContext{logger});
    }));

    const std::string peer = run_peer(cache_dir, out_dir, repeats);
    if (peer.empty()) std::cerr << "the polars peer gave no result\n";
    peers.push_back(peer);
  }

  auto combine = [](const std::vector<Timing>& timings) {
    Timing t{1e300, 0};
    std::vector<double> medians;
    for (const auto& x : timings) {
      t.best = std::min(t.best, x.best);
      medians.push_back(x.median);
    }
    std::sort(medians.begin(), medians.end());
    t.median = medians.empty() ? 0 : medians[medians.size() / 2];
    return t;
  };
  auto peer_timing = [&](const std::string& name) {
    std::vector<Timing> timings;
    for (const auto& json : peers) {
      const double best = json_number(json, name, "best");
      if (best >= 0) timings.push_back({best, json_number(json, name, "median")});
    }
    return timings.empty() ? Timing{-1, -1} : combine(timings);
  };

  std::printf("Extraction benchmark: %s rows by business items, %s rows by patent information; %d rounds of %d\n",
              format_count(by_business_items->num_rows()).c_str(), format_count(by_tokkyo_joho->num_rows()).c_str(),
              rounds, repeats);
  std::printf("%-20s %9s %9s %12s %12s %7s %12s %12s %7s\n", "case", "rows", "pl rows", "HOJINAVI", "polars", "ratio",
              "HOJINAVI", "polars", "ratio");
  std::printf("%-20s %9s %9s %12s %12s %7s %12s %12s %7s\n", "", "", "", "best ms", "best ms", "", "median ms",
              "median ms", "");
  for (const auto& r : results) {
    const Timing ours = combine(r.ours);
    // The "first" cases compare with the same polars case (polars keeps nothing between runs).
    // The "_index" rows have no polars counterpart (polars keeps no index).
    const std::string peer_name = r.name.ends_with("_first") ? r.name.substr(0, r.name.size() - 6)
                                  : r.name.ends_with("_index") || r.name.starts_with("kept_") ? std::string("-")
                                                                                              : r.name;
    const Timing theirs = peer_timing(peer_name);
    const double peer_rows = peers.empty() ? -1 : json_number(peers.back(), peer_name, "rows");
    if (theirs.best < 0) {
      std::printf("%-20s %9zu %9s %12.2f %12s %7s %12.2f %12s %7s\n", r.name.c_str(), r.rows, "-", ours.best, "-", "-",
                  ours.median, "-", "-");
      continue;
    }
    std::printf("%-20s %9zu %9.0f %12.2f %12.2f %7.2f %12.2f %12.2f %7.2f\n", r.name.c_str(), r.rows, peer_rows,
                ours.best, theirs.best, theirs.best > 0 ? ours.best / theirs.best : 0.0, ours.median, theirs.median,
                theirs.median > 0 ? ours.median / theirs.median : 0.0);
  }
  {
    // The export's own work: the same runs without the fixed 50 ms pause.
    const Timing ours = combine(row("export").ours);
    const Timing theirs = peer_timing("export");
    const double pause = 50.0;
    std::printf("%-20s %9zu %9s %12.2f %12.2f %7.2f %12.2f %12.2f %7.2f\n", "export - 50 ms pause", row("export").rows,
                "", ours.best - pause, theirs.best, theirs.best > 0 ? (ours.best - pause) / theirs.best : 0.0,
                ours.median - pause, theirs.median, theirs.median > 0 ? (ours.median - pause) / theirs.median : 0.0);
  }
  const Timing sjis = combine(export_sjis);
  std::printf("%-20s %9zu %9s %12.2f %12s %7s %12.2f %12s %7s\n", "export_cp932", row("export").rows, "-", sjis.best,
              "-", "-", sjis.median, "-", "-");
  std::printf("The \"kept_codes\" rows lay the kept codes over an extraction (rows: those with a kept code).\n");
  std::printf(
      "The \"_first\" rows are the first refilter of a newly installed table (without the kept numbers),\n"
      "the \"_index\" rows the build of those numbers for the table (run in the background after it).\n");
  std::printf(
      "ratio = HOJINAVI / polars (below 1: HOJINAVI is faster). The export times include the 50 ms\n"
      "pause the export makes after writing, before its completion lines; polars has none.\n");
  std::printf("exported bytes: HOJINAVI %ju, polars %.0f (polars writes empty texts as \"\")\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(csv_path)),
              peers.empty() ? -1.0 : json_number(peers.back(), "export", "bytes"));
  return 0;
}
