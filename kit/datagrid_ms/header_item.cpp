/*
 * Lays header labels side by side, using the same width division as the rows, and repeats this
 * when a label is added, the row is resized or the right inset changes.
 */
#include "kit/datagrid_ms/header_item.h"

#include "kit/datagrid_ms/header_label.h"
#include "kit/datagrid_ms/row_item.h"

namespace hojinavi::datagrid_ms {

HeaderItem::HeaderItem(QWidget* parent) : QWidget(parent) {}

void HeaderItem::add_label(HeaderLabel* label, double width_dp, double share) {
  label->setParent(this);
  // The three lists run in parallel: entry i of each describes label i.
  _labels.append(label);
  _fixed.append(width_dp);
  _shares.append(share);
  label->show();
  _relayout();
}

void HeaderItem::set_right_inset(int pixels) {
  if (_right_inset == pixels) return;
  _right_inset = pixels;
  _relayout();
}

void HeaderItem::resizeEvent(QResizeEvent*) { _relayout(); }

void HeaderItem::_relayout() {
  const QList<int> widths = distribute_widths(std::max(0, width() - _right_inset), _fixed, _shares);
  int x = 0;
  for (qsizetype i = 0; i < _labels.size(); ++i) {
    _labels[i]->setGeometry(x, 0, widths[i], height());
    x += widths[i];
  }
}

}  // namespace hojinavi::datagrid_ms
