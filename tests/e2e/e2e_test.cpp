// The whole application, end to end, on real widgets against local HTTPS
// servers: generated gBizINFO archives and Japan Post's real postal data, served
// as ZIP files over TLS with a test CA (certificate verification on).
//
// The steps run in order and share one application in one temporary working
// folder: no server → fetch → 71 items ticked → untick/retick → mode and
// prefecture → collect → export in three encodings → second fetch from the
// cache → stop during a fetch → stop during a collection → no server for the
// collection → closing the window during a task.
//
// With HOJINAVI_SCREENSHOT_DIR set (run under Xvfb with QT_QPA_PLATFORM=xcb)
// the test also saves screenshots of the main moments there.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>

#include "tests/support/test_files.h"
#include "app/main_app.h"
#include "app/main_screen.h"
#include "app/my_action_bar.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/prefecture_spinner/spinner.h"
#include "app/root_widget.h"
#include "app/version_screen.h"
#include "core/common/helper.h"
#include "core/extraction/business_items.h"
#include "core/extraction/filtering.h"
#include "core/extraction/match_mode.h"
#include "core/extraction/scene.h"
#include "core/table/cp932.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/header_item.h"
#include "kit/my_dialogs/file_selection_dialog.h"
#include "kit/my_dialogs/yes_no_box.h"
#include "tests/support/test_https_server.h"
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

namespace fs = std::filesystem;
using namespace hojinavi;

namespace {

// The two archive targets carry a query string, so the test server maps each of them to a
// generated ZIP file by a route. The postal files need no route in normal steps, as they are
// copied to the same paths below the served folder.
constexpr const char* KIHON_TARGET = "/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8";
constexpr const char* TOKKYO_TARGET = "/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8";
constexpr const char* ADDRESS_PATH = "/zipcode/dl/utf/zip/utf_ken_all.zip";
constexpr const char* OFFICE_PATH = "/zipcode/dl/jigyosyo/zip/jigyosyo.zip";
// The upper limit for waiting on a background task. The waits end as soon as their condition
// holds, so a large value costs time only when a step fails.
constexpr int TASK_TIMEOUT_MS = 120000;

// Counts line feeds, not records: "a\nb" gives 1, and a line break inside a quoted CSV field
// counts as well.
std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Counts matches that do not overlap, so "aa" occurs once in "aaa". The part must not be empty,
// since the search position would then never move on.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

// The records of a CSV file: fields split at commas, double-quoted fields
// with doubled quotes and line breaks inside.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // One pass over the characters with two flags. For example, a,"b""c" followed by a line feed
  // becomes one record with the fields a and b"c. Carriage returns get no special treatment, so
  // the text is expected to end its lines with a plain line feed.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false, at_field_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside quotes, commas and line feeds are data. A doubled quote yields one quote and skips
    // its second half, and a single one closes the quoted part.
    if (quoted) {
      if (c != '"')
        field.push_back(c);
      else if (i + 1 < text.size() && text[i + 1] == '"')
        field.push_back(text[++i]);
      else
        quoted = false;
    } else if (c == '"' && at_field_start) {
      // A quote opens a quoted part only as the first character of a field. Later in an unquoted
      // field it is kept as an ordinary character.
      quoted = true;
      at_field_start = false;
    } else if (c == ',' || c == '\n') {
      record.push_back(std::move(field));
      // A moved-from string has no guaranteed content, so it is cleared before the next field is
      // gathered.
      field.clear();
      at_field_start = true;
      if (c == '\n') records.push_back(std::exchange(record, {}));
    } else {
      field.push_back(c);
      at_field_start = false;
    }
  }
  // Keeps a last record that has no line feed after it. Text that ends with a line feed leaves
  // both empty here, so no blank record is added.
  if (!record.empty() || !field.empty()) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

// What the export of the extraction for the scene and mode must hold, worked
// out here from the extraction itself: the header line, and the rows (sorted
// as text, for comparing with the file's rows sorted the same way).
struct ExpectedExport {
  // The two lists run in parallel: columns[i] is the table's name for the column whose CSV header
  // is header[i]. The values in each row follow the same order.
  std::vector<std::string> header, columns;
  std::vector<std::vector<std::string>> sorted_rows;
};

ExpectedExport expected_export(const Table& extraction, Scene scene, MatchMode mode) {
  // Only the class scenes have this reduced form. It leaves out the category columns and then
  // lists each distinct row once. The business items scene keeps all its rows and columns in every
  // mode.
  const bool corporate_only = scene != Scene::BY_BUSINESS_ITEMS && mode == MatchMode::CORPORATE_ONLY;
  ExpectedExport expected;
  for (const auto& [column, header] : rename_map(scene)) {
    const auto& categories = category_columns(scene);
    if (corporate_only && std::find(categories.begin(), categories.end(), column) != categories.end()) continue;
    expected.columns.push_back(column);
    expected.header.push_back(header);
  }
  for (std::size_t row = 0; row < extraction.num_rows(); ++row) {
    std::vector<std::string> values;
    for (const auto& name : expected.columns) {
      // A column the table lacks gives an empty value, and so does a null text. A column that is
      // not text must hold uint8 values, which are written as decimal numbers.
      const Column* column = extraction.column(name);
      if (column == nullptr)
        values.emplace_back();  // PostCode before a collection
      else if (const TextColumn* text = column->text())
        values.emplace_back(text->is_null(row) ? "" : text->view(row));
      else
        values.push_back(std::to_string(column->uint8()->value(row)));
    }
    expected.sorted_rows.push_back(std::move(values));
  }
  std::sort(expected.sorted_rows.begin(), expected.sorted_rows.end());
  // Without the category columns, several records of one corporation can become equal rows.
  // std::unique removes only neighbours, so it depends on the sort just above: the rows A, B, A
  // are first sorted to A, A, B and then reduced to A, B.
  if (corporate_only) {
    expected.sorted_rows.erase(std::unique(expected.sorted_rows.begin(), expected.sorted_rows.end()),
                               expected.sorted_rows.end());
  }
  return expected;
}

