// Screenshots of the application window at a given size: the progress of a
// fetch and of a collection, the extraction's preview before and after the
// collection, the question asked when the window is closed during a task, the
// save dialog over a folder of long file names (list and icon view) and the
// status after an export. The work of the two tasks is replaced by small
// in-memory functions over a generated table of many rows.
//
//   Xvfb :95 -screen 0 1700x1000x24 &
//   DISPLAY=:95 ./hojinavi_app_screens <output folder> [WIDTHxHEIGHT]
//   DISPLAY=:95 QT_SCALE_FACTOR=1.5 ./hojinavi_app_screens <output folder> --taskbar 40 --title-bar 31
//
// WIDTHxHEIGHT is the window's inner size. With --taskbar N (physical pixels at
// the bottom of the screen) and --title-bar N (logical pixels above the window)
// the window is placed as the application places it, in the screen's work area
// without the taskbar; the shots are then named after the screen and scale.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/extraction_preview.h"
#include "app/main_app.h"
#include "app/main_screen.h"
#include "app/my_action_bar.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/root_widget.h"
#include "core/common/file_io.h"
#include "core/common/helper.h"
#include "core/common/platform.h"
#include "core/table/table.h"
#include "kit/my_dialogs/file_selection_dialog.h"
#include "kit/my_dialogs/yes_no_box.h"

using namespace hojinavi;

namespace {

const std::vector<std::string> COLUMNS = {
    "CorporateNumber",    "CorporateName",       "Furigana",         "Address",
    "RepresentativeName", "RepresentativeTitle", "CapitalStock",     "EmployeeCount",
    "MaleEmployeeCount",  "FemaleEmployeeCount", "BusinessItemList", "WebSite",
    "IncorporationDate",  "YearFounded",         "LastUpdated",      "CertificationGrade"};

// A by-business-items table of `rows` corporations spread over a few prefectures.
std::shared_ptr<const Table> business_table(std::size_t rows) {
  const char* towns[] = {"東京都千代田区丸の内", "沖縄県那覇市久茂地", "大阪府大阪市北区梅田",
                         "北海道札幌市中央区北一条西", "愛知県名古屋市中村区名駅"};
  const std::uint8_t codes[] = {13, 47, 27, 1, 23};
  const char* items[] = {"101,305", "229", "101", "305,411", "102,229,305"};
  std::vector<std::vector<std::string>> data;
  std::vector<std::uint8_t> prefs;
  data.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    std::vector<std::string> row(COLUMNS.size());
    row[0] = std::to_string(1000000000000ULL + i);
    row[1] = "株式会社サンプル商事" + std::to_string(i + 1);
    row[2] = "サンプルショウジ";
    row[3] = std::string(towns[i % 5]) + std::to_string(i % 9 + 1) + "丁目" + std::to_string(i % 30 + 1) + "番";
    row[4] = "山田 太郎";
    row[5] = "代表取締役";
    row[6] = std::to_string((i % 50 + 1) * 1000000);
    row[7] = std::to_string(i % 300 + 1);
    row[10] = items[i % 5];
    row[11] = "https://example.co.jp/";
    row[12] = "2001-04-01";
    data.push_back(std::move(row));
    prefs.push_back(codes[i % 5]);
  }
  Table table = Table::from_text(COLUMNS, data);
  return std::make_shared<const Table>(*with_column(table, "PrefCode", Column(UInt8Column::from(prefs))));
}

void touch(const QString& path) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write("x\n");
}

}  // namespace

