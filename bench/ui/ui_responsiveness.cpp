// How long the UI thread goes without processing events while the application
// fetches real-scale gBizINFO data and collects postal codes.
//
// A precise 1 ms timer on the UI thread notes the time between its ticks; the
// longest gap is the longest time the window did not respond. The refilter
// that the fetch completion asks for runs on the worker pool; the time from
// its request to its result is reported in a column of its own.
//
// usage: bench_ui_responsiveness --data-dir DIR [--repeat N]
//   DIR holds kihon_joho.zip and tokkyo_joho.zip (gen_gbizinfo --zip); the
//   Japan Post archives come from the shared data folder. Everything is served
//   over local HTTPS with a test CA, as in the end-to-end test.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_app.h"
#include "app/main_screen.h"
#include "app/my_action_bar.h"
#include "app/root_widget.h"
#include "core/common/helper.h"
#include "core/extraction/filtering.h"
#include "tests/support/test_https_server.h"

namespace fs = std::filesystem;
using namespace hojinavi;

namespace {

constexpr double TARGET_MS = 100.0;

// Notes the longest pause between ticks of a 1 ms timer on the UI thread, and
// the longest pause apart from the refilter: a pause during which the main
// screen refiltered counts without the refilter's own time.
class StallMeter : public QObject {
 public:
  explicit StallMeter(const MainScreen& screen) : screen_(screen) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const double cpu_now = thread_cpu_ms();
      const double gap_ms = (now - last_ns_) / 1e6;
      const double cpu_ms = cpu_now - last_cpu_ms_;
      last_ns_ = now;
      last_cpu_ms_ = cpu_now;
      if (gap_ms > max_ms_) {
        max_ms_ = gap_ms;
        max_gap_cpu_ms_ = cpu_ms;
      }
      max_cpu_ms_ = std::max(max_cpu_ms_, cpu_ms);
      // The refilter runs on the pool: its time is no part of any stall, and
      // is noted on its own (request to result installed).
      const int refilters = screen_.refilter_count();
      if (refilters != refilters_) refilters_ = refilters;
      refilter_ms_ = std::max(refilter_ms_, screen_.last_refilter_ms());
      max_outside_ms_ = std::max(max_outside_ms_, gap_ms);
    });
  }
  void start() {
    refilters_ = screen_.refilter_count();
    max_ms_ = max_outside_ms_ = refilter_ms_ = max_gap_cpu_ms_ = max_cpu_ms_ = 0;
    clock_.start();
    last_ns_ = 0;
    last_cpu_ms_ = thread_cpu_ms();
    timer_.start();
  }
  void stop() { timer_.stop(); }
  double max_ms() const { return max_ms_; }
  double max_outside_ms() const { return max_outside_ms_; }
  double refilter_ms() const { return refilter_ms_; }
  // CPU time the UI thread itself spent inside the longest gap, and the most
  // it spent inside any gap: a long gap with little CPU time is the thread
  // waiting for a core on a loaded machine, not work done on it.
  double max_gap_cpu_ms() const { return max_gap_cpu_ms_; }
  double max_cpu_ms() const { return max_cpu_ms_; }

 private:
  static double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  }

  const MainScreen& screen_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ns_ = 0;
  int refilters_ = 0;
  double max_ms_ = 0;
  double max_outside_ms_ = 0;
  double refilter_ms_ = 0;
  double last_cpu_ms_ = 0;
  double max_gap_cpu_ms_ = 0;
  double max_cpu_ms_ = 0;
};

struct Row {
  std::string phase;
  std::size_t rows = 0;
  double seconds = 0;
  double longest_ms = 0;   // over the whole task, completion included
  double refilter_ms = 0;  // the refilter inside the completion
  double outside_ms = 0;   // longest stall that is not the refilter
  double gap_cpu_ms = 0;   // UI-thread CPU time inside the longest stall
  double max_cpu_ms = 0;   // most UI-thread CPU time inside any one stall
};

