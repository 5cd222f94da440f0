/*
 * Provides a line edit that keeps its own record of an open input-method composition, and helpers
 * that end a composition in the field with the focus. Input-method events update the composition
 * and _is_JP_ime_on; key presses read both to decide whether a key confirms, is swallowed or edits
 * the text. Plain line edits get an event filter that stores the shown composition in a property
 * instead. commit_composition() uses either record to put unfinished text into the field.
 */
#include "kit/my_dialogs/textinput4ja.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTimer>

namespace hojinavi::my_dialogs {

namespace {

// Keys not listed give their text in lower case: Shift+A gives "a", and a key that produces no
// text gives an empty string.
QString _key_name(const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
      return QStringLiteral("enter");
    case Qt::Key_Enter:
      return QStringLiteral("numpadenter");
    case Qt::Key_Escape:
      return QStringLiteral("escape");
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return QStringLiteral("tab");
    case Qt::Key_Backspace:
      return QStringLiteral("backspace");
    case Qt::Key_Delete:
      return QStringLiteral("delete");
    case Qt::Key_Left:
      return QStringLiteral("left");
    case Qt::Key_Right:
      return QStringLiteral("right");
    case Qt::Key_Up:
      return QStringLiteral("up");
    case Qt::Key_Down:
      return QStringLiteral("down");
    case Qt::Key_Home:
      return QStringLiteral("home");
    case Qt::Key_End:
      return QStringLiteral("end");
    case Qt::Key_PageUp:
      return QStringLiteral("pageup");
    case Qt::Key_PageDown:
      return QStringLiteral("pagedown");
    case Qt::Key_Space:
      return QStringLiteral("spacebar");
    default:
      return event->text().toLower();
  }
}

bool _is_cursor_key(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      return false;
  }
}

QString _without_line_breaks(QString text) {
  text.remove(QLatin1Char('\r'));
  text.remove(QLatin1Char('\n'));
  return text;
}

}  // namespace

TextInput_JA::TextInput_JA(QWidget* parent) : QLineEdit(parent) { setAttribute(Qt::WA_InputMethodEnabled, true); }

bool TextInput_JA::event(QEvent* event) {
  // Tab would move the focus before keyPressEvent sees it: hold it back while
  // a composition is open.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && !_ime_composition.isEmpty()) {
      if (event->type() == QEvent::KeyPress) _pressed_key = QStringLiteral("tab");
      // Accepting the ShortcutOverride keeps the key from being used as a shortcut; the KeyPress
      // that follows is swallowed here too.
      event->accept();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void TextInput_JA::keyPressEvent(QKeyEvent* event) {
  _pressed_key = _key_name(event);
  _confirmed_by_enter = false;
  const int key = event->key();

  if (!_ime_composition.isEmpty()) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      // Confirms the composition where it stands: no line break, no validation.
      _confirm_composition();
      if (key != Qt::Key_Escape) _confirmed_by_enter = true;
      _schedule_ime_off();
      event->accept();
      return;
    }
    if (_is_cursor_key(key) || key == Qt::Key_Backspace) {
      event->accept();
      return;
    }
  }

  if (key == Qt::Key_Backspace) {
    if (isReadOnly() || _is_JP_ime_on) {
      event->accept();
      return;
    }
    _del_by_bkspc = true;
    QLineEdit::keyPressEvent(event);
    return;
  }

  if (_is_cursor_key(key) && (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    // Moves as the plain cursor key would.
    QKeyEvent plain(event->type(), key, event->modifiers() & ~(Qt::ControlModifier | Qt::AltModifier), event->text(),
                    event->isAutoRepeat(), event->count());
    // Shift is kept, so Ctrl+Shift+Left selects one character, not a word. The copy's accepted
    // state then goes back to the original event, by which Qt decides whether a parent gets the
    // key.
    QLineEdit::keyPressEvent(&plain);
    event->setAccepted(plain.isAccepted());
    return;
  }

  const QString before = text();
  QLineEdit::keyPressEvent(event);
  if (text() != before && key != Qt::Key_Delete) _is_JP_ime_on = false;  // an insertion completed
}

void TextInput_JA::inputMethodEvent(QInputMethodEvent* event) {
  const bool after_enter = _confirmed_by_enter;
  _confirmed_by_enter = false;
  QString commit = _without_line_breaks(event->commitString());
  // The Enter that confirmed the composition has already put it into the
  // field; the same text committed right after it is not inserted again.
  if (after_enter) commit.clear();

  // An event is rebuilt here because the commit string may differ from the one received. With "かな"
  // open, Enter inserts it at once; the input method's own commit of "かな" is then forwarded with
  // an empty commit string.
  QInputMethodEvent forwarded(event->preeditString(), event->attributes());
  forwarded.setCommitString(commit, event->replacementStart(), event->replacementLength());
  QLineEdit::inputMethodEvent(&forwarded);
  event->accept();

  _ime_composition = event->preeditString();
  _composition_in_text = false;
  // Tests the event as it came, not the cleared `commit`, so a commit dropped after Enter still
  // ends the composition.
  if (!event->commitString().isEmpty() && event->preeditString().isEmpty()) {
    _is_JP_ime_on = false;  // a completed insertion
  } else {
    _is_JP_ime_on = true;  // a composition update
    _del_by_bkspc = false;
  }
}

