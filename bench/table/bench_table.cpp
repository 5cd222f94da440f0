// bench_table OP ARGS...: one measured operation of the table library, in its own
// process so that the peak resident memory belongs to that operation. Prints one
// line: {"seconds": S, "rss_mb": M, "rows": N}. run.sh drives it together with the
// peers (bench/table/peers.js) and prints the comparison table.
//
//   floor FILE                  read the file's bytes once (the I/O floor)
//   prep CSV OUT ROWS           build the 27-column benchmark table from the
//                               basic-information CSV (not measured)
//   csv_read CSV                read the 22-column CSV with a fixed all-text schema
//   pq_write IN OUT             write the table of IN as Parquet to OUT
//   pq_read FILE                read a Parquet file
//   cache_read DIR              read both cache files of DIR
//   same_day DIR                the fetch from today's cache files in DIR (get_corporate_data)
//   sort IN | distinct IN | join IN | csv_write IN OUT
//
// sort, distinct and csv_write time the code the export runs (the row-parallel
// sort and distinct of the extraction, the export's CSV writer in UTF-8); join
// times the table library's left join, which the fetch's shaping uses.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/acquisition/downloader.h"
#include "core/common/logger.h"
#include "core/common/stop_token.h"
#include "core/output/csv_writer.h"
#include "core/output/file_type.h"
#include "core/parquet/parquet.h"
#include "core/table/csv.h"
#include "core/table/table.h"

using namespace hojinavi;

