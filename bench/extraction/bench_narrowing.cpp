// Narrowing benchmark: applying narrowing conditions to a whole extraction and
// counting the choices beside 市区町村, 法人種別 and 資格等級, at real scale
// (the whole country, every category ticked), against nodejs-polars doing the
// same filter and counts over the same per-row values in the same run.
//
// usage: bench_narrowing CACHE_DIR KEN_ALL OUT_DIR [REPEATS] [ROUNDS]
// KEN_ALL is Japan Post's utf_ken_all.zip (or its CSV file). The per-table
// values (municipality, legal form, parsed numbers, NFKC'd names) are built
// once per table and timed on their own ("attributes"); the cases then time
// one apply, one count, and both together (what one change of a condition
// costs the screen). The polars side reads the same per-row values from a CSV
// file written here (its reading is not timed) and runs the same conditions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/extraction/business_items.h"
#include "core/extraction/filtering.h"
#include "core/extraction/narrowing.h"
#include "core/collection/municipalities.h"
#include "core/parquet/parquet.h"
#include "core/table/operations.h"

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

double json_number(const std::string& json, const std::string& key, const std::string& field) {
  const auto at = json.find("\"" + key + "\":{");
  if (at == std::string::npos) return -1;
  const auto end = json.find('}', at);
  const auto f = json.find("\"" + field + "\":", at);
  if (f == std::string::npos || f > end) return -1;
  return std::atof(json.c_str() + f + field.size() + 3);
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The per-row values of an extraction for the peer: one line per extracted row.
void write_values(const NarrowableExtraction& e, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "city,kind,capital,employees,grade,year,corp,name\n";
  const NarrowingAttributes& a = *e.attributes();
  for (std::uint32_t row : e.source_rows()) {
    const char g = a.grade(row);
    std::string name(a.normalized_name(row));
    std::string escaped;
    for (char c : name) {
      if (c == '"') escaped += '"';
      escaped += c;
    }
    out << a.municipality(row) << ',' << static_cast<int>(a.legal_form(row)) << ',' << a.capital(row) << ','
        << a.employees(row) << ',' << (g == 0 ? 0 : g - 'A' + 1) << ',' << a.founded_year(row) << ','
        << a.corporation(row) << ",\"" << escaped << "\"\n";
  }
}

// A narrowing in the peer's terms (one JSON object): the municipality ids (a
// designated city with its wards), kinds, ranges, grades as 1..4, the name.
std::string peer_condition(const Narrowing& n, const MunicipalityIndex& index) {
  auto list = [](const std::vector<int>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
  };
  std::vector<int> cities, kinds, grades;
  for (auto id : n.cities) {
    cities.push_back(id);
    for (auto ward : index.wards(id)) cities.push_back(ward);
  }
  for (auto k : n.kinds) kinds.push_back(static_cast<int>(k));
  for (char g : n.grades) grades.push_back(g - 'A' + 1);
  auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("null"); };
  return "{\"cities\":" + list(cities) + ",\"kinds\":" + list(kinds) + ",\"grades\":" + list(grades) +
         ",\"capital_min\":" + opt(n.capital_min) + ",\"capital_max\":" + opt(n.capital_max) +
         ",\"employees_min\":" + opt(n.employees_min) + ",\"employees_max\":" + opt(n.employees_max) +
         ",\"year_from\":" + opt(n.founded_from) + ",\"year_to\":" + opt(n.founded_to) +
         ",\"unknown\":" + (n.include_unknown_capital ? "true" : "false") + ",\"name\":\"" + n.name_contains + "\"}";
}