// Calls QLineEdit's handler directly, so the flags set in this class's own handler stay as they
// are. _ime_composition is kept, and _composition_in_text marks it as inserted, which stops a
// second insertion here or in finish_composition(). The cursor goes to the end of the whole field.
void TextInput_JA::_confirm_composition() {
  if (_ime_composition.isEmpty()) return;
  if (!_composition_in_text) {
    QInputMethodEvent commit;
    commit.setCommitString(_without_line_breaks(_ime_composition));
    QLineEdit::inputMethodEvent(&commit);
    _composition_in_text = true;
  }
  end(false);
}

// Each call outdates the timers before it. After two calls in a row the generation is 2, so the
// timer holding 1 does nothing and the delay counts from the second call.
void TextInput_JA::_schedule_ime_off() {
  const int generation = ++_ime_off_generation;
  QTimer::singleShot(IME_OFF_DELAY_MS, this, [this, generation] {
    if (generation == _ime_off_generation) _is_JP_ime_on = false;
  });
}

void TextInput_JA::focusInEvent(QFocusEvent* event) {
  // The input type matters only for on-screen keyboards.
  setInputMethodHints(is_lang_ja ? Qt::ImhNone : Qt::ImhNoPredictiveText);
  QLineEdit::focusInEvent(event);
}

// With no composition open the text is left alone, so repeated calls do no harm. Raising the
// generation voids a delayed switch-off that is still pending.
void TextInput_JA::finish_composition() {
  if (!_ime_composition.isEmpty() && !_composition_in_text) {
    QInputMethodEvent commit;
    commit.setCommitString(_without_line_breaks(_ime_composition));
    QLineEdit::inputMethodEvent(&commit);
  }
  _ime_composition.clear();
  _composition_in_text = false;
  _is_JP_ime_on = false;
  ++_ime_off_generation;
}

void TextInput_JA::focusOutEvent(QFocusEvent* event) {
  // The composition ends; what it showed stays in the field.
  finish_composition();
  QLineEdit::focusOutEvent(event);
}

namespace {
#ifdef Q_OS_MACOS
bool _use_japanese_text_input = true;
#else
bool _use_japanese_text_input = false;
#endif
}  // namespace

bool use_japanese_text_input() { return _use_japanese_text_input; }
void set_use_japanese_text_input(bool on) { _use_japanese_text_input = on; }

namespace {

// The property in which a plain field keeps the composition it shows (a
// QLineEdit does not tell it).
constexpr const char* SHOWN_COMPOSITION = "kit_shown_composition";

// Follows the composition a plain field shows: every input-method event
// carries the whole composition that remains after it.
class _CompositionTracker : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Returning false passes the event on, so the field handles it as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::InputMethod)
      watched->setProperty(SHOWN_COMPOSITION, static_cast<QInputMethodEvent*>(event)->preeditString());
    else if (event->type() == QEvent::FocusOut)
      watched->setProperty(SHOWN_COMPOSITION, QString());
    return false;
  }
};

}  // namespace

// The switch is read when a field is made; existing fields keep their kind.
QLineEdit* make_text_input(QWidget* parent) {
  if (_use_japanese_text_input) return new TextInput_JA(parent);
  auto* field = new QLineEdit(parent);
  field->installEventFilter(new _CompositionTracker(field));
  return field;
}

void commit_composition() {
  QWidget* focus = QApplication::focusWidget();
  // The input method gets the first chance to commit. If it does, the resulting event empties the
  // field's record and nothing is left to insert below; if it does not, the recorded text is put
  // in by hand. `focus` was read beforehand, so both steps concern the same widget.
  if (auto* input_method = QGuiApplication::inputMethod()) input_method->commit();
  if (!focus) return;
  if (auto* ja = qobject_cast<TextInput_JA*>(focus)) {
    ja->finish_composition();
    return;
  }
  const QString shown = focus->property(SHOWN_COMPOSITION).toString();
  if (shown.isEmpty()) return;
  QInputMethodEvent commit;
  commit.setCommitString(shown);
  // Sent as an event so that it passes the tracker too, which clears the property; a second call
  // then inserts nothing.
  QApplication::sendEvent(focus, &commit);
}

}  // namespace hojinavi::my_dialogs
