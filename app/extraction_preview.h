#pragma once
// A read-only view of the current extraction: the columns the CSV export
// writes for the scene and match mode, in the file's column order and under
// its headers ("郵便番号" only once the extraction has postal codes).
//
// The model points at the extraction's shared, immutable table; it copies no
// cell. Replacing the table costs one look-up per output column, so the view
// can follow every refilter. Only the rows in sight are ever read.
#include <QAbstractTableModel>
#include <QLabel>
#include <QString>
#include <QTableView>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/extraction/filtering.h"
#include "core/extraction/match_mode.h"
#include "core/extraction/scene.h"
#include "core/output/csv_writer.h"
#include "core/table/table.h"

namespace hojinavi {

// The preview's one-line legend: how far the postal codes of the extraction
// are collected and, once it shows codes, what "***" and "---" mean.
QString code_legend(bool has_codes, std::size_t rows, std::size_t lacking);

class ExtractionModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ExtractionModel(QObject* parent = nullptr);

  // Shows `table` (never null) with the export's columns for the scene and
  // mode. `PostCode` is shown only when the table has it.
  void set_table(std::shared_ptr<const Table> table, Scene scene, MatchMode mode);
  // Shows the rows `rows` of `table` (in their order) as set_table would show
  // the table made of them, with `post_codes` (one value per shown row, or
  // null) as its PostCode column; copies no cell.
  void set_rows(std::shared_ptr<const Table> table, std::shared_ptr<const Selection> rows, TextColumnPtr post_codes,
                Scene scene, MatchMode mode);
  const std::shared_ptr<const Table>& table() const { return table_; }
  // The headers shown, left to right.
  QStringList headers() const;
  // The column names of the table behind the shown columns, left to right.
  std::vector<std::string> column_names() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Shown {
    std::string name;
    QString header;
    const Column* column = nullptr;  // nullptr: written empty by the export
    bool by_rows = false;            // read through rows_
  };
  std::shared_ptr<const Table> table_ = std::make_shared<const Table>();
  std::shared_ptr<const Selection> rows_;
  Column post_codes_;
  std::vector<Shown> columns_;
};

// The view: fixed row heights, no per-row widget, no sorting or editing. A
// legend line below the rows explains the postal-code column; an empty
// extraction shows a line that says there is nothing to show. Keys move
// through the cells only (Enter does nothing).
class ExtractionPreview : public QTableView {
  Q_OBJECT
 public:
  explicit ExtractionPreview(QWidget* parent = nullptr);
  ExtractionModel* extraction_model() const { return model_; }
  // Sizes the columns to their header and the rows in sight, within bounds.
  void fit_columns();

  // The rows of the table shown that lack a postal code (all of them before a collection).
  void set_lacking_codes(std::size_t lacking);
  QLabel* legend() const { return legend_; }
  // The line shown in place of the rows while the extraction is empty.
  QString empty_text() const;
  static constexpr const char* NOTHING_TO_SHOW_TEXT = "表示する抽出結果がありません。";
  static constexpr const char* NO_DATA_HINT_TEXT = "「データを取得」を押して、データを取得してください。";
  // Whether corporate data has been installed (chooses the hint below the empty text).
  void set_has_data(bool has_data);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void updateGeometries() override;

 private:
  void _refresh_legend();
  void _place_legend();

  ExtractionModel* model_ = nullptr;
  QLabel* legend_ = nullptr;
  std::size_t lacking_ = 0;
  bool has_data_ = false;
};

}  // namespace hojinavi
