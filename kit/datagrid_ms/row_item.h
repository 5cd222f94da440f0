#pragma once
// Row kinds of the multi-select grid.
//
// A row kind declares the cells that follow the row's check box: which record
// field each cell shows, its width and its alignment. The grid paints the rows
// that are in sight from these declarations (no widget per record), so a list
// of any length costs only what is visible.
//
// A program derives its row kind from RowItem, registers it under a name and
// sets the grid's `viewclass` to that name:
//
//   class CategoryRow : public datagrid_ms::RowItem {
//    public:
//     QList<datagrid_ms::CellSpec> cells() const override {
//       return {{"category_number", 0, 10, Qt::AlignCenter},
//               {"category_name", 0, 90, Qt::AlignLeft | Qt::AlignVCenter}};
//     }
//   };
//   datagrid_ms::register_row_kind<CategoryRow>("CategoryRow");
//   grid->set_viewclass("CategoryRow");
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace hojinavi::datagrid_ms {

// One record: field name -> value. The field "active" (bool) is the tick.
using Record = QVariantMap;
using Records = QList<Record>;

inline const QString ACTIVE_FIELD = QStringLiteral("active");

// One cell after the check box.
struct CellSpec {
  QString field;        // the record field whose text the cell shows
  double width_dp = 0;  // fixed width in dp; 0: a share of the width left
  double share = 1;     // share of the width the fixed cells leave (when width_dp is 0)
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;  // horizontal part is used
};

class RowItem {
 public:
  // Width of the check-box cell that starts every row.
  static constexpr double CHECKBOX_WIDTH_DP = 48.0;

  virtual ~RowItem() = default;

  // The cells after the check box, left to right.
  virtual QList<CellSpec> cells() const = 0;

  // Text of cell `cell` for `record`; by default the field's value as text
  // (empty when the record lacks the field).
  virtual QString cell_text(const Record& record, int cell) const;
};

using RowKindFactory = std::function<std::unique_ptr<RowItem>()>;

// Registers a row kind under `name` (replacing an earlier one of that name).
void register_row_kind(const QString& name, const RowKindFactory& factory);

// A new instance of the row kind `name`, or nullptr when none is registered.
std::unique_ptr<RowItem> make_row_kind(const QString& name);

template <typename T>
void register_row_kind(const QString& name) {
  register_row_kind(name, [] { return std::unique_ptr<RowItem>(new T()); });
}

// Splits `total` pixels over cells of fixed widths (width > 0) and shares
// (width 0): fixed cells get their width, the rest is divided by share; the
// last share cell takes the rounding remainder. Used for rows and header rows
// alike, so header cells line up with row cells.
QList<int> distribute_widths(int total, const QList<double>& fixed_widths, const QList<double>& shares);

}  // namespace hojinavi::datagrid_ms
