// The multi-select grid on real widgets: ticks in the records, the observable
// count, presses on rows, sizes and colours.
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "kit/datagrid_ms/data_label.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/header_item.h"
#include "kit/datagrid_ms/header_label.h"
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"
#include "kit_test_util.h"

using namespace hojinavi::datagrid_ms;

namespace {

// Drives the multi-select grid with real clicks, drags, wheel steps and keys, then reads the
// outcome from the records' "active" field, the count signal and painted pixels. Row kinds are
// chosen by name, so initTestCase has to register them before a grid is given its viewclass. Many
// tests share one fixture grid that make_grid builds and cleanup destroys; others make a local
// one, mostly where no window has to be shown. Positions rest on 30 px rows, a 30 px header and a
// 48 px check-box column, so y = 3 * 30 + 15 lies just below a third row.
class TestRow : public RowItem {
 public:
  // The check box is not listed here: it is column 0 of the view, which makes number column 1 and
  // name column 2. The 10 and 90 are shares of the remaining width, and TestHeader must repeat
  // them or its labels stop lining up with the cells.
  QList<CellSpec> cells() const override {
    return {{"number", 0, 10, Qt::AlignCenter}, {"name", 0, 90, Qt::AlignLeft | Qt::AlignVCenter}};
  }
};

// Counts how often the grid asks for a cell's text.
int cell_text_calls = 0;
// The tests never hold a row object, since the grid gets its rows through the registered name. The
// counter therefore lives outside the class, and a test has to reset it before measuring.
class CountingRow : public TestRow {
 public:
  QString cell_text(const Record& record, int cell) const override {
    ++cell_text_calls;
    return TestRow::cell_text(record, cell);
  }
};

class TestHeader : public HeaderItem {
 public:
  // The first label stands over the check-box column, which TestRow::cells leaves out, so the
  // header has three labels for two cells. Their order is the column order.
  TestHeader() {
    add_label(new HeaderLabel("選択"), RowItem::CHECKBOX_WIDTH_DP);
    add_label(new HeaderLabel("分類番号"), 0, 10);
    add_label(new HeaderLabel("分類名"), 0, 90);
  }
};

// The records carry no "active" field, so set_data starts them all ticked. Numbers count from 1:
// record 0 holds "1" and "分類 1".
Records make_records(int n) {
  Records records;
  for (int i = 0; i < n; ++i)
    records.append(Record{{"number", QString::number(i + 1)}, {"name", QString("分類 %1").arg(i + 1)}});
  return records;
}

// The result is in viewport coordinates at the current scroll position, so it has to be asked for
// again after scrolling, and the row must be in sight for a click to land on it.
QPoint cell_center(DataGrid& grid, int row, int column) {
  auto* view = grid.list_view();
  return view->visualRect(view->model()->index(row, column)).center();
}

// The event goes to the viewport, not to the view, because item views take their mouse input there
// and visualRect uses the same coordinates.
void click(DataGrid& grid, const QPoint& pos) {
  QTest::mouseClick(grid.list_view()->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}

}  // namespace

class DataGridTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<DataGrid> grid;

  // The row kind and header are in place before the data arrives, and the wait lets the layout
  // settle so that visualRect gives real positions. A failed QVERIFY leaves only this helper; the
  // calling test goes on.
  void make_grid(int rows) {
    grid = std::make_unique<DataGrid>();
    grid->resize(600, 400);
    grid->set_viewclass("TestRow");
    grid->set_header_item(new TestHeader);
    grid->set_data(make_records(rows));
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
  }

 private slots:
  void initTestCase() {
    kit_test::use_build_resources();
    register_row_kind<TestRow>("TestRow");
    register_row_kind<CountingRow>("CountingRow");
  }
  // Runs after a failed test too, so no window or selection reaches the next one.
  void cleanup() { grid.reset(); }

