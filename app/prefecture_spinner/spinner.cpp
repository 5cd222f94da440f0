/*
 * Keeps the shown text in text_, so QComboBox's own index merely marks an entry in the list. A
 * user's choice arrives through activated, passes set_text and leaves as text_changed, while
 * set_values only realigns the index.
 */
#include "app/prefecture_spinner/spinner.h"

#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace hojinavi {

Spinner::Spinner(QWidget* parent) : QComboBox(parent) {
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { set_text(itemText(index)); });
}

void Spinner::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  _sync_current_index();
  update();
  emit text_changed(text_);
}

QStringList Spinner::values() const {
  QStringList list;
  for (int i = 0; i < count(); ++i) list << itemText(i);
  return list;
}

void Spinner::set_values(const QStringList& values) {
  {
    // clear and addItems move the index themselves, so signals stay blocked until the new list is
    // complete.
    const QSignalBlocker blocker(this);
    clear();
    addItems(values);
  }
  _sync_current_index();
  update();
}

void Spinner::_sync_current_index() {
  // The highlighted entry of the list follows the text when the list offers it.
  const QSignalBlocker blocker(this);
  // findText gives -1 for a text the list lacks; no entry is then selected, and paintEvent still
  // draws text_.
  setCurrentIndex(findText(text_));
}

void Spinner::showPopup() {
  open_ = true;
  QComboBox::showPopup();
}

void Spinner::hidePopup() {
  open_ = false;
  QComboBox::hidePopup();
}

void Spinner::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText = text_;
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace hojinavi
