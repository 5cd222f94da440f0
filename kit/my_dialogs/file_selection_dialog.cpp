/*
 * Builds a dialog for saving, opening or choosing a folder, from the listing up to the delivered
 * paths. `_DialogLayout` is the form: `_set_root` changes the folder, `refresh_listing` refills
 * the one model both views share, and `change_status` brings the fields and the back button in
 * line. A decision goes through `_deliver`, a cancel through `button_cancel_click`, and
 * `FileSelectionDialog` turns the first of them into one callback. The form's key listener must be
 * off while a text field or a nested box has the keyboard; `_listen`, `_watching_focus` and
 * `_finished` keep track of that.
 */
#include "kit/my_dialogs/file_selection_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QStandardItemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScroller>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <filesystem>
#include <system_error>

#include "kit/my_dialogs/input_box.h"
#include "kit/my_dialogs/textinput4ja.h"
#include "kit/my_dialogs/yes_no_box.h"

#include "core/common/platform.h"

namespace hojinavi::my_dialogs {

namespace {

constexpr int ROW_HEIGHT_DP = 48;
constexpr int BUTTON_ROW_HEIGHT_DP = 72;
constexpr int FIELD_PADDING_DP = 8;
constexpr int SCROLL_BAR_WIDTH_DP = 16;

const QString CHOOSER_STYLE = QStringLiteral(
    "QTreeView, QListView { background-color: #1D3156; color: white; border: none; outline: none; }"
    "QScrollBar:vertical { width: %1px; background: transparent; margin: 0px; border: none; }"
    "QScrollBar:horizontal { height: %1px; background: transparent; margin: 0px; border: none; }"
    "QScrollBar::handle { background: rgba(230, 230, 230, 102); min-height: 24px; min-width: 24px; }"
    "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: rgba(230, 230, 230, 204); }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");

// Both roles are stored on the item of column 0, so readers go to that column first.
constexpr int PATH_ROLE = Qt::UserRole + 1;
constexpr int IS_DIR_ROLE = Qt::UserRole + 2;

constexpr int LIST_ROW_HEIGHT_DP = 28;
const QColor LIST_ODD_ROW(0x1D, 0x31, 0x56);   // the first, third ... row
const QColor LIST_EVEN_ROW(0x27, 0x39, 0x5A);  // the second, fourth ... row
const QColor LIST_SELECTED_ROW(0x5A, 0x64, 0x78);

// Paints the list view's rows over the full width: alternating colours, the
// selected rows in their own colour, white text.
class _ListRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect,
                      selected ? LIST_SELECTED_ROW : (index.row() % 2 == 0 ? LIST_ODD_ROW : LIST_EVEN_ROW));
    QStyleOptionViewItem plain = option;
    // Without these flags the style paints no highlight, hover or focus frame over the background
    // filled above.
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    plain.palette.setColor(QPalette::Text, Qt::white);
    plain.palette.setColor(QPalette::WindowText, Qt::white);
    plain.backgroundBrush = Qt::NoBrush;
    QStyledItemDelegate::paint(painter, plain, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), LIST_ROW_HEIGHT_DP));
    return size;
  }
};

// Paints the icon view's entries: the icon on top, the whole name below it,
// wrapped anywhere (file names rarely have blanks) and never cut short.
class _IconEntryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int MARGIN = 4;

  // Height of `name` wrapped into `width` pixels.
  static int text_height(const QFontMetrics& metrics, int width, const QString& name) {
    // The rectangle is about a million pixels high so that its height doesn't limit the wrapping,
    // and at least 1 px wide for a cell narrower than its margins.
    return metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::AlignHCenter | Qt::TextWrapAnywhere, name)
        .height();
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, LIST_SELECTED_ROW);
    const QRect r = option.rect.adjusted(MARGIN, MARGIN, -MARGIN, -MARGIN);
    const QSize icon_size = option.decorationSize;
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    icon.paint(painter,
               QRect(r.x() + (r.width() - icon_size.width()) / 2, r.y(), icon_size.width(), icon_size.height()));
    painter->setPen(Qt::white);
    painter->setFont(option.font);
    // What is left below the icon after one more margin; `_fit_views` adds three margins to the
    // cell height to match.
    const QRect text(r.x(), r.y() + icon_size.height() + MARGIN, r.width(), r.height() - icon_size.height() - MARGIN);
    painter->drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }
  // Every entry takes the whole cell of the view's grid (set by _fit_views).
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The delegate's parent is the view, which is where the grid size comes from; before one is
    // set the default hint applies.
    if (const auto* view = qobject_cast<const QListView*>(parent()); view && view->gridSize().isValid())
      return view->gridSize();
    return QStyledItemDelegate::sizeHint(option, index);
  }
};

// Drop-down entries as high as their selector.
class _SelectorHeightDelegate : public QStyledItemDelegate {
 public:
  // The combo box is also the delegate's parent and deletes it, so `_combo` stays valid for as
  // long as the delegate is used.
  _SelectorHeightDelegate(QComboBox* combo) : QStyledItemDelegate(combo), _combo(combo) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(_combo->height(), size.height()));
    return size;
  }

 private:
  QComboBox* _combo;
};

