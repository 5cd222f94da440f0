#pragma once
// The action bar and the main screen in one window, as the root widget stacks
// and wires them, over small in-memory corporate tables; the tasks' work is
// replaced by small functions. Shared by the main screen's test programs.
#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "app/my_action_bar.h"
#include "app/narrowing_panel.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/prefecture_spinner/spinner.h"
#include "core/common/logger.h"
#include "core/table/table.h"
#include "tests/support/test_files.h"
#include "tests/support/test_https_server.h"

namespace screen_fixture {

namespace fs = std::filesystem;
using namespace hojinavi;

inline const std::vector<std::string> COMMON_COLUMNS = {
    "CorporateNumber",    "CorporateName",       "Furigana",         "Address",
    "RepresentativeName", "RepresentativeTitle", "CapitalStock",     "EmployeeCount",
    "MaleEmployeeCount",  "FemaleEmployeeCount", "BusinessItemList", "WebSite",
    "IncorporationDate",  "YearFounded",         "LastUpdated",      "CertificationGrade"};

struct Corp {
  std::string number, name, address, items;
  std::string capital = "", grade = "";
};

// A by-business-items table with every column the export needs.
inline std::shared_ptr<const Table> business_table(const std::vector<Corp>& corps) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint8_t> prefs;
  for (const Corp& c : corps) {
    std::vector<std::string> row(COMMON_COLUMNS.size());
    row[0] = c.number;
    row[1] = c.name;
    row[3] = c.address;
    row[6] = c.capital;
    row[10] = c.items;
    row[15] = c.grade;
    rows.push_back(row);
    prefs.push_back(c.address.rfind("東京都", 0) == 0 ? 13 : 1);
  }
  Table table = Table::from_text(COMMON_COLUMNS, rows);
  return std::make_shared<const Table>(*with_column(table, "PrefCode", Column(UInt8Column::from(prefs))));
}

struct Patent {
  std::string number, address, patent, patent_jp;
};

inline std::shared_ptr<const Table> tokkyo_table(const std::vector<Patent>& patents) {
  std::vector<std::string> names = COMMON_COLUMNS;
  for (const char* extra :
       {"PatentMainCategory", "PatentClassificationCodeJP", "DesignMainCategory", "DesignClassificationCodeJP",
        "TrademarkClassificationCode", "TrademarkClassificationCodeJP"}) {
    names.push_back(extra);
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint8_t> prefs;
  for (const Patent& p : patents) {
    std::vector<std::string> row(names.size());
    row[0] = p.number;
    row[1] = "特許法人" + p.number;
    row[3] = p.address;
    row[16] = p.patent;
    row[17] = p.patent_jp;
    rows.push_back(row);
    prefs.push_back(13);
  }
  Table table = Table::from_text(names, rows);
  return std::make_shared<const Table>(*with_column(table, "PrefCode", Column(UInt8Column::from(prefs))));
}

inline const std::vector<Corp> CORPS = {
    {"1000000000001", "東京一", "東京都千代田区丸の内1-1", "101,305"},
    {"1000000000002", "東京二", "東京都港区芝公園4-2", "305,101"},
    {"1000000000003", "北海", "北海道札幌市中央区北1条西2", "229"},
    {"1000000000004", "品目なし", "北海道函館市", "999"},
};

// Two corporations, one with two patent rows (G06, H04), one with one (G06).
inline const std::vector<Patent> PATENTS = {
    {"2000000000001", "東京都新宿区西新宿2-8-1", "G06", "計算"},
    {"2000000000001", "東京都新宿区西新宿2-8-1", "H04", "電気通信"},
    {"2000000000002", "東京都渋谷区道玄坂1", "G06", "計算"},
};

inline MainScreen::FetchResult tables(const std::vector<Corp>& corps = CORPS,
                                      const std::vector<Patent>& patents = PATENTS) {
  return std::make_pair(business_table(corps), tokkyo_table(patents));
}

// The input with the same code in every row.
inline std::shared_ptr<const Table> with_codes(const std::shared_ptr<const Table>& input,
                                               const std::string& code = "100-0005") {
  return std::make_shared<const Table>(
      *with_column(*input, "PostCode", Column(TextColumn::repeat(code, input->num_rows()))));
}

struct Harness {
  fs::path dir = test::make_temp_dir("hojinavi-screen-");
  Logger logger{dir / "logs" / "HOJINAVI.log"};
  SharedVars vars;
  QWidget window;
  MyActionBar* bar = nullptr;
  MainScreen* screen = nullptr;
  // Every status text the screen showed, in order.
  QStringList statuses;

  Harness() {
    auto* layout = new QVBoxLayout(&window);
    bar = new MyActionBar(&window);
    screen = new MainScreen(*bar, vars, logger, &window);
    // The root widget's wiring of the bar's commands.
    bar->handle_fetch_data_clicked = [this] { screen->fetch_data_async(); };
    bar->handle_switch_scene_clicked = [this](Scene scene) { screen->switch_scene(scene); };
    bar->handle_collect_zipcodes_clicked = [this] { screen->confirm_before_collect_zipcodes(); };
    bar->handle_export_file_clicked = [this](FileType type) { screen->confirm_before_export_file(type); };
    layout->addWidget(bar);
    layout->addWidget(screen, 1);
    window.resize(1280, 720);
    window.show();
    QObject::connect(screen, &MainScreen::status_changed, [this](const QString& text) { statuses << text; });
  }
  ~Harness() {
    screen->join_worker();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool idle() const { return !vars.sub_thread_is_running; }
  // Waits until the newest refilter's result is shown: the extraction follows the
  // last change of ticks, mode or prefecture (it is computed off the window's thread).
  [[nodiscard]] bool settle() {
    return QTest::qWaitFor([this] { return !screen->refilter_pending(); }, 10000);
  }
  std::string log() const { return test::read_file(logger.file_path()); }

  // Runs a fetch of the given tables to its end.
  [[nodiscard]] bool fetch(MainScreen::FetchResult result, const std::string& last_message = "取得しました。") {
    screen->set_fetch_function([result, last_message](const DisplayStatus& show) {
      show(last_message);
      return result;
    });
    screen->fetch_data_async();
    return QTest::qWaitFor([this] { return idle(); }, 10000) && settle();
  }
  // Runs a collection with `collect` to its end.
  [[nodiscard]] bool collect(MainScreen::CollectFunction collect) {
    screen->set_collect_function(std::move(collect));
    screen->confirm_before_collect_zipcodes();
    return QTest::qWaitFor([this] { return idle(); }, 10000) && settle();
  }

  // The six controls of the control row, and the narrowing, which changes the extraction as they do.
  std::vector<QWidget*> controls() const {
    return {screen->select_all_button,    screen->deselect_all_button,   screen->scroll_to_bottom_button,
            screen->scroll_to_top_button, screen->search_mode_spinner,   screen->prefecture_spinner,
            screen->narrowing_panel,      screen->clear_narrowing_button};
  }
  bool controls_enabled(bool enabled) const {
    for (QWidget* w : controls()) {
      if (w->isEnabled() != enabled) return false;
    }
    return true;
  }
};

}  // namespace screen_fixture