void wait_until_idle(const SharedVars& vars, const MainScreen& screen) {
  while (vars.sub_thread_is_running || screen.refilter_pending()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data_dir;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc)
      data_dir = argv[++i];
    else if (arg == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else {
      std::cerr << "usage: bench_ui_responsiveness --data-dir DIR [--repeat N]\n";
      return 2;
    }
  }
  if (data_dir.empty() || !fs::exists(data_dir / "kihon_joho.zip") || !fs::exists(data_dir / "tokkyo_joho.zip")) {
    std::cerr << "need --data-dir with kihon_joho.zip and tokkyo_joho.zip (gen_gbizinfo --zip)\n";
    return 2;
  }
  data_dir = fs::absolute(data_dir);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  // Served folder: links to the generated archives and the real postal data.
  const fs::path work = test::make_temp_dir("hojinavi-bench-ui-");
  const fs::path served = work / "served";
  fs::create_directories(served / "zipcode/dl/utf/zip");
  fs::create_directories(served / "zipcode/dl/jigyosyo/zip");
  // The server serves regular files only (no links out of its folder): hard
  // links where possible, else copies.
  const auto place = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
  };
  place(data_dir / "kihon_joho.zip", served / "kihon.zip");
  place(data_dir / "tokkyo_joho.zip", served / "tokkyo.zip");
  const fs::path japanpost = fs::path(HOJINAVI_JAPANPOST_DIR);
  place(japanpost / "utf_ken_all.zip", served / "zipcode/dl/utf/zip/utf_ken_all.zip");
  place(japanpost / "jigyosyo.zip", served / "zipcode/dl/jigyosyo/zip/jigyosyo.zip");

  test::TestHttpsServer server(served, 6 * 3600);
  if (!server.started()) {
    std::cerr << "test server: " << server.error() << "\n";
    return 1;
  }
  server.add_route("/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8", "/kihon.zip");
  server.add_route("/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8", "/tokkyo.zip");
  auto env = server.use_for_all_hosts();

  const fs::path run_dir = work / "run";
  fs::create_directories(run_dir);
  fs::current_path(run_dir);

  QApplication application(argc, argv);
  helper::set_resource_base(HOJINAVI_BINARY_DIR);
  MainApp app;
  RootWidget* root = app.build();
  root->show();
  MainScreen* screen = root->main_screen();
  MyActionBar* bar = root->actionbar();
  SharedVars& vars = app.shared_vars();
  StallMeter meter(*screen);
  std::vector<Row> rows;

  const auto measure = [&](const std::string& phase, QPushButton* button) {
    Row row;
    row.phase = phase;
    QElapsedTimer clock;
    meter.start();
    clock.start();
    button->click();
    wait_until_idle(vars, *screen);
    QApplication::processEvents();
    row.seconds = clock.nsecsElapsed() / 1e9;
    meter.stop();
    row.longest_ms = meter.max_ms();
    row.refilter_ms = meter.refilter_ms();
    row.outside_ms = meter.max_outside_ms();
    row.gap_cpu_ms = meter.max_gap_cpu_ms();
    row.max_cpu_ms = meter.max_cpu_ms();
    row.rows = screen->extracted_table()->num_rows();
    std::cerr << phase << ": " << screen->status_text().toStdString() << "\n";
    rows.push_back(row);
  };

  for (int r = 0; r < repeat; ++r) {
    fs::remove(run_dir / "by_business_item.parquet");
    fs::remove(run_dir / "by_patent_info.parquet");
    measure("fetch (download + shaping)", bar->button_fetch_data);
    measure("fetch (today's cache)", bar->button_fetch_data);
    measure("collection", bar->button_collect_zipcodes);
  }

  std::printf("\nUI thread responsiveness (1 ms timer on the UI thread; target < %.0f ms apart from the refilter)\n",
              TARGET_MS);
  std::printf("| %-28s | %10s | %8s | %13s | %11s | %14s | %13s | %14s | %8s |\n", "phase", "rows", "seconds",
              "longest stall", "refilter ms", "w/o refilter", "CPU in stall", "max CPU/stall", "ratio");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(12, '-').c_str(),
              std::string(10, '-').c_str(), std::string(15, '-').c_str(), std::string(13, '-').c_str(),
              std::string(16, '-').c_str(), std::string(15, '-').c_str(), std::string(16, '-').c_str(),
              std::string(10, '-').c_str());
  for (const Row& row : rows) {
    std::printf("| %-28s | %10s | %8.1f | %13.1f | %11.1f | %14.1f | %13.1f | %14.1f | %8.2f |\n", row.phase.c_str(),
                format_count(row.rows).c_str(), row.seconds, row.longest_ms, row.refilter_ms, row.outside_ms,
                row.gap_cpu_ms, row.max_cpu_ms, row.outside_ms / TARGET_MS);
  }
  std::printf("(all times in ms except seconds; ratio = stall w/o refilter / %.0f ms target)\n", TARGET_MS);
  if (repeat > 1) {
    // Median and worst of each phase over the repeats (the machine is shared and noisy).
    std::printf("\n| %-28s | %22s | %22s | %15s |\n", "phase", "median w/o refilter ms", "worst w/o refilter ms",
                "median ratio");
    std::printf("|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(24, '-').c_str(),
                std::string(24, '-').c_str(), std::string(17, '-').c_str());
    for (std::size_t phase = 0; phase < 3; ++phase) {
      std::vector<double> values;
      for (std::size_t i = phase; i < rows.size(); i += 3) values.push_back(rows[i].outside_ms);
      std::sort(values.begin(), values.end());
      const double median = values[values.size() / 2];
      std::printf("| %-28s | %22.1f | %22.1f | %15.2f |\n", rows[phase].phase.c_str(), median, values.back(),
                  median / TARGET_MS);
    }
  }
  app.on_stop();
  fs::current_path(work.parent_path());
  std::error_code ec;
  fs::remove_all(work, ec);
  for (const Row& row : rows) {
    if (row.rows == 0) {
      std::cerr << "a phase ended without rows: the fetch or the collection failed (see the texts above)\n";
      return 1;
    }
  }
  return 0;
}
