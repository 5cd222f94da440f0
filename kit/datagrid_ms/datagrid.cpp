/*
 * Shows records as rows with a check box and keeps the number of ticked ones. The model owns the
 * records, ticks included; the delegate paints from it, while DataGrid edits it in place and then
 * announces the rows to repaint. A press travels from the view through toggle and set_active to
 * _recount, and the count changes only in _set_select_count, which emits the signal. The row kind
 * decides the columns after the tick, so set_viewclass updates both the model and the view's
 * column widths.
 */
#include "kit/datagrid_ms/datagrid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <cmath>

#include "kit/datagrid_ms/data_label.h"
#include "kit/datagrid_ms/header_item.h"
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"

namespace hojinavi::datagrid_ms {

// The records as a table: column 0 is the tick, the others the row kind's cells.
class _RecordModel : public QAbstractTableModel {
 public:
  explicit _RecordModel(QObject* parent) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    // A valid parent is a cell, and cells have no children: the table is flat.
    return parent.isValid() ? 0 : static_cast<int>(records.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : 1 + static_cast<int>(cells.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= records.size()) return {};
    const Record& record = records[index.row()];
    if (index.column() == 0) {
      if (role == Qt::CheckStateRole) return record.value(ACTIVE_FIELD).toBool() ? Qt::Checked : Qt::Unchecked;
      return {};
    }
    // Table column 1 is the row kind's cell 0, because the tick takes column 0.
    const int cell = index.column() - 1;
    if (role == Qt::DisplayRole) return kind ? kind->cell_text(record, cell) : QString();
    if (role == Qt::TextAlignmentRole && cell < cells.size()) return QVariant::fromValue(cells[cell].alignment);
    return {};
  }

  // A new kind can change the number of columns, hence a full model reset. A null kind leaves the
  // tick column alone.
  void set_kind(std::unique_ptr<RowItem> new_kind) {
    beginResetModel();
    kind = std::move(new_kind);
    cells = kind ? kind->cells() : QList<CellSpec>{};
    endResetModel();
  }
  void set_records(Records new_records) {
    beginResetModel();
    records = std::move(new_records);
    endResetModel();
  }
  // Repaints rows first to last, both included, after their records were edited in place. An empty
  // list arrives from select_all as 0 and -1 and is dropped here, so no invalid index is emitted.
  void rows_changed(int first, int last) {
    if (first > last || records.isEmpty()) return;
    emit dataChanged(index(first, 0), index(last, columnCount() - 1));
  }

  // DataGrid writes ticks straight into this list, which tells the view nothing; rows_changed must
  // follow each such edit.
  Records records;
  std::unique_ptr<RowItem> kind;
  QList<CellSpec> cells;
};

namespace {

// Paints a row's cells: the check box on white, then the row kind's cells as
// DataLabels (black on white).
class _RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect r = option.rect;
    const QColor white = QColor::fromRgbF(1, 1, 1, 1);
    if (index.column() == 0) {
      // The lock state arrives as a dynamic property of the view, which DataGrid keeps equal to
      // _rows_enabled. Without a widget the row is painted as enabled.
      const bool enabled = !option.widget || option.widget->property("rows_enabled").toBool();
      // While the rows are locked their check boxes sit on grey and are drawn greyed.
      const QColor cell = enabled ? white : QColor(214, 214, 214);
      DataLabel::paint_cell(*painter, r, QString(), Qt::AlignLeft, cell, Qt::black);
      QStyleOptionButton box;
      const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
      const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, option.widget);
      const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, option.widget);
      // Centres the indicator at the style's own size: 16 x 16 in a 48 x 30 cell starts 16 pixels
      // right and 7 down from the cell's corner.
      box.rect = QRect(r.x() + (r.width() - w) / 2, r.y() + (r.height() - h) / 2, w, h);
      box.state = (enabled ? QStyle::State_Enabled : QStyle::State_None) |
                  (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
      box.palette = option.palette;
      // The group is chosen first because the setColor calls below write into the current group.
      // They change only this copy of the palette.
      box.palette.setCurrentColorGroup(enabled ? QPalette::Active : QPalette::Disabled);
      box.palette.setColor(box.palette.currentColorGroup(), QPalette::Base, enabled ? white : QColor(235, 235, 235));
      box.palette.setColor(box.palette.currentColorGroup(), QPalette::Window, cell);
      box.palette.setColor(box.palette.currentColorGroup(), QPalette::Text,
                           enabled ? Qt::black : QColor(120, 120, 120));
      style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
      return;
    }
    const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    DataLabel::paint_cell(*painter, r, index.data(Qt::DisplayRole).toString(), alignment, white,
                          QColor::fromRgbF(0, 0, 0, 1));
  }
};

}  // namespace