  // The spy is connected before set_data and expects one signal for the step from 0 to 5, not one
  // for each row.
  void data_without_active_ticks_every_row_and_leaves_the_callers_records() {
    DataGrid g;
    QSignalSpy spy(&g, &DataGrid::select_count_changed);
    const Records records = make_records(5);
    g.set_data(records);
    QCOMPARE(g.select_count(), 5);
    QCOMPARE(spy.count(), 1);
    for (const Record& r : records) QVERIFY(!r.contains("active"));
    for (const Record& r : g.data()) QCOMPARE(r.value("active").toBool(), true);
  }

  void data_with_active_is_taken_as_it_is() {
    DataGrid g;
    Records records = make_records(4);
    // Rows 0 and 2 get true, rows 1 and 3 false, hence the count of 2. Comparing whole records
    // afterwards shows that the grid neither adds nor alters a field.
    for (int i = 0; i < 4; ++i) records[i].insert("active", i % 2 == 0);
    g.set_data(records);
    QCOMPARE(g.select_count(), 2);
    QCOMPARE(g.data(), records);
  }

  void empty_data_counts_zero_and_keeps_the_header() {
    make_grid(3);
    // Connected after make_grid, so it sees only the change from 3 to 0.
    QSignalSpy spy(grid.get(), &DataGrid::select_count_changed);
    grid->set_data({});
    QCOMPARE(grid->select_count(), 0);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(grid->list_view()->model()->rowCount(), 0);
    QVERIFY(grid->header_item() != nullptr);
    QCOMPARE(grid->header_area()->height(), 30);
  }

  // The count runs 0, 0, 3, 3, 0, 3. Three of these steps change it and give the three signals;
  // the two calls that find nothing to do stay silent.
  void select_all_and_deselect_all_notify_only_on_a_change() {
    DataGrid g;
    QSignalSpy spy(&g, &DataGrid::select_count_changed);
    g.deselect_all();  // empty grid: stays 0
    QCOMPARE(spy.count(), 0);
    g.set_data(make_records(3));
    QCOMPARE(spy.count(), 1);
    g.select_all();  // already all ticked
    QCOMPARE(spy.count(), 1);
    g.deselect_all();
    QCOMPARE(g.select_count(), 0);
    QCOMPARE(spy.count(), 2);
    for (const Record& r : g.data()) QCOMPARE(r.value("active").toBool(), false);
    g.select_all();
    QCOMPARE(g.select_count(), 3);
    QCOMPARE(spy.count(), 3);
  }

  // A press that toggled both the check box and its row would cancel itself out and leave 71, so
  // the exact counts 70, 69, 70 and one signal per click matter here.
  void a_press_on_the_check_box_or_a_cell_toggles_the_row_once() {
    make_grid(71);
    QSignalSpy spy(grid.get(), &DataGrid::select_count_changed);
    click(*grid, cell_center(*grid, 0, 0));  // the check box
    QCOMPARE(grid->select_count(), 70);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(grid->data()[0].value("active").toBool(), false);
    click(*grid, cell_center(*grid, 2, 2));  // the name cell of another row
    QCOMPARE(grid->select_count(), 69);
    QCOMPARE(grid->data()[2].value("active").toBool(), false);
    click(*grid, cell_center(*grid, 2, 1));  // the number cell: back on
    QCOMPARE(grid->select_count(), 70);
    QCOMPARE(spy.count(), 3);
  }

  // The lock covers the user's presses only. After deselect_all the count is 0, so the last click
  // must raise it to 1 to show that unlocking works.
  void rows_that_are_disabled_keep_their_ticks_but_still_scroll() {
    make_grid(200);
    QSignalSpy spy(grid.get(), &DataGrid::select_count_changed);
    grid->set_rows_enabled(false);
    QVERIFY(!grid->rows_enabled());
    click(*grid, cell_center(*grid, 0, 0));
    click(*grid, cell_center(*grid, 1, 2));
    QCOMPARE(grid->select_count(), 200);
    QCOMPARE(spy.count(), 0);
    QVERIFY(grid->data()[0].value("active").toBool());
    // Scrolling still works, and the program's own operations too.
    grid->scroll_to_bottom();
    QVERIFY(grid->list_view()->verticalScrollBar()->value() > 0);
    grid->scroll_to_top();
    grid->deselect_all();
    QCOMPARE(grid->select_count(), 0);
    grid->set_rows_enabled(true);
    click(*grid, cell_center(*grid, 0, 0));
    QCOMPARE(grid->select_count(), 1);
  }