namespace {

const std::vector<std::string> CSV_COLUMNS = {"CorporateNumber",
                                              "CorporateName",
                                              "Furigana",
                                              "CorporateNameEn",
                                              "PostalCode",
                                              "Address",
                                              "Status",
                                              "CloseDate",
                                              "CloseReason",
                                              "RepresentativeName",
                                              "RepresentativeTitle",
                                              "CapitalStock",
                                              "EmployeeCount",
                                              "MaleEmployeeCount",
                                              "FemaleEmployeeCount",
                                              "BusinessItemList",
                                              "BusinessSummary",
                                              "WebSite",
                                              "IncorporationDate",
                                              "YearFounded",
                                              "LastUpdated",
                                              "CertificationGrade"};

// Columns of the join's two sides (disjoint apart from the key) and of distinct.
const std::vector<std::string> LEFT = {"CorporateNumber",
                                       "CorporateName",
                                       "PrefCode",
                                       "Address",
                                       "PatentMainCategory",
                                       "DesignMainCategory",
                                       "TrademarkClassificationCode",
                                       "PostalCode",
                                       "Status",
                                       "LastUpdated"};
const std::vector<std::string> RIGHT = {
    "CorporateNumber",   "Furigana",      "RepresentativeName", "RepresentativeTitle",
    "CapitalStock",      "EmployeeCount", "BusinessItemList",   "WebSite",
    "IncorporationDate", "YearFounded",   "CertificationGrade", "PrefCode_right"};
const std::vector<std::string> DISTINCT = {
    "PrefCode",     "PatentMainCategory", "DesignMainCategory",  "TrademarkClassificationCode", "Status",
    "CapitalStock", "YearFounded",        "RepresentativeTitle", "CertificationGrade",          "EmployeeCount"};

double peak_rss_mb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

[[noreturn]] void die(const std::string& message) {
  std::cerr << "bench_table: " << message << "\n";
  std::exit(1);
}

Table load(const std::string& path) {
  auto t = read_parquet(path);
  if (!t) die(t.error());
  return std::move(*t);
}

template <class T>
T check(Expected<T> e) {
  if (!e) die(e.error());
  return std::move(*e);
}

void report(double seconds, std::size_t rows) {
  std::printf("{\"seconds\": %.4f, \"rss_mb\": %.1f, \"rows\": %zu}\n", seconds, peak_rss_mb(), rows);
}

// The 27-column table: the CSV's 22 columns (first ROWS rows) plus 3 derived text
// columns and 2 unsigned 8-bit columns, deterministic.
int prep(const std::string& csv, const std::string& out, std::size_t rows) {
  CsvReadOptions o;
  o.column_names = CSV_COLUMNS;
  Table t = check(read_csv_file(csv, o));
  Selection first;
  for (std::size_t i = 0; i < std::min(rows, t.num_rows()); ++i) first.push_back(static_cast<std::uint32_t>(i));
  t = check(take(t, first));
  const std::size_t n = t.num_rows();
  static const char* PATENT[] = {"A01", "B65", "G06", "H01", "C07", "F16", ""};
  static const char* DESIGN[] = {"", "", "C1", "H7", "J5", "M3"};
  static const char* TRADEMARK[] = {"", "09", "35", "42", "03", "25", "30", "41"};
  TextColumnBuilder patent, design, trademark;
  UInt8ColumnBuilder pref, pref_right;
  const TextColumn* address = t.text("Address");
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    patent.append(PATENT[h % 7]);
    design.append(DESIGN[(h >> 8) % 6]);
    trademark.append(TRADEMARK[(h >> 16) % 8]);
    std::string_view a = address->view(i);
    pref.append(static_cast<std::uint8_t>(
        a.empty() ? 0 : (static_cast<unsigned char>(a[0]) + static_cast<unsigned char>(a.size() > 2 ? a[2] : 0)) % 48));
    if ((h >> 24) % 10 == 0)
      pref_right.append_null();
    else
      pref_right.append(static_cast<std::uint8_t>((h >> 32) % 48));
  }
  t = check(with_column(t, "PatentMainCategory", Column(patent.finish())));
  t = check(with_column(t, "DesignMainCategory", Column(design.finish())));
  t = check(with_column(t, "TrademarkClassificationCode", Column(trademark.finish())));
  t = check(with_column(t, "PrefCode", Column(pref.finish())));
  t = check(with_column(t, "PrefCode_right", Column(pref_right.finish())));
  Status s = write_parquet(t, out);
  if (!s) die(s.error());
  std::printf("{\"rows\": %zu, \"columns\": %zu}\n", t.num_rows(), t.num_columns());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_table OP ARGS... (see the source)\n";
    return 2;
  }
  const std::string op = argv[1];
  using clock = std::chrono::steady_clock;
  auto seconds_since = [](clock::time_point t0) { return std::chrono::duration<double>(clock::now() - t0).count(); };
  if (op == "prep" && argc == 5) return prep(argv[2], argv[3], std::stoull(argv[4]));
  if (op == "floor") {
    auto t0 = clock::now();
    int fd = ::open(argv[2], O_RDONLY);
    if (fd < 0) die(std::string("cannot open ") + argv[2]);
    std::vector<char> buf(16u << 20);
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(got);
    ::close(fd);
    report(seconds_since(t0), total);
    return 0;
  }
  if (op == "csv_read") {
    CsvReadOptions o;
    o.column_names = CSV_COLUMNS;
    auto t0 = clock::now();
    Table t = check(read_csv_file(argv[2], o));
    report(seconds_since(t0), t.num_rows());
    return 0;
  }
  if (op == "cache_read") {
    // Both cache files of DIR, as the same-day start reads them.
    const std::string dir = argv[2];
    auto t0 = clock::now();
    Table business = load(dir + "/by_business_item.parquet");
    Table patents = load(dir + "/by_patent_info.parquet");
    report(seconds_since(t0), business.num_rows() + patents.num_rows());
    return 0;
  }
  if (op == "same_day") {
    // The window's same-day start: the fetch in DIR, whose cache files are of
    // today (their modification time is set to now first, outside the timing).
    const std::string dir = argv[2];
    for (const char* name : {"by_business_item.parquet", "by_patent_info.parquet"}) {
      std::filesystem::last_write_time(std::filesystem::path(dir) / name,
                                       std::filesystem::file_time_type::clock::now());
    }
    std::filesystem::current_path(dir);
    Logger logger(std::string("same_day.log"));
    const TaskContext context{logger, [](const std::string&) {}, StopToken::never(), {}};
    auto t0 = clock::now();
    auto data = downloader::get_corporate_data(std::filesystem::path(), context);
    const double seconds = seconds_since(t0);
    if (!data) die("the same-day start read no cache (see " + dir + "/same_day.log)");
    report(seconds, data->first.num_rows() + data->second.num_rows());
    return 0;
  }
  if (op == "pq_read") {
    auto t0 = clock::now();
    Table t = load(argv[2]);
    report(seconds_since(t0), t.num_rows());
    return 0;
  }
  Table t = load(argv[2]);
  auto t0 = clock::now();
  std::size_t rows = 0;
  if (op == "pq_write" && argc == 4) {
    Status s = write_parquet(t, argv[3]);
    if (!s) die(s.error());
    rows = t.num_rows();
  } else if (op == "csv_write" && argc == 4) {
    // The export's writer, as the application calls it (its log goes beside the output).
    Logger logger(std::string(argv[3]) + ".log");
    t0 = clock::now();
    if (!write_csv(t, argv[3], FileType::CSV_UTF8, logger, {})) die("the export's CSV writer failed");
    rows = t.num_rows();
  } else if (op == "sort") {
    // The export's sort: the row order, then one gather.
    rows = check(take(t, check(sort_indices(t, {{"PrefCode"}, {"Address"}, {"CorporateNumber"}})))).num_rows();
  } else if (op == "distinct") {
    Table s = check(select(t, DISTINCT));
    t0 = clock::now();
    rows = distinct(s).num_rows();
  } else if (op == "join") {
    Table left = check(select(t, LEFT));
    Table right_all = check(select(t, RIGHT));
    Selection every_third;
    for (std::size_t i = 0; i < right_all.num_rows(); i += 3) every_third.push_back(static_cast<std::uint32_t>(i));
    Table right = check(take(right_all, every_third));
    t0 = clock::now();
    rows = check(left_join(left, right, "CorporateNumber")).num_rows();
  } else {
    die("unknown operation " + op);
  }
  report(seconds_since(t0), rows);
  return 0;
}