DataGrid::DataGrid(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _header_area = new QWidget(this);
  auto* header_layout = new QVBoxLayout(_header_area);
  header_layout->setContentsMargins(0, 0, 0, 0);
  header_layout->setSpacing(0);
  _header_area->setFixedHeight(0);
  layout->addWidget(_header_area);

  _view = new SelectableRecycleBoxLayout(this);
  _model = new _RecordModel(this);
  _view->setModel(_model);
  _view->setProperty("rows_enabled", true);
  _view->setItemDelegate(new _RowDelegate(_view));
  QPalette palette = _view->viewport()->palette();
  palette.setColor(QPalette::Base, list_background_color());
  palette.setColor(QPalette::Window, list_background_color());
  _view->viewport()->setPalette(palette);
  _view->viewport()->setAutoFillBackground(true);
  _view->setPalette(palette);
  _view->set_row_height(static_cast<int>(std::lround(_row_height)));
  _view->set_bottom_padding(static_cast<int>(std::lround(_bottom_padding)));
  _view->set_columns({}, {});
  layout->addWidget(_view, 1);

  // The lock is tested here and not in toggle, so code can still change ticks while presses are
  // ignored.
  connect(_view, &SelectableRecycleBoxLayout::row_pressed, this, [this](int row) {
    if (_rows_enabled) toggle(row);
  });
  // The scroll range depends on the rows, their height and the view's size; following it keeps the
  // header aligned with the cells in all these cases.
  connect(_view->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int) { _update_header_inset(); });
}

DataGrid::~DataGrid() = default;

QColor DataGrid::list_background_color() { return QColor(64, 64, 64, 255); }

// An unregistered name is stored and announced too, but gives no kind, so only the tick column
// remains.
void DataGrid::set_viewclass(const QString& name) {
  if (_viewclass == name) return;
  _viewclass = name;
  _model->set_kind(make_row_kind(name));
  QList<double> fixed, shares;
  for (const CellSpec& cell : _model->cells) {
    fixed.append(cell.width_dp);
    shares.append(cell.share);
  }
  _view->set_columns(fixed, shares);
  emit viewclass_changed(name);
}

const Records& DataGrid::data() const { return _model->records; }

void DataGrid::set_data(const Records& records) {
  Records rows = records;
  // The first record alone decides. If it has the field, the ticks are kept as given, and a later
  // record without the field counts as unticked.
  if (!rows.isEmpty() && !rows.front().contains(ACTIVE_FIELD)) {
    // New data starts with every row ticked; the caller's records keep no tick.
    for (Record& record : rows) record.insert(ACTIVE_FIELD, true);
  }
  // Compared before the move and with ticks included: assigning the same tickless records again
  // emits data_changed only if some row had been unticked meanwhile. The model is reset and the
  // count redone either way.
  const bool changed = rows != _model->records;
  _model->set_records(std::move(rows));
  _view->updateGeometries();
  _recount();
  if (changed) emit data_changed();
}

void DataGrid::set_header_item(HeaderItem* header) {
  if (_header_item == header) return;
  // Deletion waits for the event loop, so a header may be replaced from within its own event
  // handler. Until then _set_header keeps the old one hidden.
  if (_header_item) _header_item->deleteLater();
  _header_item = header;
  _set_header();
  emit header_item_changed();
}