// Makes one line of the form and hands its layout back through `layout`, for the caller to fill. A
// height of 0 leaves the row free to stretch, as the chooser's row does.
QWidget* _row(QWidget* parent, int height, int spacing, QHBoxLayout** layout, int pad_h = 16, int pad_v = 8) {
  auto* row = new QWidget(parent);
  if (height > 0) row->setFixedHeight(height);
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(pad_h, pad_v, pad_h, pad_v);
  l->setSpacing(spacing);
  *layout = l;
  return row;
}

QLabel* _label(const QString& text, int width, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setFixedWidth(width);
  return label;
}

QPushButton* _button(const QString& text, int width, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // In a dialog an auto-default button would react to Enter by itself, beside the form's own key
  // handling.
  button->setAutoDefault(false);
  button->setFocusPolicy(Qt::NoFocus);
  detail::commit_before_click(button);
  button->setFixedWidth(width);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  return button;
}

QString _native(const QString& path) { return QDir::toNativeSeparators(path); }

// 1234567 -> "1,234,567".
QString _grouped(qint64 number) {
  // Commas go in from the right: 1234567 becomes 1234,567 and then 1,234,567. A minus sign would
  // count as a digit, so the number must not be negative; `format_file_size` raises negatives to 0
  // first.
  QString digits = QString::number(number);
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
}

bool _begins_with_slash(const QString& path) { return path.startsWith(QLatin1Char('/')); }

// "C:\Users" gives "C:"; a path that begins with a slash has no drive and gives an empty text.
QString _drive_text(const QString& path) { return _begins_with_slash(path) ? QString() : path.left(2); }

}  // namespace

