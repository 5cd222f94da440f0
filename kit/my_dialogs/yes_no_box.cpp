/*
 * Shows a modal question and carries a click or key press to the caller's callback. The layout
 * only fires one of its two function members; YesNoBox points these at _yes and _no, which hand
 * the stored callback to _answer.
 */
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

_YesNoBoxLayout::_YesNoBoxLayout(const QString& message, QWidget* parent)
    : IconMessageLayout(message, QStringLiteral("question_128.png"), parent) {
  _button_no = make_button(QStringLiteral("いいえ"), this);
  _button_yes = make_button(QStringLiteral("はい"), this);
  // Only the member's address is passed: it is still empty here, and YesNoBox fills it after this
  // constructor returns.
  _answer_on_click(_button_yes, &button_yes_click);
  _answer_on_click(_button_no, &button_no_click);
  _answer_keys({{{Qt::Key_Y, Qt::Key_Return}, &button_yes_click}, {{Qt::Key_N, Qt::Key_Escape}, &button_no_click}});
}

void _YesNoBoxLayout::resizeEvent(QResizeEvent*) {
  _layout_upper();
  // An odd rest widens the gap: at width 301 both buttons are 140 wide, "はい" starts at 161 and the
  // gap is 21.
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
