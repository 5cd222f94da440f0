/*
 * Turns a table view into a plain scrolling list that reports presses on rows and has no
 * selection, focus or editing of its own. Row height, bottom padding and the viewport's height
 * together set the scroll range, while the viewport's width is divided among the columns again on
 * each resize. A left press is only remembered at first: movement turns it into a drag that
 * scrolls, and a release without a drag emits the row.
 */
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "kit/datagrid_ms/row_item.h"

namespace hojinavi::datagrid_ms {

SelectableRecycleBoxLayout::SelectableRecycleBoxLayout(QWidget* parent) : QTableView(parent) {
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  setWordWrap(true);
  setCornerButtonEnabled(false);
  // The scroll range, the drag and the wheel all reckon in pixels, so the bar's value must be
  // pixels and not rows.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setMouseTracking(false);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  // Without this the header's own minimum could widen narrow columns, and they would no longer
  // match the computed widths.
  horizontalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(_row_height);
  verticalScrollBar()->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { width: %1px; margin: 0px; background: rgb(64, 64, 64); border: none; }"
      "QScrollBar::handle:vertical { background: rgba(178, 178, 178, 230); min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                                         .arg(SCROLL_BAR_WIDTH_DP));
}

void SelectableRecycleBoxLayout::set_row_height(int pixels) {
  pixels = std::max(0, pixels);
  if (_row_height == pixels) return;
  _row_height = pixels;
  verticalHeader()->setDefaultSectionSize(pixels);
  updateGeometries();
  viewport()->update();
}

void SelectableRecycleBoxLayout::set_bottom_padding(int pixels) {
  pixels = std::max(0, pixels);
  if (_bottom_padding == pixels) return;
  _bottom_padding = pixels;
  updateGeometries();
}

int SelectableRecycleBoxLayout::content_height() const {
  const int rows = model() ? model()->rowCount() : 0;
  return rows * _row_height + _bottom_padding;
}

void SelectableRecycleBoxLayout::set_columns(const QList<double>& fixed_widths,
                                            const QList<double>& shares) {
  // The check-box column comes first in both lists. Its share of 0 is never used, because its
  // width is fixed, but it keeps the lists in step.
  _fixed = {RowItem::CHECKBOX_WIDTH_DP};
  _shares = {0};
  _fixed.append(fixed_widths);
  _shares.append(shares);
  _relayout_columns();
}

void SelectableRecycleBoxLayout::_relayout_columns() {
  if (!model()) return;
  const QList<int> widths = distribute_widths(viewport()->width(), _fixed, _shares);
  const int columns = model()->columnCount();
  // Model columns beyond the stored widths are collapsed to 0.
  for (int c = 0; c < columns; ++c) setColumnWidth(c, c < widths.size() ? widths[c] : 0);
}

void SelectableRecycleBoxLayout::updateGeometries() {
  QTableView::updateGeometries();
  // The content is all rows plus the empty bottom padding.
  const int maximum = std::max(0, content_height() - viewport()->height());
  // Replaces the range set by the base class, which knows nothing of the padding, so it has to
  // come after that call. Ten rows of 30 with padding 30 make 330; in a viewport 200 high the
  // maximum is 130.
  verticalScrollBar()->setRange(0, maximum);
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(_row_height > 0 ? _row_height : 1);
}

void SelectableRecycleBoxLayout::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  _relayout_columns();
}

void SelectableRecycleBoxLayout::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  _pressing = true;
  _dragging = false;
  _press_pos = event->position().toPoint();
  _press_scroll = verticalScrollBar()->value();
  event->accept();
}

void SelectableRecycleBoxLayout::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressing) return;
  const QPoint pos = event->position().toPoint();
  // Smaller movements still count as a press. Once set, the flag stays until the release, even if
  // the pointer returns to its start.
  if (!_dragging && std::abs(pos.y() - _press_pos.y()) >= QApplication::startDragDistance())
    _dragging = true;
  // Reckoned from the start of the press, not from the last move. Pressed at y 200 with the bar at
  // 300, a move to y 150 gives 350.
  if (_dragging) verticalScrollBar()->setValue(_press_scroll - (pos.y() - _press_pos.y()));
  event->accept();
}

void SelectableRecycleBoxLayout::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !_pressing) return;
  _pressing = false;
  if (_dragging) {
    _dragging = false;
    return;
  }
  // Looks up the place of the press, not of the release. Below the last row the index is invalid
  // and nothing is emitted.
  const QModelIndex index = indexAt(_press_pos);
  if (index.isValid()) emit row_pressed(index.row());
  event->accept();
}

void SelectableRecycleBoxLayout::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is a press of its own.
  mousePressEvent(event);
}

void SelectableRecycleBoxLayout::wheelEvent(QWheelEvent* event) {
  const QPoint angle = event->angleDelta();
  if (angle.y() == 0) {
    event->ignore();
    return;
  }
  // A standard wheel notch is 120 units, so 60 units scroll half of WHEEL_STEP_DP. A positive
  // angle lowers the value and moves the list towards its top.
  const double steps = angle.y() / 120.0;
  verticalScrollBar()->setValue(verticalScrollBar()->value() -
                                static_cast<int>(std::lround(steps * WHEEL_STEP_DP)));
  event->accept();
}

void SelectableRecycleBoxLayout::keyPressEvent(QKeyEvent* event) {
  // No cursor and no keyboard selection: keys belong to the rest of the window.
  event->ignore();
}

}  // namespace hojinavi::datagrid_ms
