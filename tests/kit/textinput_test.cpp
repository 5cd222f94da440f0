// TextInput_JA with synthetic input-method events, on every platform.
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "kit/my_dialogs/textinput4ja.h"
#include "kit_test_util.h"

using hojinavi::my_dialogs::TextInput_JA;

namespace {

// sendEvent delivers the event before it returns, so a test can check the field right away. The
// commit string stays empty: only the composition changes, and an empty preedit clears it.
void compose(QWidget* field, const QString& preedit) {
  QInputMethodEvent event(preedit, {});
  QApplication::sendEvent(field, &event);
}

// A default-constructed event has an empty preedit, so this one event both ends the composition
// and inserts the text.
void commit(QWidget* field, const QString& text) {
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(field, &event);
}

// What the field shows: its text with the composition at the cursor.
QString shown(TextInput_JA* field) {
  // With the text "ab", the cursor at 1 and the composition "にほん" this gives "a" + "にほん" + "b".
  const QString text = field->text();
  return text.left(field->cursorPosition()) + field->ime_composition() + text.mid(field->cursorPosition());
}

}  // namespace

// QtTest runs init() and cleanup() around each test and each data row, so no text, focus or
// composition carries over from one to the next.
class TextInputTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QWidget> window;
  // Both widgets are children of the window, which deletes them in cleanup(); the pointers are
  // valid only between init() and cleanup().
  TextInput_JA* field = nullptr;
  QLineEdit* other = nullptr;

 private slots:
  // Runs once, before the first init(), so the font is set before a widget is built.
  void initTestCase() { kit_test::use_build_resources(); }

  void init() {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    field = new TextInput_JA(window.get());
    other = new QLineEdit(window.get());
    layout->addWidget(field);
    layout->addWidget(other);
    window->show();
    // The field can get keyboard focus only in an active window, so the activation is awaited
    // before setFocus().
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
  }
  void cleanup() { window.reset(); }

  void composition_updates_replace_each_other_in_place() {
    field->setText("ab");
    field->setCursorPosition(1);
    compose(field, "に");
    compose(field, "にほ");
    compose(field, "にほん");
    QCOMPARE(field->ime_composition(), QString("にほん"));
    QCOMPARE(field->text(), QString("ab"));  // not inserted yet
    QCOMPARE(shown(field), QString("aにほんb"));
    // The committed text takes the place of the composition at cursor 1, so none of "にほん" remains.
    commit(field, "日本");
    QCOMPARE(field->text(), QString("a日本b"));
    QCOMPARE(field->ime_composition(), QString());
    QVERIFY(!field->is_JP_ime_on());
  }

  void enter_confirms_without_validating_and_the_commit_is_not_inserted_twice() {
    QSignalSpy returns(field, &QLineEdit::returnPressed);
    QSignalSpy finished(field, &QLineEdit::editingFinished);
    compose(field, "日本語");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), QString("日本語"));
    QCOMPARE(returns.count(), 0);
    QCOMPARE(finished.count(), 0);
    // The Enter has already put the text in, so this commit must be swallowed; otherwise the field
    // would hold "日本語日本語".
    commit(field, "日本語");  // what the input method sends after the Enter
    QCOMPARE(field->text(), QString("日本語"));
    QVERIFY(!field->text().contains('\n'));
    QTRY_VERIFY(!field->is_JP_ime_on());
    // Without a composition Enter is an ordinary Enter again.
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(returns.count(), 1);
  }

  // Enter or Escape pressed again before the input method has answered puts
  // the confirmed composition in once only.
  void a_repeated_enter_or_escape_confirms_the_composition_once_data() {
    // The keys are stored as plain ints and cast back to Qt::Key when they are sent.
    QTest::addColumn<QList<int>>("keys");
    QTest::newRow("enter, enter") << QList<int>{Qt::Key_Return, Qt::Key_Return};
    QTest::newRow("escape, escape") << QList<int>{Qt::Key_Escape, Qt::Key_Escape};
    QTest::newRow("escape, enter") << QList<int>{Qt::Key_Escape, Qt::Key_Return};
    QTest::newRow("enter, escape, enter") << QList<int>{Qt::Key_Return, Qt::Key_Escape, Qt::Key_Return};
  }
  void a_repeated_enter_or_escape_confirms_the_composition_once() {
    QFETCH(QList<int>, keys);
    QSignalSpy returns(field, &QLineEdit::returnPressed);
    field->setText("ab");
    field->setCursorPosition(1);
    compose(field, "日本");
    for (int key : keys) QTest::keyClick(field, Qt::Key(key));
    QCOMPARE(field->text(), QString("a日本b"));
    // The text went in at 1, yet the cursor is at 4, the length of "a日本b", and not at 3 behind the
    // inserted part.
    QCOMPARE(field->cursorPosition(), 4);  // confirming leaves the cursor at the end
    QCOMPARE(returns.count(), 0);
    // Leaving the field afterwards adds nothing either.
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(field->text(), QString("a日本b"));
    // The next composition is confirmed where the cursor stands.
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    field->setCursorPosition(1);
    compose(field, "語");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), QString("a語日本b"));
  }

  // An Enter without a composition confirms nothing, so it must not cause the next commit to be
  // swallowed.
  void a_commit_after_an_ordinary_enter_is_inserted() {
    field->setText("x");
    QTest::keyClick(field, Qt::Key_Return);
    commit(field, "語");
    QCOMPARE(field->text(), QString("x語"));
  }

  void escape_during_a_composition_keeps_it_and_goes_no_further() {
    int window_keys = 0;
    struct Counter : QObject {
      int* n;
      explicit Counter(int* c) : n(c) {}
      // Qt passes a key press that the field ignores on to its parent, where this filter counts
      // it. Returning false lets the event continue as usual.
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) ++*n;
        return false;
      }
    } counter(&window_keys);
    window->installEventFilter(&counter);
    compose(field, "かな");
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(field->text(), QString("かな"));
    QCOMPARE(window_keys, 0);
    QTRY_VERIFY(!field->is_JP_ime_on());
  }

  void tab_and_cursor_keys_do_nothing_during_a_composition() {
    field->setText("abc");
    field->setCursorPosition(1);
    compose(field, "に");
    // From cursor 1 in "abc", Left would otherwise give 0, Right 2 and End 3, so a key that got
    // through would show.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End, Qt::Key_Up}) {
      QTest::keyClick(field, key);
      QCOMPARE(field->cursorPosition(), 1);
    }
    QTest::keyClick(field, Qt::Key_Left, Qt::ControlModifier);
    QCOMPARE(field->cursorPosition(), 1);
    QTest::keyClick(field, Qt::Key_Tab);
    QVERIFY(field->hasFocus());
    QCOMPARE(field->text(), QString("abc"));
    QCOMPARE(field->ime_composition(), QString("に"));
  }

  void backspace_removes_nothing_while_the_input_method_is_on() {
    field->setText("abc");
    compose(field, "か");
    // The composition is now empty but the input method still counts as on; these are two separate
    // states, and Backspace depends on the second.
    compose(field, "");  // the input method ended the composition
    QVERIFY(field->is_JP_ime_on());
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text(), QString("abc"));
    // A completed insertion turns it off; then Backspace deletes again.
    QTest::keyClicks(field, "d");
    QVERIFY(!field->is_JP_ime_on());
    // The typed "d" made the text "abcd", so "abc" below shows that one character was deleted.
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text(), QString("abc"));
    QVERIFY(field->del_by_bkspc());
  }

  void leaving_the_field_ends_the_composition_and_keeps_the_text() {
    // setText() leaves the cursor at the end, so the composition lands behind "東京" when the focus
    // moves away.
    field->setText("東京");
    compose(field, "とうきょう");
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(field->text(), QString("東京とうきょう"));
    QCOMPARE(field->ime_composition(), QString());
    QVERIFY(!field->is_JP_ime_on());
  }

  void tab_moves_the_focus_without_a_composition() {
    QTest::keyClick(field, Qt::Key_Tab);
    QTRY_VERIFY(other->hasFocus());
  }

  void control_or_alt_with_a_cursor_key_moves_like_the_plain_key() {
    field->setText("hello world");
    field->end(false);
    QTest::keyClick(field, Qt::Key_Left, Qt::ControlModifier);
    // The text has 11 characters and the cursor started at 11. A move by word would have stopped
    // at 6, before "world"; a single step gives 10.
    QCOMPARE(field->cursorPosition(), 10);
    QTest::keyClick(field, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(field->cursorPosition(), 9);
    QTest::keyClick(field, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(field->cursorPosition(), 8);
    // Shift still selects: the step from 9 to 8 covers the character at index 8, "r".
    QCOMPARE(field->selectedText(), QString("r"));
  }

  void a_line_break_arriving_as_text_adds_nothing() {
    field->setText("ab");
    commit(field, "\n");
    // Only the line break is dropped; the "c" in the same commit is kept.
    commit(field, "c\r\n");
    QCOMPARE(field->text(), QString("abc"));
  }
};

// Creates the QApplication before running the tests, which the fonts and widgets need. The moc
// include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TextInputTest)
#include "textinput_test.moc"
