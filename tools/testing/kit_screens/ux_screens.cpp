// Screenshots of what the office user reads and presses: the first start, the
// access keys on Alt, the focus frames of the bar and the grid, a fetch that
// failed without data (a real download from an address where nobody listens),
// the data's date, a partly collected extraction in the status and the
// preview's legend, a collection that used kept codes, the save dialog's sizes
// and a composition in its name field, and the 出力先 line of a name with
// underscores.
//
//   Xvfb :95 -screen 0 1700x1000x24 &
//   DISPLAY=:95 ./hojinavi_ux_screens <output folder> [WIDTHxHEIGHT]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/extraction_preview.h"
#include "app/main_app.h"
#include "app/main_screen.h"
#include "app/my_action_bar.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/root_widget.h"
#include "core/common/helper.h"
#include "core/common/platform.h"
#include "core/collection/zipcode_collecter.h"
#include "core/table/table.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"
#include "kit/my_dialogs/file_selection_dialog.h"
#include "kit/my_dialogs/yes_no_box.h"

using namespace hojinavi;

namespace {

// business_table fills its rows by position in this list: 0 is the number, 1 the name, 3 the
// address and 10 the business items. Moving a name here means changing those indices too.
const std::vector<std::string> COLUMNS = {
    "CorporateNumber",    "CorporateName",       "Furigana",         "Address",
    "RepresentativeName", "RepresentativeTitle", "CapitalStock",     "EmployeeCount",
    "MaleEmployeeCount",  "FemaleEmployeeCount", "BusinessItemList", "WebSite",
    "IncorporationDate",  "YearFounded",         "LastUpdated",      "CertificationGrade"};

// Builds rows that repeat in cycles, so the content is the same on every run. Row i = 7 gets the
// number 1000000000007, the Osaka town, 8丁目8番, the items "101" and the prefecture code 27. Columns
// not set stay empty.
std::shared_ptr<const Table> business_table(std::size_t rows) {
  const char* towns[] = {"東京都千代田区丸の内", "沖縄県那覇市久茂地", "大阪府大阪市北区梅田",
                         "北海道札幌市中央区北一条西", "愛知県名古屋市中村区名駅"};
  // Parallel to towns: both are read with i % 5, so the order and the length of the two lists must
  // agree.
  const std::uint8_t codes[] = {13, 47, 27, 1, 23};
  const char* items[] = {"101,305", "229", "101", "305,411", "102,229,305"};
  std::vector<std::vector<std::string>> data;
  std::vector<std::uint8_t> prefs;
  for (std::size_t i = 0; i < rows; ++i) {
    std::vector<std::string> row(COLUMNS.size());
    row[0] = std::to_string(1000000000000ULL + i);
    row[1] = "株式会社サンプル商事" + std::to_string(i + 1);
    row[3] = std::string(towns[i % 5]) + std::to_string(i % 9 + 1) + "丁目" + std::to_string(i % 30 + 1) + "番";
    row[10] = items[i % 5];
    data.push_back(std::move(row));
    prefs.push_back(codes[i % 5]);
  }
  Table table = Table::from_text(COLUMNS, data);
  // The code is added as a numeric column after the text columns, which is why it is not in
  // COLUMNS.
  return std::make_shared<const Table>(*with_column(table, "PrefCode", Column(UInt8Column::from(prefs))));
}

// Codes by the address's last digit: several for 1, none for 2.
class Searcher : public AddressSearcherInterface {
 public:
  // Reports success without fetching anything, so a collection needs no network.
  bool download_data(bool, const std::string&) override { return true; }
  std::string get_zipcode_from_address(const std::string& address, LookupLines*) override {
    // 番 takes three bytes in UTF-8, so the fourth byte from the end is the digit before it: "12番"
    // gives '2'. This holds for the addresses of business_table; one shorter than four bytes would
    // be read out of bounds.
    const char last = address[address.size() - 4];  // the digit before "番"
    if (last == '1') return "***";
    if (last == '2') return "---";
    return "9000015";
  }
};
class NoOffice : public OfficeSearcherInterface {
 public:
  bool download_data(bool, const std::string&) override { return true; }
  // Never finds a code by name, so the codes in the shots depend on Searcher alone.
  std::string get_zipcode_from_office_name(const std::string&, const std::string&, LookupLines*) override {
    return "---";
  }
};

// Small files are really written; larger ones are only extended to their length, so the 90 MB
// entry costs no writing of its content. The save dialog needs the size, not the bytes.
void sized_file(const QString& path, qint64 size) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) {
    if (size <= 4096)
      f.write(QByteArray(size, 'x'));
    else
      f.resize(size);
  }
}

