// Screenshots of the main screen's narrowing: the panel nationwide, the panel
// with conditions set within one prefecture, and the category grid with the
// line of the active conditions above the counts. The tables are the cache
// files of a folder (gen_gbizinfo, then hojinavi-cli shape); the
// municipalities come from Japan Post's address data.
//
//   Xvfb :95 -screen 0 1700x1000x24 &
//   DISPLAY=:95 ./hojinavi_narrowing_screens <cache folder> <utf_ken_all.zip> <output folder> [WIDTHxHEIGHT]
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>

#include "app/main_app.h"
#include "app/main_screen.h"
#include "app/narrowing_panel.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/root_widget.h"
#include "core/acquisition/cache.h"
#include "core/common/helper.h"
#include "core/collection/municipalities.h"
#include "kit/my_dialogs/textinput4ja.h"

using namespace hojinavi;

namespace {

// Stands in for the event loop, as exec() is never called here: it handles events until neither a
// task nor a refilter is pending. The first loop gives up silently after 3000 rounds, which is at
// least 15 seconds of sleeping, so a caller cannot tell a finished task from a stuck one.
void settle(MainScreen* screen, const SharedVars& vars) {
  for (int i = 0; i < 3000 && (vars.sub_thread_is_running || screen->refilter_pending()); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // At least 100 ms more after the flags have cleared, for results and paints that are still
  // queued.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Checks the first entry that begins with the text, so whatever follows the name in the entry does
// not matter. Without a match it only warns, and the next shot lacks that condition.
void tick(QListWidget* list, const QString& starts_with) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text().startsWith(starts_with)) {
      list->item(i)->setCheckState(Qt::Checked);
      return;
    }
  }
  std::fprintf(stderr, "no choice %s\n", starts_with.toStdString().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: hojinavi_narrowing_screens <cache folder> <utf_ken_all.zip> <output folder> [WxH]\n");
    return 2;
  }
  const std::filesystem::path cache_dir = argv[1];
  const std::string ken_all = argv[2];
  const QString out = QString::fromLocal8Bit(argv[3]);
  int width = 1280, height = 720;
  // Values that cannot be read keep their defaults: "1600" alone gives 1600 x 720.
  if (argc > 4) std::sscanf(argv[4], "%dx%d", &width, &height);
  // Read before any window exists, so unreadable tables end the program with code 1; missing
  // arguments give 2.
  auto data = load_cache(cache_dir);
  if (!data) {
    std::fprintf(stderr, "cannot read the cache files\n");
    return 1;
  }
  // The tables are moved, not copied, so data must not be used afterwards. The shared pointers let
  // the fetch function hand out the same tables each time.
  auto business = std::make_shared<const Table>(std::move(data->first));
  auto tokkyo = std::make_shared<const Table>(std::move(data->second));
  QDir().mkpath(out);
  const auto work = std::filesystem::temp_directory_path() / "hojinavi-narrowing-screens";
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);

  QApplication application(argc, argv);
  helper::set_resource_base(HOJINAVI_BINARY_DIR);
  MainApp app;
  RootWidget* root = app.build();
  root->resize(width, height);
  root->show();
  MainScreen* screen = root->main_screen();
  SharedVars& vars = app.shared_vars();
  screen->set_fetch_function([business, tokkyo](const DisplayStatus& show) -> MainScreen::FetchResult {
    show("データの取得が完了しました。");
    return std::make_pair(business, tokkyo);
  });
  // The address data is read when the screen calls this function, not here.
  screen->set_municipality_function([ken_all](const DisplayStatus&) { return load_municipality_index(ken_all); });
  screen->fetch_data_async();
  settle(screen, vars);
  const QString size = QStringLiteral("_%1x%2").arg(width).arg(height);
  // Waits before every picture, then lets the widget draw itself into an image, so other windows
  // on the screen cannot appear in it.
  const auto shot = [&](const char* name) {
    settle(screen, vars);
    root->grab().save(out + "/" + name + size + ".png");
  };

  screen->show_narrowing(true);
  settle(screen, vars);
  shot("narrowing_nationwide");

  NarrowingPanel* panel = screen->narrowing_panel;
  // The prefecture comes first, and settle lets its effects arrive, because tick looks only at the
  // entries the city list holds at that moment.
  screen->prefecture_spinner->set_text("北海道");
  settle(screen, vars);
  tick(panel->city_list, QStringLiteral("札幌市"));
  tick(panel->kind_list, QStringLiteral("株式会社"));
  panel->grade_boxes[0]->setChecked(true);
  panel->grade_boxes[1]->setChecked(true);
  panel->capital_min->setText(QStringLiteral("1,000"));
  // setText does not emit this signal; Qt sends it on Return or when the field loses the focus.
  // Emitting it by hand ends the entry as a user would.
  panel->capital_min->editingFinished();
  shot("narrowing_sapporo");

  // A kanji numeral instead of digits, to show how the panel presents a field it cannot use. It is
  // cleared after the shot so that the later pictures hold only the Sapporo conditions.
  panel->employees_max->setText(QStringLiteral("十"));
  panel->employees_max->editingFinished();
  shot("narrowing_invalid_field");
  panel->employees_max->clear();
  panel->employees_max->editingFinished();

  // Only the panel is closed; the conditions set above are left in place for the last two shots.
  screen->show_narrowing(false);
  shot("narrowing_active_grid");
  screen->show_preview(true);
  shot("narrowing_active_preview");
  app.on_stop();
  std::printf("%s\n", screen->status_text().toStdString().c_str());
  return 0;
}
