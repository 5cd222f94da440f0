#pragma once
// A cell label for rows: text wrapped inside the cell and cut at its edges,
// centred vertically, 4 dp inner margin left and right; filled with
// `current_bg_color`, outlined in grey (0.5, 0.5, 0.5) one pixel wide, the
// outline shifted one pixel right and one pixel up from the cell's corner.
//
// The grid paints its rows' cells with DataLabel::paint_cell, so a row in sight
// looks exactly like a row of DataLabel widgets.
#include <QColor>
#include <QWidget>

class QPainter;

namespace hojinavi::datagrid_ms {

class DataLabel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
  Q_PROPERTY(bool is_selected READ is_selected WRITE set_is_selected NOTIFY is_selected_changed)
  Q_PROPERTY(QColor default_bg_color READ default_bg_color WRITE set_default_bg_color NOTIFY default_bg_color_changed)
  Q_PROPERTY(
      QColor selected_bg_color READ selected_bg_color WRITE set_selected_bg_color NOTIFY selected_bg_color_changed)
  Q_PROPERTY(
      QColor default_text_color READ default_text_color WRITE set_default_text_color NOTIFY default_text_color_changed)
  Q_PROPERTY(QColor selected_text_color READ selected_text_color WRITE set_selected_text_color NOTIFY
                 selected_text_color_changed)
  Q_PROPERTY(QColor current_bg_color READ current_bg_color WRITE set_current_bg_color NOTIFY current_bg_color_changed)
  Q_PROPERTY(
      QColor current_text_color READ current_text_color WRITE set_current_text_color NOTIFY current_text_color_changed)

 public:
  explicit DataLabel(const QString& text = {}, QWidget* parent = nullptr);

  QString text() const { return _text; }
  void set_text(const QString& text);
  Qt::Alignment alignment() const { return _alignment; }
  void set_alignment(Qt::Alignment alignment);

  bool is_selected() const { return _is_selected; }
  void set_is_selected(bool selected);

  QColor default_bg_color() const { return _default_bg; }
  QColor selected_bg_color() const { return _selected_bg; }
  QColor default_text_color() const { return _default_text; }
  QColor selected_text_color() const { return _selected_text; }
  QColor current_bg_color() const { return _current_bg; }
  QColor current_text_color() const { return _current_text; }
  void set_default_bg_color(const QColor& c);
  void set_selected_bg_color(const QColor& c);
  void set_default_text_color(const QColor& c);
  void set_selected_text_color(const QColor& c);
  void set_current_bg_color(const QColor& c);
  void set_current_text_color(const QColor& c);

  static QColor outline_color();  // RGBA (0.5, 0.5, 0.5, 1)

  // Paints one cell into `rect` the way a DataLabel paints itself.
  static void paint_cell(QPainter& painter, const QRect& rect, const QString& text, Qt::Alignment alignment,
                         const QColor& background, const QColor& text_color);

 signals:
  void text_changed(const QString&);
  void is_selected_changed(bool);
  void default_bg_color_changed(const QColor&);
  void selected_bg_color_changed(const QColor&);
  void default_text_color_changed(const QColor&);
  void selected_text_color_changed(const QColor&);
  void current_bg_color_changed(const QColor&);
  void current_text_color_changed(const QColor&);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _change_color();

  QString _text;
  Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignVCenter;
  bool _is_selected = false;
  QColor _default_bg = QColor::fromRgbF(1, 1, 1, 1);
  QColor _selected_bg = QColor::fromRgbF(0.2f, 0.2f, 0.9f, 1);
  QColor _default_text = QColor::fromRgbF(0, 0, 0, 1);
  QColor _selected_text = QColor::fromRgbF(1, 1, 1, 1);
  QColor _current_bg = QColor::fromRgbF(1, 1, 1, 1);
  QColor _current_text = QColor::fromRgbF(0, 0, 0, 1);
};

}  // namespace hojinavi::datagrid_ms
