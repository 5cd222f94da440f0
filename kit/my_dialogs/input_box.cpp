#include "kit/my_dialogs/input_box.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "kit/my_dialogs/textinput4ja.h"

namespace hojinavi::my_dialogs {

using namespace detail;

namespace {
constexpr int FIELD_HEIGHT_DP = 32;
constexpr int FIELD_PADDING_DP = 8;
constexpr int BUTTON_SPACING_DP = 20;
}  // namespace

_InputBoxLayout::_InputBoxLayout(const QString& message, const QString& button_ok_text, const QString& text,
                                 const QString& hint_text, QWidget* parent)
    : QWidget(parent) {
  _message_label = make_message_label(message, this);
  _text_input = make_text_input(this);
  _text_input->setText(text);
  _text_input->setPlaceholderText(hint_text);
  _text_input->setTextMargins(FIELD_PADDING_DP, 0, FIELD_PADDING_DP, 0);
  _button_cancel = make_button(QStringLiteral("キャンセル"), this);
  _button_ok = make_button(button_ok_text, this);

  connect(_button_ok, &QPushButton::clicked, this, [this] {
    if (button_ok_click) button_ok_click();
  });
  connect(_button_cancel, &QPushButton::clicked, this, [this] {
    if (button_cancel_click) button_cancel_click();
  });
  // Enter in the field answers OK.
  connect(_text_input, &QLineEdit::returnPressed, this, [this] {
    if (button_ok_click) button_ok_click();
  });

  _keyboard = new KeyListener(
      parent,
      [this](QKeyEvent* event) {
        if (event->key() == Qt::Key_Escape) {
          if (button_cancel_click) button_cancel_click();
          return true;
        }
        if (event->key() == Qt::Key_Return) {
          if (button_ok_click) button_ok_click();
          return true;
        }
        return false;
      },
      this);
  _keyboard->attach();
  _text_input->installEventFilter(this);
  // The field takes the focus, and with it the keys.
  _text_input->setFocus(Qt::OtherFocusReason);
  _keyboard->detach();
}

bool _InputBoxLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _text_input && _watching_focus) {
    if (event->type() == QEvent::FocusIn) _on_focus(true);
    if (event->type() == QEvent::FocusOut) _on_focus(false);
  }
  return QWidget::eventFilter(watched, event);
}

void _InputBoxLayout::resizeEvent(QResizeEvent*) {
  const int w = width();
  const int message_h = std::max(0, height() - (BUTTON_HEIGHT_DP + 2 * FIELD_HEIGHT_DP));
  _message_label->setGeometry(0, 0, w, message_h);
  _text_input->setGeometry(0, message_h, w, FIELD_HEIGHT_DP);
  // At width 300 both buttons are 140 wide, at x 0 and 160; an odd leftover pixel widens the gap.
  const int bw = (w - BUTTON_SPACING_DP) / 2;
  const int y = height() - BUTTON_HEIGHT_DP;
  _button_cancel->setGeometry(0, y, bw, BUTTON_HEIGHT_DP);
  _button_ok->setGeometry(w - bw, y, bw, BUTTON_HEIGHT_DP);
}

void _InputBoxLayout::_on_focus(bool focused) {
  if (focused)
    _keyboard->detach();
  else
    _keyboard->attach();
}

void _InputBoxLayout::_unbind_functions() {
  // Cleared before the view is hidden: hiding takes the focus from the field, and a watched
  // FocusOut would attach the listener again.
  _watching_focus = false;
  _keyboard->detach();
}

InputBox::InputBox(const QString& message, std::function<void(const QString&)> on_ok_callback,
                   std::function<void()> on_cancel_callback, const QString& button_ok_text, SizeHint size_hint,
                   QSizeF size, const QString& text, const QString& hint_text, QWidget* window)
    : ModalBox(size_hint, size, window), _on_ok(std::move(on_ok_callback)), _on_cancel(std::move(on_cancel_callback)) {
  _layout = new _InputBoxLayout(message, button_ok_text, text, hint_text, view());
  _layout->button_ok_click = [this] {
    if (!_layout) return;
    _layout->_unbind_functions();
    _ok(_layout->text_input()->text());
  };
  _layout->button_cancel_click = [this] {
    if (_layout) _layout->_unbind_functions();
    _cancel();
  };
  _set_layout(_layout, _layout->keyboard(), _layout->button_cancel_click);
}

void InputBox::_on_shown() {
  if (_layout) _layout->text_input()->setFocus(Qt::OtherFocusReason);
}

void InputBox::_ok(const QString& text) {
  _answer([this, &text] {
    if (_on_ok) _on_ok(text);
  });
}

void InputBox::_cancel() { _answer(_on_cancel); }

}  // namespace hojinavi::my_dialogs
