/*
 * Shows a scrolling list whose rows all have the same height, so row positions are plain
 * arithmetic on `_row_height` and the scroll bar's pixel value. Press, move and release share
 * `_pressing`, `_dragging` and the press position, and a release without a drag ends in
 * `row_pressed`; Space emits the same signal. Mouse and keyboard both go through `set_focus_row`,
 * which clamps, scrolls and repaints. Column widths come from `set_columns` and are worked out
 * again at each resize.
 */
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "kit/datagrid_ms/row_item.h"

namespace hojinavi::datagrid_ms {

SelectableRecycleBoxLayout::SelectableRecycleBoxLayout(QWidget* parent) : QTableView(parent) {
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab or a click gives the list the keyboard (a focus frame on one row).
  setFocusPolicy(Qt::StrongFocus);
  setTabKeyNavigation(false);
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  setWordWrap(true);
  setCornerButtonEnabled(false);
  // Per-pixel scrolling makes the scroll bar's value a pixel offset, which the drag, wheel and
  // focus arithmetic below relies on.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setMouseTracking(false);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  // Qt's default minimum would keep a column of width 0 or a very low row from getting its size.
  horizontalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(_row_height);
  verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { width: %1px; margin: 0px; background: rgb(64, 64, 64); border: none; }"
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

// The check-box column goes in front with share 0, so index 0 of both lists matches model column 0
// and the caller's cells start at column 1.
void SelectableRecycleBoxLayout::set_columns(const QList<double>& fixed_widths, const QList<double>& shares) {
  _fixed = {RowItem::CHECKBOX_WIDTH_DP};
  _shares = {0};
  _fixed.append(fixed_widths);
  _shares.append(shares);
  _relayout_columns();
}

void SelectableRecycleBoxLayout::_relayout_columns() {
  // Without a model there are no columns to size; the stored widths wait for the next resize or
  // `set_columns` call.
  if (!model()) return;
  const QList<int> widths = distribute_widths(viewport()->width(), _fixed, _shares);
  const int columns = model()->columnCount();
  for (int c = 0; c < columns; ++c) setColumnWidth(c, c < widths.size() ? widths[c] : 0);
}

void SelectableRecycleBoxLayout::updateGeometries() {
  // The base class sets its own range without the padding, so it must run first and be overridden.
  // Ten rows of 30 px plus 30 px padding in a 200 px viewport give a maximum of 330 - 200 = 130.
  QTableView::updateGeometries();
  // The content is all rows plus the empty bottom padding.
  const int maximum = std::max(0, content_height() - viewport()->height());
  verticalScrollBar()->setRange(0, maximum);
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(_row_height > 0 ? _row_height : 1);
}

void SelectableRecycleBoxLayout::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  _relayout_columns();
}

// The base handler isn't called, so Qt starts no selection or drag of its own; the row is acted on
// at release.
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
  // Once the threshold is crossed the press stays a drag, even if the pointer returns to its
  // start, so the release toggles nothing.
  if (!_dragging && std::abs(pos.y() - _press_pos.y()) >= QApplication::startDragDistance()) _dragging = true;
  // Counted from the press rather than from the last move: 40 px upwards gives the press-time
  // value plus 40.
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
  // The row is the one under the press, not under the release, which may lie a few pixels away.
  // The bottom padding has no index, so a press there does nothing.
  const QModelIndex index = indexAt(_press_pos);
  if (index.isValid()) {
    set_focus_row(index.row());
    emit row_pressed(index.row());
  }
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
  // Qt reports 120 units for one notch: 120 scrolls up by 50, -60 scrolls down by 25.
  const double steps = angle.y() / 120.0;
  verticalScrollBar()->setValue(verticalScrollBar()->value() - static_cast<int>(std::lround(steps * WHEEL_STEP_DP)));
  event->accept();
}

QColor SelectableRecycleBoxLayout::focus_frame_color() { return QColor(0, 120, 215); }

