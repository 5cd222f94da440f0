// How long the window's event loop is blocked, and how long the counts take to
// follow a click, when the user changes the extraction on the real main screen.
//
// The application's window (MainApp, offscreen) gets the two cache tables of
// DIR through its fetch; then, for every scene, in rounds, these clicks are
// given from inside the event loop:
//   switch     the scene switch (from the previous scene)
//   none       "すべて解除"
//   all        "すべて選択" (every category ticked: the largest extraction)
//   row        a press on the first row of the grid (one category unticked)
//   mode       the second match mode, then back to the first ("mode back")
//   pref       "東京都", then "全国" ("pref back")
// every other round with the extraction's preview shown instead of the grid.
// With --ken-all, also the narrowing, with its panel shown (the counts beside
// the choices computed at every change): a legal form ticked ("kind"), a
// municipality ("city"), a capital from 1,000 万円 ("capital"), and every
// condition cleared at once ("clear").
// A precise 1 ms timer on the UI thread notes the longest time between its
// ticks from the click until the counts are shown (the longest block), and the
// time from the click to the counts (the status, the counts beside the
// choices and the preview of the newest extraction shown), and the time from
// the click to its extracted table installed (which the commands wait for).
//
// usage: bench_ui_refilter --cache-dir DIR [--ken-all utf_ken_all.zip] [--repeat N] [--label TEXT]
//   DIR holds by_business_item.parquet and by_patent_info.parquet
//   (gen_gbizinfo, then hojinavi-cli shape; see run_refilter.sh).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "app/main_app.h"
#include "app/main_screen.h"
#include "app/narrowing_panel.h"
#include "core/collection/municipalities.h"
#include "kit/my_dialogs/textinput4ja.h"
#include "app/my_action_bar.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/prefecture_spinner/spinner.h"
#include "app/root_widget.h"
#include "core/acquisition/cache.h"
#include "core/common/helper.h"
#include "core/common/parallel.h"
#include "core/extraction/match_mode.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/header_item.h"
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"

namespace fs = std::filesystem;
using namespace hojinavi;

namespace {

constexpr double BLOCK_TARGET_MS = 16.0;
constexpr double COUNTS_TARGET_MS = 50.0;

// Longest gap between the ticks of a 1 ms timer on the UI thread.
class BlockMeter {
 public:
  BlockMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const double cpu = thread_cpu_ms();
      const double gap = (now - last_ns_) / 1e6;
      if (gap > max_ms_) {
        max_ms_ = gap;
        max_cpu_ms_ = cpu - last_cpu_ms_;
      }
      last_ns_ = now;
      last_cpu_ms_ = cpu;
    });
    clock_.start();
    timer_.start();
  }
  void reset() {
    last_ns_ = clock_.nsecsElapsed();
    last_cpu_ms_ = thread_cpu_ms();
    max_ms_ = max_cpu_ms_ = 0;
  }
  // The UI thread's own CPU time inside the longest block: a block much longer
  // than it is the thread waiting for a core on a loaded machine.
  double max_cpu_ms() const { return max_cpu_ms_; }
  static double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  }
  // The gap still open counts too (the loop may be blocked right now).
  double max_ms() const { return std::max(max_ms_, (clock_.nsecsElapsed() - last_ns_) / 1e6); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ns_ = 0;
  double max_ms_ = 0;
  double last_cpu_ms_ = 0;
  double max_cpu_ms_ = 0;
};

