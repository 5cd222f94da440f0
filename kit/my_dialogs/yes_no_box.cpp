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
  connect(_button_yes, &QPushButton::clicked, this, [this] {
    _keyboard->detach();
    if (button_yes_click) button_yes_click();
  });
  connect(_button_no, &QPushButton::clicked, this, [this] {
    _keyboard->detach();
    if (button_no_click) button_no_click();
  });
  _keyboard = new KeyListener(
      parent,
      [this](QKeyEvent* event) {
        // Letter keys by their letter whatever the modifiers: Shift+Y is Y.
        const int key = event->key();
        if (key == Qt::Key_Y || key == Qt::Key_Return) {
          _keyboard->detach();
          if (button_yes_click) button_yes_click();
          return true;
        }
        if (key == Qt::Key_N || key == Qt::Key_Escape) {
          _keyboard->detach();
          if (button_no_click) button_no_click();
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
    : QObject(window), _on_yes(std::move(on_yes_callback)), _on_no(std::move(on_no_callback)) {
  _view = new ModalView(window);
  _view->set_box_size(size_hint, size);
  _layout = new _YesNoBoxLayout(message, _view);
  _view->set_content(_layout, 0.8);
  _layout->button_yes_click = [this] { _yes(); };
  _layout->button_no_click = [this] { _no(); };
  _view->on_close_request = [this] {
    if (_layout) _layout->keyboard()->detach();
    _no();
  };
}

YesNoBox::~YesNoBox() {
  if (_layout) _layout->keyboard()->detach();
  if (_view) _view->deleteLater();
}

void YesNoBox::show() {
  if (!_view) return;
  _view->show();
  _view->raise();
  _view->activateWindow();
}

void YesNoBox::_yes() {
  if (_answered) return;
  _answered = true;
  if (_view) _view->dismiss();
  if (_on_yes) _on_yes();
}

void YesNoBox::_no() {
  if (_answered) return;
  _answered = true;
  if (_view) _view->dismiss();
  if (_on_no) _on_no();
}

}  // namespace hojinavi::my_dialogs
