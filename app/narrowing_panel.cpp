/*
 * Collects the user's narrowing choices from lists, check boxes and text fields into one Narrowing
 * value and announces it when it changes. List and check box changes lead straight to
 * _read_conditions, while typing goes through a restartable timer that also waits for an open
 * input-method composition. _read_conditions rebuilds the whole value from the widgets, so the
 * widgets hold the truth and narrowing_ is the last value announced. The filling_ flag, raised
 * while code changes the widgets, keeps those changes from being read as the user's.
 * Municipalities are requested on first show and arrive later, as do the counts written beside the
 * choices.
 */
#include "app/narrowing_panel.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QShowEvent>
#include <limits>

#include "app/qt_text.h"
#include "core/common/helper.h"
#include "kit/my_dialogs/textinput4ja.h"

namespace hojinavi {

namespace {

// Without counts the text stays bare and `count` is ignored; with counts a zero is still written,
// so "A" becomes "A（0）".
QString with_count(const QString& text, const std::optional<ChoiceCounts>& counts, std::size_t count) {
  if (!counts) return text;
  return text + QStringLiteral("（") + to_qstring(helper::format_count(count)) + QStringLiteral("）");
}

// The order is shared: index g selects the letter here, the box in grade_boxes and the number in
// counts_->grades.
constexpr char GRADES[4] = {'A', 'B', 'C', 'D'};
// Holds the municipality id or the legal form of a row. City rows also keep their label without a
// count under Qt::UserRole + 1.
constexpr int ID_ROLE = Qt::UserRole;

QLabel* heading(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// The value of a number field: nullopt when empty; invalid marks a text that
// is not a whole number (or does not fit once multiplied by `unit`).
std::optional<std::int64_t> field_value(const QLineEdit* field, std::int64_t unit, bool& invalid) {
  const std::string text = field->text().trimmed().toStdString();
  if (text.empty()) return std::nullopt;
  const std::optional<std::int64_t> value = parse_whole_number(text);
  // Dividing the limit avoids the overflow that multiplying first would cause. With unit 10000 the
  // largest accepted value is 922337203685477; one more is marked invalid.
  if (!value || *value > std::numeric_limits<std::int64_t>::max() / unit) {
    invalid = true;
    return std::nullopt;
  }
  return *value * unit;
}

}  // namespace

NarrowingPanel::NarrowingPanel(QWidget* parent) : QWidget(parent) {
  // Each start() of a running timer begins the delay anew, so the conditions are read once typing
  // pauses and not at every character.
  edit_timer_.setSingleShot(true);
  edit_timer_.setInterval(EDIT_DELAY_MS);
  connect(&edit_timer_, &QTimer::timeout, this, [this] {
    // A composition still open is not a value yet.
    for (auto* field :
         {capital_min, capital_max, employees_min, employees_max, founded_from, founded_to, name_contains}) {
      if (!field->ime_composition().isEmpty()) {
        // One open composition puts off the reading of all fields; the timer tries again after
        // another delay.
        edit_timer_.start();
        return;
      }
    }
    _read_conditions();
  });
  _build();
}

my_dialogs::TextInput_JA* NarrowingPanel::_make_field(QWidget* parent) {
  auto* field = new my_dialogs::TextInput_JA(parent);
  field->is_lang_ja = true;
  // textChanged also fires when code changes the text, and filling_ is not looked at here;
  // clear_all has to allow for that.
  connect(field, &QLineEdit::textChanged, this, [this] { edit_timer_.start(); });
  // Enter or leaving the field applies the text without the delay. Stopping the timer avoids a
  // second reading of the same text.
  connect(field, &QLineEdit::editingFinished, this, [this] {
    edit_timer_.stop();
    _read_conditions();
  });
  return field;
}

void NarrowingPanel::_build() {
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(4, 4, 4, 4);
  columns->setSpacing(12);

  // 市区町村
  auto* city_column = new QVBoxLayout();
  city_column->setSpacing(4);
  city_column->addWidget(heading("市区町村", this));
  city_list = new QListWidget(this);
  city_list->setObjectName("city_list");
  city_list->setUniformItemSizes(true);
  city_column->addWidget(city_list, 1);
  auto* city_unknown_row = new QHBoxLayout();
  city_unknown = new QCheckBox(QStringLiteral("不明を含む"), this);
  city_unknown->setObjectName("city_unknown");
  city_unknown_count = new QLabel(this);
  city_unknown_row->addWidget(city_unknown);
  city_unknown_row->addWidget(city_unknown_count, 1);
  city_column->addLayout(city_unknown_row);
  // itemChanged reports changes of text as well as of the check mark, so rewriting the counts
  // would land here too without the flag.
  connect(city_list, &QListWidget::itemChanged, this, [this] {
    if (!filling_) _read_conditions();
  });
  connect(city_unknown, &QCheckBox::toggled, this, [this] { _read_conditions(); });

  // 法人種別
  auto* kind_column = new QVBoxLayout();
  kind_column->setSpacing(4);
  kind_column->addWidget(heading("法人種別", this));
  kind_list = new QListWidget(this);
  kind_list->setObjectName("kind_list");
  kind_list->setUniformItemSizes(true);
  for (const LegalForm form : legal_forms()) {
    auto* item = new QListWidgetItem(to_qstring(name(form)), kind_list);
    // Rows can be checked but not selected, so the check mark is the only state a row has.
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    item->setData(ID_ROLE, static_cast<int>(form));
  }
  kind_column->addWidget(kind_list, 1);
  // Connected after the rows are made: setting their check state emits itemChanged, and
  // _read_conditions uses fields that are only built further down.
  connect(kind_list, &QListWidget::itemChanged, this, [this] {
    if (!filling_) _read_conditions();
  });

  // 資格等級, the ranges and the name.
  auto* form = new QGridLayout();
  form->setHorizontalSpacing(6);
  form->setVerticalSpacing(6);
  int row = 0;
  form->addWidget(heading("資格等級", this), row, 0);
  auto* grades = new QHBoxLayout();
  for (int g = 0; g < 4; ++g) {
    grade_boxes[g] = new QCheckBox(QString(QChar(GRADES[g])), this);
    grade_boxes[g]->setObjectName(QStringLiteral("grade_%1").arg(QChar(GRADES[g])));
    grades->addWidget(grade_boxes[g]);
    connect(grade_boxes[g], &QCheckBox::toggled, this, [this] { _read_conditions(); });
  }
  grade_unknown = new QCheckBox(QStringLiteral("不明を含む"), this);
  connect(grade_unknown, &QCheckBox::toggled, this, [this] { _read_conditions(); });
  grades->addStretch(1);
  // The grid has five columns: title, lower field, "〜", upper field and the check box for unknown
  // values. This row spans the last four.
  form->addLayout(grades, row, 1, 1, 4);
  ++row;
  form->addWidget(grade_unknown, row, 1, 1, 4);
  ++row;

  // The widgets are passed as references to the member pointers, so one lambda can fill a
  // different set of members at each call. It also moves `row` on, which makes the order of the
  // calls the order on screen.
  const auto range_row = [&](const char* title, my_dialogs::TextInput_JA*& low, my_dialogs::TextInput_JA*& high,
                             QCheckBox*& unknown, const char* id) {
    form->addWidget(heading(title, this), row, 0);
    low = _make_field(this);
    high = _make_field(this);
    low->setObjectName(QString::fromUtf8(id) + "_min");
    high->setObjectName(QString::fromUtf8(id) + "_max");
    form->addWidget(low, row, 1);
    form->addWidget(new QLabel(QStringLiteral("〜"), this), row, 2);
    form->addWidget(high, row, 3);
    unknown = new QCheckBox(QStringLiteral("不明を含む"), this);
    unknown->setObjectName(QString::fromUtf8(id) + "_unknown");
    connect(unknown, &QCheckBox::toggled, this, [this] { _read_conditions(); });
    form->addWidget(unknown, row, 4);
    ++row;
  };
  range_row("資本金（万円）", capital_min, capital_max, capital_unknown, "capital");
  range_row("従業員数（人）", employees_min, employees_max, employees_unknown, "employees");
  range_row("設立年", founded_from, founded_to, founded_unknown, "founded");
  form->addWidget(heading("法人名", this), row, 0);
  name_contains = _make_field(this);
  name_contains->setObjectName("name_contains");
  name_contains->setPlaceholderText(QStringLiteral("を含む"));
  form->addWidget(name_contains, row, 1, 1, 3);
  ++row;
  invalid_note = new QLabel(QStringLiteral("数字で入力してください。"), this);
  invalid_note->setObjectName("invalid_note");
  invalid_note->setStyleSheet(QStringLiteral("color: #c62828;"));
  invalid_note->hide();
  form->addWidget(invalid_note, row, 1, 1, 4);
  ++row;
  clear_button = new QPushButton(QStringLiteral("すべての条件を解除"), this);
  clear_button->setObjectName("clear_narrowing_panel_button");
  connect(clear_button, &QPushButton::clicked, this, &NarrowingPanel::clear_all);
  form->addWidget(clear_button, row, 3, 1, 2);
  // An empty row below the last one takes the spare height, so the form stays together at the top.
  form->setRowStretch(row + 1, 1);
  form->setColumnStretch(1, 1);
  form->setColumnStretch(3, 1);

  // Fixed shares of the width, whatever the texts ask for.
  const auto column = [&](QLayout* layout, int share) {
    auto* box = new QWidget(this);
    // Ignored drops the width hint of the contents, leaving the stretch factors to decide: of 1000
    // px to share, the columns get 260, 220 and 520. A long municipality name therefore can't
    // widen its column.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->setContentsMargins(0, 0, 0, 0);
    // setLayout also makes the box the parent of the widgets in the layout, which were created
    // with the panel as parent.
    box->setLayout(layout);
    columns->addWidget(box, share);
  };
  column(city_column, 26);
  column(kind_column, 22);
  column(form, 52);
  set_municipality_note(QString());
}

void NarrowingPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!municipalities_ && !asked_for_municipalities_) {
    // Set before the signal, because a directly connected receiver may answer at once through
    // set_municipality_note with ask_again; setting it afterwards would undo that reset.
    asked_for_municipalities_ = true;
    emit municipalities_wanted();
  }
}