struct Sample {
  double block_ms = 0;
  double block_cpu_ms = 0;
  double counts_ms = 0;
  double table_ms = 0;
  double compute_ms = 0;
  std::size_t rows = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path cache_dir;
  int repeat = 5;
  std::string label = "";
  std::string ken_all;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cache-dir" && i + 1 < argc)
      cache_dir = argv[++i];
    else if (arg == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--label" && i + 1 < argc)
      label = argv[++i];
    else if (arg == "--ken-all" && i + 1 < argc)
      ken_all = argv[++i];
    else {
      std::cerr << "usage: bench_ui_refilter --cache-dir DIR [--repeat N] [--label TEXT]\n";
      return 2;
    }
  }
  if (cache_dir.empty()) {
    std::cerr << "need --cache-dir with by_business_item.parquet and by_patent_info.parquet\n";
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  auto data = load_cache(cache_dir);
  if (!data) {
    std::cerr << "cannot read the cache files in " << cache_dir << "\n";
    return 1;
  }
  auto business = std::make_shared<const Table>(std::move(data->first));
  auto tokkyo = std::make_shared<const Table>(std::move(data->second));

  const fs::path work = fs::temp_directory_path() / ("hojinavi-bench-ui-refilter-" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::current_path(work);
  QApplication application(argc, argv);
  helper::set_resource_base(HOJINAVI_BINARY_DIR);
  MainApp app;
  RootWidget* root = app.build();
  root->resize(1280, 720);
  root->show();
  MainScreen* screen = root->main_screen();
  SharedVars& vars = app.shared_vars();
  screen->set_fetch_function(
      [business, tokkyo](const DisplayStatus&) -> MainScreen::FetchResult { return std::make_pair(business, tokkyo); });
  screen->fetch_data_async();
  while (vars.sub_thread_is_running || screen->refilter_pending())
    QApplication::processEvents(QEventLoop::AllEvents, 5);

  BlockMeter meter;
  // Gives one action from inside the event loop and waits for the counts.
  const auto measure = [&](const std::function<void()>& action) {
    Sample sample;
    QEventLoop loop;
    QElapsedTimer clock;
    bool installed = false;
    double shown_ms = -1;
    const auto shown =
        QObject::connect(screen, &MainScreen::counts_shown, [&] { shown_ms = clock.nsecsElapsed() / 1e6; });
    const auto connection = QObject::connect(screen, &MainScreen::extraction_changed, [&] {
      if (screen->refilter_pending()) return;
      sample.table_ms = clock.nsecsElapsed() / 1e6;
      // An extraction installed without a showing of its own (nothing to build) shows its counts with it.
      sample.counts_ms = shown_ms >= 0 ? shown_ms : sample.table_ms;
      installed = true;
      // The repaint of what changed is part of the block measured.
      QTimer::singleShot(30, &loop, &QEventLoop::quit);
    });
    QTimer::singleShot(20, [&] {
      meter.reset();
      clock.start();
      action();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    QObject::disconnect(shown);
    sample.block_ms = meter.max_ms();
    sample.block_cpu_ms = meter.max_cpu_ms();
    if (!installed) sample.counts_ms = -1;
    sample.rows = screen->extracted_table()->num_rows();
    sample.compute_ms = screen->last_refilter_compute_ms();
    return sample;
  };

  const Scene scenes[] = {Scene::BY_BUSINESS_ITEMS, Scene::BY_PATENT_INFO, Scene::BY_DESIGN_INFO,
                          Scene::BY_TRADEMARK_INFO};
  std::vector<std::string> actions = {"switch", "none", "all", "row", "mode", "mode back", "pref", "pref back"};
  // [scene][action] samples.
  std::map<Scene, std::map<std::string, std::vector<Sample>>> samples;
  std::map<Scene, std::size_t> all_rows;
  for (int round = 0; round < repeat; ++round) {
    screen->show_preview(round % 2 == 1);
    for (const Scene scene : scenes) {
      // The switch comes from the scene before (the last one for the first).
      auto& by_action = samples[scene];
      by_action["switch"].push_back(measure([&] { screen->switch_scene(scene); }));
      by_action["none"].push_back(measure([&] { screen->deselect_all_button->click(); }));
      by_action["all"].push_back(measure([&] { screen->select_all_button->click(); }));
      all_rows[scene] = by_action["all"].back().rows;
      by_action["row"].push_back(measure([&] {
        auto* view = screen->datagrid->list_view();
        const QPoint pos = view->visualRect(view->model()->index(0, 1)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
      }));
      const QStringList modes = screen->search_mode_spinner->values();
      by_action["mode"].push_back(measure([&] { screen->search_mode_spinner->set_text(modes.at(1)); }));
      by_action["mode back"].push_back(measure([&] { screen->search_mode_spinner->set_text(modes.at(0)); }));
      by_action["pref"].push_back(measure([&] { screen->prefecture_spinner->set_text("東京都"); }));
      by_action["pref back"].push_back(measure([&] { screen->prefecture_spinner->set_text("全国"); }));
      screen->select_all_button->click();
      while (screen->refilter_pending()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  if (!ken_all.empty()) {
    screen->set_municipality_function([ken_all](const DisplayStatus&) { return load_municipality_index(ken_all); });
    screen->show_narrowing(true);
    while (vars.sub_thread_is_running || screen->refilter_pending())
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!screen->municipalities()) {
      std::cerr << "the municipalities could not be read from " << ken_all << "\n";
      return 1;
    }
    for (const char* a : {"kind", "city", "capital", "clear"}) actions.push_back(a);
    NarrowingPanel* panel = screen->narrowing_panel;
    for (int round = 0; round < repeat; ++round) {
      for (const Scene scene : scenes) {
        screen->switch_scene(scene);
        while (screen->refilter_pending()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        auto& by_action = samples[scene];
        by_action["kind"].push_back(measure([&] { panel->kind_list->item(0)->setCheckState(Qt::Checked); }));
        by_action["city"].push_back(measure([&] {
          // A municipality with corporations (Tokyo's first ward in data order).
          for (int i = 0; i < panel->city_list->count(); ++i) {
            if (panel->city_list->item(i)->text().startsWith(QStringLiteral("東京都千代田区"))) {
              panel->city_list->item(i)->setCheckState(Qt::Checked);
              return;
            }
          }
          panel->city_list->item(0)->setCheckState(Qt::Checked);
        }));
        by_action["capital"].push_back(measure([&] {
          panel->capital_min->setText(QStringLiteral("1000"));
          emit panel->capital_min->editingFinished();
        }));
        by_action["clear"].push_back(measure([&] { screen->clear_narrowing_button->click(); }));
      }
    }
    screen->show_narrowing(false);
  }

  std::printf(
      "\nMain screen, %s: by-business-items %s rows, by-patent-information %s rows; %u pool threads; %d rounds "
      "(every other one with the preview shown)\n",
      label.empty() ? cache_dir.string().c_str() : label.c_str(), format_count(business->num_rows()).c_str(),
      format_count(tokkyo->num_rows()).c_str(), pool_threads(), repeat);
  std::printf("targets: longest block <= %.0f ms, click-to-counts <= %.0f ms\n", BLOCK_TARGET_MS, COUNTS_TARGET_MS);
  std::printf("| %-10s | %-9s | %12s | %16s | %16s | %14s | %16s | %16s | %15s | %10s |\n", "scene", "action",
              "rows (all)", "block median ms", "block worst ms", "CPU in worst", "counts median ms", "counts worst ms",
              "table worst ms", "compute ms");
  std::printf(
      "(table: click to the extracted table installed, which the commands wait for; compute: the refilter's\n"
      " own time on the pool, rows and table, median; the rest is waiting for a thread of the pool and the\n"
      " showing)\n");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(12, '-').c_str(), std::string(11, '-').c_str(),
              std::string(14, '-').c_str(), std::string(18, '-').c_str(), std::string(18, '-').c_str(),
              std::string(16, '-').c_str(), std::string(18, '-').c_str(), std::string(18, '-').c_str(),
              std::string(17, '-').c_str(), std::string(12, '-').c_str());
  bool failed_install = false;
  struct Worst {
    double block = 0, counts = 0, table = 0;
  };
  std::map<Scene, Worst> worst;
  for (const Scene scene : scenes) {
    for (const std::string& action : actions) {
      std::vector<double> blocks, counts, tables, computes;
      double worst_cpu = 0, worst_block = -1;
      for (const Sample& s : samples[scene][action]) {
        if (s.block_ms > worst_block) {
          worst_block = s.block_ms;
          worst_cpu = s.block_cpu_ms;
        }
        blocks.push_back(s.block_ms);
        computes.push_back(s.compute_ms);
        counts.push_back(s.counts_ms);
        tables.push_back(s.table_ms);
        if (s.counts_ms < 0) failed_install = true;
      }
      const double block_worst = *std::max_element(blocks.begin(), blocks.end());
      const double counts_worst = *std::max_element(counts.begin(), counts.end());
      const double table_worst = *std::max_element(tables.begin(), tables.end());
      worst[scene].block = std::max(worst[scene].block, block_worst);
      worst[scene].counts = std::max(worst[scene].counts, counts_worst);
      worst[scene].table = std::max(worst[scene].table, table_worst);
      std::printf("| %-10s | %-9s | %12s | %16.1f | %16.1f | %14.1f | %16.1f | %16.1f | %15.1f | %10.1f |\n",
                  action == "switch" ? name(scene).c_str() : "", action.c_str(),
                  action == "all" ? format_count(all_rows[scene]).c_str() : "", median(blocks), block_worst, worst_cpu,
                  median(counts), counts_worst, table_worst, median(computes));
    }
  }
  std::printf("\n| %-10s | %16s | %12s | %18s | %12s | %16s |\n", "scene", "worst block ms", "ratio 16 ms",
              "worst counts ms", "ratio 50 ms", "worst table ms");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(12, '-').c_str(), std::string(18, '-').c_str(),
              std::string(14, '-').c_str(), std::string(20, '-').c_str(), std::string(14, '-').c_str(),
              std::string(18, '-').c_str());
  for (const Scene scene : scenes) {
    std::printf("| %-10s | %16.1f | %12.2f | %18.1f | %12.2f | %16.1f |\n", name(scene).c_str(), worst[scene].block,
                worst[scene].block / BLOCK_TARGET_MS, worst[scene].counts, worst[scene].counts / COUNTS_TARGET_MS,
                worst[scene].table);
  }
  app.on_stop();
  fs::current_path(work.parent_path());
  std::error_code ec;
  fs::remove_all(work, ec);
  if (failed_install) {
    std::cerr << "an action's counts never came (see the table: -1)\n";
    return 1;
  }
  return 0;
}
