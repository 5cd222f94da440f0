#pragma once
// A one-line text input for typing Japanese through an input method.
//
// While the input method composes, the composition is shown inline at the
// cursor and replaced by every update. While a composition is open: Enter
// confirms it in place (no line break, no returnPressed/editingFinished),
// Escape keeps it in place as well, Tab and the cursor keys do nothing. While
// the input method has been active (`is_JP_ime_on`) Backspace removes nothing.
// Text that the input method commits right after an Enter that confirmed the
// composition is not inserted a second time. Losing the focus ends the
// composition and keeps the text shown. Control or Alt with a cursor key
// moves like the plain cursor key.
#include <QLineEdit>
#include <QString>

namespace hojinavi::my_dialogs {

class TextInput_JA : public QLineEdit {
  Q_OBJECT
 public:
  explicit TextInput_JA(QWidget* parent = nullptr);

  // The composition as last shown inline; empty when none is open.
  QString ime_composition() const { return _ime_composition; }
  bool is_JP_ime_on() const { return _is_JP_ime_on; }
  bool del_by_bkspc() const { return _del_by_bkspc; }
  QString pressed_key() const { return _pressed_key; }
  // Chooses the input-method hint on focus (only on-screen keyboards use it).
  bool is_lang_ja = false;
  // Ends an open composition, keeping what it shows in the text.
  void finish_composition();

  // Delay after which Enter or Escape during a composition clears is_JP_ime_on.
  static constexpr int IME_OFF_DELAY_MS = 100;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void _confirm_composition();
  void _schedule_ime_off();

  QString _ime_composition;
  bool _is_JP_ime_on = false;
  bool _del_by_bkspc = false;
  bool _confirmed_by_enter = false;
  // The open composition has already been put into the text (by Enter or
  // Escape); a repeated Enter or Escape does not put it in again.
  bool _composition_in_text = false;
  QString _pressed_key;
  int _ime_off_generation = 0;
};

// The text field the kit uses: TextInput_JA on macOS, a plain QLineEdit elsewhere.
QLineEdit* make_text_input(QWidget* parent = nullptr);

// Ends a composition still open in the focused text field, so that the text
// read next is the text shown. The kit's buttons never take the focus, so a
// click on one does not end a composition by itself: every button of the kit
// calls this before it acts. The input method is asked to commit first; a
// composition it leaves open (no input method answers, or one that ignores the
// request) is put into the text as shown.
void commit_composition();

// Whether make_text_input builds TextInput_JA (initially: on macOS only).
// Lets the kit's fields be exercised with the Japanese input on every system.
bool use_japanese_text_input();
void set_use_japanese_text_input(bool on);

}  // namespace hojinavi::my_dialogs
