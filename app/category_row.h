#pragma once
// Row and header kinds of the main screen's category grid: after the check box,
// the category number (centred) and the category name (left-aligned) share the
// rest of the width 10 : 90.
#include <QList>

#include "kit/datagrid_ms/header_item.h"
#include "kit/datagrid_ms/row_item.h"

namespace hojinavi {

class CategoryRow : public datagrid_ms::RowItem {
 public:
  // The name under which the row kind is registered with the grid.
  static constexpr const char* KIND_NAME = "CategoryRow";
  static constexpr const char* NUMBER_FIELD = "category_number";
  static constexpr const char* NAME_FIELD = "category_name";

  QList<datagrid_ms::CellSpec> cells() const override;

  // Registers the kind under KIND_NAME (idempotent).
  static void register_kind();
};

class CategoryHeader : public datagrid_ms::HeaderItem {
  Q_OBJECT
 public:
  explicit CategoryHeader(QWidget* parent = nullptr);
};

}  // namespace hojinavi
