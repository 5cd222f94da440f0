// The main screen's own texts: a partly collected extraction in the status and
// the preview, the legend of the postal-code column, the completion of a
// collection that used kept codes, the first-start hint, what shows after a
// failed fetch without data, and the export's 出力先 line.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <fstream>

#include "app/extraction_preview.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/prefecture_spinner/spinner.h"
#include "core/collection/zipcode_collecter.h"
#include "core/common/file_io.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/header_item.h"
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"
#include "kit/my_dialogs/file_selection_dialog.h"
#include "tests/app/screen_fixture.h"

using namespace screen_fixture;

namespace {

// Codes by the address's last character: "1" several, "2" none, others a code.
class LastDigitSearcher : public AddressSearcherInterface {
 public:
  explicit LastDigitSearcher(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
  bool download_data(bool, const std::string&) override { return true; }
  std::string get_zipcode_from_address(const std::string& address, LookupLines*) override {
    ++*calls_;
    if (address.back() == '1') return "***";
    if (address.back() == '2') return "---";
    return "0600001";
  }

 private:
  std::shared_ptr<std::atomic<int>> calls_;
};

class NoOffice : public OfficeSearcherInterface {
 public:
  bool download_data(bool, const std::string&) override { return true; }
  std::string get_zipcode_from_office_name(const std::string&, const std::string&, LookupLines*) override {
    return "---";
  }
};

int row_of_number(Harness& h, const QString& number) {
  const auto& data = h.screen->datagrid->data();
  for (int i = 0; i < data.size(); ++i)
    if (data.at(i).value("category_number").toString() == number) return i;
  return -1;
}

}  // namespace

class StatusTextsTest : public QObject {
  Q_OBJECT

  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);

  void use_fake_searchers(Harness& h) {
    const std::string data_dir = path_to_utf8(h.dir / "data");
    h.screen->set_collecter_factory([calls = calls_, data_dir](const TaskContext& context) {
      return std::make_unique<ZipcodeCollecter>(context, std::make_unique<LastDigitSearcher>(calls),
                                                std::make_unique<NoOffice>(), data_dir);
    });
  }
  bool collect(Harness& h) {
    h.screen->confirm_before_collect_zipcodes();
    return QTest::qWaitFor([&h] { return h.idle(); }, 10000) && h.settle();
  }

 private slots:
  void initTestCase() { helper::set_resource_base(HOJINAVI_BINARY_DIR); }

  // One wording for a partly collected extraction, in the status and the
  // preview's legend; every count says whether it counts corporations or rows.
  void a_partly_covered_extraction_reads_as_partly_collected() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    use_fake_searchers(h);
    h.screen->deselect_all_button->click();
    h.screen->datagrid->set_active(row_of_number(h, "229"), true);
    QVERIFY(h.settle());
    QVERIFY(collect(h));
    h.screen->select_all_button->click();
    QVERIFY(h.settle());
    const QString status = h.screen->status_text();
    QCOMPARE(status, QString("選択された営業品目: 71 件\n該当する法人: 3 件\n（郵便番号 一部収集済）\n"
                             "郵便番号が未収集の行: 2 行 ／ 全 3 行"));
    QVERIFY(!status.contains("未収集）"));  // no "not collected" above "rows not collected"
    const QString legend = h.screen->preview->legend()->text();
    QVERIFY(legend.startsWith("郵便番号: 一部収集済（郵便番号が未収集の行: 2 行 ／ 全 3 行）"));
    QVERIFY(legend.contains("「***」: 複数の郵便番号が該当"));
    QVERIFY(legend.contains("「---」: 該当する郵便番号なし"));

