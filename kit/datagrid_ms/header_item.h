#pragma once
// Base of header rows: a horizontal row that a header kind fills with
// HeaderLabels whose widths match the row kind's cells (the first one 48 dp
// above the check boxes).
//
//   class CategoryHeader : public datagrid_ms::HeaderItem {
//    public:
//     CategoryHeader() {
//       add_label(new datagrid_ms::HeaderLabel("選択"), datagrid_ms::RowItem::CHECKBOX_WIDTH_DP);
//       add_label(new datagrid_ms::HeaderLabel("分類番号"), 0, 10);
//       add_label(new datagrid_ms::HeaderLabel("分類名"), 0, 90);
//     }
//   };
#include <QList>
#include <QWidget>

namespace hojinavi::datagrid_ms {

class HeaderLabel;

class HeaderItem : public QWidget {
  Q_OBJECT
 public:
  explicit HeaderItem(QWidget* parent = nullptr);

  // Appends a header cell (the row takes ownership): a fixed width in dp, or,
  // with width_dp 0, `share` of the width the fixed cells leave.
  void add_label(HeaderLabel* label, double width_dp, double share = 1);

  QList<HeaderLabel*> labels() const { return _labels; }

  // Width kept free at the right end (the grid sets it to the width of the
  // list's scroll bar while one is shown, so cells line up with the rows).
  void set_right_inset(int pixels);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _relayout();

  QList<HeaderLabel*> _labels;
  QList<double> _fixed;
  QList<double> _shares;
  int _right_inset = 0;
};

}  // namespace hojinavi::datagrid_ms
