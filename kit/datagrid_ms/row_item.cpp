/*
 * Maps names to factories of row kinds and splits a row's width among its cells. A factory must be
 * registered before make_row_kind is asked for its name.
 */
#include "kit/datagrid_ms/row_item.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace hojinavi::datagrid_ms {

namespace {
QHash<QString, RowKindFactory>& _registry() {
  // Built on first use, so registration also works from static initialisers of other source files.
  static QHash<QString, RowKindFactory> registry;
  return registry;
}
}  // namespace

QString RowItem::cell_text(const Record& record, int cell) const {
  const auto specs = cells();
  if (cell < 0 || cell >= specs.size()) return {};
  return record.value(specs[cell].field).toString();
}

void register_row_kind(const QString& name, const RowKindFactory& factory) { _registry().insert(name, factory); }

// Gives nullptr for an unknown name or an empty factory.
std::unique_ptr<RowItem> make_row_kind(const QString& name) {
  const auto it = _registry().constFind(name);
  if (it == _registry().constEnd() || !*it) return nullptr;
  return (*it)();
}

// Missing shares count as 1, negative ones as 0. Total 400, fixed {48, 0, 0}, shares {1, 10, 90}:
// 352 remain, the second cell gets floor(35.2) = 35 and the last takes 317, so rounding leaves no
// gap. If the fixed cells exceed the total, share cells get 0.
QList<int> distribute_widths(int total, const QList<double>& fixed_widths, const QList<double>& shares) {
  const qsizetype n = fixed_widths.size();
  QList<int> widths(n, 0);
  int used = 0;
  double share_sum = 0;
  qsizetype last_share = -1;
  for (qsizetype i = 0; i < n; ++i) {
    if (fixed_widths[i] > 0) {
      widths[i] = static_cast<int>(std::lround(fixed_widths[i]));
      used += widths[i];
    } else {
      share_sum += std::max(0.0, i < shares.size() ? shares[i] : 1.0);
      last_share = i;
    }
  }
  const int rest = std::max(0, total - used);
  if (last_share < 0 || share_sum <= 0) return widths;
  int given = 0;
  for (qsizetype i = 0; i < n; ++i) {
    if (fixed_widths[i] > 0) continue;
    if (i == last_share) {
      widths[i] = rest - given;
    } else {
      const double share = std::max(0.0, i < shares.size() ? shares[i] : 1.0);
      widths[i] = static_cast<int>(std::floor(rest * share / share_sum));
      given += widths[i];
    }
  }
  return widths;
}

}  // namespace hojinavi::datagrid_ms
