/*
 * Lays out the category grid's rows and header separately, so both must keep the same column order
 * and the same 10 and 90 values for the titles to stand over their cells.
 */
#include "app/category_row.h"

#include "kit/datagrid_ms/header_label.h"

namespace hojinavi {

QList<datagrid_ms::CellSpec> CategoryRow::cells() const {
  return {{NUMBER_FIELD, 0, 10, Qt::AlignCenter}, {NAME_FIELD, 0, 90, Qt::AlignLeft | Qt::AlignVCenter}};
}

void CategoryRow::register_kind() { datagrid_ms::register_row_kind<CategoryRow>(KIND_NAME); }

CategoryHeader::CategoryHeader(QWidget* parent) : datagrid_ms::HeaderItem(parent) {
  add_label(new datagrid_ms::HeaderLabel(QStringLiteral("選択")), datagrid_ms::RowItem::CHECKBOX_WIDTH_DP);
  add_label(new datagrid_ms::HeaderLabel(QStringLiteral("分類番号")), 0, 10);
  add_label(new datagrid_ms::HeaderLabel(QStringLiteral("分類名")), 0, 90);
}

}  // namespace hojinavi
