#pragma once
// A header cell: black text centred on grey (180, 180, 180), with the grey
// outline of the grid's cells.
#include <QLabel>

namespace hojinavi::datagrid_ms {

class HeaderLabel : public QLabel {
  Q_OBJECT
 public:
  explicit HeaderLabel(const QString& text = {}, QWidget* parent = nullptr);

  static QColor background_color();  // RGBA (180/255, 180/255, 180/255, 1)

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace hojinavi::datagrid_ms
