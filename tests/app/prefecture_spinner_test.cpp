// The prefecture selector: regions lead to their prefectures, which open by
// themselves shortly after; prefectures and "全国" bring back the regions.
#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTest>

#include "app/prefecture_spinner/prefecture_spinner.h"

using hojinavi::PrefectureSpinner;

// Each slot builds its own spinner, so no state passes between tests. Slots that need the list to
// open first show the widget and wait until it is exposed.
class PrefectureSpinnerTest : public QObject {
  Q_OBJECT
 private slots:
  void starts_nationwide_with_the_regions() {
    PrefectureSpinner spinner;
    QCOMPARE(spinner.text(), QString("全国"));
    const QStringList expected = {"全国", "北海道・東北", "関東", "北陸・甲信越", "東海",
                                  "近畿", "中国",         "四国", "九州・沖縄"};
    QCOMPARE(spinner.values(), expected);
    QCOMPARE(PrefectureSpinner::regions_with_all(), expected);
    QCOMPARE(PrefectureSpinner::regions(), expected.mid(1));
  }

  void the_regions_hold_the_47_prefectures_once_each() {
    QStringList all;
    for (const auto& [region, prefectures] : PrefectureSpinner::PREFS()) all += prefectures;
    QCOMPARE(all.size(), 47);
    // removeDuplicates returns how many entries it took out. With 0 the list is unchanged, so the
    // positions checked below still hold.
    QCOMPARE(all.removeDuplicates(), 0);
    QCOMPARE(all.first(), QString("北海道"));
    // Counted from 0 across the regions in order: seven entries of 北海道・東北, then 東京都 as the sixth
    // of 関東, so 7 + 5 = 12.
    QCOMPARE(all.at(12), QString("東京都"));
    QCOMPARE(all.last(), QString("沖縄県"));
  }

  void a_region_offers_its_prefectures_and_opens_after_the_delay() {
    PrefectureSpinner spinner;
    spinner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&spinner));
    QSignalSpy spy(&spinner, &PrefectureSpinner::text_changed);
    spinner.set_text("関東");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spinner.text(), QString("関東"));
    QCOMPARE(spinner.values(),
             (QStringList{"全国", "茨城県", "栃木県", "群馬県", "埼玉県", "千葉県", "東京都", "神奈川県"}));
    // No event loop has run since set_text, so a delayed opening cannot have happened yet.
    QVERIFY(!spinner.is_open());  // not at once
    QTRY_VERIFY_WITH_TIMEOUT(spinner.is_open(), 2000);

    // Choosing a prefecture of the list sets the text and brings the regions back.
    const int tokyo = spinner.findText("東京都");
    // findText gives -1 for a missing text, and row 0 is "全国", so a prefecture must lie above 0.
    QVERIFY(tokyo > 0);
    // Emitting the signal by hand stands in for the user's choice. The row refers to the list of
    // 関東, so it is looked up before the regions return.
    emit spinner.activated(tokyo);
    QCOMPARE(spinner.text(), QString("東京都"));
    QCOMPARE(spinner.values(), PrefectureSpinner::regions_with_all());
    QVERIFY(!spinner.is_open());
    // One signal for 関東 and one for 東京都; swapping the list of values adds none.
    QCOMPARE(spy.count(), 2);
  }

  void choosing_in_the_open_list_sets_the_text() {
    PrefectureSpinner spinner;
    spinner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&spinner));
    spinner.showPopup();
    QVERIFY(spinner.is_open());
    QAbstractItemView* view = spinner.view();
    QTRY_VERIFY(view->isVisible());
    const QModelIndex kinki = view->model()->index(5, 0);
    QCOMPARE(kinki.data().toString(), QString("近畿"));
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the view
    // itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(kinki).center());
    QCOMPARE(spinner.text(), QString("近畿"));
    QCOMPARE(spinner.values().size(), 7);  // "全国" and the six prefectures of 近畿
    QTRY_VERIFY_WITH_TIMEOUT(spinner.is_open(), 2000);
    // The rows have been replaced since the first click, so a new index is taken from the model.
    const QModelIndex osaka = view->model()->index(3, 0);
    QCOMPARE(osaka.data().toString(), QString("大阪府"));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(osaka).center());
    QCOMPARE(spinner.text(), QString("大阪府"));
    QCOMPARE(spinner.values(), PrefectureSpinner::regions_with_all());
  }

  void the_delayed_opening_is_skipped_when_the_text_moved_on() {
    PrefectureSpinner spinner;
    spinner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&spinner));
    spinner.set_text("四国");
    // This runs before the event loop can deliver the opening due for 四国, so that opening is still
    // pending when the text changes.
    spinner.set_text("全国");
    // That nothing opens cannot be polled for, so the test waits well past the delay before it
    // looks.
    QTest::qWait(3 * PrefectureSpinner::OPEN_DELAY_MS);
    QVERIFY(!spinner.is_open());
    QCOMPARE(spinner.values(), PrefectureSpinner::regions_with_all());
  }

  void setting_the_same_text_notifies_nobody() {
    PrefectureSpinner spinner;
    QSignalSpy spy(&spinner, &PrefectureSpinner::text_changed);
    spinner.set_text("全国");
    spinner.set_values(PrefectureSpinner::regions_with_all());
    QCOMPARE(spy.count(), 0);
    // A prefecture is accepted while the list holds only regions; the change counts once and the
    // repeat adds nothing.
    spinner.set_text("大阪府");
    spinner.set_text("大阪府");
    QCOMPARE(spy.count(), 1);
  }
};

QTEST_MAIN(PrefectureSpinnerTest)
#include "prefecture_spinner_test.moc"
