/*
 * Paints a header caption itself, in place of QLabel's own drawing, so that its outline matches
 * the data cells.
 */
#include "kit/datagrid_ms/header_label.h"

#include <QPainter>

#include "kit/datagrid_ms/data_label.h"

namespace hojinavi::datagrid_ms {

HeaderLabel::HeaderLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setMinimumWidth(0);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

QColor HeaderLabel::background_color() { return QColor(180, 180, 180, 255); }

void HeaderLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  painter.fillRect(r, background_color());
  painter.setPen(QPen(DataLabel::outline_color(), 1));
  // The half pixels centre the pen on a pixel. In a 100 by 30 label the top and right edges fall
  // outside.
  painter.drawRect(QRectF(r.x() + 1 + 0.5, r.y() - 1 + 0.5, r.width() - 1, r.height() - 1));
  painter.setPen(QColor::fromRgbF(0, 0, 0, 1));
  painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, text());
}

}  // namespace hojinavi::datagrid_ms
