// MessageBox, YesNoBox and InputBox on real widgets: keys, buttons, one answer
// per box delivered after the view has closed, no key handler left, sizes.
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "kit/my_dialogs/input_box.h"
#include "kit/my_dialogs/message_box.h"
#include "kit/my_dialogs/textinput4ja.h"
#include "kit/my_dialogs/yes_no_box.h"
#include "kit_test_util.h"

// Lets MessageIcon be stored in a QVariant, as the icon column of icons_data() needs. The macro
// has to stand outside any namespace, before the first use.
Q_DECLARE_METATYPE(hojinavi::my_dialogs::MessageIcon)

using namespace hojinavi::my_dialogs;

namespace {

// Records the answers, whether the view was closed when each arrived and how
// many key listeners were attached then.
struct Answers {
  QStringList got;
  bool view_was_open_at_answer = false;
  int listeners_at_answer = -1;
  // Set by the test after it has built the box. It turns null when the view is deleted, and a
  // deleted view counts as closed; left unset, no check of the view takes place.
  QPointer<ModalView> view;
  std::function<void()> on(const QString& name) {
    // Holds a pointer to this object, so Answers must stay in place for as long as the box may
    // call back.
    return [this, name] {
      if (view && view->isVisible()) view_was_open_at_answer = true;
      listeners_at_answer = attached_key_listener_count();
      got << name;
    };
  }
};

void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each row of its _data function,
// so a test starts with a fresh 1000 x 800 window. A test builds a box as a child of that window,
// opens it, sends keys or clicks and compares what the callbacks recorded. The view of an answered
// box goes away by itself; a test that leaves its box unanswered deletes it, as cleanup() could
// otherwise still count its key listener.
class BoxesTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QWidget> window;
  // Listeners attached with the bare window open. Counts are compared with this value, not with
  // zero.
  int baseline = 0;