QString format_file_size(qint64 bytes) {
  // Below 100 of a unit one decimal is kept, from 100 on none: 1536 bytes give 1.5 KB, 153,600
  // give 150 KB. Past the last unit the number just grows, with commas, as TB.
  if (bytes < 0) bytes = 0;
  if (bytes < 1024) return _grouped(bytes) + QStringLiteral(" バイト");
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  const auto shown = [](double v) { return v < 100 ? std::round(v * 10) / 10 : std::round(v); };
  // A value that rounds up to 1,024 of a unit is one of the next unit.
  while (unit + 1 < std::size(units) && shown(value) >= 1024) {
    // 1,048,064 bytes are 1023.5 KB, which would show as 1,024 KB; one more division makes it 1
    // MB.
    value /= 1024.0;
    ++unit;
  }
  const double rounded = shown(value);
  QString number;
  if (rounded < 100 && rounded != std::floor(rounded))
    number = QString::number(rounded, 'f', 1);
  else
    number = _grouped(static_cast<qint64>(rounded));
  return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// ---------------------------------------------------------------------------

QString _DialogLayout::with_extension_path(const QString& folder, const QString& name, const QString& with_extension) {
  // With the extension csv, report becomes report.csv and report.txt becomes report.txt.csv, since
  // a different extension is kept and not replaced. An empty `with_extension` leaves the name
  // alone. An absolute `name` makes `filePath` ignore the folder.
  QString path = QDir(folder).filePath(name);
  if (!with_extension.isEmpty()) {
    // The extension runs from the last dot of the last component; compared
    // case-sensitively, so REPORT.CSV becomes REPORT.CSV.csv.
    const QString last = QFileInfo(path).fileName();
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? last.mid(dot) : QString();
    if (extension != QStringLiteral(".") + with_extension) path += QStringLiteral(".") + with_extension;
  }
  return _native(path);
}

// Finds the start folder: a folder is taken as it is, a file stands for the folder it is in, and
// an empty or non-existent path falls back to the home folder on macOS and to the current folder
// elsewhere. Relative text is resolved against the program's current folder.
QString _DialogLayout::_get_default_dir_path(const QString& default_dir_path) {
  if (!default_dir_path.isEmpty()) {
    const QFileInfo info(QDir(QDir::currentPath()).absoluteFilePath(default_dir_path));
    if (info.isDir()) return _native(QDir::cleanPath(info.absoluteFilePath()));
    if (info.isFile()) return _native(QDir::cleanPath(info.absolutePath()));
  }
#ifdef Q_OS_MACOS
  return _native(QDir::homePath());
#else
  return _native(QDir::currentPath());
#endif
}

QString _DialogLayout::clean_location_text(const QString& text) {
  QString path = text;
  path.remove(QLatin1Char('"'));
  const QChar sep = QDir::separator();
  if (path.endsWith(sep)) {
    while (path.endsWith(sep)) path.chop(1);
    // A root folder keeps its separator.
    if (path.isEmpty()) path = sep;
#ifdef Q_OS_WIN
    else if (path.size() == 2 && path[1] == QLatin1Char(':'))
      path += sep;
#endif
  }
  return path;
}

QStringList _DialogLayout::existing_drives() {
  QStringList drives;
  for (const std::string& drive : platform::drive_letters()) drives << QString::fromStdString(drive);
  return drives;
}

// The rows are built first, then the start state is put in, and the handlers for the fields,
// buttons and selection are connected after that, so filling the fields doesn't set them off
// halfway. `refresh_listing` runs near the end, because `_fit_views` needs both views.
_DialogLayout::_DialogLayout(Settings settings, PathsCallback on_decision, std::function<void()> on_cancel,
                             QWidget* parent)
    : QWidget(parent), _s(std::move(settings)), _on_decision(std::move(on_decision)), _on_cancel(std::move(on_cancel)) {
  const bool is_save = _s.type == DialogKind::SAVE;
  const bool is_open = _s.type == DialogKind::OPEN;
  const bool is_folder = _s.type == DialogKind::FOLDER;
  const QString start = _get_default_dir_path(_s.default_dir_path);

  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(0);
  QHBoxLayout* l = nullptr;

  // Row 1: drive, back, home, make folder, display toggle.
  QWidget* row1 = _row(this, ROW_HEIGHT_DP, 6, &l);
  _label_drive = _label(QStringLiteral("ドライブ名："), 90, row1);
  _drive = new QComboBox(row1);
  _drive->setFixedWidth(50);
  _drive->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  _drive->setEditable(true);
  // Editable with a read-only line edit: `setEditText` can then show a drive that isn't in the
  // list, or nothing, while the user can only choose.
  _drive->lineEdit()->setReadOnly(true);
  _drive->addItems(existing_drives());
  _drive->setItemDelegate(new _SelectorHeightDelegate(_drive));
  _drive->setEditText(_drive_text(start));
  _label_drive->setEnabled(!_begins_with_slash(start));
  _drive->setEnabled(!_begins_with_slash(start));
  _button_back = _button(QStringLiteral("< 戻る"), 80, row1);
  _button_home = _button(QStringLiteral("ホームフォルダ"), 150, row1);
  _button_mkdir = _button(QStringLiteral("フォルダ作成"), 140, row1);
  _button_display = _button(QStringLiteral("表示切替"), 110, row1);
  _button_back->setEnabled(false);
  _button_mkdir->setEnabled(!is_open);
  l->addWidget(_label_drive);
  l->addWidget(_drive);
  l->addSpacing(10);
  l->addWidget(_button_back);
  l->addWidget(_button_home);
  l->addStretch(1);
  l->addWidget(_button_mkdir);
  l->addStretch(1);
  l->addWidget(_button_display);
  form->addWidget(row1);

  // Row 2: location.
  QWidget* row2 = _row(this, ROW_HEIGHT_DP, 12, &l);
  _label_location = _label(QStringLiteral("場所："), 60, row2);
  _text_dir = make_text_input(row2);
  _text_dir->setTextMargins(FIELD_PADDING_DP, 0, FIELD_PADDING_DP, 0);
  _text_dir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  l->addWidget(_label_location);
  l->addWidget(_text_dir, 1);
  form->addWidget(row2);

  // Row 3: the file chooser, list view and icon view over one model.
  QWidget* row3 = _row(this, 0, 0, &l);
  _model = new QStandardItemModel(this);
  _chooser = new QStackedWidget(row3);
  _chooser->setStyleSheet(CHOOSER_STYLE.arg(SCROLL_BAR_WIDTH_DP));
  _list_view = new QTreeView(_chooser);
  _list_view->setModel(_model);
  _list_view->setRootIsDecorated(false);
  _list_view->setItemsExpandable(false);
  _list_view->setUniformRowHeights(true);
  _list_view->setAllColumnsShowFocus(false);
  _list_view->setItemDelegate(new _ListRowDelegate(_list_view));
  _list_view->header()->setStretchLastSection(false);
  _list_view->setTextElideMode(Qt::ElideNone);
  _list_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _model->setHorizontalHeaderLabels({QStringLiteral("名前"), QStringLiteral("サイズ"), QStringLiteral("更新日時")});
  _icon_view = new QListView(_chooser);
  _icon_view->setModel(_model);
  {
    QPalette p = _icon_view->palette();
    p.setColor(QPalette::Highlight, QColor(0x5A, 0x64, 0x78));
    p.setColor(QPalette::HighlightedText, Qt::white);
    _icon_view->setPalette(p);
  }
  _icon_view->setViewMode(QListView::IconMode);
  _icon_view->setResizeMode(QListView::Adjust);
  _icon_view->setMovement(QListView::Static);
  _icon_view->setIconSize(QSize(48, 48));
  _icon_view->setWordWrap(true);
  _icon_view->setTextElideMode(Qt::ElideNone);
  _icon_view->setUniformItemSizes(true);
  _icon_view->setItemDelegate(new _IconEntryDelegate(_icon_view));
  // Needs both views on `_model`, as a selection model works for one model. Sharing it means the
  // form watches a single `selectionChanged`, and switching views keeps the selection.
  _icon_view->setSelectionModel(_list_view->selectionModel());
  const auto mode = _s.multiselect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(_list_view), static_cast<QAbstractItemView*>(_icon_view)}) {
    view->setSelectionMode(mode);
    // Both views select whole entries (all columns), so a selection made in
    // the icon view is the same selection in the list view.
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QScroller::grabGesture(view->viewport(), QScroller::LeftMouseButtonGesture);
    QScrollerProperties properties = QScroller::scroller(view->viewport())->scrollerProperties();
    // With no delay a press reaches the view at once, so a click selects right away; the two
    // overshoot factors at 0 stop the content at its ends.
    properties.setScrollMetric(QScrollerProperties::MousePressEventDelay, 0);
    properties.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0);
    properties.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0);
    QScroller::scroller(view->viewport())->setScrollerProperties(properties);
    connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
      // The double click may hit the size or date column, but the path and folder mark are on
      // column 0. A folder is entered in any kind of dialog; a file counts as the decision.
      const QModelIndex first = index.siblingAtColumn(0);
      if (first.data(IS_DIR_ROLE).toBool()) {
        show_dir(first.data(PATH_ROLE).toString());
      } else if (_button_decision->isEnabled()) {
        button_decision_click();
      }
    });
  }
  _chooser->addWidget(_list_view);
  _chooser->addWidget(_icon_view);
  l->addWidget(_chooser);
  form->addWidget(row3, 1);

  // Row 4: name.
  QWidget* row4 = _row(this, ROW_HEIGHT_DP, 0, &l);
  _label_filename = _label(is_folder ? QStringLiteral("フォルダ名：") : QStringLiteral("ファイル名："), 140, row4);
  _text_filename = make_text_input(row4);
  _text_filename->setTextMargins(FIELD_PADDING_DP, 0, FIELD_PADDING_DP, 0);
  _text_filename->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  _text_filename->setText(_s.default_file_name);
  _text_filename->setCursorPosition(0);
  if (!is_save) {
    // Not editable, but it keeps the look of an editable field.
    _text_filename->setReadOnly(true);
    QPalette p = _text_filename->palette();
    p.setColor(QPalette::Disabled, QPalette::Base, p.color(QPalette::Active, QPalette::Base));
    _text_filename->setPalette(p);
  }
  l->addWidget(_label_filename);
  l->addWidget(_text_filename, 1);
  form->addWidget(row4);

  // Row 5: file type.
  QWidget* row5 = _row(this, ROW_HEIGHT_DP, 0, &l);
  _label_filetype = _label(QStringLiteral("ファイルの種類："), 140, row5);
  _filetype = new QComboBox(row5);
  _filetype->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  _filetype->setStyleSheet(QStringLiteral("QComboBox { padding-left: 16px; padding-right: 16px; }"));
  _filetype->setItemDelegate(new _SelectorHeightDelegate(_filetype));
  l->addWidget(_label_filetype);
  l->addWidget(_filetype, 1);
  form->addWidget(row5);

  // Row 6: cancel and decision, filled from the right.
  QWidget* row6 = _row(this, BUTTON_ROW_HEIGHT_DP, 16, &l, 16, 12);
  _button_cancel = _button(QStringLiteral("キャンセル"), 140, row6);
  _button_decision = _button(_s.button_decision_text, 140, row6);
  _button_cancel->setFixedHeight(48);
  _button_decision->setFixedHeight(48);
  l->addStretch(1);
  l->addWidget(_button_cancel);
  l->addWidget(_button_decision);
  form->addWidget(row6);

  // The keyboard of the form.
  _keyboard = new KeyListener(
      parent, [this](QKeyEvent* event) { return on_keyboard_down(event); }, this);

  // Start folder, name field, filters.
  _prev_dir = start;
  _history.clear();
  // Set by hand rather than through `show_dir`, so the start folder isn't recorded as a step to go
  // back from.
  _current_dir = start;
  _text_dir->setText(start);
  _text_dir->setCursorPosition(0);
  _display_filename();

  if (is_folder) {
    _label_filetype->setEnabled(false);
    _filetype->setEnabled(false);
  } else {
    for (const auto& [name, patterns] : _s.filters) _filetype->addItem(name);
    // This runs before the connect below, so `_apply_filter` doesn't fire during construction.
    // With no filters the index is -1 and `_filter_index` 0 is out of range, which
    // `refresh_listing` takes as no name filter.
    _filetype->setCurrentIndex(_s.filters.empty() ? -1 : 0);
    _filter_index = 0;
    connect(_filetype, &QComboBox::currentIndexChanged, this, &_DialogLayout::_apply_filter);
  }

  connect(_list_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { change_status(); });
  connect(_button_back, &QPushButton::clicked, this, &_DialogLayout::to_previouse_path);
  connect(_button_home, &QPushButton::clicked, this, &_DialogLayout::to_home_dir);
  connect(_button_mkdir, &QPushButton::clicked, this, &_DialogLayout::make_directory);
  connect(_button_display, &QPushButton::clicked, this, &_DialogLayout::change_display);
  connect(_button_decision, &QPushButton::clicked, this, &_DialogLayout::button_decision_click);
  connect(_button_cancel, &QPushButton::clicked, this, &_DialogLayout::button_cancel_click);
  connect(_text_dir, &QLineEdit::returnPressed, this, &_DialogLayout::on_text_current_dir_validate);
  connect(_text_filename, &QLineEdit::returnPressed, this, &_DialogLayout::on_text_filename_validate);
  connect(_text_filename, &QLineEdit::textChanged, this, [this] { _update_decision_enabled(); });
  // `activated` comes from a choice by the user and not from `setEditText`. The added backslash
  // makes the text name the drive's root rather than its current folder.
  connect(_drive, &QComboBox::activated, this, [this](int index) {
    const QString drive = _drive->itemText(index);
    if (!drive.isEmpty()) show_dir(drive + QStringLiteral("\\"));
  });
  // The name was filled before `textChanged` was connected, so the button's state is worked out
  // once by hand.
  _update_decision_enabled();
  // Column widths are set by _fit_views after every listing and resize.
  _list_view->header()->setSectionResizeMode(QHeaderView::Interactive);
  _list_view->viewport()->installEventFilter(this);
  _icon_view->viewport()->installEventFilter(this);
  refresh_listing();

  _text_dir->installEventFilter(this);
  _text_filename->installEventFilter(this);
  _keyboard->attach();
}

