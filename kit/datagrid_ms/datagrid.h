#pragma once
// A multi-select grid: a header row above a scrolling list of records, every
// row starting with a check box. The tick state lives in the records' field
// "active"; the grid counts the ticked records and publishes the count as the
// observable `select_count`, which notifies only when the number changes.
//
// Use: register a row kind (row_item.h), set `viewclass` to its name, set a
// header row, observe select_count_changed, assign `data`. The ticked records
// are those of data() whose "active" is true, in order.
#include <QPointer>
#include <QWidget>
#include <memory>

#include "kit/datagrid_ms/header_item.h"
#include "kit/datagrid_ms/row_item.h"

namespace hojinavi::datagrid_ms {

class HeaderItem;
class SelectableRecycleBoxLayout;
class _RecordModel;

class DataGrid : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int select_count READ select_count NOTIFY select_count_changed)
  Q_PROPERTY(QString viewclass READ viewclass WRITE set_viewclass NOTIFY viewclass_changed)
  Q_PROPERTY(double header_height READ header_height WRITE set_header_height NOTIFY header_height_changed)
  Q_PROPERTY(double row_height READ row_height WRITE set_row_height NOTIFY row_height_changed)
  Q_PROPERTY(double bottom_padding READ bottom_padding WRITE set_bottom_padding NOTIFY bottom_padding_changed)

 public:
  static constexpr double DEFAULT_HEIGHT_DP = 30.0;

  explicit DataGrid(QWidget* parent = nullptr);
  ~DataGrid() override;

  // Number of records whose "active" is true.
  int select_count() const { return _select_count; }

  // Name of the registered row kind the rows are drawn with ("" = none: rows
  // show only their check box).
  QString viewclass() const { return _viewclass; }
  void set_viewclass(const QString& name);

  // The records in display order, ticks included. Assigning copies the list;
  // when its first record has no "active", every record gets "active" true
  // (the caller's list is not changed); select_count is recounted.
  const Records& data() const;
  void set_data(const Records& records);

  // The header row (the grid takes ownership; nullptr removes it).
  HeaderItem* header_item() const { return _header_item; }
  void set_header_item(HeaderItem* header);

  // Lengths in dp.
  double header_height() const { return _header_height; }
  void set_header_height(double dp);
  double row_height() const { return _row_height; }
  void set_row_height(double dp);
  double bottom_padding() const { return _bottom_padding; }
  void set_bottom_padding(double dp);

  // Whether a press on a row ticks or unticks it (true at start). While false
  // the rows still scroll and show their ticks, with the check boxes greyed;
  // the operations below still work.
  bool rows_enabled() const { return _rows_enabled; }
  void set_rows_enabled(bool enabled);

  // Ticks or unticks one record (as a press on its row would set it).
  void set_active(int row, bool active);
  // Ticks or unticks one record to the opposite state.
  void toggle(int row);

  void select_all();
  void deselect_all();
  void scroll_to_top();
  void scroll_to_bottom();  // the empty space below the last row included

  SelectableRecycleBoxLayout* list_view() const { return _view; }
  QWidget* header_area() const { return _header_area; }

  // Colour behind the rows, shown below the last row.
  static QColor list_background_color();  // RGBA (64/255, 64/255, 64/255, 1)

 signals:
  void select_count_changed(int count);
  void viewclass_changed(const QString& name);
  void data_changed();
  void header_item_changed();
  void header_height_changed(double dp);
  void row_height_changed(double dp);
  void bottom_padding_changed(double dp);

 private:
  void _set_select_count(int count);
  void _recount();
  void _set_header();
  void _update_header_inset();

  int _select_count = 0;
  bool _rows_enabled = true;
  QString _viewclass;
  double _header_height = DEFAULT_HEIGHT_DP;
  double _row_height = DEFAULT_HEIGHT_DP;
  double _bottom_padding = DEFAULT_HEIGHT_DP;
  QPointer<HeaderItem> _header_item;
  QWidget* _header_area = nullptr;
  SelectableRecycleBoxLayout* _view = nullptr;
  _RecordModel* _model = nullptr;
};

}  // namespace hojinavi::datagrid_ms
