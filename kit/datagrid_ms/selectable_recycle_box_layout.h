#pragma once
// The grid's list view: rows stacked vertically, each the full width and
// `row_height` high, an empty `bottom_padding` below the last row. Only the
// rows in sight are painted; no widget exists per record. A press released on
// a row (without turning into a drag) toggles that row once; a drag scrolls;
// one wheel step scrolls 50 dp; the scroll bar is 16 dp wide. Selection in
// Qt's sense (highlight) is switched off: ticks live in the records.
//
// The keyboard: the list takes the focus by Tab or a click. The focused row
// (the last one pressed or moved to) is drawn inside a thick frame while the
// list has the focus; Space toggles it; the arrows, Page Up/Down, Home and End
// move it, and the list scrolls to keep it in sight.
#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTableView>

namespace hojinavi::datagrid_ms {

class SelectableRecycleBoxLayout : public QTableView {
  Q_OBJECT
 public:
  static constexpr int SCROLL_BAR_WIDTH_DP = 16;
  static constexpr int WHEEL_STEP_DP = 50;

  explicit SelectableRecycleBoxLayout(QWidget* parent = nullptr);

  void set_row_height(int pixels);
  int row_height() const { return _row_height; }
  void set_bottom_padding(int pixels);
  int bottom_padding() const { return _bottom_padding; }

  // Height of all rows plus the bottom padding.
  int content_height() const;

  // The cells after the check box: fixed widths in dp (0 = a share of the
  // rest) and shares. Column 0 is the 48 dp check-box cell.
  void set_columns(const QList<double>& fixed_widths, const QList<double>& shares);

  // The row the keyboard acts on (-1 while the list has no rows).
  int focus_row() const { return _focus_row; }
  void set_focus_row(int row);
  // A text shown in the empty list (none by default).
  void set_placeholder_text(const QString& text);
  QString placeholder_text() const { return _placeholder; }
  // The focus frame's colour and width in pixels.
  static QColor focus_frame_color();
  static constexpr int FOCUS_FRAME_WIDTH = 3;

  // Re-lays out the scroll range (rows plus bottom padding).
  void updateGeometries() override;

 signals:
  // A press on row `row` was released without dragging.
  void row_pressed(int row);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void _relayout_columns();
  void _scroll_to_row(int row);
  int _rows_per_page() const;

  QList<double> _fixed;
  QList<double> _shares;
  int _row_height = 30;
  int _bottom_padding = 30;
  bool _pressing = false;
  bool _dragging = false;
  QPoint _press_pos;
  int _press_scroll = 0;
  int _focus_row = -1;
  QString _placeholder;
};

}  // namespace hojinavi::datagrid_ms