// Shows a message in place of the list until the municipalities arrive, after which notes are
// ignored. An empty text just empties the list. With ask_again, the next show event sends the
// request again.
void NarrowingPanel::set_municipality_note(const QString& text, bool ask_again) {
  if (municipalities_) return;
  filling_ = true;
  city_list->clear();
  if (!text.isEmpty()) {
    auto* item = new QListWidgetItem(text, city_list);
    // Without the checkable flag the note is plain text, and clear_all uses the same flag to
    // recognise it.
    item->setFlags(Qt::ItemIsEnabled);
  }
  filling_ = false;
  if (ask_again) asked_for_municipalities_ = false;
}

void NarrowingPanel::set_municipalities(std::shared_ptr<const MunicipalityIndex> municipalities) {
  municipalities_ = std::move(municipalities);
  // Ids belong to the index they came from, so choices made with an earlier one must not be looked
  // up in the new one.
  narrowing_.cities.clear();
  _fill_city_list();
}

// The code is remembered even before the municipalities are there, and the first fill then uses
// it. Filling emits no signal by itself, so the reading that follows is what reports dropped
// choices.
void NarrowingPanel::set_prefecture(std::uint8_t pref_code) {
  if (pref_code == pref_code_) return;
  pref_code_ = pref_code;
  _fill_city_list();
  _read_conditions();  // chosen municipalities of other prefectures are gone
}

