/*
 * Draws one grid cell, either as a widget of its own or straight into another widget's painter.
 * paintEvent passes the label's state to the static paint_cell, which does all the drawing, so
 * both uses look alike. A change of selection copies the default or the selected colour pair into
 * the current pair, the only one paintEvent draws with.
 */
#include "kit/datagrid_ms/data_label.h"

#include <QPainter>

namespace hojinavi::datagrid_ms {

namespace {
constexpr int TEXT_MARGIN_DP = 4;
}

DataLabel::DataLabel(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {}

// The early return ends the round trip when a slot sets the same colour back. The field is stored
// before the signal goes out, so slots already read the new colour.
#define HOJINAVI_SETTER(name, member, signal_name) \
  void DataLabel::name(const QColor& c) {          \
    if ((member) == c) return;                     \
    (member) = c;                                  \
    update();                                      \
    emit signal_name(c);                           \
  }
HOJINAVI_SETTER(set_default_bg_color, _default_bg, default_bg_color_changed)
HOJINAVI_SETTER(set_selected_bg_color, _selected_bg, selected_bg_color_changed)
HOJINAVI_SETTER(set_default_text_color, _default_text, default_text_color_changed)
HOJINAVI_SETTER(set_selected_text_color, _selected_text, selected_text_color_changed)
HOJINAVI_SETTER(set_current_bg_color, _current_bg, current_bg_color_changed)
HOJINAVI_SETTER(set_current_text_color, _current_text, current_text_color_changed)
#undef HOJINAVI_SETTER

void DataLabel::set_text(const QString& text) {
  if (_text == text) return;
  _text = text;
  update();
  emit text_changed(text);
}

void DataLabel::set_alignment(Qt::Alignment alignment) {
  _alignment = alignment;
  update();
}

void DataLabel::set_is_selected(bool selected) {
  if (_is_selected == selected) return;
  _is_selected = selected;
  emit is_selected_changed(selected);
  _change_color();
}

void DataLabel::_change_color() {
  if (_is_selected) {
    set_current_bg_color(_selected_bg);
    set_current_text_color(_selected_text);
  } else {
    set_current_bg_color(_default_bg);
    set_current_text_color(_default_text);
  }
}

QColor DataLabel::outline_color() { return QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f); }

void DataLabel::paint_cell(QPainter& painter, const QRect& rect, const QString& text, Qt::Alignment alignment,
                           const QColor& background, const QColor& text_color) {
  painter.save();
  painter.setClipRect(rect);
  painter.fillRect(rect, background);
  // The outline has the cell's size, shifted one pixel right and one pixel up.
  painter.setPen(QPen(outline_color(), 1));
  painter.setBrush(Qt::NoBrush);
  // The half pixels centre the one-pixel pen on whole pixels. A 100 x 30 cell at (0, 0) gets lines
  // at x = 1 and 100 and y = -1 and 28; the clip cuts x = 100 and y = -1, so the left and bottom
  // lines remain.
  painter.drawRect(QRectF(rect.x() + 1 + 0.5, rect.y() - 1 + 0.5, rect.width() - 1, rect.height() - 1));
  painter.setPen(text_color);
  const QRect text_rect = rect.adjusted(TEXT_MARGIN_DP, 0, -TEXT_MARGIN_DP, 0);
  // Vertical flags are dropped: AlignRight | AlignTop draws right-aligned and vertically centred.
  const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
  painter.drawText(text_rect,
                   static_cast<int>((horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignVCenter) | Qt::TextWordWrap,
                   text);
  painter.restore();
}

void DataLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_cell(painter, rect(), _text, _alignment, _current_bg, _current_text);
}

}  // namespace hojinavi::datagrid_ms