  template <typename Box>
  void open(Box* box) {
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box->view()));
  }

 private slots:
  void initTestCase() { kit_test::use_build_resources(); }
  void init() {
    window = std::make_unique<QWidget>();
    window->resize(1000, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    baseline = attached_key_listener_count();
  }
  void cleanup() {
    QCOMPARE(attached_key_listener_count(), baseline);  // no key handler left behind
    window.reset();
  }

  void message_box_closes_on_space_enter_escape_and_its_button_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("enter") << int(Qt::Key_Return);
    QTest::newRow("escape") << int(Qt::Key_Escape);
    QTest::newRow("button") << 0;
  }
  void message_box_closes_on_space_enter_escape_and_its_button() {
    QFETCH(int, key);
    Answers answers;
    auto* box = new MessageBox("保存しました。", MessageIcon::INFORMATION, answers.on("close"), DEFAULT_SIZE_HINT,
                               DEFAULT_SIZE, window.get());
    answers.view = box->view();
    open(box);
    kit_test::press(box->view(), Qt::Key_A);  // other keys are ignored
    QVERIFY(answers.got.isEmpty());
    // Taken before the answer, because the view is deleted soon after it; the QPointer then reads
    // null instead of dangling.
    QPointer<ModalView> view = box->view();
    if (key)
      kit_test::press(view, Qt::Key(key));
    else
      click(box->layout()->button_close());
    // Compared without waiting: the answer must have arrived by the time press() or click()
    // returns. The deletion of the view, by contrast, comes later and is waited for.
    QCOMPARE(answers.got, QStringList{"close"});
    QVERIFY(!answers.view_was_open_at_answer);
    QCOMPARE(answers.listeners_at_answer, baseline);  // detached before the answer
    QTRY_VERIFY(view.isNull());
    // Later keys reach nothing.
    QTest::keyClick(window.get(), Qt::Key_Return);
    QTest::keyClick(window.get(), Qt::Key_Space);
    QCOMPARE(answers.got.size(), 1);
  }

  void yes_no_box_keys_and_buttons_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("answer");
    QTest::newRow("Y") << int(Qt::Key_Y) << 0 << "yes";
    QTest::newRow("Shift+Y") << int(Qt::Key_Y) << int(Qt::ShiftModifier) << "yes";
    QTest::newRow("Enter") << int(Qt::Key_Return) << 0 << "yes";
    QTest::newRow("N") << int(Qt::Key_N) << 0 << "no";
    QTest::newRow("Shift+N") << int(Qt::Key_N) << int(Qt::ShiftModifier) << "no";
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << "no";
    // Negative values mark the buttons: -1 clicks yes, -2 clicks no.
    QTest::newRow("button yes") << -1 << 0 << "yes";
    QTest::newRow("button no") << -2 << 0 << "no";
  }
  void yes_no_box_keys_and_buttons() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, answer);
    Answers answers;
    auto* box = new YesNoBox("上書きしますか？", answers.on("yes"), answers.on("no"), DEFAULT_SIZE_HINT, DEFAULT_SIZE,
                             window.get());
    answers.view = box->view();
    open(box);
    kit_test::press(box->view(), Qt::Key_Space);  // not a key of this box
    QVERIFY(answers.got.isEmpty());
    QPointer<ModalView> view = box->view();
    if (key == -1)
      click(box->layout()->button_yes());
    else if (key == -2)
      click(box->layout()->button_no());
    else
      kit_test::press(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(answers.got, QStringList{answer});
    QVERIFY(!answers.view_was_open_at_answer);
    QCOMPARE(answers.listeners_at_answer, baseline);  // detached before the answer
    QTRY_VERIFY(view.isNull());
    QTest::keyClick(window.get(), Qt::Key_Y);
    QTest::keyClick(window.get(), Qt::Key_N);
    QCOMPARE(answers.got.size(), 1);
  }

  void boxes_without_callbacks_close_silently() {
    // Calling an empty std::function throws, so the boxes have to test their callbacks before use.
    auto* message = new MessageBox("a", MessageIcon::ERROR, {}, DEFAULT_SIZE_HINT, DEFAULT_SIZE, window.get());
    open(message);
    kit_test::press(message->view(), Qt::Key_Escape);
    // With no callback to record anything, answered() is the sign that the key was taken.
    QVERIFY(message->answered());
    auto* question = new YesNoBox("b", {}, {}, DEFAULT_SIZE_HINT, DEFAULT_SIZE, window.get());
    open(question);
    kit_test::press(question->view(), Qt::Key_Y);
    QVERIFY(question->answered());
    // The last arguments are the OK label, size hint, size, initial text, placeholder and parent.
    auto* input = new InputBox("c", {}, {}, "OK", DEFAULT_SIZE_HINT, DEFAULT_SIZE, {}, {}, window.get());
    open(input);
    kit_test::press(input->view(), Qt::Key_Return);
    QVERIFY(input->answered());
  }

  void closing_the_view_from_its_title_bar_answers_once() {
    Answers answers;
    auto* box = new YesNoBox("q", answers.on("yes"), answers.on("no"), DEFAULT_SIZE_HINT, DEFAULT_SIZE, window.get());
    open(box);
    // Closing the view counts as no. The comparison of the whole list also catches a second
    // answer.
    box->view()->close();
    QCOMPARE(answers.got, QStringList{"no"});
  }

  void icons_data() {
    QTest::addColumn<MessageIcon>("icon");
    QTest::addColumn<QString>("text");
    QTest::newRow("information") << MessageIcon::INFORMATION << "information";
    QTest::newRow("warning") << MessageIcon::WARNING << "warning";
    QTest::newRow("error") << MessageIcon::ERROR << "error";
  }
  void icons() {
    QFETCH(MessageIcon, icon);
    QFETCH(QString, text);
    auto* box = new MessageBox("w", icon, {}, DEFAULT_SIZE_HINT, DEFAULT_SIZE, window.get());
    QCOMPARE(box->layout()->icon(), text);
    const QString source = box->layout()->icon_label()->property("image_source").toString();
    QVERIFY(source.endsWith("my_dialogs/images/" + text + "_128.png"));
    QVERIFY2(QFileInfo::exists(source), qPrintable(source));  // built with the resources
    open(box);
    QVERIFY(!box->layout()->icon_label()->pixmap().isNull());
    delete box;
  }
  void question_icon_and_a_missing_image() {
    auto* question = new YesNoBox("q", {}, {}, DEFAULT_SIZE_HINT, DEFAULT_SIZE, window.get());
    QVERIFY(question->layout()->icon_label()->property("image_source").toString().endsWith("question_128.png"));
    delete question;
    // A missing image shows nothing and crashes nothing.
    QTemporaryDir empty;
    hojinavi::helper::set_resource_base(empty.path().toStdString());
    auto* missing = new MessageBox("m", MessageIcon::WARNING, {}, DEFAULT_SIZE_HINT, DEFAULT_SIZE, window.get());
    // The resource base is shared by the whole program, so it is put back before any check can
    // fail and leave the function. The box was built while the base pointed at the empty
    // directory, and its image stays missing although open() comes later.
    kit_test::use_build_resources();
    open(missing);
    QVERIFY(missing->layout()->icon_label()->pixmap().isNull());
    delete missing;
  }

  void sizes_data() {
    QTest::addColumn<double>("hint_w");  // < 0: absent
    QTest::addColumn<double>("hint_h");
    QTest::addColumn<QSize>("expected");
    // The hint is a share of the 1000 x 800 window: 0.8 * 1000 = 800 and 0.5 * 800 = 400.
    QTest::newRow("default hint") << 0.8 << 0.5 << QSize(800, 400);
    QTest::newRow("no hint: size") << -1.0 << -1.0 << QSize(640, 300);
    // Width and height are settled apart: 0.6 * 1000 = 600 comes from the hint, 300 from the fixed
    // size of 640 x 300.
    QTest::newRow("width hint only") << 0.6 << -1.0 << QSize(600, 300);
    QTest::newRow("main screen question") << 0.6 << 0.4 << QSize(600, 320);
  }
  void sizes() {
    QFETCH(double, hint_w);
    QFETCH(double, hint_h);
    QFETCH(QSize, expected);
    SizeHint hint;
    if (hint_w >= 0) hint.width = hint_w;
    if (hint_h >= 0) hint.height = hint_h;
    auto* box = new YesNoBox("q", {}, {}, hint, QSizeF(640, 300), window.get());
    open(box);
    QCOMPARE(box->view()->box()->size(), expected);
    // The layout takes 80 % of the view, centred.
    auto* layout = box->layout();
    // An 800 x 400 box gives a 640 x 320 layout at x = (800 - 640) / 2 = 80.
    QCOMPARE(layout->width(), qRound(expected.width() * 0.8));
    QCOMPARE(layout->height(), qRound(expected.height() * 0.8));
    QCOMPARE(layout->x(), (expected.width() - layout->width()) / 2);
    // Buttons: 48 dp high at the bottom, "いいえ" left, "はい" right, 20 dp apart.
    QCOMPARE(layout->button_no()->height(), 48);
    QCOMPARE(layout->button_no()->geometry().bottom(), layout->height() - 1);
    QVERIFY(layout->button_no()->x() < layout->button_yes()->x());
    // QRect's right() is x + width - 1, and bottom() likewise, hence the extra 1: the gap runs
    // from right() + 1 to the next x.
    QCOMPARE(layout->button_yes()->x() - layout->button_no()->geometry().right() - 1, 20);
    // Upper part: icon 20 %, message from 30 % of the width.
    QCOMPARE(layout->icon_label()->width(), qRound(layout->width() * 0.2));
    QCOMPARE(layout->message_label()->height(), layout->height() - 65);
    delete box;
  }

  // The view covers the window's inner area exactly and follows it; the box,
  // and the layout inside it, sit centred over the window in screen coordinates.
  void view_covers_the_window_and_centres_the_box_over_it() {
    window->move(60, 90);  // the frame's position: the inner area starts below and right of it
    // Computed anew at each call, since the window moves during the test. Mapping the point (0, 0)
    // gives the origin of the inner area, without the frame.
    const auto inner_area = [&] { return QRect(window->mapToGlobal(QPoint(0, 0)), window->size()); };
    QStringList got;
    auto* box = new YesNoBox(
        "q", [&] { got << "yes"; }, [&] { got << "no"; }, {0.6, 0.5}, DEFAULT_SIZE, window.get());
    open(box);
    auto check = [&](const QRect& area) {
      QCOMPARE(QRect(box->view()->mapToGlobal(QPoint(0, 0)), box->view()->size()), area);
      const QRect inner(box->view()->box()->mapToGlobal(QPoint(0, 0)), box->view()->box()->size());
      QCOMPARE(inner.size(), QSize(qRound(area.width() * 0.6), qRound(area.height() * 0.5)));
      // QRect::center() rounds to whole pixels, so rectangles with odd and even sizes can differ
      // by one though both are centred.
      QVERIFY(qAbs(inner.center().x() - area.center().x()) <= 1);
      QVERIFY(qAbs(inner.center().y() - area.center().y()) <= 1);
      auto* layout = box->layout();
      const QRect content(layout->mapToGlobal(QPoint(0, 0)), layout->size());
      QVERIFY(!box->view()->title_label()->isVisible());  // boxes have no title row
      QCOMPARE(content.size(), QSize(qRound(inner.width() * 0.8), qRound(inner.height() * 0.8)));
      QVERIFY(qAbs(content.center().x() - area.center().x()) <= 1);
      QVERIFY(qAbs(content.center().y() - area.center().y()) <= 1);
    };
    check(inner_area());
    // Unlike move(), which places the frame, setGeometry() places the inner area, so the view's
    // expected rectangle is known exactly. The box is then 480 x 300 and the layout 384 x 240.
    window->setGeometry(120, 40, 800, 600);  // the inner area itself
    // The window system may deliver the new geometry later, so this waits for the view to follow
    // before the exact checks.
    QTRY_COMPARE(box->view()->geometry(), QRect(120, 40, 800, 600));
    check(inner_area());
    // A click on the dimmed area around the box answers nothing.
    QTest::mouseClick(box->view(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(got.isEmpty());
    QVERIFY(box->view()->isVisible());
    kit_test::press(box->view(), Qt::Key_N);
    QCOMPARE(got, QStringList{"no"});
    delete box;
  }

  void message_box_button_is_40_percent_wide_and_centred() {
    auto* box = new MessageBox("m", MessageIcon::INFORMATION, {}, DEFAULT_SIZE_HINT, DEFAULT_SIZE, window.get());
    open(box);
    auto* button = box->layout()->button_close();
    QCOMPARE(button->text(), QString("閉じる"));
    QCOMPARE(button->width(), qRound(box->layout()->width() * 0.4));
    QCOMPARE(button->height(), 48);
    QVERIFY(qAbs(button->geometry().center().x() - box->layout()->width() / 2) <= 1);
    delete box;
  }

  void input_box_enter_in_the_field_answers_ok_with_the_text_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("text") << "新しいフォルダ";
    // An empty field still answers OK, with empty text, rather than cancelling.
    QTest::newRow("empty") << "";
  }
  void input_box_enter_in_the_field_answers_ok_with_the_text() {
    QFETCH(QString, typed);
    QStringList got;
    bool open_at_answer = false;
    InputBox* box = nullptr;
    // Declared before the box because the callback captures it by reference; it is filled in once
    // the box exists, and the callback tests it for null.
    QPointer<ModalView> view;
    box = new InputBox(
        "名前：",
        [&](const QString& text) {
          open_at_answer = view && view->isVisible();
          got << "ok:" + text;
        },
        [&] { got << "cancel"; }, "OK", DEFAULT_SIZE_HINT, DEFAULT_SIZE, {}, "hint", window.get());
    view = box->view();
    open(box);
    // A widget gets the keyboard focus only in the active window, and activation and focus both
    // arrive through the event loop, so the test waits for each.
    QVERIFY(QTest::qWaitForWindowActive(box->view()));
    QLineEdit* field = box->layout()->text_input();
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(field->placeholderText(), QString("hint"));
    field->insert(typed);                    // typed text (non-ASCII: inserted as the field's input)
    QTest::keyClick(field, Qt::Key_Escape);  // the field has the focus: Escape does nothing
    QVERIFY(got.isEmpty());
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(got, QStringList{"ok:" + typed});
    QVERIFY(!open_at_answer);
    QTRY_VERIFY(view.isNull());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QCOMPARE(got.size(), 1);
  }

  void input_box_escape_cancels_once_the_field_has_lost_the_focus() {
    QStringList got;
    auto* box = new InputBox(
        "名前：", [&](const QString& text) { got << "ok:" + text; }, [&] { got << "cancel"; }, "作成",
        DEFAULT_SIZE_HINT, DEFAULT_SIZE, "初期値", {}, window.get());
    open(box);
    QVERIFY(QTest::qWaitForWindowActive(box->view()));
    QLineEdit* field = box->layout()->text_input();
    QCOMPARE(field->text(), QString("初期値"));
    QCOMPARE(box->layout()->button_ok()->text(), QString("作成"));
    QTRY_VERIFY(field->hasFocus());
    // The box's own key handling and the field take turns: it is detached while the field has the
    // focus and attached once the focus is lost, which is why Escape cancels here and does nothing
    // inside the field.
    QVERIFY(!box->layout()->keyboard()->attached());
    field->clearFocus();
    QTRY_VERIFY(box->layout()->keyboard()->attached());
    QTest::keyClick(box->view(), Qt::Key_Escape);
    QCOMPARE(got, QStringList{"cancel"});
  }

  void input_box_enter_outside_the_field_and_the_buttons() {
    QStringList got;
    auto* box = new InputBox(
        "m", [&](const QString& text) { got << "ok:" + text; }, [&] { got << "cancel"; }, "OK", DEFAULT_SIZE_HINT,
        DEFAULT_SIZE, "abc", {}, window.get());
    open(box);
    box->layout()->text_input()->clearFocus();
    // Without this wait the Enter could come before the box listens for keys again.
    QTRY_VERIFY(box->layout()->keyboard()->attached());
    QTest::keyClick(box->view(), Qt::Key_Return);
    QCOMPARE(got, QStringList{"ok:abc"});

    // Its own prefixes tell the answers of the two boxes apart; the final count of 2 shows that
    // the first did not answer again.
    auto* second = new InputBox(
        "m", [&](const QString& text) { got << "ok2:" + text; }, [&] { got << "cancel2"; }, "OK", DEFAULT_SIZE_HINT,
        DEFAULT_SIZE, {}, {}, window.get());
    open(second);
    click(second->layout()->button_cancel());
    QCOMPARE(got.last(), QString("cancel2"));
    QCOMPARE(got.size(), 2);
  }

  void input_box_with_the_japanese_input_confirms_before_answering() {
    set_use_japanese_text_input(true);
    QStringList got;
    auto* box = new InputBox(
        "名前：", [&](const QString& text) { got << "ok:" + text; }, [&] { got << "cancel"; }, "OK", DEFAULT_SIZE_HINT,
        DEFAULT_SIZE, {}, {}, window.get());
    // The switch matters while the box builds its field, so it is reset straight away, before a
    // failing check can leave it on for later tests.
    set_use_japanese_text_input(false);
    open(box);
    QVERIFY(QTest::qWaitForWindowActive(box->view()));
    auto* field = qobject_cast<TextInput_JA*>(box->layout()->text_input());
    QVERIFY(field);
    QTRY_VERIFY(field->hasFocus());
    QInputMethodEvent compose("しりょう", {});
    QApplication::sendEvent(field, &compose);
    // The first Enter ends the composition and must not answer the box. The field now holds しりょう,
    // and the second Enter answers with it.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(got.isEmpty());
    QInputMethodEvent commit;
    commit.setCommitString("資料");  // the input method's text after the Enter is not added
    QApplication::sendEvent(field, &commit);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(got, QStringList{"ok:しりょう"});
  }

  // Each button of a box, clicked while a word is still being composed in the
  // box's field, answers with the text shown, composition included.
  void a_click_while_composing_answers_with_the_text_shown_data() {
    QTest::addColumn<bool>("japanese_input");
    QTest::newRow("plain field") << false;
    QTest::newRow("japanese input") << true;
  }
  void a_click_while_composing_answers_with_the_text_shown() {
    QFETCH(bool, japanese_input);
    set_use_japanese_text_input(japanese_input);
    QStringList got;
    auto* box = new InputBox(
        "名前：", [&](const QString& text) { got << "ok:" + text; }, [&] { got << "cancel"; }, "OK", DEFAULT_SIZE_HINT,
        DEFAULT_SIZE, {}, {}, window.get());
    set_use_japanese_text_input(false);
    open(box);
    QVERIFY(QTest::qWaitForWindowActive(box->view()));
    QLineEdit* field = box->layout()->text_input();
    QTRY_VERIFY(field->hasFocus());
    field->insert("京都");
    QInputMethodEvent compose("てすと", {});
    QApplication::sendEvent(field, &compose);
    // QLineEdit's text() leaves out what is still being composed, so at this point it is 京都 alone.
    // The box has to commit てすと before it reads the field.
    click(box->layout()->button_ok());
    QCOMPARE(got, QStringList{"ok:京都てすと"});
  }

  // The composition is committed once: an input method that answers the
  // commit request itself does not get its text doubled.
  void a_composition_the_input_method_commits_is_not_doubled() {
    auto* plain = make_text_input(window.get());
    plain->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    plain->setFocus();
    QTRY_VERIFY(plain->hasFocus());
    QInputMethodEvent compose("てすと", {});
    QApplication::sendEvent(plain, &compose);
    QInputMethodEvent commit;  // what an input method sends when asked to commit
    commit.setCommitString("テスト");
    QApplication::sendEvent(plain, &commit);
    // The commit above has replaced the composition, so nothing is left to commit. Adding てすと on
    // top would give テストてすと.
    commit_composition();
    QCOMPARE(plain->text(), QString("テスト"));
  }

  void input_box_layout() {
    auto* box = new InputBox("m", {}, {}, "OK", NO_SIZE_HINT, QSizeF(500, 400), {}, {}, window.get());
    open(box);
    auto* layout = box->layout();
    QCOMPARE(box->view()->box()->size(), QSize(500, 400));
    QCOMPARE(layout->text_input()->height(), 32);
    // 112 is the sum of the field (32), the gap below it (32) and the buttons (48) checked here;
    // the message gets the rest.
    QCOMPARE(layout->message_label()->height(), layout->height() - 112);
    QCOMPARE(layout->button_ok()->height(), 48);
    QCOMPARE(layout->button_ok()->y() - layout->text_input()->geometry().bottom() - 1, 32);
    QVERIFY(layout->button_cancel()->x() < layout->button_ok()->x());
    QCOMPARE(layout->button_cancel()->text(), QString("キャンセル"));
    delete box;
  }
};

// QTEST_MAIN supplies main() with the QApplication that widgets need. As the class is declared in
// a .cpp file, the moc file has to be included after it to define what Q_OBJECT declares.
QTEST_MAIN(BoxesTest)
#include "boxes_test.moc"