_DialogLayout::~_DialogLayout() = default;

bool _DialogLayout::listening() const { return _keyboard && _keyboard->attached(); }

QAbstractItemView* _DialogLayout::active_view() const {
  return is_list_view() ? static_cast<QAbstractItemView*>(_list_view) : static_cast<QAbstractItemView*>(_icon_view);
}

bool _DialogLayout::is_list_view() const { return _chooser->currentWidget() == _list_view; }

void _DialogLayout::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The chooser starts with the focus, so the form's keys are live.
  active_view()->setFocus(Qt::OtherFocusReason);
}

// Looks at events and passes them on to the base class, so neither the views nor the fields miss
// one. A resized viewport refits columns and cells; focus moves count only while `_watching_focus`
// is set and the form isn't finished.
bool _DialogLayout::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == _list_view->viewport() || watched == _icon_view->viewport()) && event->type() == QEvent::Resize) {
    _fit_views();
  }
  if ((watched == _text_dir || watched == _text_filename) && _watching_focus && !_finished) {
    // A text field with the focus takes the keyboard; losing it gives it back.
    if (event->type() == QEvent::FocusIn) _listen(false);
    if (event->type() == QEvent::FocusOut) _listen(true);
  }
  return QWidget::eventFilter(watched, event);
}

// Ends the form's part in the keyboard for good: with `_finished` set, a later `_listen(true)`
// also detaches.
void _DialogLayout::stop_listening() {
  _finished = true;
  _watching_focus = false;
  _listen(false);
}