    // The next collection looks up the two rows and says so beside its count.
    QVERIFY(collect(h));
    const QString done = h.screen->status_text();
    QVERIFY(done.startsWith("郵便番号の収集が完了しました。\n全 2 件 ／ 所要時間: "));
    QVERIFY(done.endsWith("\n今回調べた行: 2 行 ／ 収集済の郵便番号を使った行: 1 行"));
    QCOMPARE(h.screen->preview->legend()->text(),
             QString("郵便番号: 収集済　　「***」: 複数の郵便番号が該当　「---」: 該当する郵便番号なし"));
  }

  // The legend before any code: the state only; an empty extraction shows none.
  void the_legend_before_a_collection_and_for_an_empty_extraction() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    h.screen->show_preview(true);
    QVERIFY(h.screen->preview->legend()->isVisible());
    QCOMPARE(h.screen->preview->legend()->text(), QString("郵便番号: 未収集"));
    // The legend sits below the rows, not over them.
    QVERIFY(h.screen->preview->legend()->geometry().top() >= h.screen->preview->viewport()->geometry().bottom());
    h.screen->deselect_all_button->click();
    QVERIFY(h.settle());
    QVERIFY(!h.screen->preview->legend()->isVisible());
    QCOMPARE(h.screen->preview->empty_text(), QString("表示する抽出結果がありません。"));
  }

  // At the first start, the empty grid says where to begin; after a failed
  // fetch without data, the control row stays disabled and the preview says
  // there is nothing to show, and how to get data.
  void first_start_and_a_failed_fetch_with_no_data_yet() {
    Harness h;
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));
    QCOMPARE(h.screen->datagrid->list_view()->placeholder_text(),
             QString("「データを取得」を押して、データを取得してください。"));
    // Drawn in the empty list: light text on the dark list.
    const QImage empty = h.screen->datagrid->list_view()->viewport()->grab().toImage();
    int light = 0;
    for (int y = 0; y < empty.height(); y += 2)
      for (int x = 0; x < empty.width(); x += 2)
        if (empty.pixelColor(x, y).lightness() > 200) ++light;
    QVERIFY(light > 50);
    QCOMPARE(h.screen->status_text(), QString());  // the status stays empty at start

    h.screen->set_fetch_function([](const DisplayStatus& show) -> MainScreen::FetchResult {
      show("「法人活動情報の基本情報」データファイルのダウンロード中にエラーが発生しました。");
      return std::nullopt;
    });
    h.screen->fetch_data_async();
    QVERIFY(QTest::qWaitFor([&h] { return h.idle(); }, 10000));
    for (QWidget* w : std::initializer_list<QWidget*>{h.screen->select_all_button, h.screen->deselect_all_button,
                                                      h.screen->scroll_to_top_button, h.screen->scroll_to_bottom_button,
                                                      h.screen->search_mode_spinner, h.screen->prefecture_spinner})
      QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!h.bar->button_collect_zipcodes->isEnabled());
    QVERIFY(!h.bar->group_export_file->isEnabled());
    QVERIFY(h.bar->button_fetch_data->isEnabled());
    h.screen->show_preview(true);
    QCOMPARE(h.screen->preview->empty_text(),
             QString("表示する抽出結果がありません。\n「データを取得」を押して、データを取得してください。"));
    QVERIFY(h.screen->datagrid->list_view()->model()->rowCount() == 0);

    // With data the controls come back and the grid has its rows.
    QVERIFY(h.fetch(tables()));
    QVERIFY(h.screen->select_all_button->isEnabled());
    QCOMPARE(h.screen->preview->empty_text(), QString("表示する抽出結果がありません。"));
  }

  // The date of the data on screen is always shown after a fetch: today's, or
  // the earlier day whose cache the fetch fell back on.
  void the_data_date_is_shown_after_every_fetch() {
    Harness h;
    const fs::path previous = fs::current_path();
    fs::current_path(h.dir);
    QVERIFY(!h.screen->data_date_label->isVisible());
    QVERIFY(h.fetch(tables()));
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    QVERIFY(h.screen->data_date_label->isVisible());
    QCOMPARE(h.screen->data_date_label->text(), "データ: " + today + " 取得");

    // A fall-back on the cache of an earlier day.
    std::ofstream(h.dir / "by_business_item.parquet") << "x";
    fs::last_write_time(h.dir / "by_business_item.parquet",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 2));
    QVERIFY(h.fetch(tables(), "以前にダウンロードされた既存データを読み込みました。"));
    const QString earlier = QDate::currentDate().addDays(-2).toString("yyyy-MM-dd");
    QCOMPARE(h.screen->data_date_label->text(), "データ: " + earlier + " 取得（以前のデータ）");
    QCOMPARE(h.screen->status_text(), QString("以前にダウンロードされた既存データを読み込みました。"));
    // Beside the preview switch, not under it.
    const QRect date = h.screen->data_date_label->geometry();
    QVERIFY(!date.intersects(h.screen->preview_button->geometry()));
    QVERIFY(h.screen->data_date_label->sizeHint().width() <= date.width());
    fs::current_path(previous);
  }

  // The 出力先 line: the file's path is a link, and no underline hides the
  // underscores of its name.
  void the_destination_link_keeps_underscores_visible() {
    Harness h;
    QVERIFY(h.fetch(tables()));
    h.screen->set_collect_function(
        [](std::shared_ptr<const Table> input, const DisplayStatus&) { return with_codes(input); });
    h.screen->confirm_before_collect_zipcodes();
    QVERIFY(QTest::qWaitFor([&h] { return h.idle(); }, 10000));
    QVERIFY(h.settle());
    const fs::path out_dir = h.dir / path_from_utf8("出力_先");
    fs::create_directories(out_dir);
    const fs::path previous = fs::current_path();
    fs::current_path(out_dir);  // the save dialog starts in the working folder
    h.screen->confirm_before_export_file(FileType::CSV_UTF8_BOM);
    fs::current_path(previous);
    auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(h.screen->open_dialog());
    QVERIFY(dialog);
    auto* form = dialog->layout();
    form->text_filename()->setText("東京都_bom.csv");
    QTest::mouseClick(form->button_decision(), Qt::LeftButton);
    QVERIFY(fs::exists(out_dir / path_from_utf8("東京都_bom.csv")));
    QVERIFY(h.screen->status_text().endsWith("東京都_bom.csv"));

    // As the label lays it out: the link's characters carry no underline.
    QTextDocument document;
    document.setHtml(h.screen->status_label->text());
    bool saw_link = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.charFormat().isAnchor()) continue;
        saw_link = true;
        QVERIFY(fragment.text().contains("_bom.csv"));
        QVERIFY2(!fragment.charFormat().fontUnderline(), qPrintable(fragment.text()));
      }
    }
    QVERIFY(saw_link);
  }
};

QTEST_MAIN(StatusTextsTest)
#include "status_texts_test.moc"
