/*
 * Shows an extraction as a read-only table whose cells are looked up on demand. Each replacement
 * of the table resolves the output columns to column pointers once; data() then follows such a
 * pointer, either straight by view row or through the row selection. The model's reset signal
 * makes the view rebuild its legend, and the legend's height in turn becomes the viewport's bottom
 * margin. While the model has no rows, the view paints a message instead.
 */
#include "app/extraction_preview.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "app/qt_text.h"
#include "core/common/helper.h"

namespace hojinavi {

namespace {

constexpr const char* POST_CODE = "PostCode";

}  // namespace

// The state text has three cases: without codes it stands alone; with `lacking` 0 it says the
// collection is complete; otherwise, as with 5 of 100 rows lacking, the text made from both counts
// is inserted. The explanation of the marks follows only in the last two.
QString code_legend(bool has_codes, std::size_t rows, std::size_t lacking) {
  if (!has_codes) return QStringLiteral("郵便番号: 未収集");
  QString state =
      lacking == 0
          ? QStringLiteral("郵便番号: 収集済")
          : QStringLiteral("郵便番号: 一部収集済（%1）").arg(QString::fromStdString(lacking_rows_text(rows, lacking)));
  return state + QStringLiteral("　　「***」: 複数の郵便番号が該当　「---」: 該当する郵便番号なし");
}

ExtractionModel::ExtractionModel(QObject* parent) : QAbstractTableModel(parent) {}

void ExtractionModel::set_table(std::shared_ptr<const Table> table, Scene scene, MatchMode mode) {
  set_rows(std::move(table), nullptr, nullptr, scene, mode);
}

// The pointers kept in `columns_` refer into `table_` and `post_codes_`, so both members are
// replaced before the loop and the list is rebuilt each time. The whole exchange stays between the
// begin and end of the reset, so that views drop their old indexes.
void ExtractionModel::set_rows(std::shared_ptr<const Table> table, std::shared_ptr<const Selection> rows,
                               TextColumnPtr post_codes, Scene scene, MatchMode mode) {
  beginResetModel();
  // A null table becomes an empty one, which lets the other methods dereference `table_` without a
  // check.
  table_ = table ? std::move(table) : std::make_shared<const Table>();
  rows_ = std::move(rows);
  post_codes_ = post_codes ? Column(std::move(post_codes)) : Column();
  columns_.clear();
  for (const auto& [name, header] : output_columns(scene, mode)) {
    const bool given_codes = name == POST_CODE && post_codes_.size() > 0 && rows_;
    const Column* column = given_codes ? &post_codes_ : table_->column(name);
    // Any other missing column stays in the list with a null pointer, so its header is shown over
    // blank cells.
    if (name == POST_CODE && column == nullptr) continue;  // not collected yet
    // Given codes are already in view order and must not go through the selection. With rows {4,
    // 9}, view row 1 reads table row 9 for the other columns but entry 1 of the given codes.
    columns_.push_back({name, to_qstring(header), column, rows_ != nullptr && !given_codes});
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

// A valid parent has no children in a flat table, hence 0. The count is capped because Qt numbers
// rows with int.
int ExtractionModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || columns_.empty()) return 0;
  return static_cast<int>(std::min<std::size_t>(rows_ ? rows_->size() : table_->num_rows(), INT32_MAX));
}

int ExtractionModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

// Row and column are used without a range check, so the index must stem from this model and from
// after its last reset.
QVariant ExtractionModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const Shown& shown = columns_[static_cast<std::size_t>(index.column())];
  if (shown.column == nullptr) return QString();
  const auto row = shown.by_rows ? static_cast<std::size_t>((*rows_)[static_cast<std::size_t>(index.row())])
                                 : static_cast<std::size_t>(index.row());
  if (const TextColumn* text = shown.column->text()) return to_qstring(text->view(row));
  // A null number is shown as an empty string, not as 0; a column that is neither text nor uint8
  // gives an empty variant.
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
  legend_ = new QLabel(this);
  legend_->setObjectName("preview_legend");
  legend_->setContentsMargins(8, 0, 8, 0);
  legend_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  legend_->setAutoFillBackground(true);
  // Both the row count and the presence of codes may change with a reset. The direct call below
  // sets the first state, as no reset has happened yet.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { _refresh_legend(); });
  _refresh_legend();
}

