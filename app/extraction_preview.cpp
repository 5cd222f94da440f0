#include "app/extraction_preview.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <algorithm>


namespace hojinavi {

namespace {

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr const char* POST_CODE = "PostCode";

}  // namespace

RenameMap output_columns(Scene scene, MatchMode mode) {
  const bool corporate_only = scene != Scene::BY_BUSINESS_ITEMS && mode == MatchMode::CORPORATE_ONLY;
  const auto& categories = category_columns(scene);
  RenameMap columns;
  for (const auto& entry : rename_map(scene)) {
    if (corporate_only &&
        std::find(categories.begin(), categories.end(), entry.first) != categories.end()) {
      continue;
    }
    columns.push_back(entry);
  }
  return columns;
}

ExtractionModel::ExtractionModel(QObject* parent) : QAbstractTableModel(parent) {}

void ExtractionModel::set_table(std::shared_ptr<const Table> table, Scene scene, MatchMode mode) {
  beginResetModel();
  table_ = table ? std::move(table) : std::make_shared<const Table>();
  columns_.clear();
  for (const auto& [name, header] : output_columns(scene, mode)) {
    const Column* column = table_->column(name);
    if (name == POST_CODE && column == nullptr) continue;  // not collected yet
    columns_.push_back({name, qs(header), column});
  }
  endResetModel();
}

QStringList ExtractionModel::headers() const {
  QStringList list;
  for (const Shown& shown : columns_) list << shown.header;
  return list;
}

std::vector<std::string> ExtractionModel::column_names() const {
  std::vector<std::string> names;
  for (const Shown& shown : columns_) names.push_back(shown.name);
  return names;
}

int ExtractionModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || columns_.empty()) return 0;
  return static_cast<int>(std::min<std::size_t>(table_->num_rows(), INT32_MAX));
}

int ExtractionModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ExtractionModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const Shown& shown = columns_[static_cast<std::size_t>(index.column())];
  if (shown.column == nullptr) return QString();
  const auto row = static_cast<std::size_t>(index.row());
  if (const TextColumn* text = shown.column->text()) return qs(text->view(row));
  if (const UInt8Column* number = shown.column->uint8())
    return number->is_null(row) ? QString() : QString::number(number->value(row));
  return {};
}

QVariant ExtractionModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
    return columns_[static_cast<std::size_t>(section)].header;
  }
  return section + 1;
}

ExtractionPreview::ExtractionPreview(QWidget* parent) : QTableView(parent) {
  model_ = new ExtractionModel(this);
  setModel(model_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
  setWordWrap(false);
  setAlternatingRowColors(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Fixed row heights and header widths: nothing is measured per row, so a
  // table of any length scrolls as lightly as a short one.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(26);
  verticalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setDefaultSectionSize(140);
  horizontalHeader()->setHighlightSections(false);
}

void ExtractionPreview::fit_columns() {
  // Measured over the header and the rows in sight only, with the font's
  // metrics (no item layout), so fitting costs the same for any extraction.
  const QFontMetrics metrics(font());
  const int row_height = std::max(1, verticalHeader()->defaultSectionSize());
  const int first = std::max(0, rowAt(0));
  const int rows = model_->rowCount();
  const int last = std::min(rows, first + viewport()->height() / row_height + 1);
  for (int c = 0; c < model_->columnCount(); ++c) {
    int width = horizontalHeader()->sectionSizeHint(c);
    for (int r = first; r < last; ++r) {
      width = std::max(width, metrics.horizontalAdvance(model_->data(model_->index(r, c), Qt::DisplayRole).toString()) + 8);
    }
    setColumnWidth(c, std::clamp(width + 12, 80, 360));
  }
}

}  // namespace hojinavi