void _DialogLayout::_listen(bool on) {
  if (on && !_finished)
    _keyboard->attach();
  else
    _keyboard->detach();
}

void _DialogLayout::show_dir(const QString& path) { _set_root(path, true); }

// Paths are resolved against the folder shown, so ".." in /home/a gives /home and an absolute path
// stays as it is. With `record` set, the history gets `_prev_dir`, which still holds the old
// folder until `change_status` at the end moves it on; calling that earlier would record the new
// one.
void _DialogLayout::_set_root(const QString& path, bool record) {
  const QString target = _native(QDir::cleanPath(QDir(_current_dir).absoluteFilePath(path)));
  if (target == _current_dir) return;  // showing the same folder again is no change
  if (record) _history.append(_prev_dir);
  _current_dir = target;
  refresh_listing();
  change_status();
}

// Takes the last folder off the history and shows it without recording, so going back adds no
// entry. After A, B, C the history is A, B; one step back shows B and leaves A.
void _DialogLayout::to_previouse_path() {
  if (_history.isEmpty()) return;
  const QString previous = _history.takeLast();
  _set_root(previous, false);
  // Needed when `_set_root` returns early because the folder is already shown: the history is
  // shorter and the back button must follow.
  change_status();
}

void _DialogLayout::to_home_dir() { show_dir(QDir::homePath()); }

void _DialogLayout::change_display() {
  _chooser->setCurrentWidget(is_list_view() ? static_cast<QWidget*>(_icon_view) : static_cast<QWidget*>(_list_view));
  if (is_list_view()) _paint_list();
}

void _DialogLayout::_paint_list() {
  // The rows are painted by _ListRowDelegate; repainting renews them.
  _list_view->viewport()->update();
}

// Brings the form in line with `_current_dir`, the selection and the history; runs after a folder
// change, a filter change and a selection change.
void _DialogLayout::change_status() {
  _paint_list();
  _display_filename();
  {
    const QSignalBlocker block(_drive);
    _drive->setEditText(_drive_text(_current_dir));
  }
  _text_dir->setText(_current_dir);
  _text_dir->setCursorPosition(0);
  _prev_dir = _current_dir;
  bool has_entry = false;
  for (const QString& entry : _history) has_entry = has_entry || !entry.isEmpty();
  _button_back->setEnabled(has_entry);
}

QStringList _DialogLayout::selected_paths() const {
  // In the order the entries were selected; an entry counts once, whichever
  // of its columns are selected.
  QModelIndexList rows;
  QSet<int> seen;
  for (const QModelIndex& index : _list_view->selectionModel()->selectedIndexes()) {
    if (seen.contains(index.row())) continue;
    seen.insert(index.row());
    rows << index.siblingAtColumn(0);
  }
  QStringList paths;
  const bool is_folder = _s.type == DialogKind::FOLDER;
  for (const QModelIndex& index : rows) {
    // The row to the parent folder is no choice. Of the rest, a folder dialog takes the folders
    // and the other kinds take the files, so a selected folder in an open dialog yields no path.
    if (index.data(Qt::DisplayRole).toString() == QStringLiteral("..")) continue;
    if (index.data(IS_DIR_ROLE).toBool() == is_folder) paths << index.data(PATH_ROLE).toString();
  }
  return paths;
}

QStringList _DialogLayout::entry_names() const {
  QStringList names;
  for (int r = 0; r < _model->rowCount(); ++r) names << _model->item(r, 0)->text();
  return names;
}

// Exact, case-sensitive match on the name column, with -1 when nothing fits; ".." can be found
// too.
int _DialogLayout::row_of(const QString& name) const {
  for (int r = 0; r < _model->rowCount(); ++r)
    if (_model->item(r, 0)->text() == name) return r;
  return -1;
}