void NarrowingPanel::_fill_city_list() {
  if (!municipalities_) return;
  filling_ = true;
  // The last announced choices decide which new rows start checked. A chosen municipality outside
  // the new prefecture gets no row, so the next reading loses it.
  const std::vector<MunicipalityIndex::Id> chosen = narrowing_.cities;
  city_list->clear();
  for (const MunicipalityIndex::Id id : municipalities_->in_prefecture(pref_code_)) {
    const auto& m = (*municipalities_)[id];
    QString text = to_qstring(municipalities_->display_name(id, pref_code_ == 0));
    if (m.city != MunicipalityIndex::UNKNOWN) text = QStringLiteral("　") + text;  // a ward, under its city
    auto* item = new QListWidgetItem(text, city_list);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setData(ID_ROLE, static_cast<int>(id));
    // The label is kept apart from the shown text so that _update_counts always starts from it and
    // never appends a count to a count.
    item->setData(Qt::UserRole + 1, text);
    const bool checked = std::find(chosen.begin(), chosen.end(), id) != chosen.end();
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = false;
  // Called after filling_ is lowered, because _update_counts raises and lowers the same flag: it
  // is not a counter and doesn't nest.
  _update_counts();
}

// Passing nullopt takes the numbers away and leaves the bare labels.
void NarrowingPanel::set_counts(const std::optional<ChoiceCounts>& counts) {
  counts_ = counts;
  _update_counts();
}

void NarrowingPanel::_update_counts() {
  filling_ = true;
  if (municipalities_) {
    for (int i = 0; i < city_list->count(); ++i) {
      QListWidgetItem* item = city_list->item(i);
      const auto id = static_cast<std::size_t>(item->data(ID_ROLE).toInt());
      // The id is the index into the counts; an id past the end of the vector counts as 0.
      const std::size_t count = counts_ && id < counts_->municipalities.size() ? counts_->municipalities[id] : 0;
      const QString text = with_count(item->data(Qt::UserRole + 1).toString(), counts_, count);
      // Unchanged rows are left alone, which saves an itemChanged signal and a repaint for each.
      if (item->text() != text) item->setText(text);
    }
  }
  city_unknown_count->setText(counts_ ? QStringLiteral("不明: ") +
                                            to_qstring(helper::format_count(counts_->unknown_municipality)) +
                                            QStringLiteral(" 件")
                                      : QString());
  for (int i = 0; i < kind_list->count(); ++i) {
    QListWidgetItem* item = kind_list->item(i);
    const int form = item->data(ID_ROLE).toInt();
    const QString text = with_count(to_qstring(name(static_cast<LegalForm>(form))), counts_,
                                    counts_ ? counts_->kinds[static_cast<std::size_t>(form)] : 0);
    if (item->text() != text) item->setText(text);
  }
  for (int g = 0; g < 4; ++g) {
    grade_boxes[g]->setText(with_count(QString(QChar(GRADES[g])), counts_, counts_ ? counts_->grades[g] : 0));
  }
  grade_unknown->setText(with_count(QStringLiteral("不明を含む"), counts_, counts_ ? counts_->unknown_grade : 0));
  filling_ = false;
}

// An invalid field reads as no bound, and the other conditions still apply. Check boxes call this
// without testing filling_, so the test here is what protects them while code sets their state.
void NarrowingPanel::_read_conditions() {
  if (filling_) return;
  Narrowing next;
  for (int i = 0; i < city_list->count(); ++i) {
    const QListWidgetItem* item = city_list->item(i);
    // Before the municipalities arrive, a row can only be the note, which carries no id.
    if (municipalities_ && item->checkState() == Qt::Checked)
      next.cities.push_back(static_cast<MunicipalityIndex::Id>(item->data(ID_ROLE).toInt()));
  }
  for (int i = 0; i < kind_list->count(); ++i) {
    const QListWidgetItem* item = kind_list->item(i);
    if (item->checkState() == Qt::Checked) next.kinds.push_back(static_cast<LegalForm>(item->data(ID_ROLE).toInt()));
  }
  for (int g = 0; g < 4; ++g) {
    if (grade_boxes[g]->isChecked()) next.grades.push_back(GRADES[g]);
  }
  bool invalid = false;
  const auto read = [&](QLineEdit* field, std::int64_t unit) {
    bool this_invalid = false;
    auto value = field_value(field, unit, this_invalid);
    // Set at every reading, so the red border goes as soon as the field is valid or empty again.
    field->setStyleSheet(this_invalid ? QStringLiteral("border: 2px solid #c62828;") : QString());
    invalid = invalid || this_invalid;
    return value;
  };
  // An entry of 500 becomes 5000000 yen here.
  next.capital_min = read(capital_min, 10000);  // entered in 万円, compared in yen
  next.capital_max = read(capital_max, 10000);
  next.employees_min = read(employees_min, 1);
  next.employees_max = read(employees_max, 1);
  const auto year = [&](QLineEdit* field) -> std::optional<int> {
    auto value = read(field, 1);
    // The limit is tested before the narrowing to int, so the cast can't overflow. read() has just
    // cleared the border of a well-formed number such as 10000, so it is set again here.
    if (value && *value > 9999) {
      field->setStyleSheet(QStringLiteral("border: 2px solid #c62828;"));
      invalid = true;
      return std::nullopt;
    }
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
  };
  next.founded_from = year(founded_from);
  next.founded_to = year(founded_to);
  next.name_contains = name_contains->text().trimmed().toStdString();
  next.include_unknown_city = city_unknown->isChecked();
  next.include_unknown_capital = capital_unknown->isChecked();
  next.include_unknown_employees = employees_unknown->isChecked();
  next.include_unknown_grade = grade_unknown->isChecked();
  next.include_unknown_founded = founded_unknown->isChecked();
  // Comes before the comparison, since the note can change when the conditions don't: letters
  // typed into an empty field still read as no bound, yet the note must appear.
  invalid_note->setVisible(invalid);
  if (next == narrowing_) return;
  // Stored before the signal, so a receiver that asks the panel for its conditions gets the new
  // ones.
  narrowing_ = std::move(next);
  emit narrowing_changed();
}

void NarrowingPanel::clear_all() {
  // Holds back the reading that every reset below would trigger; the single call at the end then
  // emits at most one signal, and none if nothing was set.
  filling_ = true;
  edit_timer_.stop();
  for (int i = 0; i < city_list->count(); ++i) {
    // Setting a check state on the note row would give it a check box.
    if (city_list->item(i)->flags() & Qt::ItemIsUserCheckable) city_list->item(i)->setCheckState(Qt::Unchecked);
  }
  for (int i = 0; i < kind_list->count(); ++i) kind_list->item(i)->setCheckState(Qt::Unchecked);
  for (QCheckBox* box : {grade_boxes[0], grade_boxes[1], grade_boxes[2], grade_boxes[3], grade_unknown, city_unknown,
                         capital_unknown, employees_unknown, founded_unknown}) {
    box->setChecked(false);
  }
  for (QLineEdit* field : {static_cast<QLineEdit*>(capital_min), static_cast<QLineEdit*>(capital_max),
                           static_cast<QLineEdit*>(employees_min), static_cast<QLineEdit*>(employees_max),
                           static_cast<QLineEdit*>(founded_from), static_cast<QLineEdit*>(founded_to),
                           static_cast<QLineEdit*>(name_contains)}) {
    field->clear();
  }
  filling_ = false;
  // Clearing a filled field emits textChanged, which starts the timer again in spite of filling_,
  // so the stop above is not enough.
  edit_timer_.stop();
  _read_conditions();
}

}  // namespace hojinavi