  // The keyboard alone: Tab reaches the list, Space ticks the focused row,
  // the arrows, Page Up/Down, Home and End move it and keep it in sight, and
  // the focused row is framed while the list has the focus.
  void the_keyboard_moves_through_the_rows_and_ticks_the_focused_one() {
    QWidget window;
    window.resize(600, 400);
    auto* before = new QPushButton("before", &window);
    before->setGeometry(0, 0, 100, 30);
    auto* g = new DataGrid(&window);
    g->setGeometry(0, 40, 600, 330);  // 300 px of list below a 30 px header: 10 rows
    g->set_viewclass("TestRow");
    g->set_header_item(new TestHeader);
    g->set_data(make_records(200));
    window.show();
    // Being exposed is not enough here: hasFocus() is true only inside the active window.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTest::keyClick(&window, Qt::Key_Tab);
    auto* view = g->list_view();
    QVERIFY(view->hasFocus());
    QCOMPARE(view->focus_row(), 0);
    QSignalSpy spy(g, &DataGrid::select_count_changed);

    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(g->select_count(), 199);
    QCOMPARE(g->data()[0].value("active").toBool(), false);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->focus_row(), 2);
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(g->data()[2].value("active").toBool(), false);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(view->focus_row(), 1);
    // A page is the ten whole rows that fit into 300 px, so row 1 leads to row 11, and Page Up
    // later leads from 199 to 189.
    QTest::keyClick(view, Qt::Key_PageDown);
    QCOMPARE(view->focus_row(), 11);
    // Kept in sight: the focused row lies inside the viewport.
    const int y = view->rowViewportPosition(11);
    QVERIFY(y >= 0 && y + 30 <= view->viewport()->height());
    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(view->focus_row(), 199);
    // Height minus 15 is the middle of the lowest 30 px strip. Row 199 there means End scrolls
    // just far enough to show it, not to the scroll bar's maximum, where the bottom padding would
    // fill that strip.
    QCOMPARE(view->rowAt(view->viewport()->height() - 15), 199);
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(g->data()[199].value("active").toBool(), false);
    QTest::keyClick(view, Qt::Key_Down);  // stays on the last row
    QCOMPARE(view->focus_row(), 199);
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(view->focus_row(), 189);
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->focus_row(), 0);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(g->data()[0].value("active").toBool(), true);
    // Rows 0, 2 and 199 were unticked, giving 197, and the second Space on row 0 brought it back
    // to 198.
    QCOMPARE(g->select_count(), 198);
    QCOMPARE(spy.count(), 4);  // one notification per Space
    // Enter is not the grid's: nothing ticks.
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(g->select_count(), 198);

    // The frame: the focused row's edge is in the frame's colour, another row's is not.
    QImage shot = view->viewport()->grab().toImage();
    const QColor frame = SelectableRecycleBoxLayout::focus_frame_color();
    // Home left row 0 at y 0 to 29, so these points lie on its top and left edges, and (300, 31)
    // lies on the top edge of row 1.
    QCOMPARE(shot.pixelColor(300, 1), frame);
    QCOMPARE(shot.pixelColor(1, 15), frame);
    QVERIFY(shot.pixelColor(300, 31) != frame);
    // Without the focus, no frame.
    before->setFocus();
    QTRY_VERIFY(!view->hasFocus());
    shot = view->viewport()->grab().toImage();
    QVERIFY(shot.pixelColor(300, 1) != frame);

    // A click moves the keyboard's row there, so Space acts on the row clicked.
    click(*g, cell_center(*g, 4, 2));
    QVERIFY(view->hasFocus());
    QCOMPARE(view->focus_row(), 4);
    // The click itself has already unticked row 4, so Space turns it back to true.
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(g->data()[4].value("active").toBool(), true);

    // Locked rows: Space ticks nothing.
    g->set_rows_enabled(false);
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(g->data()[4].value("active").toBool(), true);
  }

  void a_press_below_the_last_row_toggles_nothing() {
    make_grid(2);
    // Two rows end at y = 60; the press lands 10 px further down.
    click(*grid, QPoint(100, 2 * 30 + 10));
    QCOMPARE(grid->select_count(), 2);
  }

  void a_drag_scrolls_instead_of_toggling() {
    make_grid(200);
    auto* viewport = grid->list_view()->viewport();
    const QPoint start = cell_center(*grid, 5, 2);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    // The content follows the pointer by 60 px, so the release is over row 5 again, the row that
    // was pressed. Only the distance moved tells this drag from a click.
    QTest::mouseMove(viewport, start - QPoint(0, 60));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, start - QPoint(0, 60));
    QCOMPARE(grid->select_count(), 200);
    QCOMPARE(grid->list_view()->verticalScrollBar()->value(), 60);
  }

  void a_row_scrolled_away_and_back_keeps_its_tick() {
    make_grid(500);
    click(*grid, cell_center(*grid, 1, 1));
    QCOMPARE(grid->select_count(), 499);
    grid->scroll_to_bottom();
    QCOMPARE(grid->list_view()->rowAt(grid->list_view()->viewport()->height() / 2) > 400, true);
    grid->scroll_to_top();
    QCOMPARE(grid->list_view()->verticalScrollBar()->value(), 0);
    QCOMPARE(grid->select_count(), 499);
    // The view's check state and the record must agree, as a repainted row takes its tick from the
    // model.
    QCOMPARE(grid->list_view()->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(grid->data()[1].value("active").toBool(), false);
  }

  void sizes_in_dp() {
    make_grid(100);
    auto* view = grid->list_view();
    QCOMPARE(grid->header_area()->height(), 30);
    QCOMPARE(view->rowHeight(0), 30);
    QCOMPARE(view->columnWidth(0), 48);
    QCOMPARE(view->verticalScrollBar()->width(), 16);
    // The two cells share the rest 10 : 90.
    const int rest = view->viewport()->width() - 48;
    // The division rounds down and the name column takes the remainder: a rest of 536 px splits
    // into 53 and 483.
    QCOMPARE(view->columnWidth(1), rest / 10);
    QCOMPARE(view->columnWidth(1) + view->columnWidth(2), rest);
    // Header cells line up with the row cells.
    const auto labels = grid->header_item()->labels();
    QCOMPARE(labels[0]->width(), 48);
    QCOMPARE(labels[1]->width(), view->columnWidth(1));
    QCOMPARE(labels[2]->width(), view->columnWidth(2));
    // Content: all rows plus the bottom padding.
    grid->scroll_to_bottom();
    QCOMPARE(view->verticalScrollBar()->value(), 100 * 30 + 30 - view->viewport()->height());
    // One wheel step is 50 dp.
    grid->scroll_to_top();
    // An angle of 120 is one notch of a usual wheel, and the minus sign scrolls down. The pixel
    // delta is left null so that the angle counts.
    QWheelEvent wheel(QPointF(100, 100), view->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    QCOMPARE(view->verticalScrollBar()->value(), 50);
  }

  void row_height_and_bottom_padding_follow_their_properties() {
    make_grid(10);
    grid->set_row_height(40);
    grid->set_bottom_padding(100);
    QCOMPARE(grid->list_view()->rowHeight(3), 40);
    QCOMPARE(grid->list_view()->content_height(), 10 * 40 + 100);
    grid->set_header_height(40);
    QCOMPARE(grid->header_area()->height(), 40);
    // The area has its new height at once, but the header row inside is resized by the layout,
    // possibly later, so this check retries.
    QTRY_COMPARE(grid->header_item()->height(), 40);  // the header row fills the area
    grid->set_header_item(nullptr);
    QCOMPARE(grid->header_area()->height(), 0);
    // Without a header row the height setting keeps the area closed.
    grid->set_header_height(50);
    QCOMPARE(grid->header_area()->height(), 0);
    grid->set_header_item(new TestHeader);
    // The 50 set while the area was closed was remembered and applies as soon as a header row is
    // back.
    QCOMPARE(grid->header_area()->height(), 50);
  }

  void colours_of_cells_header_and_list_background() {
    make_grid(3);
    const QImage image = grid->grab().toImage();
    const int header_h = grid->header_area()->height();
    // cell_center counts from the list's viewport while the image covers the whole grid, so the
    // header's height is added.
    const QPoint name_cell = cell_center(*grid, 0, 2) + QPoint(0, header_h);
    // A cell in the text's margin area is white; the header is grey 180.
    QCOMPARE(image.pixelColor(name_cell.x() + 150, name_cell.y()), QColor(255, 255, 255));
    QCOMPARE(image.pixelColor(name_cell.x() + 150, header_h / 2 + 4), QColor(180, 180, 180));
    // Below the last row: (64, 64, 64).
    QCOMPARE(image.pixelColor(300, header_h + 3 * 30 + 15), QColor(64, 64, 64));
  }

  void data_label_colours_follow_is_selected() {
    DataLabel label("x");
    QCOMPARE(label.current_bg_color(), QColor::fromRgbF(1, 1, 1, 1));
    QCOMPARE(label.current_text_color(), QColor::fromRgbF(0, 0, 0, 1));
    QSignalSpy spy(&label, &DataLabel::is_selected_changed);
    QSignalSpy bg(&label, &DataLabel::current_bg_color_changed);
    label.set_is_selected(true);
    // The repeated call changes nothing and must not signal again, which keeps both spies at 1.
    label.set_is_selected(true);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(bg.count(), 1);
    QCOMPARE(label.current_bg_color(), QColor::fromRgbF(0.2f, 0.2f, 0.9f, 1));
    QCOMPARE(label.current_text_color(), QColor::fromRgbF(1, 1, 1, 1));
    label.set_is_selected(false);
    QCOMPARE(label.current_bg_color(), label.default_bg_color());
    QCOMPARE(label.current_text_color(), label.default_text_color());
  }

  void only_the_rows_in_sight_cost_anything() {
    DataGrid g;
    g.resize(600, 400);
    g.set_viewclass("CountingRow");
    g.set_data(make_records(100000));
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    // Reset after the first painting, so only the jump to the end and the grab are counted.
    cell_text_calls = 0;
    g.scroll_to_bottom();
    g.grab();
    const int visible_rows = g.list_view()->viewport()->height() / 30 + 2;
    QVERIFY2(cell_text_calls > 0, "nothing painted");
    // For a 400 px viewport visible_rows is 13 + 2 = 15, and two cells with up to four requests
    // each allow 120 calls, however many records there are. The check above keeps a grid that
    // painted nothing from passing.
    QVERIFY2(cell_text_calls <= visible_rows * 2 * 4, qPrintable(QString::number(cell_text_calls)));
  }

  void a_hundred_thousand_rows() {
    make_grid(100000);
    QCOMPARE(grid->select_count(), 100000);
    grid->scroll_to_bottom();
    auto* view = grid->list_view();
    // At the bottom 30 px of padding follow the last row, so a point 5 px above that padding lies
    // in row 99999.
    const int last_visible = view->rowAt(view->viewport()->height() - 30 - 5);
    QCOMPARE(last_visible, 99999);
    click(*grid, view->visualRect(view->model()->index(99999, 1)).center());
    QCOMPARE(grid->select_count(), 99999);
    QCOMPARE(grid->data()[99999].value("active").toBool(), false);
    grid->deselect_all();
    QCOMPARE(grid->select_count(), 0);
  }
};

// The test class is declared in a .cpp, so its meta-object code has to be included at the end of
// the same file.
QTEST_MAIN(DataGridTest)
#include "datagrid_test.moc"
