// The main screen on real widgets: the task pattern of the fetch and the
// collection (flags, stop buttons, disabled controls, texts in order, the end
// step also after a failure), the refilter wiring, the scene switch, and the
// collection and export commands with their confirmations and save dialog.
//
// The work of the two tasks is replaced by small in-memory functions here; the
// end-to-end test runs the real downloads and the real postal-code engine.
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QProgressBar>
#include <QSignalSpy>
#include <QUrl>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <map>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/test_files.h"
#include "app/extraction_preview.h"
#include "app/main_screen.h"
#include "app/my_action_bar.h"
#include "app/narrowing_panel.h"
#include "core/collection/municipalities.h"
#include "kit/my_dialogs/textinput4ja.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/prefecture_spinner/spinner.h"
#include "core/common/logger.h"
#include "core/extraction/business_items.h"
#include "core/extraction/filtering.h"
#include "core/net/zip_reader.h"
#include "core/collection/zipcode_collecter.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/header_item.h"
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"
#include "kit/my_dialogs/file_selection_dialog.h"
#include "kit/my_dialogs/yes_no_box.h"
#include "tests/app/screen_fixture.h"
#include "tests/support/test_https_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace fs = std::filesystem;
using namespace hojinavi;

namespace {

using namespace screen_fixture;

std::size_t pos_of(const std::string& haystack, const std::string& needle, std::size_t from = 0) {
  return haystack.find(needle, from);
}

// A fetch that waits until the test releases it or a stop is asked for.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
};

// An address search that answers from a small table and notes what it was asked.
class FakeAddressSearcher : public AddressSearcherInterface {
 public:
  FakeAddressSearcher(std::shared_ptr<std::atomic<int>> lookups, std::shared_ptr<std::vector<std::string>> asked,
                      std::shared_ptr<std::mutex> mutex)
      : lookups_(std::move(lookups)), asked_(std::move(asked)), mutex_(std::move(mutex)) {}
  bool download_data(bool, const std::string&) override { return true; }
  std::string get_zipcode_from_address(const std::string& address, LookupLines*) override {
    ++*lookups_;
    {
      std::lock_guard lock(*mutex_);
      asked_->push_back(address);
    }
    if (address.rfind("東京都千代田区", 0) == 0) return "1000001";
    if (address.rfind("東京都港区", 0) == 0) return "1050011";
    if (address.rfind("北海道札幌市", 0) == 0) return "0600001";
    return "---";
  }

 private:
  std::shared_ptr<std::atomic<int>> lookups_;
  std::shared_ptr<std::vector<std::string>> asked_;
  std::shared_ptr<std::mutex> mutex_;
};

class FakeOfficeSearcher : public OfficeSearcherInterface {
 public:
  bool download_data(bool, const std::string&) override { return true; }
  std::string get_zipcode_from_office_name(const std::string&, const std::string&, LookupLines*) override {
    return "---";
  }
};

// A press on a row of the category grid, as the mouse gives it.
void click_row(Harness& h, int row) {
  auto* view = h.screen->datagrid->list_view();
  const QPoint pos = view->visualRect(view->model()->index(row, 1)).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}

int row_of_number(Harness& h, const QString& number) {
  const auto& data = h.screen->datagrid->data();
  for (int i = 0; i < data.size(); ++i)
    if (data.at(i).value("category_number").toString() == number) return i;
  return -1;
}

// Exports the extraction through the save dialog into a new folder; the written file.
fs::path export_to(Harness& h, FileType file_type) {
  const fs::path out_dir = h.dir / ("out" + std::to_string(static_cast<int>(file_type)));
  fs::create_directories(out_dir);
  h.screen->confirm_before_export_file(file_type);
  // A command given while a refilter is computed waits for its result.
  for (int i = 0; i < 1000 && h.screen->refilter_pending(); ++i) QTest::qWait(10);
  if (auto* box = qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog())) box->layout()->button_yes()->click();
  auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(h.screen->open_dialog());
  if (!dialog) return {};
  dialog->layout()->show_dir(QString::fromStdString(out_dir.string()));
  dialog->layout()->button_decision_click();
  return out_dir / ("output." + extension(file_type));
}

// One member of a ZIP archive (an .xlsx file is one), or "" when it cannot be read.
std::string zip_member(const fs::path& archive, const std::string& name) {
  net::ZipReader reader;
  if (!reader.open(archive)) return {};
  std::string content;
  for (const net::ZipMember& member : reader.members())
    if (member.name == name && reader.read(member, content).ok) return content;
  return {};
}

}  // namespace

// Qt reports widgets or objects used from the wrong thread with warnings that
// name the thread; the worker must never cause one.
QStringList g_thread_warnings;
QtMessageHandler g_previous_handler = nullptr;

void record_thread_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains("thread", Qt::CaseInsensitive)) g_thread_warnings << message;
  if (g_previous_handler) g_previous_handler(type, context, message);
}

class MainScreenTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { g_previous_handler = qInstallMessageHandler(record_thread_warnings); }

  void cleanupTestCase() {
    qInstallMessageHandler(g_previous_handler);
    QVERIFY2(g_thread_warnings.isEmpty(), qPrintable(g_thread_warnings.join('\n')));
  }

  void starts_with_everything_but_the_fetch_disabled() {
    Harness h;
    QCOMPARE(h.screen->title_label->text(), QString("「営業品目」による法人情報の抽出"));
    QVERIFY(h.controls_enabled(false));
    QCOMPARE(h.screen->status_text(), QString());
    QCOMPARE(h.screen->datagrid->select_count(), 0);
    QVERIFY(h.screen->datagrid->header_item() != nullptr);
    QCOMPARE(h.screen->search_mode_spinner->values(), (QStringList{"いずれかに該当", "すべてに該当"}));
    QCOMPARE(h.screen->search_mode_spinner->text(), QString("いずれかに該当"));
    QCOMPARE(h.screen->prefecture_spinner->text(), QString("全国"));
    QVERIFY(h.screen->extracted_table()->empty());
    QCOMPARE(h.screen->default_dir_path(), std::string());
    QCOMPARE(h.screen->select_all_button->text(), QString("すべて選択"));
    QCOMPARE(h.screen->scroll_to_top_button->text(), QString("▲ 先頭へ"));
  }

  void layout_bands_take_their_shares() {
    Harness h;
    QTest::qWait(50);
    const int height = h.screen->height() * 99 / 100;
    const auto share = [&](QWidget* w) { return double(w->height()) / height; };
    QVERIFY(qAbs(share(h.screen->title_label) - 0.17) < 0.02);
    QVERIFY(qAbs(share(h.screen->datagrid) - 0.50) < 0.02);
    QVERIFY(qAbs(share(h.screen->status_label) - 0.25) < 0.02);
    const int width = h.screen->width() * 95 / 100;
    QVERIFY(qAbs(double(h.screen->datagrid->width()) / width - 1.0) < 0.01);
    QVERIFY(qAbs(double(h.screen->prefecture_spinner->width()) / width - 0.15) < 0.02);
  }

  void fetch_installs_tables_ticks_all_items_and_keeps_the_drivers_last_text() {
    Harness h;
    const int before = h.screen->refilter_count();
    auto result = tables();
    h.screen->set_fetch_function([result](const DisplayStatus& show) {
      for (int i = 0; i < 200; ++i) show("進捗 " + std::to_string(i));
      show("最後のメッセージ。");
      return result;
    });
    h.screen->fetch_data_async();
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QVERIFY(h.settle());

    // Texts arrive in posting order, the completion after the last one.
    QVERIFY(h.statuses.size() >= 201);
    for (int i = 0; i < 200; ++i) QCOMPARE(h.statuses.at(i), QString("進捗 %1").arg(i));
    QCOMPARE(h.statuses.at(200), QString("最後のメッセージ。"));
    QCOMPARE(h.screen->status_text(), QString("最後のメッセージ。"));

    QCOMPARE(h.vars.corporate_data_by_business_items, result->first);
    QCOMPARE(h.vars.corporate_data_by_tokkyo_joho, result->second);
    QCOMPARE(h.screen->datagrid->select_count(), 71);
    QCOMPARE(h.screen->datagrid->data().size(), 71);
    QCOMPARE(h.screen->refilter_count() - before, 1);
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3u);  // 999 is no business item
    QVERIFY(h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(h.bar->group_export_file->isEnabled());
    QVERIFY(h.bar->group_switch_scene->isEnabled());
    QCOMPARE(h.bar->button_fetch_data->text(), QString("データを取得"));
    QVERIFY(h.controls_enabled(true));
    QVERIFY(!h.vars.is_abort);

    const std::string log = h.log();
    const auto start = pos_of(log, "データの取得を開始しました。");
    const auto done = pos_of(log, "データの取得が完了しました。[", start);
    const auto memory = pos_of(log, "メモリ使用量", done);
    QVERIFY(start != std::string::npos && done != std::string::npos && memory != std::string::npos);
  }

  void a_second_fetch_refilters_once_from_the_new_tables() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3u);
    const int before = h.screen->refilter_count();
    // Same 71 categories, all still ticked: the grid's count does not change.
    std::vector<Corp> more = CORPS;
    more.push_back({"1000000000005", "追加", "東京都中央区銀座1", "101"});
    QVERIFY(h.fetch(tables(more)));
    QCOMPARE(h.screen->refilter_count() - before, 1);
    QCOMPARE(h.screen->extracted_table()->num_rows(), 4u);
    QCOMPARE(h.screen->datagrid->select_count(), 71);
  }

  void a_fetch_of_empty_tables_leaves_no_rows_of_the_previous_tables() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3u);
    QVERIFY(h.fetch(tables({}, {})));
    QVERIFY(h.screen->extracted_table()->empty());
    QVERIFY(!h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(!h.bar->group_export_file->isEnabled());
    // The same holds for a scene whose table is empty.
    QVERIFY(h.fetch(tables(CORPS, {})));
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3u);
    h.screen->switch_scene(Scene::BY_DESIGN_INFO);
    QVERIFY(h.settle());
    QVERIFY(h.screen->extracted_table()->empty());
    QVERIFY(!h.bar->group_export_file->isEnabled());
  }

  void running_fetch_turns_its_button_into_a_stop_button() {
    Harness h;
    auto gate = std::make_shared<Gate>();
    SharedVars* vars = &h.vars;
    h.screen->set_fetch_function([gate, vars](const DisplayStatus& show) -> MainScreen::FetchResult {
      ++gate->calls;
      gate->entered = true;
      show("「法人活動情報の基本情報」をダウンロードしています...");
      while (!gate->release && !vars->is_abort) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return std::nullopt;
    });
    h.screen->fetch_data_async();
    // The flags are set before the worker exists.
    QVERIFY(h.vars.sub_thread_is_running);
    QVERIFY(!h.vars.is_abort);
    QCOMPARE(h.bar->button_fetch_data->text(), QString("データの取得を中断"));
    QVERIFY(h.bar->button_fetch_data->isEnabled());
    QVERIFY(!h.bar->group_switch_scene->isEnabled());
    QVERIFY(!h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(!h.bar->group_export_file->isEnabled());
    QVERIFY(h.controls_enabled(false));
    QTRY_VERIFY(gate->entered);

    // A second press is a stop request: no second worker.
    h.screen->fetch_data_async();
    QVERIFY(!h.bar->button_fetch_data->isEnabled());
    QVERIFY(h.vars.is_abort);
    QCOMPARE(h.screen->status_text(), QString("データの取得を中断しています..."));
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QCOMPARE(gate->calls.load(), 1);
    QCOMPARE(h.screen->status_text(), QString("データの取得を中断しました。"));
    QVERIFY(h.log().find("[INFO] データの取得を中断しました。") != std::string::npos);
    QCOMPARE(h.bar->button_fetch_data->text(), QString("データを取得"));
    QVERIFY(h.bar->button_fetch_data->isEnabled());
    QVERIFY(h.bar->group_switch_scene->isEnabled());
    QVERIFY(!h.bar->button_collect_zipcodes->isEnabled());  // nothing extracted
    QVERIFY(!h.bar->group_export_file->isEnabled());
    QVERIFY(h.controls_enabled(false));  // nothing fetched: nothing for them to act on
    QVERIFY(!h.vars.is_abort);
  }

  // The stop button during a real download whose server has gone silent after
  // its first bytes ends the fetch at once, long before the read time-out.
  void the_stop_button_ends_a_silent_real_download_at_once() {
    Harness h;
    const fs::path root = test::make_temp_dir("hojinavi-main-stop-root-");
    { std::ofstream(root / "k.zip", std::ios::binary) << std::string(300000, 'q'); }
    test::TestHttpsServer server(root, 120);
    QVERIFY(server.started());
    server.add_route("/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8", "/stall/60/k.zip");
    auto env = server.use_for_all_hosts();
    test::ScopedChdir in(h.dir);
    h.screen->fetch_data_async();
    QTRY_VERIFY_WITH_TIMEOUT(h.log().find("response.url: ") != std::string::npos, 30000);
    QTest::qWait(1500);
    QElapsedTimer timer;
    timer.start();
    h.screen->fetch_data_async();  // the stop button
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    const qint64 ms = timer.elapsed();
    qInfo("the stop button during a silent download: idle after %lld ms", static_cast<long long>(ms));
    QVERIFY(ms < 3000);
    QCOMPARE(h.screen->status_text(), QString("データの取得を中断しました。"));
    QVERIFY(h.log().find("[INFO] ダウンロードを中断しました。") != std::string::npos);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void a_failed_fetch_keeps_tables_extraction_and_the_drivers_error_text() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    const auto biz = h.vars.corporate_data_by_business_items;
    const auto extracted = h.screen->extracted_table();
    h.screen->set_fetch_function([](const DisplayStatus& show) -> MainScreen::FetchResult {
      show("「法人活動情報の基本情報」のダウンロードに失敗しました。");
      return std::nullopt;
    });
    h.screen->fetch_data_async();
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QCOMPARE(h.screen->status_text(), QString("「法人活動情報の基本情報」のダウンロードに失敗しました。"));
    QCOMPARE(h.vars.corporate_data_by_business_items, biz);
    QCOMPARE(h.screen->extracted_table(), extracted);
    QVERIFY(h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(h.controls_enabled(true));
  }

  void a_fetch_whose_work_throws_still_ends_with_its_end_step() {
    Harness h;
    h.screen->set_fetch_function(
        [](const DisplayStatus&) -> MainScreen::FetchResult { throw std::runtime_error("disk on fire"); });
    h.screen->fetch_data_async();
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QCOMPARE(h.screen->status_text(), QString(MainScreen::FETCH_ERROR_TEXT));
    QVERIFY(h.log().find("[ERROR] std::runtime_error : disk on fire") != std::string::npos);
    QVERIFY(!h.vars.is_abort);
    QCOMPARE(h.bar->button_fetch_data->text(), QString("データを取得"));
    QVERIFY(h.bar->button_fetch_data->isEnabled());
    QVERIFY(h.bar->group_switch_scene->isEnabled());
    QVERIFY(h.controls_enabled(false));  // nothing fetched: nothing for them to act on
    // The screen still works: a good fetch afterwards installs its tables.
    QVERIFY(h.fetch(tables()));
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3u);
  }

  void join_worker_stops_a_running_task_and_waits_for_it() {
    Harness h;
    std::atomic<bool> returned{false};
    SharedVars* vars = &h.vars;
    h.screen->set_fetch_function([vars, &returned](const DisplayStatus&) -> MainScreen::FetchResult {
      while (!vars->is_abort) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      returned = true;
      return std::nullopt;
    });
    h.screen->fetch_data_async();
    h.screen->join_worker();
    QVERIFY(returned);
  }

  void ticks_mode_and_prefecture_drive_the_extraction() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    h.screen->deselect_all_button->click();
    QVERIFY(h.settle());
    QCOMPARE(h.screen->datagrid->select_count(), 0);
    QCOMPARE(h.screen->status_text(), QString("選択された営業品目: 0 件\n該当する法人: 0 件"));
    QVERIFY(!h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(!h.bar->group_export_file->isEnabled());

    h.screen->select_all_button->click();
    QVERIFY(h.settle());
    QCOMPARE(h.screen->datagrid->select_count(), 71);
    QCOMPARE(h.screen->status_text(), QString("選択された営業品目: 71 件\n該当する法人: 3 件\n（郵便番号 未収集）"));
    QVERIFY(h.bar->button_collect_zipcodes->isEnabled());

    // Tick 101 and 305 only; "すべてに該当" needs 101 before 305.
    h.screen->deselect_all_button->click();
    QVERIFY(h.settle());
    const auto& data = h.screen->datagrid->data();
    for (int i = 0; i < data.size(); ++i) {
      const QString number = data.at(i).value("category_number").toString();
      if (number == "101" || number == "305") h.screen->datagrid->set_active(i, true);
    }
    QVERIFY(h.settle());
    QCOMPARE(h.screen->extracted_table()->num_rows(), 2u);
    const int before = h.screen->refilter_count();
    h.screen->search_mode_spinner->set_text("すべてに該当");
    QVERIFY(h.settle());
    QCOMPARE(h.screen->refilter_count() - before, 1);
    QCOMPARE(h.screen->extracted_table()->num_rows(), 1u);
    h.screen->search_mode_spinner->set_text("すべてに該当");  // no real change, no refilter
    QVERIFY(h.settle());
    QCOMPARE(h.screen->refilter_count() - before, 1);

    h.screen->search_mode_spinner->set_text("いずれかに該当");
    QVERIFY(h.settle());
    h.screen->prefecture_spinner->set_text("関東");
    QVERIFY(h.settle());
    QCOMPARE(h.screen->status_text(), QString());
    QVERIFY(h.screen->extracted_table()->empty());
    QVERIFY(!h.bar->group_export_file->isEnabled());
    h.screen->prefecture_spinner->set_text("東京都");
    QVERIFY(h.settle());
    QCOMPARE(h.screen->extracted_table()->num_rows(), 2u);
    h.screen->prefecture_spinner->set_text("北海道");
    QVERIFY(h.settle());
    QCOMPARE(h.screen->extracted_table()->num_rows(), 0u);
    QCOMPARE(h.screen->status_text(), QString("選択された営業品目: 2 件\n該当する法人: 0 件\n（郵便番号 未収集）"));
    QVERIFY(!h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(!h.bar->group_export_file->isEnabled());
  }

  // Clicks faster than the extraction: each one asks for a refilter, the
  // results of older requests are dropped unseen, and what stays is the
  // extraction and the counts of the last state.
  void rapid_changes_end_with_the_counts_of_the_last_state() {
    Harness h;
    std::vector<Corp> many = CORPS;
    for (int i = 0; i < 20000; ++i)
      many.push_back({std::to_string(3000000000000LL + i), "法人" + std::to_string(i),
                      (i % 2 ? "東京都千代田区" : "北海道札幌市") + std::to_string(i), i % 3 ? "101" : "229"});
    QVERIFY(h.fetch(tables(many)));
    h.statuses.clear();
    const int requested = h.screen->refilter_count();
    const int computed = h.screen->refilters_computed();
    // One burst, without the event loop running in between.
    h.screen->deselect_all_button->click();
    QVERIFY(h.screen->refilter_pending());
    h.screen->datagrid->set_active(row_of_number(h, "101"), true);
    h.screen->datagrid->set_active(row_of_number(h, "229"), true);
    h.screen->prefecture_spinner->set_text("北海道");
    h.screen->datagrid->set_active(row_of_number(h, "101"), false);
    QCOMPARE(h.screen->refilter_count() - requested, 5);
    QVERIFY(h.settle());
    // The first request ran while the others came; of these only the newest ran.
    QCOMPARE(h.screen->refilters_computed() - computed, 2);
    const auto expected =
        filter_by_business_items(*h.vars.corporate_data_by_business_items, {"229"}, MatchMode::ANY, "北海道");
    QCOMPARE(h.screen->extracted_table()->num_rows(), expected->num_rows());
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3334u + 1u);  // 229 in 北海道, and 北海
    const QString last =
        "選択された営業品目: 1 件\n該当する法人: " + QString::fromStdString(format_count(expected->num_rows())) +
        " 件\n（郵便番号 未収集）";
    // No count of an earlier state was ever shown.
    QCOMPARE(h.statuses, QStringList{last});
    QCOMPARE(h.screen->preview->extraction_model()->table(), h.screen->extracted_table());
    QVERIFY(h.bar->group_export_file->isEnabled());

    // Nothing matches in the end: the two commands follow the newest result.
    h.screen->datagrid->set_active(row_of_number(h, "229"), true);
    h.screen->prefecture_spinner->set_text("沖縄県");
    QVERIFY(h.settle());
    QVERIFY(h.screen->extracted_table()->empty());
    QVERIFY(!h.bar->group_export_file->isEnabled());
    QVERIFY(!h.bar->button_collect_zipcodes->isEnabled());
  }

  // The status, the counts and the preview of a change come before its
  // extracted table: what they show is what the table installed after them
  // holds, a command asked for in between works on that table, and a change
  // made in between leaves only its own table installed.
  void the_counts_come_first_and_the_commands_wait_for_their_table() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    const auto cells_of = [](Harness& of) {
      // Every shown cell of the preview, row by row.
      ExtractionModel* model = of.screen->preview->extraction_model();
      std::vector<QStringList> rows;
      for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model->columnCount(); ++c)
          row << model->data(model->index(r, c), Qt::DisplayRole).toString();
        rows.push_back(row);
      }
      return rows;
    };
    const auto cells = [&] { return cells_of(h); };
    const auto texts = [](const Table& table, const char* column) {
      std::vector<std::string> values;
      for (std::size_t r = 0; r < table.num_rows(); ++r) values.emplace_back(table.text(column)->view(r));
      return values;
    };
    struct Shown {
      QString status;
      bool pending = false;
      bool export_enabled = false;
      std::shared_ptr<const Table> table;
      QStringList headers;
      std::vector<QStringList> cells;
    };
    std::vector<Shown> shown;
    std::function<void()> in_between;
    QObject::connect(h.screen, &MainScreen::counts_shown, [&] {
      shown.push_back({h.screen->status_text(), h.screen->refilter_pending(), h.bar->group_export_file->isEnabled(),
                       h.screen->extracted_table(), h.screen->preview->extraction_model()->headers(), cells()});
      if (in_between) std::exchange(in_between, nullptr)();
    });
    QSignalSpy installed(h.screen, &MainScreen::extraction_changed);
    auto inputs = std::make_shared<std::vector<std::shared_ptr<const Table>>>();
    h.screen->set_collect_function([inputs](std::shared_ptr<const Table> input, const DisplayStatus&) {
      inputs->push_back(input);
      return input;
    });

    // A collection asked for between the counts and the table starts from the table.
    const auto before = h.screen->extracted_table();
    in_between = [&] { h.screen->confirm_before_collect_zipcodes(); };
    h.statuses.clear();
    h.screen->prefecture_spinner->set_text("東京都");
    QTRY_VERIFY_WITH_TIMEOUT(!inputs->empty() && h.idle(), 10000);
    QVERIFY(h.settle());
    QCOMPARE(shown.size(), std::size_t{1});
    QVERIFY(shown[0].pending);
    QCOMPARE(shown[0].table, before);  // not installed yet
    QCOMPARE(shown[0].status, QString("選択された営業品目: 71 件\n該当する法人: 2 件\n（郵便番号 未収集）"));
    QVERIFY(shown[0].export_enabled);
    QCOMPARE(installed.count(), 1);
    QCOMPARE(inputs->size(), std::size_t{1});
    QCOMPARE(inputs->front()->num_rows(), 2u);
    QCOMPARE(texts(*inputs->front(), "CorporateNumber"), (std::vector<std::string>{"1000000000001", "1000000000002"}));
    QCOMPARE(shown[0].cells, cells());
    QCOMPARE(shown[0].cells.size(), std::size_t{2});
    // The status was shown once, not again with the table.
    QCOMPARE(h.statuses.count(shown[0].status), 1);

    // A change made between the counts and the table: only the newest table is installed.
    shown.clear();
    installed.clear();
    in_between = [&] { h.screen->prefecture_spinner->set_text("北海道"); };
    h.screen->prefecture_spinner->set_text("全国");
    QVERIFY(h.settle());
    QCOMPARE(shown.size(), std::size_t{2});
    QCOMPARE(installed.count(), 1);
    QCOMPARE(texts(*h.screen->extracted_table(), "CorporateNumber"), std::vector<std::string>{"1000000000003"});
    QCOMPARE(h.screen->status_text(), shown.back().status);
    QCOMPARE(cells(), shown.back().cells);
    QCOMPARE(h.screen->preview->extraction_model()->table(), h.screen->extracted_table());

    // Kept codes: the preview shows them with the counts already, as the table has them.
    Harness k;
    QObject::connect(k.screen, &MainScreen::counts_shown, [&] {
      shown.push_back({k.screen->status_text(), k.screen->refilter_pending(), k.bar->group_export_file->isEnabled(),
                       k.screen->extracted_table(), k.screen->preview->extraction_model()->headers(), cells_of(k)});
    });
    QVERIFY(k.fetch(tables()));
    k.screen->prefecture_spinner->set_text("北海道");
    QVERIFY(k.settle());
    const std::string data_dir = (k.dir / "data").string();
    auto lookups = std::make_shared<std::atomic<int>>(0);
    k.screen->set_collecter_factory([lookups, data_dir](const TaskContext& context) {
      return std::make_unique<ZipcodeCollecter>(
          context,
          std::make_unique<FakeAddressSearcher>(lookups, std::make_shared<std::vector<std::string>>(),
                                                std::make_shared<std::mutex>()),
          std::make_unique<FakeOfficeSearcher>(), data_dir);
    });
    k.screen->confirm_before_collect_zipcodes();
    QTRY_VERIFY_WITH_TIMEOUT(k.idle() && lookups->load() == 1, 10000);
    shown.clear();
    k.screen->prefecture_spinner->set_text("全国");
    QVERIFY(k.settle());
    QCOMPARE(shown.size(), std::size_t{1});
    QVERIFY(shown[0].headers.contains("郵便番号"));
    QCOMPARE(shown[0].headers, k.screen->preview->extraction_model()->headers());
    QCOMPARE(shown[0].cells, cells_of(k));
    QCOMPARE(shown[0].cells.size(), std::size_t{3});
    const int code_column = static_cast<int>(shown[0].headers.indexOf("郵便番号"));
    QStringList codes;
    for (const QStringList& row : shown[0].cells) codes << row.at(code_column);
    QCOMPARE(codes, (QStringList{"", "", "060-0001"}));
    QCOMPARE(shown[0].status, QString("選択された営業品目: 71 件\n該当する法人: 3 件\n（郵便番号 "
                                      "一部収集済）\n郵便番号が未収集の行: 2 行 ／ 全 3 行"));
    QCOMPARE(k.screen->lacking_codes(), 2u);
  }

  // A command given while a refilter is being computed works on its result:
  // the file written never holds the rows of an earlier state.
  void export_and_collection_use_the_newest_extraction() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3u);
    const auto numbers_in = [](const fs::path& file) {
      std::vector<std::string> numbers;
      for (const std::string& line : test::lines_of(test::read_file(file))) {
        if (line.empty() || line.rfind("法人番号", 0) == 0) continue;
        numbers.push_back(line.substr(0, line.find(',')));
      }
      std::sort(numbers.begin(), numbers.end());
      return numbers;
    };
    // Asked right after the change, before its result is shown.
    h.screen->prefecture_spinner->set_text("北海道");
    QVERIFY(h.screen->refilter_pending());
    fs::path out = export_to(h, FileType::CSV_UTF8);
    QVERIFY(!out.empty());
    QCOMPARE(numbers_in(out), (std::vector<std::string>{"1000000000003"}));

    // The decision of an open save dialog, after the ticks changed.
    h.screen->prefecture_spinner->set_text("全国");
    QVERIFY(h.settle());
    h.screen->confirm_before_export_file(FileType::CSV_UTF8);
    qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog())->layout()->button_yes()->click();
    auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(h.screen->open_dialog());
    QVERIFY(dialog);
    const fs::path second = h.dir / "second";
    fs::create_directories(second);
    dialog->layout()->show_dir(QString::fromStdString(second.string()));
    h.screen->prefecture_spinner->set_text("東京都");
    QVERIFY(h.screen->refilter_pending());
    dialog->layout()->button_decision_click();
    QTRY_VERIFY(fs::exists(second / "output.csv"));
    QCOMPARE(numbers_in(second / "output.csv"), (std::vector<std::string>{"1000000000001", "1000000000002"}));

    // The collection's input is the newest extraction too.
    auto inputs = std::make_shared<std::vector<std::size_t>>();
    h.screen->set_collect_function([inputs](std::shared_ptr<const Table> input, const DisplayStatus&) {
      inputs->push_back(input->num_rows());
      return input;
    });
    h.screen->prefecture_spinner->set_text("北海道");
    h.screen->confirm_before_collect_zipcodes();
    QTRY_VERIFY_WITH_TIMEOUT(!inputs->empty() && h.idle(), 10000);
    QCOMPARE(*inputs, std::vector<std::size_t>{1});
  }

  // The narrowing panel on the window: the municipality list is prepared on
  // the worker when the panel is first shown, every choice narrows the
  // extraction, the status counts and the export at once, the counts beside
  // the choices follow the other conditions, and one click clears everything,
  // after which the texts are those of no narrowing.
  void narrowing_conditions_narrow_the_extraction_counts_and_export() {
    Harness h;
    const std::vector<Corp> corps = {
        {"1000000000011", "株式会社札幌一", "北海道札幌市中央区北1条西2", "101", "50000000", "A"},
        {"1000000000012", "有限会社札幌二", "北海道札幌市北区北7条西5", "101", "5,000,000", "C"},
        {"1000000000013", "株式会社函館", "北海道函館市若松町12", "101", "", "B"},
        {"1000000000014", "東京株式会社", "東京都架空町1", "101", "１０，０００，０００", "A"},
        {"1000000000015", "合同会社北見", "北海道北見市北1条", "229", "abc", "D"},
    };
    QVERIFY(h.fetch(tables(corps)));
    h.screen->prefecture_spinner->set_text("北海道");
    QVERIFY(h.settle());
    h.screen->prefecture_spinner->set_text("全国");
    QVERIFY(h.settle());
    const QString plain = h.screen->status_text();
    QCOMPARE(plain, QString("選択された営業品目: 71 件\n該当する法人: 5 件\n（郵便番号 未収集）"));
    auto calls = std::make_shared<std::atomic<int>>(0);
    const std::string part = (fs::path(HOJINAVI_JAPANPOST_DIR) / "utf_ken_all.zip").string();
    h.screen->set_municipality_function([calls, part](const DisplayStatus& show) {
      ++*calls;
      show("読み込んでいます...");
      return load_municipality_index(part);
    });
    NarrowingPanel* panel = h.screen->narrowing_panel;
    QTest::mouseClick(h.screen->narrowing_button, Qt::LeftButton);
    QVERIFY(h.screen->narrowing_shown());
    QCOMPARE(h.screen->narrowing_button->text(), QString("分類の選択に戻る"));
    // Prepared on the worker, as a task without a stop button.
    QVERIFY(h.vars.sub_thread_is_running);
    QCOMPARE(h.screen->running_task_name(), QString("市区町村の一覧の準備"));
    QVERIFY(!h.bar->button_fetch_data->isEnabled());
    QVERIFY(!h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(h.controls_enabled(true));
    QCOMPARE(panel->city_list->item(0)->text(), QString("市区町村の一覧を準備しています..."));
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QVERIFY(h.settle());
    QVERIFY(h.screen->municipalities() != nullptr);
    QVERIFY(h.bar->button_fetch_data->isEnabled());
    QVERIFY(h.bar->group_export_file->isEnabled());
    QCOMPARE(calls->load(), 1);
    // Nothing chosen: nothing changes.
    QCOMPARE(h.screen->status_text(), plain);
    QVERIFY(h.screen->narrowing_strip->isHidden());
    QCOMPARE(h.screen->extracted_table()->num_rows(), 5u);

    const auto item_of = [](QListWidget* list, const QString& text) -> QListWidgetItem* {
      for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().trimmed().startsWith(text + "（") || list->item(i)->text().trimmed() == text)
          return list->item(i);
      }
      return nullptr;
    };
    const auto numbers = [&] {
      std::vector<std::string> out;
      const Table& t = *h.screen->extracted_table();
      for (std::size_t r = 0; r < t.num_rows(); ++r) out.emplace_back(t.column("CorporateNumber")->text()->view(r));
      std::sort(out.begin(), out.end());
      return out;
    };
    // Counts beside the choices, nationwide with the prefecture in the name.
    QVERIFY(item_of(panel->city_list, "北海道札幌市"));
    QCOMPARE(item_of(panel->city_list, "北海道札幌市")->text(), QString("北海道札幌市（2）"));
    QCOMPARE(item_of(panel->city_list, "北海道札幌市中央区")->text(), QString("　北海道札幌市中央区（1）"));
    QCOMPARE(item_of(panel->kind_list, "株式会社")->text(), QString("株式会社（3）"));
    QCOMPARE(panel->grade_boxes[0]->text(), QString("A（2）"));
    QCOMPARE(panel->city_unknown_count->text(), QString("不明: 1 件"));  // 架空町 matches no municipality

    // 札幌市 (the city with its wards).
    item_of(panel->city_list, "北海道札幌市")->setCheckState(Qt::Checked);
    QVERIFY(h.settle());
    QCOMPARE(numbers(), (std::vector<std::string>{"1000000000011", "1000000000012"}));
    QCOMPARE(h.screen->status_text(), QString("選択された営業品目: 71 件\n該当する法人: 2 件\n（郵便番号 未収集）"));
    QVERIFY(!h.screen->narrowing_strip->isHidden());
    QVERIFY(h.screen->narrowing_label->text().startsWith("絞り込み: "));
    QVERIFY(h.screen->narrowing_label->text().contains("札幌市"));
    // The kinds now count within 札幌市 only; the city list counts under the other conditions (none).
    QCOMPARE(item_of(panel->kind_list, "株式会社")->text(), QString("株式会社（1）"));
    QCOMPARE(item_of(panel->city_list, "北海道函館市")->text(), QString("北海道函館市（1）"));

    // 資本金 from 1,000 万円, typed with the full-width digits of an input method.
    panel->capital_min->setText("１，０００");
    emit panel->capital_min->editingFinished();
    QVERIFY(h.settle());
    QCOMPARE(panel->narrowing().capital_min, std::optional<std::int64_t>(10000000));
    QCOMPARE(numbers(), std::vector<std::string>{"1000000000011"});
    // A value that is no number is shown as such and applied as no condition.
    panel->employees_min->setText("abc");
    emit panel->employees_min->editingFinished();
    QVERIFY(h.settle());
    QVERIFY(panel->has_invalid_field());
    QCOMPARE(panel->narrowing().employees_min, std::optional<std::int64_t>());
    QCOMPARE(numbers(), std::vector<std::string>{"1000000000011"});
    panel->employees_min->clear();
    emit panel->employees_min->editingFinished();
    QVERIFY(!panel->has_invalid_field());

    // The export writes the narrowed rows.
    const fs::path out = export_to(h, FileType::CSV_UTF8);
    std::vector<std::string> written;
    for (const std::string& line : test::lines_of(test::read_file(out))) {
      if (line.empty() || line.rfind("法人番号", 0) == 0) continue;
      written.push_back(line.substr(0, line.find(',')));
    }
    QCOMPARE(written, std::vector<std::string>{"1000000000011"});
    // The workbook's sheet of conditions names the narrowing, one line per condition.
    const fs::path book = export_to(h, FileType::XLSX);
    const std::string sheet = zip_member(book, "xl/worksheets/sheet2.xml");
    QVERIFY2(sheet.find("市区町村: 北海道札幌市") != std::string::npos, sheet.substr(0, 3000).c_str());
    QVERIFY(sheet.find("資本金: 1,000万円以上") != std::string::npos);

    // Grades: A or B within the rest (札幌市, capital) keeps 011; C alone none.
    panel->grade_boxes[2]->setChecked(true);
    QVERIFY(h.settle());
    QVERIFY(h.screen->extracted_table()->empty());
    QVERIFY(!h.bar->group_export_file->isEnabled());
    QCOMPARE(h.screen->status_text(), QString("選択された営業品目: 71 件\n該当する法人: 0 件\n（郵便番号 未収集）"));

    // One click clears every condition: the texts are those of no narrowing again.
    h.screen->show_narrowing(false);
    QVERIFY(h.screen->clear_narrowing_button->isVisible());
    QTest::mouseClick(h.screen->clear_narrowing_button, Qt::LeftButton);
    QVERIFY(h.settle());
    QVERIFY(h.screen->narrowing().empty());
    QCOMPARE(h.screen->status_text(), plain);
    QVERIFY(h.screen->narrowing_strip->isHidden());
    QCOMPARE(h.screen->extracted_table()->num_rows(), 5u);
    QVERIFY(panel->capital_min->text().isEmpty());
    QVERIFY(!panel->grade_boxes[2]->isChecked());

    // A name typed (full-width letters, as an input method gives them) applies
    // shortly after the last keystroke, without Enter.
    panel->name_contains->setText("札幌");
    QTRY_COMPARE_WITH_TIMEOUT(numbers(), (std::vector<std::string>{"1000000000011", "1000000000012"}), 5000);
    QVERIFY(h.screen->narrowing_label->text().contains("札幌"));
    panel->name_contains->clear();
    QTRY_COMPARE_WITH_TIMEOUT(h.screen->extracted_table()->num_rows(), 5u, 5000);
    // Through the input method: nothing applies while a composition is open.
    QInputMethodEvent first;
    first.setCommitString("札");
    QApplication::sendEvent(panel->name_contains, &first);
    QInputMethodEvent compose("ほろ", {});
    QApplication::sendEvent(panel->name_contains, &compose);
    QTest::qWait(3 * NarrowingPanel::EDIT_DELAY_MS);
    QCOMPARE(panel->narrowing().name_contains, std::string());
    QCOMPARE(h.screen->extracted_table()->num_rows(), 5u);
    QInputMethodEvent commit;
    commit.setCommitString("幌");
    QApplication::sendEvent(panel->name_contains, &commit);
    QTRY_COMPARE_WITH_TIMEOUT(panel->narrowing().name_contains, std::string("札幌"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(numbers(), (std::vector<std::string>{"1000000000011", "1000000000012"}), 5000);
    panel->name_contains->clear();
    QTRY_COMPARE_WITH_TIMEOUT(h.screen->extracted_table()->num_rows(), 5u, 5000);

    // Within a prefecture the list offers its municipalities only, without the
    // prefecture in the name; a chosen one of another prefecture is dropped.
    h.screen->show_narrowing(true);
    item_of(panel->city_list, "北海道函館市")->setCheckState(Qt::Checked);
    QVERIFY(h.settle());
    QCOMPARE(numbers(), std::vector<std::string>{"1000000000013"});
    h.screen->prefecture_spinner->set_text("東京都");
    QVERIFY(h.settle());
    QVERIFY(h.screen->narrowing().cities.empty());
    QCOMPARE(numbers(), std::vector<std::string>{"1000000000014"});
    h.screen->prefecture_spinner->set_text("北海道");
    QVERIFY(h.settle());
    QVERIFY(item_of(panel->city_list, "函館市"));
    QCOMPARE(item_of(panel->city_list, "函館市")->checkState(), Qt::Unchecked);
    QCOMPARE(calls->load(), 1);  // prepared once
  }

  // A preparation that fails says so in the list and the status, gives the
  // commands back, and is tried again the next time the panel is shown.
  void a_failed_municipality_preparation_is_tried_again_later() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    auto calls = std::make_shared<std::atomic<int>>(0);
    h.screen->set_municipality_function(
        [calls](const DisplayStatus&) -> Expected<std::shared_ptr<const MunicipalityIndex>> {
          ++*calls;
          return make_error("no data");
        });
    h.screen->show_narrowing(true);
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QCOMPARE(h.screen->narrowing_panel->city_list->item(0)->text(), QString("市区町村の一覧を準備できませんでした。"));
    QCOMPARE(h.screen->status_text(), QString("市区町村の一覧を準備できませんでした。"));
    QVERIFY(h.log().find("[ERROR] 市区町村の一覧を準備できませんでした。") != std::string::npos);
    QVERIFY(h.log().find("[ERROR] no data") != std::string::npos);
    QVERIFY(h.bar->button_fetch_data->isEnabled());
    QVERIFY(h.bar->group_export_file->isEnabled());
    QVERIFY(h.screen->municipalities() == nullptr);
    h.screen->show_narrowing(false);
    h.screen->show_narrowing(true);
    QTRY_VERIFY_WITH_TIMEOUT(calls->load() == 2 && h.idle(), 10000);
  }

  void scene_switch_resets_mode_and_prefecture_and_refilters_once() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    h.screen->prefecture_spinner->set_text("東京都");
    QVERIFY(h.settle());
    const int before = h.screen->refilter_count();
    h.screen->switch_scene(Scene::BY_PATENT_INFO);
    QVERIFY(h.settle());
    QCOMPARE(h.screen->refilter_count() - before, 1);
    QCOMPARE(h.vars.current_scene, Scene::BY_PATENT_INFO);
    QCOMPARE(h.screen->title_label->text(), QString("「特許情報」による法人情報の抽出"));
    QCOMPARE(h.screen->search_mode_spinner->values(), (QStringList{"すべて", "法人情報のみ"}));
    QCOMPARE(h.screen->search_mode_spinner->text(), QString("すべて"));
    QCOMPARE(h.screen->prefecture_spinner->text(), QString("全国"));
    QCOMPARE(h.screen->datagrid->select_count(), 2);  // G06, H04
    QCOMPARE(h.screen->status_text(),
             QString("選択された分類項目: 2 件\n該当する法人: 2 件\n（郵便番号 未収集）\n該当する特許情報: 3 件"));
    h.screen->search_mode_spinner->set_text("法人情報のみ");
    QVERIFY(h.settle());
    QCOMPARE(h.screen->status_text(), QString("選択された分類項目: 2 件\n該当する法人: 2 件\n（郵便番号 未収集）"));

    // A switch in which none of the observed values changes still refilters once.
    h.screen->switch_scene(Scene::BY_PATENT_INFO);
    QVERIFY(h.settle());
    h.screen->switch_scene(Scene::BY_BUSINESS_ITEMS);
    QVERIFY(h.settle());
    const int back = h.screen->refilter_count();
    h.screen->switch_scene(Scene::BY_BUSINESS_ITEMS);
    QVERIFY(h.settle());
    QCOMPARE(h.screen->refilter_count() - back, 1);
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3u);
  }

  void switching_before_any_fetch_shows_an_empty_grid_under_the_new_title() {
    Harness h;
    h.screen->switch_scene(Scene::BY_TRADEMARK_INFO);
    QVERIFY(h.settle());
    QCOMPARE(h.screen->title_label->text(), QString("「商標情報」による法人情報の抽出"));
    QCOMPARE(h.screen->datagrid->data().size(), 0);
    QCOMPARE(h.screen->search_mode_spinner->values(), (QStringList{"すべて", "法人情報のみ"}));
    QVERIFY(h.screen->extracted_table()->empty());
    QVERIFY(!h.bar->group_export_file->isEnabled());
  }

  void collection_runs_as_a_task_and_can_be_stopped() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    auto gate = std::make_shared<Gate>();
    SharedVars* vars = &h.vars;
    h.screen->set_collect_function([gate, vars](std::shared_ptr<const Table> input, const DisplayStatus& show) {
      ++gate->calls;
      gate->entered = true;
      show("郵便番号を収集しています...");
      while (!gate->release && !vars->is_abort) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return input;  // a stopped collection hands back its input
    });
    h.screen->confirm_before_collect_zipcodes();
    QVERIFY(h.vars.sub_thread_is_running);
    QCOMPARE(h.bar->button_collect_zipcodes->text(), QString("郵便番号の収集を中断"));
    QVERIFY(h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(!h.bar->button_fetch_data->isEnabled());
    QVERIFY(!h.bar->group_switch_scene->isEnabled());
    QVERIFY(!h.bar->group_export_file->isEnabled());
    QVERIFY(h.controls_enabled(false));
    QTRY_VERIFY(gate->entered);

    // The grid's rows keep their ticks while the collection runs.
    QVERIFY(!h.screen->datagrid->rows_enabled());
    click_row(h, 0);
    QVERIFY(h.settle());
    QCOMPARE(h.screen->datagrid->select_count(), 71);
    QVERIFY(!h.bar->group_export_file->isEnabled());
    QVERIFY(!h.bar->button_fetch_data->isEnabled());

    h.screen->confirm_before_collect_zipcodes();  // no PostCode yet: straight to the stop request
    QVERIFY(!h.bar->button_collect_zipcodes->isEnabled());
    QCOMPARE(h.screen->status_text(), QString("郵便番号の収集を中断しています..."));
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QCOMPARE(gate->calls.load(), 1);
    QCOMPARE(h.screen->status_text(), QString("郵便番号の収集を中断しました。"));
    QVERIFY(h.log().find("[INFO] 郵便番号の収集を中断しました。") != std::string::npos);
    QVERIFY(!h.screen->extracted_table()->has_column("PostCode"));
    QCOMPARE(h.bar->button_collect_zipcodes->text(), QString("郵便番号の収集"));
    QVERIFY(h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(h.bar->button_fetch_data->isEnabled());
    QVERIFY(h.controls_enabled(true));
    QVERIFY(h.screen->datagrid->rows_enabled());
    click_row(h, 0);
    QVERIFY(h.settle());
    QCOMPARE(h.screen->datagrid->select_count(), 70);
  }

  // The file written after a collection holds the corporations of the ticks
  // the screen shows: an untick during the collection is refused.
  void an_export_after_a_collection_is_the_extraction_of_the_ticks_shown() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    // Tick 101 and 229 only: three corporations.
    h.screen->deselect_all_button->click();
    QVERIFY(h.settle());
    const int row_101 = row_of_number(h, "101");
    const int row_229 = row_of_number(h, "229");
    h.screen->datagrid->set_active(row_101, true);
    QVERIFY(h.settle());
    h.screen->datagrid->set_active(row_229, true);
    QVERIFY(h.settle());
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3u);
    auto gate = std::make_shared<Gate>();
    h.screen->set_collect_function([gate](std::shared_ptr<const Table> input, const DisplayStatus&) {
      gate->entered = true;
      while (!gate->release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return std::make_shared<const Table>(
          *with_column(*input, "PostCode", Column(TextColumn::repeat("100-0005", input->num_rows()))));
    });
    h.screen->confirm_before_collect_zipcodes();
    QTRY_VERIFY(gate->entered);
    click_row(h, row_229);  // refused: 229 stays ticked
    QVERIFY(h.settle());
    gate->release = true;
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QVERIFY(h.screen->datagrid->data().at(row_229).value("active").toBool());
    QCOMPARE(h.screen->datagrid->select_count(), 2);

    // What the screen shows, computed afresh from the corporate table.
    const auto shown =
        filter_by_business_items(*h.vars.corporate_data_by_business_items, {"101", "229"}, MatchMode::ANY, "全国");
    const fs::path out = export_to(h, FileType::CSV_UTF8);
    std::vector<std::string> written;
    for (const std::string& line : test::lines_of(test::read_file(out))) {
      if (line.rfind("法人番号", 0) == 0 || line.empty()) continue;
      written.push_back(line.substr(0, line.find(',')));
    }
    std::vector<std::string> expected;
    const TextColumn& numbers = *shown->column("CorporateNumber")->text();
    for (std::size_t r = 0; r < shown->num_rows(); ++r) expected.emplace_back(numbers.view(r));
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(written, expected);
    QCOMPARE(written.size(), std::size_t{3});
  }

  void an_export_as_a_workbook_speaks_of_a_workbook_and_records_the_ticks() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    h.screen->deselect_all_button->click();
    QVERIFY(h.settle());
    h.screen->datagrid->set_active(row_of_number(h, "101"), true);
    QVERIFY(h.settle());
    QVERIFY(h.screen->extracted_table()->num_rows() > 0);
    // Not collected yet: the question names the workbook.
    h.screen->confirm_before_export_file(FileType::XLSX);
    auto* box = qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog());
    QVERIFY(box);
    QCOMPARE(box->layout()->message(),
             QString::fromUtf8("郵便番号が収集されていません。\nExcel ブックへの出力を実行しますか？"));
    box->layout()->button_no_click();

    const fs::path out = export_to(h, FileType::XLSX);
    QCOMPARE(QString::fromStdString(out.filename().string()), QString("output.xlsx"));
    QVERIFY(fs::exists(out));
    QCOMPARE(h.screen->status_text().section('\n', 0, 0), QString::fromUtf8("Excel ブックへの出力が完了しました。"));
    // The sheet of conditions holds the ticked category and the prefecture.
    const std::string conditions = zip_member(out, "xl/worksheets/sheet2.xml");
    QVERIFY2(conditions.find("101 ") != std::string::npos, conditions.substr(0, 3000).c_str());
    QVERIFY(conditions.find("全国") != std::string::npos);
    QVERIFY(conditions.find("102 ") == std::string::npos);
  }

  void recollecting_asks_first_and_drops_the_old_codes_at_the_start() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    std::atomic<bool> input_had_postcode{false};
    h.screen->set_collect_function([&](std::shared_ptr<const Table> input, const DisplayStatus& show) {
      input_had_postcode = input->has_column("PostCode");
      show("郵便番号の収集が完了しました。");
      return std::make_shared<const Table>(
          *with_column(*input, "PostCode", Column(TextColumn::repeat("100-0005", input->num_rows()))));
    });
    h.screen->confirm_before_collect_zipcodes();
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QVERIFY(h.screen->extracted_table()->has_column("PostCode"));
    QCOMPARE(h.screen->status_text(), QString("郵便番号の収集が完了しました。"));
    QVERIFY(h.bar->group_export_file->isEnabled());

    h.screen->confirm_before_collect_zipcodes();
    auto* box = qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog());
    QVERIFY(box);
    QCOMPARE(box->layout()->message(), QString("すでに郵便番号が収集されています。再度収集しますか？"));
    box->layout()->button_no_click();
    QCOMPARE(h.screen->status_text(), QString("「郵便番号の収集」をキャンセルしました。"));
    QVERIFY(h.screen->extracted_table()->has_column("PostCode"));
    QVERIFY(h.idle());

    h.screen->confirm_before_collect_zipcodes();
    box = qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog());
    QVERIFY(box);
    box->layout()->button_yes()->click();
    QVERIFY(!h.screen->extracted_table()->has_column("PostCode"));  // removed at once
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QVERIFY(!input_had_postcode);
    QVERIFY(h.screen->extracted_table()->has_column("PostCode"));
  }

  void a_collection_whose_work_throws_still_ends_with_its_end_step() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    h.screen->set_collect_function(
        [](std::shared_ptr<const Table>, const DisplayStatus&) -> std::shared_ptr<const Table> {
          throw std::bad_alloc();
        });
    h.screen->confirm_before_collect_zipcodes();
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QCOMPARE(h.screen->status_text(), QString(MainScreen::COLLECT_ERROR_TEXT));
    QVERIFY(h.log().find("[ERROR] std::bad_alloc") != std::string::npos);
    QCOMPARE(h.screen->extracted_table()->num_rows(), 3u);
    QVERIFY(!h.screen->extracted_table()->has_column("PostCode"));
    QCOMPARE(h.bar->button_collect_zipcodes->text(), QString("郵便番号の収集"));
    QVERIFY(h.bar->button_fetch_data->isEnabled());
    QVERIFY(h.controls_enabled(true));
  }

  // A running task shows a progress bar and its elapsed time below the status
  // text; the bar is busy until the work tells its size, and a flood of
  // reports reaches the UI thread as a few refreshes only.
  void progress_of_a_running_task() {
    Harness h;
    QVERIFY(h.screen->progress_row->isHidden());
    auto gate = std::make_shared<Gate>();
    std::atomic<int> step{0};
    MainScreen* screen = h.screen;
    SharedVars* vars = &h.vars;
    h.screen->set_fetch_function([gate, &step, screen, vars](const DisplayStatus& show) -> MainScreen::FetchResult {
      const auto wait_for = [&](int value) {
        while (step < value && !vars->is_abort) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      };
      show("「法人活動情報の基本情報」をダウンロードしています...");
      gate->entered = true;
      wait_for(1);
      for (std::uint64_t i = 0; i <= 200000; ++i) screen->report_progress(i / 2, 200000);  // 50 %
      step = 2;
      wait_for(3);
      screen->report_progress(0, 0);  // a step of unknown size
      step = 4;
      while (!gate->release && !vars->is_abort) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return std::nullopt;
    });
    const QElapsedTimer clock = [] {
      QElapsedTimer t;
      t.start();
      return t;
    }();
    h.screen->fetch_data_async();
    QVERIFY(h.screen->progress_row->isVisible());
    QTRY_VERIFY(gate->entered);
    QCOMPARE(h.screen->progress_bar->maximum(), 0);  // busy at first
    QTRY_VERIFY(h.screen->elapsed_label->text().startsWith("経過時間 00:00:0"));
    step = 1;
    QTRY_COMPARE(step.load(), 2);
    QTRY_COMPARE(h.screen->progress_bar->value(), MainScreen::PROGRESS_STEPS / 2);
    QCOMPARE(h.screen->progress_bar->maximum(), MainScreen::PROGRESS_STEPS);
    // 200,001 reports; refreshes are bounded by time, not by their number.
    const int bound = static_cast<int>(clock.elapsed() / MainScreen::PROGRESS_POST_MS) + 2;
    QVERIFY2(h.screen->progress_posts() <= bound,
             qPrintable(QString("%1 posts > %2").arg(h.screen->progress_posts()).arg(bound)));
    step = 3;
    QTRY_COMPARE(step.load(), 4);
    QTRY_COMPARE(h.screen->progress_bar->maximum(), 0);
    // The status text is the task's own.
    QCOMPARE(h.screen->status_text(), QString("「法人活動情報の基本情報」をダウンロードしています..."));
    QTest::qWait(1100);
    QVERIFY(h.screen->elapsed_label->text().startsWith("経過時間 00:00:01"));
    gate->release = true;
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QVERIFY(h.screen->progress_row->isHidden());

    // A collection shows it as well.
    QVERIFY(h.fetch(tables()));
    auto collect_gate = std::make_shared<Gate>();
    h.screen->set_collect_function(
        [collect_gate, screen, vars](std::shared_ptr<const Table> input, const DisplayStatus&) {
          screen->report_progress(1, 3);
          collect_gate->entered = true;
          while (!collect_gate->release && !vars->is_abort) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return input;
        });
    h.screen->confirm_before_collect_zipcodes();
    QVERIFY(h.screen->progress_row->isVisible());
    QTRY_VERIFY(collect_gate->entered);
    QTRY_COMPARE(h.screen->progress_bar->value(), MainScreen::PROGRESS_STEPS / 3);
    collect_gate->release = true;
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QVERIFY(h.screen->progress_row->isHidden());
  }

  // The preview shows the extraction under the export's headers, in the
  // export's column order, and follows every refilter and the collection.
  void preview_shows_the_extraction_as_the_export_writes_it() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    auto* model = h.screen->preview->extraction_model();
    QVERIFY(!h.screen->preview_shown());
    QTest::mouseClick(h.screen->preview_button, Qt::LeftButton);
    QVERIFY(h.screen->preview_shown());
    QVERIFY(h.screen->preview->isVisible());
    QVERIFY(!h.screen->datagrid->isVisible());
    QCOMPARE(h.screen->preview->geometry(), h.screen->datagrid->geometry());
    QCOMPARE(h.screen->preview_button->text(), QString("分類の選択に戻る"));
    // The model points at the extraction itself.
    QCOMPARE(model->table(), h.screen->extracted_table());
    QCOMPARE(model->rowCount(), 3);
    QVERIFY(!model->headers().contains("郵便番号"));

    // The export's header line is the preview's headers (plus 郵便番号, which
    // the preview shows once collected).
    const auto header_line = [](const fs::path& file) {
      return QString::fromStdString(test::lines_of(test::read_file(file)).front()).split(',');
    };
    QStringList expected = header_line(export_to(h, FileType::CSV_UTF8));
    expected.removeAll("郵便番号");
    QCOMPARE(model->headers(), expected);

    // A refilter replaces what it shows.
    h.screen->prefecture_spinner->set_text("東京都");
    QVERIFY(h.settle());
    QCOMPARE(model->table(), h.screen->extracted_table());
    QCOMPARE(model->rowCount(), 2);

    // After a collection: 郵便番号 in its place, with the codes.
    h.screen->set_collect_function([](std::shared_ptr<const Table> input, const DisplayStatus&) {
      return std::make_shared<const Table>(
          *with_column(*input, "PostCode", Column(TextColumn::repeat("100-0005", input->num_rows()))));
    });
    h.screen->confirm_before_collect_zipcodes();
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QCOMPARE(model->table(), h.screen->extracted_table());
    const fs::path file = export_to(h, FileType::CSV_UTF8_BOM);
    QStringList bom_header = header_line(file);
    bom_header.front().remove(QChar(0xFEFF));
    QCOMPARE(model->headers(), bom_header);
    const int code_column = static_cast<int>(model->headers().indexOf("郵便番号"));
    QVERIFY(code_column >= 0);
    QCOMPARE(model->data(model->index(1, code_column), Qt::DisplayRole).toString(), QString("100-0005"));
    QCOMPARE(
        model->data(model->index(0, 0), Qt::DisplayRole).toString(),
        QString::fromStdString(std::string(h.screen->extracted_table()->column("CorporateNumber")->text()->view(0))));

    // Patent scene, mode "法人情報のみ": without the two category columns.
    h.screen->switch_scene(Scene::BY_PATENT_INFO);
    QVERIFY(h.settle());
    h.screen->search_mode_spinner->set_text("法人情報のみ");
    QVERIFY(h.settle());
    QCOMPARE(model->table(), h.screen->extracted_table());
    QStringList patent = header_line(export_to(h, FileType::CSV_UTF8));
    patent.removeAll("郵便番号");
    QCOMPARE(model->headers(), patent);
    QCOMPARE(model->rowCount(), 2);
    h.screen->search_mode_spinner->set_text("すべて");
    QVERIFY(h.settle());
    QCOMPARE(model->columnCount(), static_cast<int>(patent.size()) + 2);
    QCOMPARE(model->rowCount(), 3);

    QTest::mouseClick(h.screen->preview_button, Qt::LeftButton);
    QVERIFY(!h.screen->preview_shown());
    QVERIFY(h.screen->datagrid->isVisible());
  }

  // Codes kept across refilters: a refilter whose rows all have kept codes
  // counts as collected, one partly covered says how many rows still lack a
  // code, the next collection looks up only those, "再度収集" looks up every row
  // again, and a new fetch forgets them.
  void codes_are_kept_across_refilters_until_the_next_fetch() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    auto lookups = std::make_shared<std::atomic<int>>(0);
    auto looked_up = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    const std::string data_dir = (h.dir / "data").string();
    h.screen->set_collecter_factory([lookups, looked_up, mutex, data_dir](const TaskContext& context) {
      return std::make_unique<ZipcodeCollecter>(context,
                                                std::make_unique<FakeAddressSearcher>(lookups, looked_up, mutex),
                                                std::make_unique<FakeOfficeSearcher>(), data_dir);
    });
    const auto collect = [&] {
      h.screen->confirm_before_collect_zipcodes();
      QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    };
    const auto codes = [&] {
      std::map<std::string, std::string> by_number;
      const Table& t = *h.screen->extracted_table();
      if (!t.has_column("PostCode")) return by_number;
      for (std::size_t r = 0; r < t.num_rows(); ++r)
        by_number[std::string(t.column("CorporateNumber")->text()->view(r))] =
            std::string(t.column("PostCode")->text()->view(r));
      return by_number;
    };

    // Only 229: one corporation, collected.
    h.screen->deselect_all_button->click();
    QVERIFY(h.settle());
    h.screen->datagrid->set_active(row_of_number(h, "229"), true);
    QVERIFY(h.settle());
    collect();
    QCOMPARE(lookups->load(), 1);
    QCOMPARE(codes(), (std::map<std::string, std::string>{{"1000000000003", "060-0001"}}));

    // All ticked: three corporations, one with a kept code.
    h.screen->select_all_button->click();
    QVERIFY(h.settle());
    QCOMPARE(h.screen->status_text(), QString("選択された営業品目: 71 件\n該当する法人: 3 件\n（郵便番号 "
                                              "一部収集済）\n郵便番号が未収集の行: 2 行 ／ 全 3 行"));
    QCOMPARE(h.screen->lacking_codes(), 2u);
    QCOMPARE(codes().at("1000000000003"), std::string("060-0001"));
    QCOMPARE(codes().at("1000000000001"), std::string());
    // Not collected yet: the export asks, the collection starts at once and
    // looks up the two rows only.
    h.screen->confirm_before_export_file(FileType::CSV_UTF8);
    auto* box = qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog());
    QVERIFY(box);
    QVERIFY(box->layout()->message().startsWith("郵便番号が収集されていません。"));
    box->layout()->button_no_click();
    looked_up->clear();
    collect();
    QCOMPARE(lookups->load(), 3);
    std::sort(looked_up->begin(), looked_up->end());
    QCOMPARE(*looked_up, (std::vector<std::string>{"東京都千代田区丸の内1-1", "東京都港区芝公園4-2"}));
    QCOMPARE(codes().size(), std::size_t{3});
    QCOMPARE(h.screen->lacking_codes(), 0u);

    // Tokyo only: every row kept, so collected.
    h.screen->prefecture_spinner->set_text("東京都");
    QVERIFY(h.settle());
    QCOMPARE(h.screen->status_text(), QString("選択された営業品目: 71 件\n該当する法人: 2 件\n（郵便番号 収集済）"));
    QCOMPARE(codes().size(), std::size_t{2});
    QCOMPARE(h.screen->preview->extraction_model()->headers().contains("郵便番号"), true);
    // "再度収集": every row is looked up again.
    h.screen->confirm_before_collect_zipcodes();
    box = qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog());
    QVERIFY(box);
    QCOMPARE(box->layout()->message(), QString("すでに郵便番号が収集されています。再度収集しますか？"));
    box->layout()->button_yes()->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QCOMPARE(lookups->load(), 5);
    // The export writes the kept codes without asking.
    const fs::path out = export_to(h, FileType::CSV_UTF8);
    const std::string csv = test::read_file(out);
    QVERIFY(csv.find("1000000000001,東京一,,100-0001") != std::string::npos);

    // A new fetch forgets the codes.
    QVERIFY(h.fetch(tables()));
    QCOMPARE(h.screen->kept_codes().size(), 0u);
    QVERIFY(!h.screen->extracted_table()->has_column("PostCode"));
    QVERIFY(h.screen->status_text().isEmpty() || !h.screen->status_text().contains("収集済"));
    h.screen->prefecture_spinner->set_text("全国");
    QVERIFY(h.settle());
    QCOMPARE(h.screen->status_text(), QString("選択された営業品目: 71 件\n該当する法人: 3 件\n（郵便番号 未収集）"));
  }

  // Hundreds of thousands of rows: the view reads only the rows in sight and
  // makes no widget per row.
  void preview_of_a_large_extraction_scrolls_to_its_last_row() {
    Harness h;
    std::vector<Corp> many;
    for (int i = 0; i < 300000; ++i)
      many.push_back({std::to_string(3000000000000LL + i), "法人" + std::to_string(i),
                      "東京都千代田区" + std::to_string(i), "101"});
    QVERIFY(h.fetch(tables(many)));
    QCOMPARE(h.screen->extracted_table()->num_rows(), 300000u);
    h.screen->show_preview(true);
    ExtractionPreview* view = h.screen->preview;
    QTest::qWait(20);
    const int widgets_before = static_cast<int>(view->findChildren<QWidget*>().size());
    view->scrollToBottom();
    QTest::qWait(20);
    const int last = view->rowAt(view->viewport()->height() - 2);
    QCOMPARE(last, 299999);
    const QModelIndex number = view->model()->index(last, 0);
    QCOMPARE(number.data().toString(), QString::number(3000000000000LL + 299999));
    QCOMPARE(static_cast<int>(view->findChildren<QWidget*>().size()), widgets_before);
    QVERIFY(widgets_before < 40);
  }

  void export_without_rows_only_says_so() {
    Harness h;
    h.screen->confirm_before_export_file(FileType::CSV_UTF8);
    QCOMPARE(h.screen->status_text(), QString("出力するデータがありません。"));
    QVERIFY(h.screen->open_dialog() == nullptr);
  }

  void export_without_codes_asks_then_writes_an_empty_postcode_column() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    h.screen->confirm_before_export_file(FileType::CSV_UTF8);
    auto* box = qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog());
    QVERIFY(box);
    QCOMPARE(box->layout()->message(), QString("郵便番号が収集されていません。\nCSV ファイルへの出力を実行しますか？"));
    box->layout()->button_no_click();
    QCOMPARE(h.screen->status_text(), QString("「郵便番号の収集」を行ってください。"));

    h.screen->confirm_before_export_file(FileType::CSV_UTF8);
    box = qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog());
    QVERIFY(box);
    box->layout()->button_yes()->click();
    auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(h.screen->open_dialog());
    QVERIFY(dialog);
    QVERIFY(dialog->popup());
    QCOMPARE(dialog->popup()->windowTitle(), QString("CSV ファイル出力"));
    QCOMPARE(dialog->layout()->button_decision()->text(), QString("出力"));
    QCOMPARE(dialog->layout()->text_filename()->text(), QString("output.csv"));
    QCOMPARE(dialog->layout()->filetype_selector()->currentText().startsWith("CSV ファイル"), true);

    const fs::path out_dir = h.dir / "out";
    fs::create_directories(out_dir);
    dialog->layout()->show_dir(QString::fromStdString(out_dir.string()));
    dialog->layout()->button_decision_click();
    QVERIFY(!dialog->is_alive);
    const std::string csv = test::read_file(out_dir / "output.csv");
    QVERIFY(csv.rfind("法人番号,法人名,法人名ふりがな,郵便番号,本社所在地", 0) == 0);
    // Every data row has an empty postal code (fourth field).
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    int rows = 0;
    while (std::getline(lines, line)) {
      ++rows;
      const auto third = line.find(',', line.find(',', line.find(',') + 1) + 1);
      QCOMPARE(line.at(third + 1), ',');
    }
    QCOMPARE(rows, 3);
    QVERIFY(!h.screen->extracted_table()->has_column("PostCode"));  // the extraction is unchanged
    QCOMPARE(fs::path(h.screen->default_dir_path()), out_dir);
    // The completion text, then where the file went; the path links to its folder.
    const QString written = QString::fromStdString((out_dir / "output.csv").string());
    QCOMPARE(h.screen->status_text(), "CSV ファイルへの出力が完了しました。\n出力先: " + written);
    QCOMPARE(h.screen->status_link(), QUrl::fromLocalFile(QString::fromStdString(out_dir.string())));
    QVERIFY(h.screen->status_label->text().contains("<a href=\"" +
                                                    h.screen->status_link().toString(QUrl::FullyEncoded) +
                                                    "\" style=\"text-decoration:none\">" + written + "</a>"));
    QList<QUrl> opened;
    h.screen->set_url_opener([&opened](const QUrl& url) { opened << url; });
    emit h.screen->status_label->linkActivated(h.screen->status_link().toString(QUrl::FullyEncoded));
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(out_dir.string()))});

    // The next save dialog opens in that folder; cancelling writes nothing.
    h.screen->confirm_before_export_file(FileType::CSV_SHIFT_JIS);
    qobject_cast<my_dialogs::YesNoBox*>(h.screen->open_dialog())->layout()->button_yes()->click();
    dialog = qobject_cast<my_dialogs::SaveFileDialog*>(h.screen->open_dialog());
    QVERIFY(dialog);
    QCOMPARE(fs::path(dialog->layout()->current_dir().toStdString()), out_dir);
    dialog->layout()->button_cancel_click();
    QCOMPARE(h.screen->status_text(), QString("CSV ファイルへの出力をキャンセルしました。"));
    QVERIFY(h.screen->status_link().isEmpty());  // a new status text drops the link
  }
};

QTEST_MAIN(MainScreenTest)
#include "main_screen_test.moc"
