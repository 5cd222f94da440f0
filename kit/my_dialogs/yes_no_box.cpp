#include "kit/my_dialogs/yes_no_box.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <cmath>

namespace hojinavi::my_dialogs {

using namespace detail;

namespace {
constexpr int BUTTON_SPACING_DP = 20;
}

_YesNoBoxLayout::_YesNoBoxLayout(const QString& message, QWidget* parent) : QWidget(parent), _message(message) {
  _icon_label = make_icon_label(QStringLiteral("question_128.png"), this);
  _message_label = make_message_label(message, this);
  _button_no = make_button(QStringLiteral("いいえ"), this);
  _button_yes = make_button(QStringLiteral("はい"), this);
  connect(_button_yes, &QPushButton::clicked, this, [this] { detach_then(_keyboard, button_yes_click); });
  connect(_button_no, &QPushButton::clicked, this, [this] { detach_then(_keyboard, button_no_click); });
  _keyboard = new KeyListener(
      parent,
      [this](QKeyEvent* event) {
        // Letter keys by their letter whatever the modifiers: Shift+Y is Y.
        const int key = event->key();
        if (key == Qt::Key_Y || key == Qt::Key_Return) {
          detach_then(_keyboard, button_yes_click);
          return true;
        }
        if (key == Qt::Key_N || key == Qt::Key_Escape) {
          detach_then(_keyboard, button_no_click);
          return true;
        }
        return false;
      },
      this);
  _keyboard->attach();
}

void _YesNoBoxLayout::resizeEvent(QResizeEvent*) {
  layout_upper(this, _icon_label, _message_label);
  const int bw = (width() - BUTTON_SPACING_DP) / 2;
  const int y = height() - BUTTON_HEIGHT_DP;
  _button_no->setGeometry(0, y, bw, BUTTON_HEIGHT_DP);
  _button_yes->setGeometry(width() - bw, y, bw, BUTTON_HEIGHT_DP);
}

YesNoBox::YesNoBox(const QString& message, std::function<void()> on_yes_callback, std::function<void()> on_no_callback,
                   SizeHint size_hint, QSizeF size, QWidget* window)
    : ModalBox(size_hint, size, window), _on_yes(std::move(on_yes_callback)), _on_no(std::move(on_no_callback)) {
  _layout = new _YesNoBoxLayout(message, view());
  _layout->button_yes_click = [this] { _yes(); };
  _layout->button_no_click = [this] { _no(); };
  _set_layout(_layout, _layout->keyboard(), [this] { _no(); });
}

void YesNoBox::_yes() { _answer(_on_yes); }

void YesNoBox::_no() { _answer(_on_no); }

}  // namespace hojinavi::my_dialogs