// Returns false and leaves the selection alone when the name isn't listed. The `Rows` flag takes
// in all three columns, as a click in the views does; with `add` the earlier selection stays.
bool _DialogLayout::select_entry(const QString& name, bool add) {
  const int row = row_of(name);
  if (row < 0) return false;
  auto flags = QItemSelectionModel::Rows | (add ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
  _list_view->selectionModel()->select(_model->index(row, 0), flags);
  return true;
}

void _DialogLayout::refresh_listing() {
  // Removing selected rows would otherwise run `change_status` in the middle of the refill, so the
  // signals are blocked until the function ends. `_set_root` and `_apply_filter` therefore call
  // `change_status` themselves afterwards.
  const QSignalBlocker block(_list_view->selectionModel());
  // Only the rows go: the columns, their headers and widths stay with the view.
  _model->removeRows(0, _model->rowCount());
  QDir dir(_current_dir);
  const bool is_folder = _s.type == DialogKind::FOLDER;
  // `AllDirs` lists folders whatever the name filters say, so the user can still move around under
  // a filter such as *.csv. The ".." entry is left out here and added by hand below.
  QDir::Filters filter = QDir::AllDirs | QDir::NoDotAndDotDot;
  if (!is_folder) {
    filter |= QDir::Files;
    if (_filter_index >= 0 && _filter_index < static_cast<int>(_s.filters.size()))
      dir.setNameFilters(_s.filters[_filter_index].second);
  }
  static const QFileIconProvider icons;
  auto add_row = [&](const QString& name, const QFileInfo& info) {
    auto* name_item = new QStandardItem(icons.icon(info), name);
    name_item->setData(info.isDir(), IS_DIR_ROLE);
    // `cleanPath` resolves the ".." row: /home/a/.. is stored as /home, so a double click on it
    // goes to the parent.
    name_item->setData(_native(QDir::cleanPath(info.absoluteFilePath())), PATH_ROLE);
    auto* size_item = new QStandardItem(info.isDir() ? QString() : format_file_size(info.size()));
    size_item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* time_item = new QStandardItem(info.lastModified().toString(QStringLiteral("yyyy/MM/dd HH:mm")));
    for (QStandardItem* item : {name_item, size_item, time_item}) item->setEditable(false);
    _model->appendRow({name_item, size_item, time_item});
  };
  // The parent folder comes first, so that the user can go up.
  if (!dir.isRoot()) add_row(QStringLiteral(".."), QFileInfo(dir.absoluteFilePath(QStringLiteral(".."))));
  const QFileInfoList entries =
      dir.entryInfoList(filter, QDir::DirsFirst | QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
  for (const QFileInfo& info : entries) add_row(info.fileName(), info);
  _fit_views();
  _paint_list();
}

void _DialogLayout::_fit_views() {
  // List view: size and date as wide as their contents; the name column takes
  // the rest of the width, and never less than its longest name (the list then
  // scrolls sideways).
  QHeaderView* header = _list_view->header();
  const QAbstractItemView* list = _list_view;  // the public face of sizeHintForColumn
  const int size_w = std::max(list->sizeHintForColumn(1), header->sectionSizeHint(1));
  const int time_w = std::max(list->sizeHintForColumn(2), header->sectionSizeHint(2));
  // With a 600 px viewport, 80 for the size and 140 for the date, the name gets 380; a name that
  // needs 500 gets 500, and the columns then total 720.
  const int name_w = std::max(
      {list->sizeHintForColumn(0), header->sectionSizeHint(0), _list_view->viewport()->width() - size_w - time_w});
  header->resizeSection(0, name_w);
  header->resizeSection(1, size_w);
  header->resizeSection(2, time_w);

  // Icon view: one cell size for all entries, high enough for the longest name
  // wrapped into the cell's width.
  const QFontMetrics metrics(_icon_view->font());
  const int margin = _IconEntryDelegate::MARGIN;
  // The same width that `_IconEntryDelegate::paint` leaves inside its margins; if the two
  // differed, names would wrap differently from what was measured.
  const int text_w = ICON_CELL_WIDTH - 2 * margin;
  int text_h = metrics.height();
  for (int r = 0; r < _model->rowCount(); ++r)
    text_h = std::max(text_h, _IconEntryDelegate::text_height(metrics, text_w, _model->item(r, 0)->text()));
  // Three margins: above the icon, between icon and name, and below the name. With a 48 px icon
  // and a name 40 px high the cell is 48 + 40 + 12 = 100 px high.
  _icon_view->setGridSize(QSize(ICON_CELL_WIDTH, _icon_view->iconSize().height() + text_h + 3 * margin));
}

// For saving, the field follows a selected file but keeps the typed name when none is selected.
// For opening, it is cleared without a selection and lists several files as "a.txt" "b.txt"; that
// text is for display, since the decision takes `selected_paths`. For a folder dialog it names the
// folder shown.
void _DialogLayout::_display_filename() {
  if (_s.type == DialogKind::SAVE) {
    const QStringList files = selected_paths();
    if (!files.isEmpty()) _text_filename->setText(QFileInfo(files.front()).fileName());
  } else if (_s.type == DialogKind::OPEN) {
    const QStringList files = selected_paths();
    if (files.isEmpty()) {
      _text_filename->clear();
    } else if (files.size() == 1) {
      _text_filename->setText(QFileInfo(files.front()).fileName());
    } else {
      QStringList quoted;
      for (const QString& f : files) quoted << QStringLiteral("\"%1\"").arg(QFileInfo(f).fileName());
      _text_filename->setText(quoted.join(QLatin1Char(' ')));
    }
  } else {
    // A root folder has no name, so the field is empty and `_update_decision_enabled` switches the
    // decision button off.
    _text_filename->setText(QDir(_current_dir).isRoot() ? QString() : QFileInfo(_current_dir).fileName());
  }
  _text_filename->setCursorPosition(0);
}

void _DialogLayout::_apply_filter(int index) {
  _filter_index = index;
  refresh_listing();
  change_status();
}

void _DialogLayout::_update_decision_enabled() { _button_decision->setEnabled(!_text_filename->text().isEmpty()); }

void _DialogLayout::on_text_current_dir_validate() {
  const QString path = clean_location_text(_text_dir->text());
  // A relative text names a path of the program's current folder, for the
  // check and for the folder shown alike.
  const QFileInfo info(path);
  // A file's path leads to the folder that holds it; a path that is neither changes nothing. The
  // absolute path is passed because `_set_root` would resolve a relative one against the folder
  // shown.
  if (!path.isEmpty() && info.isDir()) {
    show_dir(info.absoluteFilePath());
  } else if (!path.isEmpty() && info.isFile()) {
    show_dir(info.absolutePath());
  }
  // The field names the folder shown, also when the text named the folder
  // already shown (quoted, with a trailing separator or "..") or nothing.
  _text_dir->setText(_current_dir);
  _text_dir->setCursorPosition(static_cast<int>(_text_dir->text().size()));
}

// While the field has the focus the form's key listener is off, so Enter reaches the decision from
// here and not through `on_keyboard_down`.
void _DialogLayout::on_text_filename_validate() {
  if (_button_decision->isEnabled()) button_decision_click();
}

bool _DialogLayout::on_keyboard_down(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    button_cancel_click();
    return true;
  }
  // The main Enter key only; the keypad's Enter is left alone.
  if (event->key() == Qt::Key_Return && !(event->modifiers() & Qt::KeypadModifier)) {
    if (_button_decision->isEnabled()) button_decision_click();
    return true;
  }
  return false;
}

void _DialogLayout::make_directory() {
  // The form's keys must rest while the input box is open. `_watching_focus` goes off too, because
  // the focus leaving a text field for the box would switch the listener on again.
  _listen(false);
  _watching_focus = false;
  auto resume = [this] {
    _watching_focus = true;
    // A field that has the focus takes the keys itself; otherwise the form listens again.
    _listen(!(_text_dir->hasFocus() || _text_filename->hasFocus()));
  };
  auto* box = new InputBox(
      QStringLiteral("作成するフォルダの名前を入力してください。"),
      [this, resume](const QString& name) {
        const QString path = QDir(_current_dir).filePath(name);
        QString failure;
        // An empty name resolves to the current folder, so it is reported like a name that is
        // taken.
        if (name.isEmpty() || QFileInfo::exists(path)) {
          failure = QStringLiteral("既に同名のフォルダが存在します。");
        } else {
          try {
            std::error_code ec;
            // Names with separators work as well: a/b makes both folders. UTF-16 keeps names
            // intact that a narrow system encoding can't express, and `ec` reports file system
            // errors without an exception.
            std::filesystem::create_directories(std::filesystem::path(path.toStdU16String()), ec);
            if (ec) failure = QStringLiteral("フォルダ名に使用できない文字が含まれています。");
          } catch (...) {
            failure = QStringLiteral("フォルダが作成できませんでした。");
          }
        }
        if (failure.isEmpty()) {
          refresh_listing();
          resume();
          return;
        }
        // `resume` is handed on to the message box instead of being called here, so the form's
        // keyboard stays off while the error is shown.
        auto* message = new MessageBox(failure, MessageIcon::ERROR, resume, DEFAULT_SIZE_HINT, DEFAULT_SIZE, window());
        _open_box = message;
        message->show();
      },
      resume, QStringLiteral("OK"), DEFAULT_SIZE_HINT, DEFAULT_SIZE, QString(), QString(), window());
  _open_box = box;
  box->show();
}

// Turns the state of the form into paths: the typed name with its extension for saving, the
// selected files for opening, the folder shown for a folder dialog. There a selected subfolder
// doesn't count until it is entered.
void _DialogLayout::button_decision_click() {
  _listen(false);
  _watching_focus = false;
  if (_s.type == DialogKind::SAVE) {
    const QString path = with_extension_path(_current_dir, _text_filename->text(), _s.with_extension);
    // Tested on the finished path, so typing report asks about an existing report.csv.
    if (_s.confirm_overwrite && QFileInfo(path).isFile()) {
      const QString message =
          QStringLiteral("\"%1\"\nは既に存在します。上書きしますか？").arg(QFileInfo(path).fileName());
      auto* box = new YesNoBox(
          message, [this, path] { _deliver({path}); },
          [this] {
            _watching_focus = true;
            _listen(!(_text_dir->hasFocus() || _text_filename->hasFocus()));
          },
          NO_SIZE_HINT, QSizeF(640, 300), window());
      _open_box = box;
      box->show();
      return;
    }
    _deliver({path});
  } else if (_s.type == DialogKind::OPEN) {
    _deliver(selected_paths());
  } else {
    _deliver({_current_dir});
  }
}

void _DialogLayout::_deliver(const QStringList& paths) {
  // No usable selection ends the dialog as a cancel, so the decision callback gets at least one
  // path.
  if (paths.isEmpty()) {
    button_cancel_click();
    return;
  }
  // Marked as finished before the callback, which leads to the popup being dismissed; a focus
  // change on the way must not attach the listener again.
  _finished = true;
  _listen(false);
  if (_on_decision) _on_decision(paths);
}

void _DialogLayout::button_cancel_click() {
  _finished = true;
  _watching_focus = false;
  _listen(false);
  if (_on_cancel) _on_cancel();
}

// ---------------------------------------------------------------------------

FileSelectionDialog::FileSelectionDialog(DialogKind type, PathsCallback callback,
                                         std::function<void()> on_cancel_callback, const QString& title,
                                         const QString& button_decision_text, bool confirm_overwrite,
                                         SizeHint size_hint, QSizeF size, bool multiselect,
                                         const QString& default_dir_path, const QString& default_file_name,
                                         const QString& with_extension, const Filters& filters, QWidget* window)
    : QObject(window), _callback(std::move(callback)), _cancel_callback(std::move(on_cancel_callback)), _type(type) {
  _popup = new ModalView(window);
  _popup->setWindowTitle(title);
  _popup->set_box_size(size_hint, size);
  _DialogLayout::Settings settings;
  settings.type = type;
  settings.button_decision_text = button_decision_text;
  settings.confirm_overwrite = confirm_overwrite;
  settings.default_dir_path = default_dir_path;
  settings.default_file_name = default_file_name;
  settings.filters = filters;
  settings.multiselect = multiselect;
  settings.with_extension = with_extension;
  _layout = new _DialogLayout(
      std::move(settings), [this](const QStringList& paths) { _decide(paths); }, [this] { _cancel(); }, _popup);
  _popup->set_content(_layout, 1.0);
  // Closing the popup counts as a cancel and goes through the form, so that the key listener is
  // switched off as well.
  _popup->on_close_request = [this] {
    if (_layout) _layout->button_cancel_click();
  };
}

FileSelectionDialog::~FileSelectionDialog() {
  // Destroying the dialog runs neither callback. The listener is switched off first, as
  // `deleteLater` leaves the popup and the form in existence until the event loop gets to them.
  if (_layout) _layout->stop_listening();
  if (_popup) _popup->deleteLater();
}

void FileSelectionDialog::show() {
  // The dialog serves once: after a decision or a cancel it can't be shown again.
  if (!_popup || !is_alive) return;
  _popup->show();
  _popup->raise();
  _popup->activateWindow();
}

// `is_alive` lets just one of `_decide` and `_cancel` through, once. It is cleared before
// `dismiss`, so a close request raised by that ends at the check in `_cancel`; the callback runs
// last, with the popup already dismissed.
void FileSelectionDialog::_decide(const QStringList& paths) {
  if (!is_alive) return;
  is_alive = false;
  if (_popup) _popup->dismiss();
  if (_callback) _callback(paths);
}

void FileSelectionDialog::_cancel() {
  if (!is_alive) return;
  is_alive = false;
  if (_popup) _popup->dismiss();
  if (_cancel_callback) _cancel_callback();
}

SaveFileDialog::SaveFileDialog(PathsCallback callback, std::function<void()> on_cancel_callback, const QString& title,
                               const QString& button_decision_text, bool confirm_overwrite, SizeHint size_hint,
                               QSizeF size, const QString& default_dir_path, const QString& default_file_name,
                               const QString& with_extension, const Filters& filters, QWidget* window)
    : FileSelectionDialog(DialogKind::SAVE, std::move(callback), std::move(on_cancel_callback), title,
                          button_decision_text, confirm_overwrite, size_hint, size, false, default_dir_path,
                          default_file_name, with_extension, filters, window) {}

// Opening needs no overwrite question, default name or added extension; these are fixed to off and
// empty.
OpenFileDialog::OpenFileDialog(PathsCallback callback, std::function<void()> on_cancel_callback, const QString& title,
                               const QString& button_decision_text, SizeHint size_hint, QSizeF size, bool multiselect,
                               const QString& default_dir_path, const Filters& filters, QWidget* window)
    : FileSelectionDialog(DialogKind::OPEN, std::move(callback), std::move(on_cancel_callback), title,
                          button_decision_text, false, size_hint, size, multiselect, default_dir_path, QString(),
                          QString(), filters, window) {}

// Without filters, and with files left out of the listing, the dialog shows folders alone.
FolderSelectionDialog::FolderSelectionDialog(PathsCallback callback, std::function<void()> on_cancel_callback,
                                             const QString& title, const QString& button_decision_text,
                                             SizeHint size_hint, QSizeF size, const QString& default_dir_path,
                                             QWidget* window)
    : FileSelectionDialog(DialogKind::FOLDER, std::move(callback), std::move(on_cancel_callback), title,
                          button_decision_text, false, size_hint, size, false, default_dir_path, QString(), QString(),
                          Filters{}, window) {}

}  // namespace hojinavi::my_dialogs