void DataGrid::set_header_height(double dp) {
  if (_header_height == dp) return;
  _header_height = dp;
  _set_header();
  emit header_height_changed(dp);
}

void DataGrid::set_row_height(double dp) {
  if (_row_height == dp) return;
  _row_height = dp;
  _view->set_row_height(static_cast<int>(std::lround(dp)));
  emit row_height_changed(dp);
}

void DataGrid::set_bottom_padding(double dp) {
  if (_bottom_padding == dp) return;
  _bottom_padding = dp;
  _view->set_bottom_padding(static_cast<int>(std::lround(dp)));
  emit bottom_padding_changed(dp);
}

void DataGrid::_set_header() {
  auto* layout = static_cast<QVBoxLayout*>(_header_area->layout());
  // takeAt hands over the layout item but not its widget, so the item is deleted here and the
  // widget lives on. The current header is not hidden, since it is added again below.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget(); w && w != _header_item) w->hide();
    delete item;
  }
  if (_header_item) {
    _header_area->setFixedHeight(static_cast<int>(std::lround(_header_height)));
    _header_item->setParent(_header_area);
    layout->addWidget(_header_item);
    // setParent hides a widget, even when the parent stays the same, so it must be shown again.
    _header_item->show();
    _update_header_inset();
  } else {
    _header_area->setFixedHeight(0);
  }
}

void DataGrid::_update_header_inset() {
  if (!_header_item) return;
  const QScrollBar* bar = _view->verticalScrollBar();
  // A maximum above 0 means the rows do not all fit and the scroll bar takes width from them; the
  // header gives up the same width.
  _header_item->set_right_inset(bar->maximum() > 0 ? SelectableRecycleBoxLayout::SCROLL_BAR_WIDTH_DP : 0);
}

void DataGrid::_set_select_count(int count) {
  if (_select_count == count) return;
  _select_count = count;
  emit select_count_changed(count);
}

void DataGrid::_recount() {
  int count = 0;
  for (const Record& record : _model->records)
    if (record.value(ACTIVE_FIELD).toBool()) ++count;
  _set_select_count(count);
}

// The flag stops presses and the property greys the boxes, so both must change together. Setting a
// property repaints nothing, hence the explicit update.
void DataGrid::set_rows_enabled(bool enabled) {
  if (_rows_enabled == enabled) return;
  _rows_enabled = enabled;
  _view->setProperty("rows_enabled", enabled);
  _view->viewport()->update();
}

void DataGrid::set_active(int row, bool active) {
  if (row < 0 || row >= _model->records.size()) return;
  _model->records[row].insert(ACTIVE_FIELD, active);
  _model->rows_changed(row, row);
  // A full count after every tick, so the count is always the true number.
  _recount();
}

void DataGrid::toggle(int row) {
  if (row < 0 || row >= _model->records.size()) return;
  set_active(row, !_model->records[row].value(ACTIVE_FIELD).toBool());
}

void DataGrid::select_all() {
  for (Record& record : _model->records) record.insert(ACTIVE_FIELD, true);
  _model->rows_changed(0, static_cast<int>(_model->records.size()) - 1);
  // The count is known without a scan. One signal goes out for the whole change, or none if every
  // row was already ticked.
  _set_select_count(static_cast<int>(_model->records.size()));
}

void DataGrid::deselect_all() {
  for (Record& record : _model->records) record.insert(ACTIVE_FIELD, false);
  _model->rows_changed(0, static_cast<int>(_model->records.size()) - 1);
  _set_select_count(0);
}

void DataGrid::scroll_to_top() { _view->verticalScrollBar()->setValue(0); }

void DataGrid::scroll_to_bottom() {
  // Brings the scroll range up to date first; otherwise maximum() could still belong to the rows
  // or padding from before the latest change.
  _view->updateGeometries();
  _view->verticalScrollBar()->setValue(_view->verticalScrollBar()->maximum());
}

}  // namespace hojinavi::datagrid_ms
