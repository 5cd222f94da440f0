// The window by keyboard alone: the tab order from top to bottom, the action
// bar's access keys, the grid's rows, the preview, and a whole job (fetch,
// tick, collect, export) without the mouse.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/extraction_preview.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/prefecture_spinner/spinner.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/header_item.h"
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"
#include "kit/my_dialogs/file_selection_dialog.h"
#include "kit/my_dialogs/message_box.h"
#include "tests/app/screen_fixture.h"

using namespace screen_fixture;

namespace {

// The widgets Tab visits from the window's first stop, once round.
QList<QWidget*> tab_round(QWidget* window, QWidget* first) {
  first->setFocus(Qt::TabFocusReason);
  QList<QWidget*> visited{QApplication::focusWidget()};
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (now == visited.front()) break;
    visited << now;
  }
  Q_UNUSED(window);
  return visited;
}

QStringList names(const QList<QWidget*>& widgets) {
  QStringList list;
  for (QWidget* w : widgets)
    list << (w ? (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName()) : "null");
  return list;
}

// Tab until `target` has the focus (false when a whole round misses it).
bool tab_to(QWidget* target) {
  for (int i = 0; i < 40; ++i) {
    if (QApplication::focusWidget() == target) return true;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  return QApplication::focusWidget() == target;
}

}  // namespace

class KeyboardTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { helper::set_resource_base(HOJINAVI_BINARY_DIR); }

  void the_tab_order_follows_the_screen_from_top_to_bottom() {
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    // Before any fetch: the commands that are enabled, the preview switch, the grid.
    QCOMPARE(names(tab_round(&h.window, h.bar->icon_previous)),
             QStringList({"icon_previous", "button_fetch_data", "group_switch_scene", "narrowing_button",
                          "preview_button", "hojinavi::datagrid_ms::SelectableRecycleBoxLayout"}));
    QVERIFY(h.fetch(tables()));
    QCOMPARE(names(tab_round(&h.window, h.bar->icon_previous)),
             QStringList({"icon_previous", "button_fetch_data", "button_collect_zipcodes", "group_switch_scene",
                          "group_export_file", "narrowing_button", "preview_button", "deselect_all_button",
                          "select_all_button", "scroll_to_top_button", "scroll_to_bottom_button", "search_mode_spinner",
                          "prefecture_spinner", "hojinavi::datagrid_ms::SelectableRecycleBoxLayout"}));
    // The preview takes the grid's place in the order.
    h.screen->show_preview(true);
    const QList<QWidget*> round = tab_round(&h.window, h.bar->icon_previous);
    QCOMPARE(round.back(), static_cast<QWidget*>(h.screen->preview));
  }

  void alt_shows_the_access_keys_and_alt_with_a_key_presses_its_command() {
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    int fetch = 0, icon = 0;  // the bar's own slots, in place of the screen's commands
    h.bar->handle_fetch_data_clicked = [&] { ++fetch; };
    h.bar->handle_previous_icon_clicked = [&] { ++icon; };
    QWidget* target = h.screen->datagrid->list_view();
    target->setFocus();
    QVERIFY(!h.bar->access_keys_shown());
    QTest::keyPress(target, Qt::Key_Alt, Qt::AltModifier);
    QVERIFY(h.bar->access_keys_shown());
    QStringList shown;
    for (const MyActionBar::AccessKey& access : h.bar->access_keys()) {
      QVERIFY(access.badge->isVisible());
      // Each badge sits on its control and shows its key underlined.
      QVERIFY(access.control->geometry().intersects(access.badge->geometry()));
      shown << access.badge->text();
    }
    QCOMPARE(shown, QStringList({"<u>V</u>", "<u>D</u>", "<u>Z</u>", "<u>S</u>", "<u>F</u>"}));
    QTest::keyRelease(target, Qt::Key_Alt, Qt::NoModifier);
    QVERIFY(!h.bar->access_keys_shown());
    for (const MyActionBar::AccessKey& access : h.bar->access_keys()) QVERIFY(!access.badge->isVisible());

    QTest::keyClick(target, Qt::Key_D, Qt::AltModifier);
    QCOMPARE(fetch, 1);
    QTest::keyClick(target, Qt::Key_V, Qt::AltModifier);
    QCOMPARE(icon, 1);
    // A disabled command is not pressed.
    int collect = 0;
    h.bar->handle_collect_zipcodes_clicked = [&] { ++collect; };
    QTest::keyClick(target, Qt::Key_Z, Qt::AltModifier);
    QCOMPARE(collect, 0);
  }

  void the_focus_is_clearly_framed_on_the_action_bar() {
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QPushButton* button = h.bar->button_fetch_data;
    const QImage before = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    const QImage focused = button->grab().toImage();
    // The frame: the button's edge changes to a bright colour.
    const QColor edge = focused.pixelColor(1, focused.height() / 2);
    QVERIFY(edge != before.pixelColor(1, before.height() / 2));
    QVERIFY(edge.lightness() > 100);
  }

  void a_whole_job_by_keyboard_alone() {
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    const fs::path out_dir = h.dir / path_from_utf8("出力");
    fs::create_directories(out_dir);
    const fs::path previous = fs::current_path();
    fs::current_path(out_dir);  // the save dialog starts in the working folder
    h.screen->set_fetch_function([](const DisplayStatus& show) {
      show("取得しました。");
      return tables();
    });
    std::atomic<std::size_t> collected_rows{0};
    h.screen->set_collect_function([&](std::shared_ptr<const Table> input, const DisplayStatus& show) {
      collected_rows = input->num_rows();
      show("郵便番号の収集が完了しました。");
      return with_codes(input);
    });

    // Fetch: Tab to データを取得, Space.
    h.bar->icon_previous->setFocus(Qt::TabFocusReason);
    QVERIFY(tab_to(h.bar->button_fetch_data));
    QTest::keyClick(h.bar->button_fetch_data, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(h.idle(), 10000);
    QVERIFY(h.screen->datagrid->select_count() > 0);

    // Tick: untick all, then tick the first two categories in the grid.
    QVERIFY(tab_to(h.screen->deselect_all_button));
    QTest::keyClick(h.screen->deselect_all_button, Qt::Key_Space);
    QCOMPARE(h.screen->datagrid->select_count(), 0);
    QVERIFY(h.settle());
    auto* rows = h.screen->datagrid->list_view();
    QVERIFY(tab_to(rows));
    QTest::keyClick(rows, Qt::Key_Home);
    QTest::keyClick(rows, Qt::Key_Space);
    QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(rows, Qt::Key_Space);
    QCOMPARE(h.screen->datagrid->select_count(), 2);
    QVERIFY(h.screen->datagrid->data()[0].value("active").toBool());
    QVERIFY(h.screen->datagrid->data()[1].value("active").toBool());
    QVERIFY(h.settle());
    QVERIFY(h.screen->extracted_table()->num_rows() > 0);
    const std::size_t extracted = h.screen->extracted_table()->num_rows();

    // Collect: Alt+Z.
    QTest::keyClick(rows, Qt::Key_Z, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.screen->extracted_table()->has_column("PostCode"), 10000);
    QCOMPARE(collected_rows.load(), extracted);

    // The preview by keyboard; Enter in it does nothing.
    QVERIFY(tab_to(h.screen->preview_button));
    QTest::keyClick(h.screen->preview_button, Qt::Key_Space);
    QVERIFY(h.screen->preview_shown());
    QVERIFY(tab_to(h.screen->preview));
    const QString status = h.screen->status_text();
    QTest::keyClick(h.screen->preview, Qt::Key_Return);
    QTest::keyClick(h.screen->preview, Qt::Key_Enter);
    QVERIFY(h.screen->preview_shown());
    QCOMPARE(h.screen->status_text(), status);
    QVERIFY(h.screen->open_dialog() == nullptr);

    // Export: Alt+F opens the list with its first entry marked; Enter chooses it.
    QTest::keyClick(h.screen->preview, Qt::Key_F, Qt::AltModifier);
    QMenu* menu = h.bar->group_export_file->dropdown();
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QCOMPARE(menu->activeAction(), menu->actions().first());
    QTest::keyClick(menu, Qt::Key_Return);
    auto* dialog = qobject_cast<my_dialogs::SaveFileDialog*>(h.screen->open_dialog());
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog->popup()));
    // The name by keyboard: Tab to the name field, type it, Enter.
    QLineEdit* name = dialog->layout()->text_filename();
    QVERIFY(tab_to(name));
    name->selectAll();
    QTest::keyClicks(name, "kekka");
    QTest::keyClick(name, Qt::Key_Return);
    QTRY_VERIFY(fs::exists(out_dir / "kekka.csv"));
    const std::string written = test::read_file(out_dir / "kekka.csv");
    QVERIFY(written.find("100-0005") != std::string::npos);
    fs::current_path(previous);
  }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