// A port on 127.0.0.1 on which nothing listens: bound once, then closed.
std::string unreachable_base_url() {
  // The static local runs the lambda once, so each step that asks for an unreachable host gets the
  // same address.
  static const std::string url = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname then tells which one it was. The
    // number arrives in network byte order, hence ntohs.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // Used as it stands if the socket cannot be created or bound.
    int port = 9;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return "https://127.0.0.1:" + std::to_string(port);
  }();
  return url;
}

}  // namespace

// Qt Test calls initTestCase first, then the other private slots in the order of their
// declaration, and cleanupTestCase last. The steps build on each other's state, so a slot cannot
// be moved or run alone without checking what it expects. A step that changes routes, hosts, scene
// or filters puts them back for the next one.
class EndToEndTest : public QObject {
  Q_OBJECT

  fs::path dir_;
  // A folder inside dir_ that the HTTPS server uses as its root.
  fs::path served_;
  // The application's logs, cache files and temporary data land in the working directory, so this
  // must be in place before the application is created.
  std::unique_ptr<test::ScopedChdir> chdir_;
  std::unique_ptr<test::TestHttpsServer> server_;
  std::vector<test::ScopedEnv> env_;
  std::unique_ptr<MainApp> app_;
  // These three are plain pointers into the widgets that app_ builds. They are not to be deleted
  // here, nor used after app_ is reset.
  RootWidget* root_ = nullptr;
  MyActionBar* bar_ = nullptr;
  MainScreen* screen_ = nullptr;
  // The number of rows with all items ticked, for all prefectures. The first successful fetch sets
  // it, and later steps use it to tell that the full extraction is back.
  std::size_t first_extraction_rows_ = 0;

  // No task runs and the newest extraction is shown (it is computed on the pool).
  bool idle() const { return !app_->shared_vars().sub_thread_is_running && !screen_->refilter_pending(); }
  // Events are processed while waiting, so the result computed on the pool can reach the screen.
  // Call this after each change of a filter and before reading the table or the status.
  void settle() { QTRY_VERIFY_WITH_TIMEOUT(!screen_->refilter_pending(), 10000); }
  std::string log() const { return test::read_file(dir_ / "logs" / "HOJINAVI.log"); }
  QString status() const { return screen_->status_text(); }

  void point_hosts_at(const std::string& base_url) {
    // The old guards are destroyed before the same variables are set again, so none of their
    // destructors can run after the new values are in place.
    env_.clear();
    env_.emplace_back("HOJINAVI_GBIZINFO_BASE_URL", base_url);
    env_.emplace_back("HOJINAVI_JAPANPOST_BASE_URL", base_url);
    // The CA file comes from the test server even when the address points elsewhere, so server_
    // must already exist.
    env_.emplace_back("HOJINAVI_CA_FILE", server_->ca_file().string());
  }

  void screenshot(const char* name, int settle_ms = 300, QWidget* widget = nullptr) {
    const QByteArray out = qgetenv("HOJINAVI_SCREENSHOT_DIR");
    // Without the variable nothing is grabbed and nothing is waited for, so the calls do not slow
    // an ordinary run.
    if (out.isEmpty()) return;
    QTest::qWait(settle_ms);  // let repaints finish
    QPixmap pixmap;
    if (QGuiApplication::platformName() == "xcb" && QGuiApplication::primaryScreen()) {
      pixmap = QGuiApplication::primaryScreen()->grabWindow(0);  // the real X screen, dialogs included
    } else {
      // On other platforms only one widget is drawn, the main window unless another is passed, so
      // separate dialog windows are not in the picture.
      pixmap = (widget ? widget : root_)->grab();
    }
    pixmap.save(QString::fromUtf8(out) + "/" + name + ".png");
  }

  // Chooses an entry of the export group, as the user does.
  void export_entry(int index) {
    // The index picks the encoding: 0 is UTF-8 with a byte order mark, 1 is plain UTF-8 and 2 is
    // code page 932.
    QVERIFY(bar_->group_export_file->isEnabled());
    bar_->group_export_file->dropdown()->actions().at(index)->trigger();
  }