int main(int argc, char** argv) {
  MainApp::prepare_toolkit(platform::executable_dir());
  QApplication application(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QSize size(1280, 720);
  int taskbar = -1, title_bar = 0;
  for (int i = 2; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--taskbar" && i + 1 < argc) {
      taskbar = QString(argv[++i]).toInt();
    } else if (arg == "--title-bar" && i + 1 < argc) {
      title_bar = QString(argv[++i]).toInt();
    } else {
      const QStringList parts = arg.split('x');
      if (parts.size() == 2) size = QSize(parts[0].toInt(), parts[1].toInt());
    }
  }
  QScreen* screen_of_window = QGuiApplication::primaryScreen();
  QString suffix = QString("_%1x%2").arg(size.width()).arg(size.height());
  MainApp::Placement placement{QRect(QPoint(0, 0), size), size};
  if (taskbar >= 0) {
    const QRect whole = screen_of_window->geometry();
    const qreal scale = screen_of_window->devicePixelRatio();
    const QRect work_area(whole.x(), whole.y(), whole.width(), whole.height() - qRound(taskbar / scale));
    placement = MainApp::place_window(work_area, QMargins(0, title_bar, 0, 0));
    size = placement.geometry.size();
    suffix = QString("_screen%1x%2_at%3_window%4x%5")
                 .arg(qRound(whole.width() * scale))
                 .arg(qRound(whole.height() * scale))
                 .arg(qRound(scale * 100))
                 .arg(size.width())
                 .arg(size.height());
  }
  QDir().mkpath(out);
  // The log goes to a scratch working folder.
  const QString work = QDir::tempPath() + "/hojinavi_app_screens";
  QDir().mkpath(work);
  std::filesystem::current_path(path_from_utf8(work.toStdString()));
  helper::set_resource_base(QCoreApplication::applicationDirPath().toStdString());

  MainApp app;
  RootWidget* window = app.build();
  window->setMinimumSize(placement.minimum);
  window->setGeometry(placement.geometry);
  window->show();
  MainScreen* screen = window->main_screen();
  SharedVars* vars = &app.shared_vars();

  // Long names in the export folder, as in the question about "okinaw…".
  const QString export_dir = work + "/出力先";
  QDir(export_dir).removeRecursively();
  QDir().mkpath(export_dir + "/2025年度");
  for (int part = 1; part <= 3; ++part)
    touch(export_dir + QString("/okinawa_2025_corporations_with_postcodes_part%1.csv").arg(part));

  std::atomic<int> hold{0};  // the task waits while its stage equals hold
  const auto table = business_table(300000);
  screen->set_fetch_function([&](const DisplayStatus& show) -> MainScreen::FetchResult {
    show("「法人活動情報の基本情報」をダウンロードしています...");
    for (int i = 0; i <= 100; ++i) {
      screen->report_progress(static_cast<std::uint64_t>(i) * 1048576, 100ull * 1048576);
      if (i == 42)
        while (hold == 1 && !vars->is_abort) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    show("法人データの取得が完了しました。");
    return std::make_pair(table, std::make_shared<const Table>());
  });
  screen->set_collect_function([&](std::shared_ptr<const Table> input, const DisplayStatus& show) {
    // The longest status text, five lines, above the progress bar.
    show(
        "郵便番号を収集しています... (36,000 / 60,000 件)\n選択された営業品目: 71 件\n該当する法人: 300,000 件\n"
        "（郵便番号 一部収集済み）\nメモリの使用量: 1,234 MB");
    screen->report_progress(36000, input->num_rows());
    while (hold == 2 && !vars->is_abort) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    show("郵便番号の収集が完了しました。");
    std::vector<std::string> codes(input->num_rows());
    for (std::size_t i = 0; i < codes.size(); ++i)
      codes[i] = std::to_string(100 + i % 800) + "-" + std::to_string(1000 + i % 9000);
    return std::make_shared<const Table>(*with_column(*input, "PostCode", Column(TextColumn::from(codes))));
  });

  auto shot = [&](const QString& name) {
    QApplication::processEvents();
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    QPixmap pixmap;
    if (taskbar >= 0) {
      // The whole screen, with the taskbar and the title bar that Windows would
      // draw there painted in, so that what the window covers can be seen.
      pixmap = screen_of_window->grabWindow(0);
      QPainter painter(&pixmap);
      const qreal scale = pixmap.devicePixelRatio();
      const QRect whole = screen_of_window->geometry();
      painter.fillRect(QRectF(0, whole.height() - taskbar / scale, whole.width(), taskbar / scale), QColor(32, 32, 48));
      painter.fillRect(QRect(frame.x(), frame.y() - title_bar, frame.width(), title_bar), QColor(60, 110, 190));
      painter.setPen(Qt::white);
      painter.drawText(QRect(frame.x() + 8, frame.y() - title_bar, frame.width(), title_bar), Qt::AlignVCenter,
                       window->windowTitle());
    } else {
      pixmap = screen_of_window->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    const QString file = out + "/" + name + suffix + ".png";
    pixmap.save(file);
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
  };

  std::vector<std::pair<int, std::function<void()>>> steps;
  auto step = [&](int wait_ms, std::function<void()> action) { steps.emplace_back(wait_ms, std::move(action)); };

  step(800, [&] {
    hold = 1;
    screen->fetch_data_async();
  });
  step(1200, [&] { shot("app_fetch_progress"); });
  step(100, [&] { hold = 0; });
  step(2500, [&] { shot("app_after_fetch"); });
  step(100, [&] { screen->preview_button->click(); });
  step(500, [&] { shot("app_preview"); });
  step(100, [&] {
    screen->prefecture_spinner->set_text("沖縄県");  // collect one prefecture first
    hold = 2;
    screen->confirm_before_collect_zipcodes();
  });
  step(900, [&] { shot("app_collect_progress"); });
  step(100, [&] { screen->show_preview(false); });
  step(300, [&] { shot("app_collect_grid_locked"); });
  step(100, [&] { screen->show_preview(true); });
  step(100, [&] { window->close(); });
  step(700, [&] { shot("app_close_question"); });
  step(100, [&] {
    if (auto* box = qobject_cast<my_dialogs::YesNoBox*>(app.close_box())) box->layout()->button_no()->click();
    hold = 0;
  });
  step(2500, [&] {
    auto* bar = screen->preview->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    shot("app_preview_collected");
  });
  step(100, [&] { screen->prefecture_spinner->set_text("全国"); });
  step(500, [&] { shot("app_kept_codes_partial"); });
  step(100, [&] {
    screen->confirm_before_export_file(FileType::CSV_UTF8);
    // Partly collected: the export asks first.
    if (auto* box = qobject_cast<my_dialogs::YesNoBox*>(screen->open_dialog())) box->layout()->button_yes()->click();
  });
  step(300, [&] {
    if (auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(screen->open_dialog()))
      dialog->layout()->show_dir(export_dir);
  });
  step(500, [&] { shot("app_save_dialog_long_names"); });
  step(100, [&] {
    if (auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(screen->open_dialog()))
      dialog->layout()->change_display();
  });
  step(500, [&] { shot("app_save_dialog_long_names_icons"); });
  step(100, [&] {
    if (auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(screen->open_dialog())) {
      dialog->layout()->text_filename()->setText("hojinavi_export");
      dialog->layout()->button_decision_click();
    }
  });
  step(2500, [&] {
    screen->show_preview(false);
    shot("app_export_status");
  });
  step(100, [&] { QApplication::quit(); });

  // One step after the other: each one schedules the next when it is done.
  std::function<void(std::size_t)> run = [&](std::size_t i) {
    if (i >= steps.size()) return;
    QTimer::singleShot(steps[i].first, &application, [&, i] {
      steps[i].second();
      run(i + 1);
    });
  };
  run(0);
  return application.exec();
}