// Sends one half of a keystroke. Press and release are separate so that a shot can be taken while
// Alt is held down.
void key(QWidget* target, QEvent::Type type, int k, Qt::KeyboardModifiers modifiers) {
  QKeyEvent event(type, k, modifiers);
  QApplication::sendEvent(target, &event);
}

}  // namespace

// Prepares a scratch folder and the window, then fills a list of timed steps that run one after
// another in exec(). The order matters: the failed fetch must come before any data is loaded, the
// partial collection before the nationwide one, and the export last.
int main(int argc, char** argv) {
  MainApp::prepare_toolkit(std::filesystem::path(argv[0]).parent_path());
  QApplication application(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QSize size(1280, 720);
  // An argument that does not split into two parts at an "x" is ignored, and 1280 x 720 stays.
  if (argc > 2) {
    const QStringList parts = QString(argv[2]).split('x');
    if (parts.size() == 2) size = QSize(parts[0].toInt(), parts[1].toInt());
  }
  const QString suffix = QString("_%1x%2").arg(size.width()).arg(size.height());
  QDir().mkpath(out);
  const QString work = QDir::tempPath() + "/hojinavi_ux_screens";
  // Files left by an earlier run, such as the cache file and the export made below, would spoil
  // the first start and could bring up the overwrite question.
  QDir(work).removeRecursively();
  QDir().mkpath(work);
  std::filesystem::current_path(work.toStdString());
  helper::set_resource_base(QCoreApplication::applicationDirPath().toStdString());
  // The first fetch is a real one, from an address where nobody listens.
  platform::set_environment("HOJINAVI_GBIZINFO_BASE_URL", "https://127.0.0.1:1");

  MainApp app;
  RootWidget* window = app.build();
  window->resize(size);
  window->move(0, 0);
  window->show();
  MainScreen* screen = window->main_screen();
  MyActionBar* bar = window->actionbar();

  const QString export_dir = work + "/出力先";
  QDir().mkpath(export_dir + "/2025年度");
  // Lengths from two bytes to about 90 MB, with one of exactly 1024, so that the dialog has to
  // write sizes of different magnitudes.
  sized_file(export_dir + "/memo.csv", 2);
  sized_file(export_dir + "/東京都_bom.csv", 43430);
  sized_file(export_dir + "/全国_2025_法人一覧.csv", 90312345);
  sized_file(export_dir + "/沖縄県_shift_jis.csv", 1024);

  // 60,000 rows over five prefectures are 12,000 for each. The table is built once and kept in
  // main, as the fetch function below refers to it.
  const auto table = business_table(60000);
  screen->set_collecter_factory([](const TaskContext& context) {
    return std::make_unique<ZipcodeCollecter>(context, std::make_unique<Searcher>(), std::make_unique<NoOffice>(),
                                              "__temp");
  });

  auto shot = [&](const QString& name) {
    QApplication::processEvents();
    // The window's inner area in screen coordinates. Grabbing the screen there, and not the
    // widget, also catches dialogs lying over the window.
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QPixmap pixmap =
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString file = out + "/" + name + suffix + ".png";
    pixmap.save(file);
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
  };
  auto idle = [&] { return !app.shared_vars().sub_thread_is_running; };

  std::vector<std::pair<int, std::function<void()>>> steps;
  auto step = [&](int wait_ms, std::function<void()> action) { steps.emplace_back(wait_ms, std::move(action)); };

  // The focus frames and access keys of the next shots need an active window.
  step(300, [&] {
    window->raise();
    window->activateWindow();
  });
  step(800, [&] { shot("ux_01_first_start"); });
  step(100, [&] {
    // With the tab reason the button takes the focus as if reached by keyboard, which matters
    // where a style draws the frame only then.
    bar->button_fetch_data->setFocus(Qt::TabFocusReason);
    key(bar->button_fetch_data, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  });
  step(300, [&] { shot("ux_02_access_keys_on_alt"); });
  step(100, [&] { key(bar->button_fetch_data, QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier); });
  step(200, [&] { shot("ux_03_focus_on_the_bar"); });
  // The fetch function is not replaced yet, so this runs the application's own download. The next
  // step allows it four seconds to fail.
  step(100, [&] { screen->fetch_data_async(); });
  step(4000, [&] { shot("ux_04_failed_fetch_without_data"); });
  step(100, [&] { screen->show_preview(true); });
  step(300, [&] { shot("ux_05_failed_fetch_preview"); });
  step(100, [&] {
    screen->show_preview(false);
    // A fetch that fell back on the cache of an earlier day.
    QFile cache(work + "/by_business_item.parquet");
    // One byte is enough: the fetch function set below never reads the file, and only its date is
    // wanted.
    if (cache.open(QIODevice::WriteOnly)) cache.write("x");
    cache.close();
    // Opened a second time to set the date after the write has been flushed; a later write would
    // move it back to now.
    if (cache.open(QIODevice::ReadWrite))
      cache.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
    cache.close();
    screen->set_fetch_function([&](const DisplayStatus& show) -> MainScreen::FetchResult {
      show("以前にダウンロードされた既存データを読み込みました。");
      return std::make_pair(table, std::make_shared<const Table>());
    });
    screen->fetch_data_async();
  });
  step(2500, [&] {
    auto* rows = screen->datagrid->list_view();
    rows->setFocus(Qt::TabFocusReason);
    rows->set_focus_row(2);
    screen->datagrid->toggle(1);
  });
  step(300, [&] { shot("ux_06_data_date_and_grid_focus"); });
  step(100, [&] {});
  // Collects one prefecture only. Its rows end in 2番, 7番, 12番, 17番, 22番 or 27番, so by Searcher's
  // rule half of them get a code and half get "---".
  step(100, [&] {
    screen->prefecture_spinner->set_text("沖縄県");
    screen->confirm_before_collect_zipcodes();
  });
  step(2500, [&] {
    // Skipped if the collection is still running after 2.5 seconds; the next shots would then
    // still show the one prefecture.
    if (idle()) screen->prefecture_spinner->set_text("全国");
  });
  step(800, [&] { shot("ux_07_partly_collected_status"); });
  step(100, [&] { screen->show_preview(true); });
  step(500, [&] { shot("ux_08_partly_collected_preview_legend"); });
  // Collects again, now nationwide, with the codes of the first collection already there.
  step(100, [&] { screen->confirm_before_collect_zipcodes(); });
  step(4000, [&] { shot("ux_09_collection_with_kept_codes"); });
  step(100, [&] {
    screen->show_preview(false);
    screen->confirm_before_export_file(FileType::CSV_UTF8_BOM);
  });
  step(400, [&] {
    // The cast gives null when no save dialog is open. The step then does nothing and the run goes
    // on, so a wrong picture is the only sign.
    if (auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(screen->open_dialog()))
      dialog->layout()->show_dir(export_dir);
  });
  step(400, [&] { shot("ux_10_save_dialog_sizes"); });
  step(100, [&] {
    if (auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(screen->open_dialog())) {
      QLineEdit* name = dialog->layout()->text_filename();
      name->setFocus();
      name->setText("名簿");
      // Puts the cursor behind the name without selecting it, so the composition appears after 名簿
      // and does not replace it.
      name->end(false);
      // Text still being composed, as an input method would send it: shown in the field but not
      // part of its text. The attribute underlines characters 0 to 2, the whole of てすと.
      QInputMethodEvent compose("てすと", {QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, 0, 3, [] {
                                  QTextCharFormat f;
                                  f.setFontUnderline(true);
                                  return f;
                                }())});
      QApplication::sendEvent(name, &compose);
    }
  });
  step(400, [&] { shot("ux_11_save_dialog_composing"); });
  step(100, [&] {
    if (auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(screen->open_dialog())) {
      QLineEdit* name = dialog->layout()->text_filename();
      // An event with neither preedit nor commit text ends the composition and drops てすと, so that
      // the new name is set in a clean field.
      QInputMethodEvent end;
      QApplication::sendEvent(name, &end);
      name->setText("東京都_bom_2025.csv");
      dialog->layout()->button_decision()->click();
    }
  });
  step(600, [&] {
    // The overwrite question when the file exists; otherwise the export ran.
    if (auto* box = qobject_cast<my_dialogs::YesNoBox*>(screen->open_dialog())) box->layout()->button_yes()->click();
  });
  step(1500, [&] { shot("ux_12_export_destination"); });
  step(100, [&] {
    // The stall text as the download writes it (the same text function).
    screen->_display_status(
        "「法人活動情報の基本情報」データファイルをダウンロードしています...  0.0 MB\n"
        "サーバーの応答を待っています（7 秒）");
  });
  step(300, [&] { shot("ux_13_waiting_for_the_server_text"); });
  step(100, [&] { QApplication::quit(); });

  // Starts the timer of a step only when the one before has returned, so each wait is a pause
  // after that step and a slow step delays the rest. The first shot comes about 300 + 800 ms after
  // the start. The index is captured by value because the parameter is gone when the timer fires;
  // the references stay valid while exec() runs.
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