std::string run_peer(const std::string& spec_path, int repeats) {
  const char* env = std::getenv("NODE_PATH");
  const std::string node_path = env != nullptr ? env : HOJINAVI_NODE_MODULES;
  const std::string command = "NODE_PATH=" + quoted(node_path) + " node " +
                              quoted(std::string(HOJINAVI_BENCH_DIR) + "/polars_narrowing_peer.js") + " " +
                              quoted(spec_path) + " " + std::to_string(repeats);
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
  }
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: bench_narrowing CACHE_DIR KEN_ALL OUT_DIR [REPEATS] [ROUNDS]\n";
    return 2;
  }
  const std::string cache_dir = argv[1], ken_all = argv[2], out_dir = argv[3];
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
  const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  std::filesystem::create_directories(out_dir);

  auto business = read_parquet(cache_dir + "/by_business_item.parquet");
  auto patents = read_parquet(cache_dir + "/by_patent_info.parquet");
  if (!business || !patents) {
    std::cerr << "cannot read the cache files: " << business.error() << patents.error() << "\n";
    return 1;
  }
  auto loaded = load_municipality_index(ken_all);
  if (!loaded) {
    std::cerr << loaded.error() << "\n";
    return 1;
  }
  const std::shared_ptr<const MunicipalityIndex> index = *loaded;
  const auto by_business_items = std::make_shared<const Table>(std::move(*business));
  const auto by_tokkyo_joho = std::make_shared<const Table>(std::move(*patents));
  // A patent table three times as large (each row three times), for headroom.
  auto tripled = concat({*by_tokkyo_joho, *by_tokkyo_joho, *by_tokkyo_joho});
  if (!tripled) {
    std::cerr << tripled.error() << "\n";
    return 1;
  }
  const auto by_tokkyo_x3 = std::make_shared<const Table>(std::move(*tripled));

  std::vector<std::string> items;
  for (const auto& item : BUSINESS_ITEMS) items.emplace_back(item.category_number);
  std::vector<std::string> classes;
  for (const auto& record : get_category_data_for_display(by_tokkyo_joho, Scene::BY_PATENT_INFO)) {
    if (classes.empty() || classes.back() != record.category_number) classes.push_back(record.category_number);
  }

  // The conditions a user changes one at a time.
  auto id = [&](const char* name) { return *index->find(name, 0); };
  std::vector<std::pair<std::string, Narrowing>> narrowings;
  {
    Narrowing n;  // 株式会社 in 札幌市, 1,000万円 or more, grade A or B
    n.cities = {id("札幌市")};
    n.kinds = {LegalForm::KABUSHIKI_KAISHA};
    n.capital_min = 10'000'000;
    n.grades = {'A', 'B'};
    narrowings.emplace_back("sales", n);
  }
  {
    Narrowing n;  // suppliers: grade A or B founded since 2014, unknown values kept
    n.grades = {'A', 'B'};
    n.founded_from = 2014;
    n.include_unknown_everywhere();
    narrowings.emplace_back("suppliers", n);
  }
  {
    Narrowing n;  // many municipalities and a name
    for (const char* name : {"千代田区", "港区", "大阪市", "名古屋市", "横浜市", "福岡市"})
      n.cities.push_back(id(name));
    n.name_contains = "山田";
    narrowings.emplace_back("cities_name", n);
  }

  struct Extraction {
    std::string name;
    std::shared_ptr<const Table> table;
    Scene scene;
    const std::vector<std::string>* ticked;
    MatchMode mode;
  };
  const std::vector<Extraction> extractions = {
      {"business", by_business_items, Scene::BY_BUSINESS_ITEMS, &items, MatchMode::ANY},
      {"patent_all", by_tokkyo_joho, Scene::BY_PATENT_INFO, &classes, MatchMode::ALL_RECORDS},
      {"patent_corporate", by_tokkyo_joho, Scene::BY_PATENT_INFO, &classes, MatchMode::CORPORATE_ONLY},
      {"patent_x3_all", by_tokkyo_x3, Scene::BY_PATENT_INFO, &classes, MatchMode::ALL_RECORDS},
  };

  struct Row {
    std::string name;
    std::size_t rows = 0, result = 0;
    std::vector<Timing> ours;
    std::vector<std::string> peer_json;
    std::string peer_key;
  };
  std::vector<Row> results;
  auto row = [&](const std::string& name) -> Row& {
    for (auto& r : results)
      if (r.name == name) return r;
    results.push_back({name, 0, 0, {}, {}, ""});
    return results.back();
  };

  // The extractions and their attributes (once; the rounds repeat the passes).
  std::vector<NarrowableExtraction> prepared;
  std::vector<std::shared_ptr<const Table>> extracted;
  std::string spec = "{\"cases\":[";
  bool first_case = true;
  for (const auto& e : extractions) {
    const RefilterResult r = refilter(e.table, e.scene, *e.ticked, e.mode, "全国", 0);
    std::shared_ptr<const NarrowingAttributes> attributes;
    Row& build = row(e.name + "_attributes");
    build.ours.push_back(measure(1, [&] { attributes = NarrowingAttributes::build(e.table, index); }));
    build.rows = e.table->num_rows();
    NarrowableExtraction narrowable;
    Row& prepare = row(e.name + "_prepare");
    prepare.ours.push_back(measure(repeats, [&] { narrowable = NarrowableExtraction(attributes, r.source_rows); }));
    prepare.rows = narrowable.num_rows();
    prepare.result = narrowable.corporation_rows().size();
    prepared.push_back(narrowable);
    extracted.push_back(r.extracted);
    const std::string values = out_dir + "/" + e.name + "_values.csv";
    write_values(narrowable, values);
    for (const auto& [nname, n] : narrowings) {
      spec += std::string(first_case ? "" : ",") + "{\"key\":\"" + e.name + "_" + nname + "\",\"values\":\"" + values +
              "\",\"condition\":" + peer_condition(n, *index) + "}";
      first_case = false;
    }
  }
  spec += "]}";
  const std::string spec_path = out_dir + "/narrowing_peer_spec.json";
  std::ofstream(spec_path) << spec;

  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < extractions.size(); ++k) {
      const auto& e = extractions[k];
      const NarrowableExtraction& narrowable = prepared[k];
      for (const auto& [nname, n] : narrowings) {
        NarrowingResult result;
        ChoiceCounts counts;
        const std::string key = e.name + "_" + nname;
        Row& apply = row(key + "_apply");
        apply.ours.push_back(measure(repeats, [&] { result = apply_narrowing(narrowable, n); }));
        apply.rows = narrowable.num_rows();
        apply.result = result.corporations;
        Row& count = row(key + "_counts");
        count.ours.push_back(measure(repeats, [&] { counts = count_choices(narrowable, n); }));
        count.rows = narrowable.num_rows();
        count.result = counts.kinds[0];
        Row& both = row(key + "_apply+counts");
        both.ours.push_back(measure(repeats, [&] {
          result = apply_narrowing(narrowable, n);
          counts = count_choices(narrowable, n);
        }));
        both.rows = narrowable.num_rows();
        both.result = result.corporations;
        both.peer_key = key;
        // The narrowed table itself (taken once the conditions stop changing,
        // for the export or the collection; a preview takes its first rows only).
        Row& taken = row(key + "_table");
        std::size_t taken_rows = 0;
        taken.ours.push_back(measure(repeats, [&] { taken_rows = narrowed_table(extracted[k], result)->num_rows(); }));
        taken.rows = narrowable.num_rows();
        taken.result = taken_rows;
      }
    }
    const std::string peer = run_peer(spec_path, repeats);
    for (auto& r : results) {
      if (!r.peer_key.empty()) r.peer_json.push_back(peer);
    }
  }

  auto median_of = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
  };
  std::printf("%-42s %10s %10s %10s %10s %10s %10s %8s\n", "case (times in ms)", "rows", "result", "best", "median",
              "polars", "polars_n", "ratio");
  for (const auto& r : results) {
    double best = 1e300;
    std::vector<double> medians;
    for (const auto& t : r.ours) {
      best = std::min(best, t.best);
      medians.push_back(t.median);
    }
    std::string peer_text = "-", peer_rows = "-", ratio = "-";
    if (!r.peer_key.empty()) {
      std::vector<double> peer_medians;
      double peer_n = -1;
      for (const auto& json : r.peer_json) {
        const double m = json_number(json, r.peer_key, "median");
        if (m >= 0) peer_medians.push_back(m);
        peer_n = json_number(json, r.peer_key, "corporations");
      }
      const double pm = median_of(peer_medians);
      if (pm >= 0) {
        char b[64];
        std::snprintf(b, sizeof b, "%.2f", pm);
        peer_text = b;
        std::snprintf(b, sizeof b, "%.0f", peer_n);
        peer_rows = b;
        std::snprintf(b, sizeof b, "%.1fx", pm / std::max(1e-6, median_of(medians)));
        ratio = b;
      }
    }
    std::printf("%-42s %10zu %10zu %10.2f %10.2f %10s %10s %8s\n", r.name.c_str(), r.rows, r.result, best,
                median_of(medians), peer_text.c_str(), peer_rows.c_str(), ratio.c_str());
  }
  std::printf(
      "rows: extracted rows (attributes: table rows); result: corporations that pass (counts: the count "
      "beside 株式会社; prepare: corporations). polars: the same filter and the three counts (distinct "
      "corporations per choice under the other conditions) over the same per-row values; ratio: polars "
      "median / ours.\n");
  return 0;
}