// The count may arrive before or after its table: both paths refresh the legend, and the count is
// cut to the table's rows there.
void ExtractionPreview::set_lacking_codes(std::size_t lacking) {
  lacking_ = lacking;
  _refresh_legend();
}

void ExtractionPreview::set_has_data(bool has_data) {
  if (has_data_ == has_data) return;
  has_data_ = has_data;
  viewport()->update();
}

QString ExtractionPreview::empty_text() const {
  QString text = QString::fromUtf8(NOTHING_TO_SHOW_TEXT);
  if (!has_data_) text += QLatin1Char('\n') + QString::fromUtf8(NO_DATA_HINT_TEXT);
  return text;
}

void ExtractionPreview::_refresh_legend() {
  const std::size_t rows = model_->table()->num_rows();
  const bool shows_codes = model_->table()->has_column(POST_CODE) && model_->rowCount() > 0;
  // An empty table gives an empty text, which hides the legend and thereby gives its margin back
  // to the rows.
  const QString text = rows == 0 ? QString() : code_legend(shows_codes, rows, std::min(lacking_, rows));
  legend_->setText(text);
  legend_->setVisible(!text.isEmpty());
  _place_legend();
  viewport()->update();
}

void ExtractionPreview::_place_legend() {
  if (legend_ == nullptr) return;  // the model is set before the legend is made
  // Between the rows and the horizontal scroll bar: a bottom margin of the
  // viewport, kept beside the header's margins that QTableView sets.
  const int h = legend_->isVisible() ? legend_->sizeHint().height() + 8 : 0;
  const QMargins margins = viewportMargins();
  // Margins are written only when the bottom one differs, since writing them lays out the view
  // again.
  if (margins.bottom() != h) setViewportMargins(margins.left(), margins.top(), margins.right(), h);
  const QRect area = viewport()->geometry();
  // QRect's bottom() is the last pixel row inside the area, so the legend starts one below it.
  legend_->setGeometry(area.left(), area.bottom() + 1, area.width(), h);
}

void ExtractionPreview::updateGeometries() {
  QTableView::updateGeometries();  // sets the header's margins, the bottom one to 0
  _place_legend();
}

void ExtractionPreview::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  _place_legend();
}

void ExtractionPreview::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (model_->rowCount() > 0) return;
  QPainter painter(viewport());
  QFont font = painter.font();
  font.setPixelSize(18);
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(viewport()->rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, empty_text());
}

void ExtractionPreview::keyPressEvent(QKeyEvent* event) {
  // Enter belongs to nothing here (no editing, no command).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void ExtractionPreview::fit_columns() {
  // Measured over the header and the rows in sight only, with the font's
  // metrics (no item layout), so fitting costs the same for any extraction.
  const QFontMetrics metrics(font());
  // At least 1, because the height divides below.
  const int row_height = std::max(1, verticalHeader()->defaultSectionSize());
  const int first = std::max(0, rowAt(0));
  const int rows = model_->rowCount();
  // With 26-pixel rows and a viewport of 260, eleven rows are measured; the extra one covers rows
  // cut at the top and bottom edges. On an empty table rowAt gives -1, which became 0 above.
  const int last = std::min(rows, first + viewport()->height() / row_height + 1);
  for (int c = 0; c < model_->columnCount(); ++c) {
    int width = horizontalHeader()->sectionSizeHint(c);
    for (int r = first; r < last; ++r) {
      width =
          std::max(width, metrics.horizontalAdvance(model_->data(model_->index(r, c), Qt::DisplayRole).toString()) + 8);
    }
    // A widest text of 100 pixels gives 108 with its padding and a column of 120, if the header
    // needs no more. Narrow columns stop at 80 and long texts at 360.
    setColumnWidth(c, std::clamp(width + 12, 80, 360));
  }
}

}  // namespace hojinavi