  // The UTF-8 export of the current extraction holds exactly its rows, each
  // with its own values (postal code included) under the scene's headers, in
  // the export's order: PrefCode, Address, then the scene's sort column
  // (not in mode 法人情報のみ of the class scenes).
  void verify_export(const std::string& csv, Scene scene, MatchMode mode) {
    const auto records = parse_csv(csv);
    QVERIFY(!records.empty());
    const ExpectedExport expected = expected_export(*screen_->extracted_table(), scene, mode);
    QCOMPARE(records.front(), expected.header);
    std::vector<std::vector<std::string>> rows(records.begin() + 1, records.end());
    for (const auto& row : rows) QCOMPARE(row.size(), expected.header.size());
    // Gives the position of a column in the exported rows, or the number of columns if it is not
    // among them.
    const auto at = [&](const std::string& column) {
      return static_cast<std::size_t>(std::find(expected.columns.begin(), expected.columns.end(), column) -
                                      expected.columns.begin());
    };
    const std::size_t pref = at("PrefCode"), address = at("Address");
    const bool corporate_only = scene != Scene::BY_BUSINESS_ITEMS && mode == MatchMode::CORPORATE_ONLY;
    // One past the last column serves as "no third key". The lambda below then uses an empty text
    // for each row, so that only PrefCode and Address decide the order.
    const std::size_t third = corporate_only ? expected.columns.size() : at(sort_column(scene));
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto key = [&](const std::vector<std::string>& row) {
        // The prefecture code is compared as a number, because as text "10" would come before "2".
        // It must not be empty, since std::stoi would throw.
        return std::make_tuple(std::stoi(row[pref]), row[address], third < row.size() ? row[third] : std::string());
      };
      // Only a row smaller than the one before it is an error, so rows with equal keys may stand
      // in either order.
      QVERIFY2(!(key(rows[i]) < key(rows[i - 1])), qPrintable(QString("row %1 out of order").arg(i + 1)));
    }
    // The file's own order has been checked by now and may be given up. Sorting both sides lets
    // the contents be compared row by row, including how often a row occurs.
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows.size(), expected.sorted_rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) QCOMPARE(rows[i], expected.sorted_rows[i]);
  }

  // Exports the current extraction as UTF-8 under the given name in `folder`
  // (answering yes when no codes were collected) and returns the file's bytes.
  std::string export_utf8(const fs::path& folder, const std::string& name) {
    const bool collected = screen_->is_collected();  // kept codes may cover only some rows
    export_entry(1);
    if (!collected) {
      // The cast gives null when no dialog is open or when it is of another kind. The function
      // then returns an empty text, which the caller reports together with the current status.
      auto* box = qobject_cast<my_dialogs::YesNoBox*>(screen_->open_dialog());
      if (box == nullptr) return {};
      box->layout()->button_yes()->click();
    }
    auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(screen_->open_dialog());
    if (dialog == nullptr) return {};
    dialog->layout()->show_dir(QString::fromStdString(folder.string()));
    dialog->layout()->text_filename()->setText(QString::fromStdString(name));
    dialog->layout()->button_decision_click();
    // The status is read right after the click, without waiting, so this counts on the export
    // being finished when the click returns. Any other status, such as an error, also gives an
    // empty text.
    if (status() != QString("CSV ファイルへの出力が完了しました。\n出力先: ") +
                        QString::fromStdString((folder / (name + ".csv")).string()))
      return {};
    return test::read_file(folder / (name + ".csv"));
  }

  // With these files gone the next fetch has to contact the server. Otherwise it would be served
  // from the day's cache, and the steps that stop or break a download would have no download to
  // act on.
  void remove_cache_files() {
    fs::remove(dir_ / "by_business_item.parquet");
    fs::remove(dir_ / "by_patent_info.parquet");
  }

 private slots:
  // The order matters: the served files exist before the server starts, and the server and the
  // working folder are ready before the application is built.
  void initTestCase() {
    dir_ = test::make_temp_dir("hojinavi-e2e-");
    served_ = dir_ / "served";
    fs::create_directories(served_ / "zipcode/dl/utf/zip");
    fs::create_directories(served_ / "zipcode/dl/jigyosyo/zip");
    const fs::path japanpost = fs::path(HOJINAVI_JAPANPOST_DIR);
    // Checked before copying, so that a missing file is reported by its path instead of as an
    // exception from copy_file.
    for (const char* name : {"utf_ken_all.zip", "jigyosyo.zip"})
      QVERIFY2(fs::exists(japanpost / name), ("missing test data file " + (japanpost / name).string()).c_str());
    fs::copy_file(japanpost / "utf_ken_all.zip", served_ / "zipcode/dl/utf/zip/utf_ken_all.zip");
    fs::copy_file(japanpost / "jigyosyo.zip", served_ / "zipcode/dl/jigyosyo/zip/jigyosyo.zip");

    // A few thousand generated rows: quick, yet real archives and real shaping.
    gen::GeneratorOptions options;
    // A fixed seed keeps the generated rows the same in each run. The options are shared, so both
    // archives come from the same seed.
    options.seed = 8;
    options.kihon_rows = 6000;
    options.tokkyo_rows = 3000;
    QVERIFY(test::write_zip(served_ / "kihon.zip", {{"kihon.csv", gen::kihon_csv(options)}}));
    QVERIFY(test::write_zip(served_ / "tokkyo.zip", {{"tokkyo.csv", gen::tokkyo_csv(options)}}));

    server_ = std::make_unique<test::TestHttpsServer>(served_);
    QVERIFY2(server_->started(), server_->error().c_str());
    // The routes connect the download addresses the application asks for with the two archives
    // generated above.
    server_->add_route(KIHON_TARGET, "/kihon.zip");
    server_->add_route(TOKKYO_TARGET, "/tokkyo.zip");

    chdir_ = std::make_unique<test::ScopedChdir>(dir_);
    helper::set_resource_base(HOJINAVI_BINARY_DIR);
    app_ = std::make_unique<MainApp>();
    root_ = app_->build();
    root_->show();
    // The window must really be on screen first, since later steps check isVisible() and send
    // mouse clicks.
    QVERIFY(QTest::qWaitForWindowExposed(root_));
    bar_ = root_->actionbar();
    screen_ = root_->main_screen();
  }

  // Takes things down in the reverse of their dependencies: the application is stopped and
  // destroyed while its server and working folder still exist, and the working folder is left
  // before it is deleted. The test for app_ covers a setup that failed early, and the call to
  // on_stop is made even after the last step has stopped the application.
  void cleanupTestCase() {
    if (app_) app_->on_stop();
    app_.reset();
    env_.clear();
    server_.reset();
    chdir_.reset();
    // With an error code, a folder that cannot be removed does not throw during the cleanup.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void fetch_without_a_server_reports_and_gives_the_controls_back() {
    screenshot("01_main_screen_before_fetch");
    point_hosts_at(unreachable_base_url());
    bar_->button_fetch_data->click();
    // The task runs on its own thread. idle() also waits for a pending extraction, so the status
    // and the table are final afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(idle(), TASK_TIMEOUT_MS);
    QCOMPARE(status(), QString("「法人活動情報の基本情報」データファイルのダウンロード中にエラーが発生しました。\nサー"
                               "バーに接続できませんでした。ネットワークの接続（プロキシを使う場合はその設定も）を確か"
                               "めてから、もう一度「データを取得」を押してください。"));
    QVERIFY(app_->shared_vars().corporate_data_by_business_items->empty());
    QVERIFY(screen_->extracted_table()->empty());
    QVERIFY(bar_->button_fetch_data->isEnabled());
    QCOMPARE(bar_->button_fetch_data->text(), QString("データを取得"));
    QVERIFY(bar_->group_switch_scene->isEnabled());
    QVERIFY(!bar_->button_collect_zipcodes->isEnabled());
    QVERIFY(!bar_->group_export_file->isEnabled());
    // Nothing fetched: the controls that act on the categories stay disabled.
    QVERIFY(!screen_->select_all_button->isEnabled());
    QVERIFY(!screen_->prefecture_spinner->isEnabled());
  }

  void fetch_downloads_shapes_and_ticks_all_71_items() {
    point_hosts_at(server_->base_url());
    // The counter keeps growing from step to step, so its value before the click is needed to see
    // that this fetch added reports.
    const std::uint64_t reports = screen_->progress_reports();
    bar_->button_fetch_data->click();
    // While the task runs, the same button serves to stop it. The text must have changed by the
    // time the click returns.
    QCOMPARE(bar_->button_fetch_data->text(), QString("データの取得を中断"));
    QVERIFY(screen_->progress_row->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(idle(), TASK_TIMEOUT_MS);
    QCOMPARE(status(), QString("ウェブサイトからデータを取得しました。"));
    QVERIFY(screen_->progress_reports() > reports);  // the fetch reports its progress to the bar
    QVERIFY(!screen_->progress_row->isVisible());
    QCOMPARE(screen_->datagrid->select_count(), 71);
    const auto& biz = *app_->shared_vars().corporate_data_by_business_items;
    QVERIFY(biz.num_rows() > 0);
    QVERIFY(app_->shared_vars().corporate_data_by_tokkyo_joho->num_rows() > 0);

    // With all 71 ticked, the extraction holds every row whose list names one of them.
    const QRegularExpression any_item([] {
      QStringList numbers;
      for (const auto& item : BUSINESS_ITEMS)
        numbers << QString::fromUtf8(item.category_number.data(), item.category_number.size());
      return numbers.join('|');
    }());
    std::size_t expected = 0;
    const TextColumn* items = biz.text("BusinessItemList");
    QVERIFY(items);
    for (std::size_t i = 0; i < items->size(); ++i) {
      // The view is not guaranteed to end with a zero character, so its length is passed along.
      const auto v = items->view(i);
      expected += any_item.match(QString::fromUtf8(v.data(), v.size())).hasMatch();
    }
    // Later steps compare with this number, so it is stored only here, with all items ticked and
    // no other filter set.
    first_extraction_rows_ = screen_->extracted_table()->num_rows();
    QVERIFY(first_extraction_rows_ > 0);
    QCOMPARE(first_extraction_rows_, expected);
    QVERIFY(bar_->button_collect_zipcodes->isEnabled());
    QVERIFY(bar_->group_export_file->isEnabled());
    const std::string log_text = log();
    // The bracket after the sentence begins the elapsed time, whose value changes from run to run
    // and is not checked.
    QVERIFY(log_text.find("データの取得が完了しました。[") != std::string::npos);
    screenshot("02_main_screen_after_fetch");
  }

  void untick_and_retick_all() {
    screen_->deselect_all_button->click();
    settle();
    // With nothing ticked the status has no line about postal codes, and both actions that need
    // rows are switched off.
    QCOMPARE(status(), QString("選択された営業品目: 0 件\n該当する法人: 0 件"));
    QVERIFY(!bar_->button_collect_zipcodes->isEnabled());
    QVERIFY(!bar_->group_export_file->isEnabled());
    screen_->select_all_button->click();
    settle();
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);
    QCOMPARE(status(), QString("選択された営業品目: 71 件\n該当する法人: %1 件\n（郵便番号 未収集）")
                           .arg(QString::fromStdString(format_count(first_extraction_rows_))));
    // One row unticked by a click on it, then ticked again.
    screen_->datagrid->toggle(0);
    settle();
    QCOMPARE(screen_->datagrid->select_count(), 70);
    screen_->datagrid->toggle(0);
    settle();
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);
  }

  void mode_and_prefecture_narrow_the_extraction() {
    // All 71 items are still ticked, so this mode asks for corporations that list all of them,
    // which must be fewer than those listing at least one.
    screen_->search_mode_spinner->set_text("すべてに該当");
    settle();
    const std::size_t all_rows = screen_->extracted_table()->num_rows();
    QVERIFY(all_rows < first_extraction_rows_);
    screen_->search_mode_spinner->set_text("いずれかに該当");
    settle();
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);

    // This entry is a region, not a prefecture. Choosing it empties the extraction and the status
    // and opens the list again, so that a prefecture can be picked.
    screen_->prefecture_spinner->set_text("関東");
    settle();
    QCOMPARE(status(), QString());
    QVERIFY(screen_->extracted_table()->empty());
    QTRY_VERIFY_WITH_TIMEOUT(screen_->prefecture_spinner->is_open(), 5000);
    // The list opened by the region entry is closed before the next choice.
    screen_->prefecture_spinner->hidePopup();
    screen_->prefecture_spinner->set_text("東京都");
    settle();
    const auto& ext = *screen_->extracted_table();
    QVERIFY(ext.num_rows() > 0);
    QVERIFY(ext.num_rows() < first_extraction_rows_);
    const TextColumn* address = ext.text("Address");
    for (std::size_t i = 0; i < address->size(); ++i) QVERIFY(address->view(i).starts_with("東京都"));
    // Back to all prefectures, as the steps that follow expect the full extraction.
    screen_->prefecture_spinner->set_text("全国");
    settle();
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);
  }

  void collect_adds_postal_codes() {
    const std::uint64_t reports = screen_->progress_reports();
    bar_->button_collect_zipcodes->click();
    QCOMPARE(bar_->button_collect_zipcodes->text(), QString("郵便番号の収集を中断"));
    QVERIFY(!bar_->button_fetch_data->isEnabled());
    QVERIFY(!screen_->select_all_button->isEnabled());
    // Waits only 20 ms instead of the usual 300, so that the picture is taken while the collection
    // is still running.
    screenshot("03_during_collection", 20);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), TASK_TIMEOUT_MS);
    QVERIFY2(status().startsWith("郵便番号の収集が完了しました。\n全 "), qPrintable(status()));
    QVERIFY(screen_->progress_reports() > reports);  // so does the collection
    const auto& ext = *screen_->extracted_table();
    QVERIFY(ext.has_column("PostCode"));
    QCOMPARE(ext.num_rows(), first_extraction_rows_);
    const TextColumn* codes = ext.text("PostCode");
    // Three forms are allowed: a code such as 123-4567, or one of the two markers *** and ---.
    const QRegularExpression code("^\\d{3}-\\d{4}$|^\\*\\*\\*$|^---$");
    std::size_t found = 0;
    for (std::size_t i = 0; i < codes->size(); ++i) {
      const auto v = codes->view(i);
      const QString value = QString::fromUtf8(v.data(), v.size());
      QVERIFY2(code.match(value).hasMatch(), qPrintable(value));
      // Only a real code has 8 characters, three digits, a hyphen and four digits, while the
      // markers have 3. At least one row must therefore have received a code.
      found += value.size() == 8;
    }
    QVERIFY(found > 0);
    // One summary line in the main log; the per-address lines in their own file beside it.
    QVERIFY(log().find("[INFO] 郵便番号の収集結果: 全 " + format_count(first_extraction_rows_) +
                       " 件（事業所の検索 ") != std::string::npos);
    const std::string lookups = test::read_file(dir_ / "logs" / "HOJINAVI-lookups.log");
    QVERIFY(!lookups.empty());
    // These texts belong to single addresses, so finding one of them in the main log means that
    // the details went to the wrong file.
    for (const char* per_address : {"該当する郵便番号が複数あります", "「町域」に該当がない住所の郵便番号です",
                                    "該当する郵便番号が見つかりませんでした"}) {
      QVERIFY2(log().find(per_address) == std::string::npos, per_address);
    }
    QCOMPARE(bar_->button_collect_zipcodes->text(), QString("郵便番号の収集"));
    QVERIFY(bar_->group_export_file->isEnabled());
  }

  void export_in_the_three_encodings() {
    const fs::path out = dir_ / "exports";
    fs::create_directories(out);
    const std::pair<int, const char*> kinds[] = {{0, "bom"}, {1, "utf8"}, {2, "sjis"}};
    for (const auto& [index, name] : kinds) {
      export_entry(index);  // codes collected: the save dialog opens at once
      auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(screen_->open_dialog());
      QVERIFY(dialog);
      QCOMPARE(dialog->layout()->text_filename()->text(), QString("output.csv"));
      // Only the first pass chooses a folder. The next two must find the dialog already there,
      // which shows that the last folder is remembered.
      if (index == 0) {
        screenshot("04_save_dialog");
        dialog->layout()->show_dir(QString::fromStdString(out.string()));
      } else {
        QCOMPARE(fs::path(dialog->layout()->current_dir().toStdString()), out);  // the last folder
      }
      dialog->layout()->text_filename()->setText(name);  // ".csv" is added
      dialog->layout()->button_decision_click();
      QCOMPARE(status(), QString("CSV ファイルへの出力が完了しました。\n出力先: ") +
                             QString::fromStdString((out / (std::string(name) + ".csv")).string()));
    }
    const std::string bom = test::read_file(out / "bom.csv");
    const std::string utf8 = test::read_file(out / "utf8.csv");
    const std::string sjis = test::read_file(out / "sjis.csv");
    QVERIFY(bom.rfind("\xEF\xBB\xBF", 0) == 0);
    QVERIFY(utf8.rfind("\xEF\xBB\xBF", 0) != 0);
    QVERIFY(utf8.rfind("法人番号,法人名,法人名ふりがな,郵便番号,本社所在地,都道府県コード", 0) == 0);
    // Counted in the plain UTF-8 file and then used for the others too, since neither the byte
    // order mark nor the marks on the numbers add a line.
    const std::size_t lines = count_lines(utf8);
    QVERIFY(lines >= first_extraction_rows_ + 1);  // header + rows (some values hold line breaks)
    QCOMPARE(count_lines(bom), lines);
    // The corporate number is the first column, so its mark directly follows a line feed. The
    // plain UTF-8 file must not have it.
    QVERIFY(bom.find("\n_") != std::string::npos);  // corporate numbers marked for Excel
    QVERIFY(utf8.find("\n_") == std::string::npos);
    // Decoding the file back must give the same text as the UTF-8 export, so a character lost or
    // replaced on the way to code page 932 would show.
    const Cp932Result decoded = decode_cp932(sjis);
    QVERIFY2(decoded.ok(), decoded.error.c_str());
#ifdef _WIN32
    // Code page 932 files end every line with CR LF on Windows (line breaks inside fields too).
    std::string lf;
    for (std::size_t i = 0; i < decoded.text.size(); ++i) {
      if (decoded.text[i] == '\n') QVERIFY2(i > 0 && decoded.text[i - 1] == '\r', "a line ends without CR LF");
      // Drops a CR only when an LF follows it directly, so a lone CR inside a value is still
      // compared: a, CR, LF, b, CR, c keeps its second CR.
      if (!(decoded.text[i] == '\r' && i + 1 < decoded.text.size() && decoded.text[i + 1] == '\n'))
        lf += decoded.text[i];
    }
    QCOMPARE(lf, utf8);
#else
    QCOMPARE(decoded.text, utf8);
#endif
    // Each exported row carries its own corporation's collected code.
    verify_export(utf8, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY);
  }

  void class_scenes_export_in_both_modes() {
    const fs::path out = dir_ / "exports";
    fs::create_directories(out);
    const auto entries = bar_->group_switch_scene->dropdown()->actions();
    const std::pair<int, Scene> scenes[] = {
        {1, Scene::BY_PATENT_INFO}, {2, Scene::BY_DESIGN_INFO}, {3, Scene::BY_TRADEMARK_INFO}};
    // Entry 0 of the menu is the business items scene, so the class scenes have the entries 1 to
    // 3.
    for (const auto& [entry, scene] : scenes) {
      entries.at(entry)->trigger();
      settle();
      QCOMPARE(screen_->title_label->text(), QString::fromStdString(title(scene)));
      for (const MatchMode mode : match_modes(scene)) {
        screen_->search_mode_spinner->set_text(QString::fromStdString(text(mode)));
        settle();
        QVERIFY(screen_->extracted_table()->num_rows() > 0);
        // The scene's and the mode's numbers make the name, so that no combination overwrites the
        // file of another.
        const std::string name = std::to_string(static_cast<int>(scene)) + "_" + std::to_string(static_cast<int>(mode));
        const std::string csv = export_utf8(out, name);
        QVERIFY2(!csv.empty(), qPrintable(status()));
        verify_export(csv, scene, mode);
        // A failed check inside verify_export leaves only that function. Without this line the
        // loop would go on to the next mode after a failure.
        if (QTest::currentTestFailed()) return;
      }
    }
    entries.at(0)->trigger();
    settle();
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);
  }

  void patent_scene_lists_the_fetched_classes() {
    const auto entries = bar_->group_switch_scene->dropdown()->actions();
    QCOMPARE(entries.size(), 4);
    entries.at(1)->trigger();  // 「特許情報」による抽出画面
    settle();
    QCOMPARE(screen_->title_label->text(), QString("「特許情報」による法人情報の抽出"));
    QCOMPARE(screen_->search_mode_spinner->text(), QString("すべて"));
    const int classes = screen_->datagrid->select_count();
    QVERIFY(classes > 0);
    // Right after the switch, each class listed in the grid is ticked.
    QCOMPARE(screen_->datagrid->data().size(), classes);
    QVERIFY2(status().startsWith(QString("選択された分類項目: %1 件\n該当する法人: ").arg(classes)),
             qPrintable(status()));
    QVERIFY(status().contains("\n該当する特許情報: "));
    const std::size_t records = screen_->extracted_table()->num_rows();
    screen_->search_mode_spinner->set_text("法人情報のみ");
    settle();
    QVERIFY(!status().contains("該当する特許情報"));
    // Leaving out the patent details merges the records of one corporation, so the number of rows
    // can fall or stay equal but not grow.
    QVERIFY(screen_->extracted_table()->num_rows() <= records);
    QVERIFY(!screen_->extracted_table()->has_column("PatentMainCategory"));
    entries.at(0)->trigger();
    settle();
    QCOMPARE(screen_->datagrid->select_count(), 71);
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);
  }

  void second_fetch_the_same_day_reads_the_cache() {
    const std::size_t requests = server_->requests().size();
    bar_->button_fetch_data->click();
    QTRY_VERIFY_WITH_TIMEOUT(idle(), TASK_TIMEOUT_MS);
    QCOMPARE(status(), QString("本日ダウンロードされた既存データを読み込みました。"));
    // The same number of requests as before the click proves that nothing was asked of the server,
    // beyond what the status text says.
    QCOMPARE(server_->requests().size(), requests);
    QCOMPARE(screen_->datagrid->select_count(), 71);
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);
    QVERIFY(!screen_->extracted_table()->has_column("PostCode"));  // a new extraction
  }

  void stop_during_a_fetch() {
    remove_cache_files();
    // Keeps the pointer, not a copy of the table. The comparison below therefore shows that the
    // stopped fetch has not put another table in its place, even one with equal contents.
    const auto tables_before = app_->shared_vars().corporate_data_by_business_items;
    server_->add_route(KIHON_TARGET, "/stall/8/kihon.zip");
    // The log already holds start lines from earlier fetches, so only a rise in their number shows
    // that this download has begun.
    const std::size_t started = count_of(log(), "データファイルのダウンロードを開始します。");
    bar_->button_fetch_data->click();
    // The download has begun (the server holds back the rest of the archive).
    QTRY_VERIFY_WITH_TIMEOUT(
        count_of(log(), "response.url:") > 0 && count_of(log(), "データファイルのダウンロードを開始します。") > started,
        TASK_TIMEOUT_MS);
    // If the download were already over, the second click would start a new fetch instead of
    // stopping this one.
    QVERIFY(!idle());
    bar_->button_fetch_data->click();
    // The button is disabled until the task has really ended, so a further click cannot reach it
    // in the meantime.
    QVERIFY(!bar_->button_fetch_data->isEnabled());
    QCOMPARE(status(), QString("データの取得を中断しています..."));
    QTRY_VERIFY_WITH_TIMEOUT(idle(), TASK_TIMEOUT_MS);
    QCOMPARE(status(), QString("データの取得を中断しました。"));
    QVERIFY(log().find("[INFO] データの取得を中断しました。") != std::string::npos);
    QCOMPARE(app_->shared_vars().corporate_data_by_business_items, tables_before);
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);
    QCOMPARE(bar_->button_fetch_data->text(), QString("データを取得"));
    QVERIFY(bar_->button_fetch_data->isEnabled());
    // Gives the normal archive back. Otherwise later fetches would stall as well.
    server_->add_route(KIHON_TARGET, "/kihon.zip");
  }

  void stop_during_a_collection() {
    server_->add_route(ADDRESS_PATH, std::string("/stall/8") + ADDRESS_PATH);
    // The collection before this one left its postal data in this folder. Removing it forces a new
    // download, which the stalled route then holds up.
    fs::remove_all(dir_ / "__temp");
    bar_->button_collect_zipcodes->click();
    // The second condition ends the wait early if the collection finishes before a download is
    // reported. The check that follows then fails at once instead of after the full time limit.
    QTRY_VERIFY_WITH_TIMEOUT(status().contains("ダウンロード") || idle(), TASK_TIMEOUT_MS);
    QVERIFY(!idle());
    bar_->button_collect_zipcodes->click();
    QVERIFY(!bar_->button_collect_zipcodes->isEnabled());
    QCOMPARE(status(), QString("郵便番号の収集を中断しています..."));
    QTRY_VERIFY_WITH_TIMEOUT(idle(), TASK_TIMEOUT_MS);
    QCOMPARE(status(), QString("郵便番号の収集を中断しました。"));
    // A stopped collection leaves no partly filled column: the extraction is the one from before
    // it.
    QVERIFY(!screen_->extracted_table()->has_column("PostCode"));
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);
    QCOMPARE(bar_->button_collect_zipcodes->text(), QString("郵便番号の収集"));
    QVERIFY(bar_->button_collect_zipcodes->isEnabled());
    // This removes all routes, not only the stalled one, so the two for the fetch are added again.
    // The postal path falls back to the plain file in the served folder.
    server_->clear_routes();
    server_->add_route(KIHON_TARGET, "/kihon.zip");
    server_->add_route(TOKKYO_TARGET, "/tokkyo.zip");
  }

  void collection_without_a_server_reports_and_keeps_the_extraction() {
    point_hosts_at(unreachable_base_url());
    fs::remove_all(dir_ / "__temp");  // no earlier postal data to fall back on
    bar_->button_collect_zipcodes->click();
    QTRY_VERIFY_WITH_TIMEOUT(idle(), TASK_TIMEOUT_MS);
    // Both postal datasets failed, and the status names both, one line each.
    QCOMPARE(status(), QString("「住所の郵便番号データ」 をダウンロードできませんでした。\n"
                               "「事業所の個別郵便番号データ」 をダウンロードできませんでした。"));
    QVERIFY(!screen_->extracted_table()->has_column("PostCode"));
    QCOMPARE(screen_->extracted_table()->num_rows(), first_extraction_rows_);
    QVERIFY(bar_->button_fetch_data->isEnabled());
    QVERIFY(bar_->group_export_file->isEnabled());
    QVERIFY(screen_->select_all_button->isEnabled());

    // A fetch without a server (and without cache files) loses nothing either.
    remove_cache_files();
    // These three pointers are compared after the failed fetch: the tables and the shown
    // extraction must be the very same objects as before.
    const auto biz = app_->shared_vars().corporate_data_by_business_items;
    const auto tokkyo = app_->shared_vars().corporate_data_by_tokkyo_joho;
    const auto extracted = screen_->extracted_table();
    bar_->button_fetch_data->click();
    QTRY_VERIFY_WITH_TIMEOUT(idle(), TASK_TIMEOUT_MS);
    QCOMPARE(status(), QString("「法人活動情報の基本情報」データファイルのダウンロード中にエラーが発生しました。\nサー"
                               "バーに接続できませんでした。ネットワークの接続（プロキシを使う場合はその設定も）を確か"
                               "めてから、もう一度「データを取得」を押してください。"));
    QCOMPARE(app_->shared_vars().corporate_data_by_business_items, biz);
    QCOMPARE(app_->shared_vars().corporate_data_by_tokkyo_joho, tokkyo);
    QCOMPARE(screen_->extracted_table(), extracted);
    QCOMPARE(screen_->datagrid->select_count(), 71);
    QVERIFY(bar_->button_collect_zipcodes->isEnabled());
    QVERIFY(bar_->group_export_file->isEnabled());
    // Later steps need the running server again.
    point_hosts_at(server_->base_url());
  }

  void version_screen_and_back() {
    QTest::mousePress(bar_->icon_previous, Qt::LeftButton);
    QTest::mouseRelease(bar_->icon_previous, Qt::LeftButton);
    // The same icon leads to the version screen and back. The slide must be over before the
    // picture is taken and the icon is pressed again.
    QTRY_COMPARE(root_->screen_manager()->current(), QString("version_screen"));
    QTRY_VERIFY(!root_->screen_manager()->is_sliding());
    screenshot("05_version_screen");
    QTest::mousePress(bar_->icon_previous, Qt::LeftButton);
    QTest::mouseRelease(bar_->icon_previous, Qt::LeftButton);
    QTRY_COMPARE(root_->screen_manager()->current(), QString("main_screen"));
  }

  // This has to stay the last step, because it closes the window and stops the application that
  // the others share.
  void closing_the_window_during_a_fetch_stops_it_and_waits() {
    remove_cache_files();
    server_->add_route(KIHON_TARGET, "/stall/8/kihon.zip");
    const std::size_t started = count_of(log(), "データファイルのダウンロードを開始します。");
    bar_->button_fetch_data->click();
    QTRY_VERIFY_WITH_TIMEOUT(count_of(log(), "データファイルのダウンロードを開始します。") > started, TASK_TIMEOUT_MS);
    // Gives the download time to get into the part that the server holds back. The check after it
    // makes sure that a task is still there to be stopped.
    QTest::qWait(500);
    QVERIFY(!idle());
    root_->close();  // asks first while a task runs
    auto* question = qobject_cast<my_dialogs::YesNoBox*>(app_->close_box());
    QVERIFY(question);
    // The checks that follow do not wait: when the click returns, the task must have ended and
    // both closing lines must be in the log.
    question->layout()->button_yes()->click();  // the application's stop path: is_abort, stop line, join
    QVERIFY(app_->stopped());
    QVERIFY(log().find("======== アプリを終了しました ========") != std::string::npos);
    QVERIFY(log().find("ダウンロードを中断しました。") != std::string::npos);
  }
};

// Creates the QApplication before the test object and then runs its slots. As the class with
// Q_OBJECT is defined in a .cpp file, the generated .moc file has to be included after it.
QTEST_MAIN(EndToEndTest)
#include "e2e_test.moc"