void SelectableRecycleBoxLayout::set_focus_row(int row) {
  const int rows = model() ? model()->rowCount() : 0;
  // Out-of-range rows are clamped, so callers may pass `row - 1` or a whole page too far; an empty
  // list gives -1.
  const int new_row = rows == 0 ? -1 : std::clamp(row, 0, rows - 1);
  if (new_row == _focus_row) return;
  _focus_row = new_row;
  if (_focus_row >= 0) _scroll_to_row(_focus_row);
  viewport()->update();
}

int SelectableRecycleBoxLayout::_rows_per_page() const {
  return _row_height > 0 ? std::max(1, viewport()->height() / _row_height) : 1;
}

// Scrolls by the least amount that shows the row. Row 10 at 30 px spans 300 to 330; with a 200 px
// viewport at value 0 the bar goes to 130.
void SelectableRecycleBoxLayout::_scroll_to_row(int row) {
  QScrollBar* bar = verticalScrollBar();
  const int top = row * _row_height;
  const int bottom = top + _row_height;
  if (top < bar->value())
    bar->setValue(top);
  else if (bottom > bar->value() + viewport()->height())
    bar->setValue(bottom - viewport()->height());
}

void SelectableRecycleBoxLayout::keyPressEvent(QKeyEvent* event) {
  const int rows = model() ? model()->rowCount() : 0;
  if (rows == 0 || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    event->ignore();
    return;
  }
  // The focused row stays where it was when the list changed under it.
  if (_focus_row >= rows) _focus_row = rows - 1;
  const int row = std::max(_focus_row, 0);
  switch (event->key()) {
    case Qt::Key_Space:
      if (event->isAutoRepeat()) break;  // one toggle per press
      set_focus_row(row);
      emit row_pressed(row);
      break;
    case Qt::Key_Up:
      set_focus_row(row - 1);
      break;
    case Qt::Key_Down:
      // With no focused row yet, Down lands on row 0 instead of skipping to row 1.
      set_focus_row(_focus_row < 0 ? 0 : row + 1);
      break;
    case Qt::Key_PageUp:
      set_focus_row(row - _rows_per_page());
      break;
    case Qt::Key_PageDown:
      set_focus_row(row + _rows_per_page());
      break;
    case Qt::Key_Home:
      set_focus_row(0);
      break;
    case Qt::Key_End:
      set_focus_row(rows - 1);
      break;
    default:
      // Enter and the other keys belong to the rest of the window.
      event->ignore();
      return;
  }
  event->accept();
}

void SelectableRecycleBoxLayout::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  const int rows = model() ? model()->rowCount() : 0;
  if (rows == 0) {
    _focus_row = -1;
  } else if (_focus_row < 0 || _focus_row >= rows) {
    // The first row in sight.
    const int first = _row_height > 0 ? verticalScrollBar()->value() / _row_height : 0;
    // Set directly rather than through `set_focus_row`, so gaining the focus doesn't scroll the
    // list.
    _focus_row = std::clamp(first, 0, rows - 1);
  }
  viewport()->update();
}

void SelectableRecycleBoxLayout::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
}

void SelectableRecycleBoxLayout::set_placeholder_text(const QString& text) {
  if (_placeholder == text) return;
  _placeholder = text;
  viewport()->update();
}

void SelectableRecycleBoxLayout::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  const int rows = model() ? model()->rowCount() : 0;
  if (rows == 0 && !_placeholder.isEmpty()) {
    QPainter painter(viewport());
    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(Qt::white);  // on the list's dark background
    painter.drawText(viewport()->rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, _placeholder);
    return;
  }
  if (!hasFocus() || _focus_row < 0 || _focus_row >= rows) return;
  // A frame inside the focused row, over its whole width.
  QPainter painter(viewport());
  const int y = rowViewportPosition(_focus_row);
  const int half = FOCUS_FRAME_WIDTH / 2;
  QPen pen(focus_frame_color(), FOCUS_FRAME_WIDTH);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on the rectangle's edge, so the rectangle is inset by half the pen. For a
  // 30 px row the lines run at y + 1 and y + 28 and cover y to y + 29.
  painter.drawRect(QRect(half, y + half, viewport()->width() - FOCUS_FRAME_WIDTH, _row_height - FOCUS_FRAME_WIDTH));
}

}  // namespace hojinavi::datagrid_ms
