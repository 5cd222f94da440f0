// The kit's file dialogs on real widgets, over a temporary folder tree.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLabel>
#include <QListView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QStyle>
#include <QTest>
#include <QTreeView>

#include "kit/my_dialogs/file_selection_dialog.h"
#include "kit/my_dialogs/input_box.h"
#include "kit/my_dialogs/textinput4ja.h"
#include "kit/my_dialogs/yes_no_box.h"
#include "kit_test_util.h"

using namespace hojinavi::my_dialogs;

namespace {

// Opens save, open and folder dialogs over a temporary tree and works them with clicks, keys and
// composed text. Each test with a dialog hands it a Result, whose callbacks collect delivered
// paths and count cancels, and reads the outcome there. Keys pass between the form, its text
// fields and the boxes it opens; listening() tells whether the form has them at the moment. Before
// each test init builds the tree and the parent window and notes the number of key listeners.
// cleanup expects that number again, so a handler left behind fails a test about something else
// too.
void touch(const QString& path) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// Answers of one dialog, and whether its popup was still showing at the answer.
struct Result {
  // One entry for each call of the callback, so a dialog that delivered twice would show two
  // lists, not one longer list.
  QList<QStringList> decided;
  int cancelled = 0;
  bool popup_open_at_answer = false;
  // Turns null by itself when the popup is destroyed, so the callbacks can test it at any time.
  // Only export_dialog sets it; with other dialogs popup_open_at_answer stays false and says
  // nothing.
  QPointer<ModalView> popup;
  // Both callbacks hold this, so the Result must stay where it is for as long as the dialog can
  // answer.
  PathsCallback on_decide() {
    return [this](const QStringList& paths) {
      popup_open_at_answer = popup && popup->isVisible();
      decided << paths;
    };
  }
  std::function<void()> on_cancel() {
    return [this] {
      popup_open_at_answer = popup && popup->isVisible();
      ++cancelled;
    };
  }
};

// A double click as a mouse delivers it: press, release, double click, release.
void double_click(QWidget* widget, const QPoint& pos) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
  const QPointF global = widget->mapToGlobal(QPointF(pos));
  // The second press of a double click reaches a widget as this event in place of a press, with
  // the left button already down. The release after it ends the sequence, so no button stays
  // pressed for later events.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &dbl);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

// The order counts: entry 0 is the one selected when the dialog opens, entry 1 lifts the
// restriction to CSV files.
const Filters EXPORT_FILTERS{{"CSV ファイル", {"*.csv"}}, {"すべてのファイル", {"*"}}};

}  // namespace

class FileDialogsTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QWidget> window;
  std::unique_ptr<QTemporaryDir> tmp;
  QString root;  // the temporary folder
  // Taken in init once the parent window is up and before a dialog exists. Tests compare against
  // it, not against zero.
  int baseline = 0;

  // The dialog most tests use: it confirms overwriting, suggests output.csv and adds csv. The
  // returned pointer is still read after the answer, for is_alive. The popup is noted before the
  // dialog is shown, so an early answer would be recorded properly too.
  SaveFileDialog* export_dialog(Result& r, const QString& dir) {
    auto* d = new SaveFileDialog(r.on_decide(), r.on_cancel(), "CSV ファイル出力", "出力", true, FILE_DIALOG_SIZE_HINT,
                                 FILE_DIALOG_SIZE, dir, "output.csv", "csv", EXPORT_FILTERS, window.get());
    r.popup = d->popup();
    return d;
  }
  // Waits until the popup is on screen, as sizes, positions and focus are settled only then. A
  // failed check returns from this helper alone, not from the test.
  void open(FileSelectionDialog* d) {
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d->popup()));
  }
  // Paths as the dialogs show and deliver them: with the platform's separators.
  QString path(const QString& name) const { return QDir::toNativeSeparators(QDir(root).filePath(name)); }

 private slots:
  void initTestCase() { kit_test::use_build_resources(); }
  void init() {
    tmp = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/kit_dialogs_XXXXXX");
    QVERIFY(tmp->isValid());
    // The temporary folder may be reached through a symbolic link. Resolving it here lets the
    // expected paths equal the ones the dialogs show, letter by letter.
    root = QDir::toNativeSeparators(QDir(tmp->path()).canonicalPath());
    // Makes both levels in one call; the back and location tests need sub2 below sub1.
    QVERIFY(QDir(root).mkpath("sub1/sub2"));
    touch(path("a.txt"));
    touch(path("b.txt"));
    touch(path("data.csv"));
    window = std::make_unique<QWidget>();
    window->resize(1000, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    baseline = attached_key_listener_count();
  }
  void cleanup() {
    // The window goes first and pending events run, so closing dialogs can let go of their key
    // handlers before these are counted. The folder is deleted last, when nothing shows it any
    // more.
    window.reset();
    QCoreApplication::processEvents();
    QCOMPARE(attached_key_listener_count(), baseline);
    tmp.reset();
  }

  void export_dialog_opens_with_its_defaults_and_adds_the_extension() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    QCOMPARE(d->popup()->windowTitle(), QString("CSV ファイル出力"));
    QCOMPARE(d->popup()->box()->size(), QSize(900, 720));  // 0.9 of the window
    // The popup covers the window's inner area; its box sits centred over it,
    // the title on top and the form below it.
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    QCOMPARE(QRect(d->popup()->mapToGlobal(QPoint(0, 0)), d->popup()->size()), area);
    auto* box = d->popup()->box();
    // The offset is half of what the box leaves free: (1000 - 900) / 2 = 50 and (800 - 720) / 2 =
    // 40.
    QCOMPARE(QRect(box->mapToGlobal(QPoint(0, 0)), box->size()),
             QRect(area.topLeft() + QPoint(50, 40), QSize(900, 720)));
    QVERIFY(d->popup()->title_label()->isVisible());
    QCOMPARE(d->popup()->title_label()->text(), QString("CSV ファイル出力"));
    const int title_h = ModalView::TITLE_HEIGHT_DP;
    QCOMPARE(QRect(form->mapToGlobal(QPoint(0, 0)), form->size()),
             QRect(area.topLeft() + QPoint(50, 40 + title_h), QSize(900, 720 - title_h)));
    QCOMPARE(form->text_filename()->text(), QString("output.csv"));
    QCOMPARE(form->filetype_selector()->currentText(), QString("CSV ファイル"));
    QCOMPARE(form->filetype_selector()->count(), 2);
    QCOMPARE(form->button_decision()->text(), QString("出力"));
    QCOMPARE(form->text_current_dir()->text(), root);
    // With the cursor at the start, a path too long for the field shows its beginning.
    QCOMPARE(form->text_current_dir()->cursorPosition(), 0);
    QVERIFY(QTest::qWaitForWindowActive(d->popup()));
    // The focus starts in the list and not in the name field. A focused text field would take the
    // keys, and the form would not be listening.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->list_view()));
    QVERIFY(form->listening());
    form->text_filename()->setText("report");
    QTest::mouseClick(form->button_decision(), Qt::LeftButton);
    QCOMPARE(r.decided, QList<QStringList>{{path("report.csv")}});
    // The popup must be gone before the callback runs, so that the caller can open a window of its
    // own from there.
    QVERIFY(!r.popup_open_at_answer);
    QVERIFY(!d->is_alive);
    QCOMPARE(r.cancelled, 0);
    QCOMPARE(attached_key_listener_count(), baseline);  // no key handler left
    // A handler that survived the answer would take this Escape and count a cancel after the
    // decision.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QCOMPARE(r.cancelled, 0);
  }

  // The extension is added unless the name already ends in a dot and exactly that extension.
  // REPORT.CSV therefore gets a second one, "report." ends up with two dots, and an empty
  // extension adds nothing, not even a dot.
  void with_extension_is_compared_case_sensitively_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no extension") << "report"
                                  << "csv"
                                  << "report.csv";
    QTest::newRow("other extension") << "report.txt"
                                     << "csv"
                                     << "report.txt.csv";
    QTest::newRow("upper case") << "REPORT.CSV"
                                << "csv"
                                << "REPORT.CSV.csv";
    QTest::newRow("already there") << "report.csv"
                                   << "csv"
                                   << "report.csv";
    QTest::newRow("trailing dot") << "report."
                                  << "csv"
                                  << "report..csv";
    QTest::newRow("none asked") << "report"
                                << ""
                                << "report";
  }
  void with_extension_is_compared_case_sensitively() {
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(QString, expected);
    QCOMPARE(_DialogLayout::with_extension_path(root, name, extension), path(expected));
  }

  void overwrite_is_confirmed_and_no_keeps_the_dialog_open() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    // "data" does not exist, data.csv does. The question comes only if the extension is added
    // before the file is looked up.
    form->text_filename()->setText("data");
    kit_test::press(d->popup(), Qt::Key_Return);
    auto* box = qobject_cast<YesNoBox*>(form->open_box());
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box->view()));
    QCOMPARE(box->view()->box()->size(), QSize(640, 300));
    QCOMPARE(box->layout()->message(), QString("\"data.csv\"\nは既に存在します。上書きしますか？"));
    // While the box is open the form has to leave the keys alone, or the N or Enter meant for the
    // box would act on the dialog as well.
    QVERIFY(!form->listening());
    kit_test::press(box->view(), Qt::Key_N);
    QVERIFY(r.decided.isEmpty());
    QVERIFY(d->is_alive);
    QVERIFY(form->listening());
    // Enter asks again; yes delivers the path.
    kit_test::press(d->popup(), Qt::Key_Return);
    // The second Enter opens a new box, so the pointer is fetched again; the earlier one belongs
    // to a question already answered.
    box = qobject_cast<YesNoBox*>(form->open_box());
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box->view()));
    kit_test::press(box->view(), Qt::Key_Y);
    // One list with one path: the refused first attempt has left nothing behind.
    QCOMPARE(r.decided, QList<QStringList>{{path("data.csv")}});
  }

  // Escape has two receivers in turn. The first press answers the box with no and must not reach
  // the dialog below; the second finds the form listening again and cancels it.
  void escape_works_again_after_no() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    d->layout()->text_filename()->setText("data.csv");
    kit_test::press(d->popup(), Qt::Key_Return);
    auto* box = qobject_cast<YesNoBox*>(d->layout()->open_box());
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box->view()));
    kit_test::press(box->view(), Qt::Key_Escape);  // no
    QVERIFY(d->is_alive);
    kit_test::press(d->popup(), Qt::Key_Escape);
    QCOMPARE(r.cancelled, 1);
    QVERIFY(!r.popup_open_at_answer);
    QVERIFY(r.decided.isEmpty());
    QVERIFY(!d->is_alive);
    QCOMPARE(attached_key_listener_count(), baseline);
  }

  void without_confirmation_an_existing_file_is_delivered_at_once() {
    Result r;
    // The fifth argument turns the question off, and the empty extension keeps the name a.txt,
    // which init has created.
    auto* d = new SaveFileDialog(r.on_decide(), r.on_cancel(), "t", "保存", false, FILE_DIALOG_SIZE_HINT,
                                 FILE_DIALOG_SIZE, root, "a.txt", "", {{"すべてのファイル", {"*"}}}, window.get());
    open(d);
    QTest::mouseClick(d->layout()->button_decision(), Qt::LeftButton);
    QCOMPARE(r.decided, QList<QStringList>{{path("a.txt")}});
  }

  void start_folder_rules() {
    // A file stands for the folder that holds it, a folder for itself. A path that does not exist,
    // like an empty one, gives the fallback: the home folder on macOS, the current folder
    // elsewhere.
    QCOMPARE(_DialogLayout::_get_default_dir_path(path("a.txt")), root);
    QCOMPARE(_DialogLayout::_get_default_dir_path(path("sub1")), path("sub1"));
    const QString fallback = QDir::toNativeSeparators(
#ifdef Q_OS_MACOS
        QDir::homePath()
#else
        QDir::currentPath()
#endif
    );
    QCOMPARE(_DialogLayout::_get_default_dir_path(path("missing")), fallback);
    QCOMPARE(_DialogLayout::_get_default_dir_path(""), fallback);
  }

  void root_folder_dialog_has_an_empty_name_and_no_drive() {
#ifdef _WIN32
    QSKIP("the POSIX root folder: on Windows every folder is on a drive the selector lists");
#endif
    Result r;
    auto* d = new FolderSelectionDialog(r.on_decide(), r.on_cancel(), "フォルダを選択", "選択", FILE_DIALOG_SIZE_HINT,
                                        FILE_DIALOG_SIZE, "/", window.get());
    open(d);
    auto* form = d->layout();
    QCOMPARE(form->label_filename()->text(), QString("フォルダ名："));
    // The root has no last path component, so there is no name to show, and a decision without a
    // name stays disabled.
    QCOMPARE(form->text_filename()->text(), QString());
    QVERIFY(!form->button_decision()->isEnabled());
    QVERIFY(!form->label_drive()->isEnabled());
    QVERIFY(!form->drive_selector()->isEnabled());
    QCOMPARE(form->drive_selector()->currentText(), QString());
    QVERIFY(!form->filetype_selector()->isEnabled());
    QVERIFY(!form->label_filetype()->isEnabled());
    QVERIFY(form->button_make_folder()->isEnabled());
    kit_test::press(d->popup(), Qt::Key_Return);  // disabled decision: nothing
    QVERIFY(d->is_alive);
    form->show_dir(root);
    // Moving to a folder that has a name fills the field and so enables the decision for the Enter
    // that follows.
    QCOMPARE(form->text_filename()->text(), QFileInfo(root).fileName());
    kit_test::press(d->popup(), Qt::Key_Return);
    QCOMPARE(r.decided, QList<QStringList>{{root}});
  }

  void folder_dialog_lists_folders_only_and_names_the_folder_shown() {
    Result r;
    auto* d = new FolderSelectionDialog(r.on_decide(), r.on_cancel(), "フォルダを選択", "選択", FILE_DIALOG_SIZE_HINT,
                                        FILE_DIALOG_SIZE, root, window.get());
    open(d);
    auto* form = d->layout();
    // The three files of the tree are missing from the list, and the entry for the parent folder
    // comes first.
    QCOMPARE(form->entry_names(), (QStringList{"..", "sub1"}));
    QCOMPARE(form->text_filename()->text(), QFileInfo(root).fileName());
    QCOMPARE(form->filetype_selector()->count(), 0);
    // Selecting a folder in the chooser does not change the folder shown or its name.
    QVERIFY(form->select_entry("sub1"));
    QCOMPARE(form->text_filename()->text(), QFileInfo(root).fileName());
    form->show_dir(path("sub1"));
    QCOMPARE(form->text_filename()->text(), QString("sub1"));
    QCOMPARE(form->text_filename()->cursorPosition(), 0);
    QTest::mouseClick(form->button_decision(), Qt::LeftButton);
    // The answer is the folder shown, entered by show_dir; sub1 merely selected in the list would
    // not have been enough.
    QCOMPARE(r.decided, QList<QStringList>{{path("sub1")}});
  }

  void open_dialog_with_two_files_selected() {
    Result r;
    auto* d = new OpenFileDialog(r.on_decide(), r.on_cancel(), "ファイルを開く", "開く", FILE_DIALOG_SIZE_HINT,
                                 FILE_DIALOG_SIZE, true, root, {{"すべてのファイル", {"*"}}}, window.get());
    open(d);
    auto* form = d->layout();
    QVERIFY(!form->button_make_folder()->isEnabled());
    QVERIFY(form->text_filename()->isReadOnly());
    QCOMPARE(form->text_filename()->text(), QString());
    QVERIFY(form->select_entry("a.txt"));
    QCOMPARE(form->text_filename()->text(), QString("a.txt"));
    // The second argument adds to the selection; without it b.txt would replace a.txt.
    QVERIFY(form->select_entry("b.txt", true));
    // A single file is named bare. From two on, each name is quoted and a space separates them, so
    // names that contain spaces stay apart.
    QCOMPARE(form->text_filename()->text(), QString("\"a.txt\" \"b.txt\""));
    QCOMPARE(form->text_filename()->cursorPosition(), 0);
    QTest::mouseClick(form->button_decision(), Qt::LeftButton);
    // One answer that holds both paths. The extra parentheses keep the comma between the braces
    // from splitting the macro's arguments.
    QCOMPARE(r.decided, (QList<QStringList>{{path("a.txt"), path("b.txt")}}));
  }

  // The name field of open and folder dialogs cannot be edited but looks like
  // the editable one of a save dialog: same background, same text colour.
  void a_name_field_that_cannot_be_edited_keeps_the_editable_look() {
    Result rs, ro;
    auto* save = new SaveFileDialog(rs.on_decide(), rs.on_cancel(), "s", "保存", true, FILE_DIALOG_SIZE_HINT,
                                    FILE_DIALOG_SIZE, root, "", "", {{"すべてのファイル", {"*"}}}, window.get());
    auto* open_dialog = new OpenFileDialog(ro.on_decide(), ro.on_cancel(), "o", "開く", FILE_DIALOG_SIZE_HINT,
                                           FILE_DIALOG_SIZE, false, root, {{"すべてのファイル", {"*"}}}, window.get());
    open(save);
    open(open_dialog);
    QLineEdit* editable = save->layout()->text_filename();
    QLineEdit* fixed = open_dialog->layout()->text_filename();
    QVERIFY(!editable->isReadOnly());
    QVERIFY(fixed->isReadOnly());
    // Read-only and still enabled: a disabled field would be painted with the palette's disabled
    // colours and look different.
    QVERIFY(fixed->isEnabled());
    const QImage a = editable->grab().toImage();
    const QImage b = fixed->grab().toImage();
    // A point 12 px from the right edge at half height, clear of the border and of any text, as
    // both fields are empty.
    const QPoint inside(editable->width() - 12, editable->height() / 2);
    QCOMPARE(b.pixelColor(inside), a.pixelColor(inside));
    QCOMPARE(fixed->palette().color(QPalette::Text), editable->palette().color(QPalette::Text));
    QCOMPARE(fixed->palette().color(QPalette::Base), editable->palette().color(QPalette::Base));
  }

  void open_dialog_with_nothing_selected_closes_as_by_cancel() {
    Result r;
    auto* d = new OpenFileDialog(r.on_decide(), r.on_cancel(), "o", "開く", FILE_DIALOG_SIZE_HINT, FILE_DIALOG_SIZE,
                                 false, root, {{"すべてのファイル", {"*"}}}, window.get());
    open(d);
    // Only a name in the field enables the decision; a folder selected names no file.
    QVERIFY(d->layout()->select_entry("sub1"));
    QCOMPARE(d->layout()->text_filename()->text(), QString());
    // Called directly because the button is disabled while the name is empty, and a click on a
    // disabled button does nothing.
    d->layout()->button_decision_click();
    QCOMPARE(r.cancelled, 1);
    QVERIFY(r.decided.isEmpty());
  }

  void save_dialog_takes_the_selected_files_name_and_keeps_a_typed_one() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    form->text_filename()->setText("mine.csv");
    form->show_dir(path("sub1"));
    QCOMPARE(form->text_filename()->text(), QString("mine.csv"));  // survives navigation
    // data.csv lies in the start folder, so the dialog has to go back there before it can be
    // selected.
    form->to_previouse_path();
    QVERIFY(form->select_entry("data.csv"));
    QCOMPARE(form->text_filename()->text(), QString("data.csv"));
  }

  // A click on a file in the chooser (which also scrolls by dragging its
  // content) selects it and names it in the name field.
  void a_click_on_a_file_selects_it_data() {
    QTest::addColumn<bool>("icon_view");
    QTest::newRow("list view") << false;
    QTest::newRow("icon view") << true;
  }
  void a_click_on_a_file_selects_it() {
    QFETCH(bool, icon_view);
    Result r;
    auto* d = new SaveFileDialog(r.on_decide(), r.on_cancel(), "t", "保存", true, FILE_DIALOG_SIZE_HINT,
                                 FILE_DIALOG_SIZE, root, "", "", {{"すべてのファイル", {"*"}}}, window.get());
    open(d);
    auto* form = d->layout();
    if (icon_view) form->change_display();
    QAbstractItemView* view = form->active_view();
    // Switching the view may take effect only when events run, and an item's rectangle is of use
    // only once its view is visible.
    QTRY_VERIFY(view->isVisible());
    view->doItemsLayout();  // the icon view lays out its items only after it is shown
    const QRect rect = view->visualRect(form->model()->index(form->row_of("b.txt"), 0));
    QVERIFY(rect.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    // Retries, so the name may also arrive after the click has returned.
    QTRY_COMPARE(form->text_filename()->text(), QString("b.txt"));
    QCOMPARE(form->selected_paths(), QStringList{path("b.txt")});
    QVERIFY(d->is_alive);
    // The list view shows the whole entry selected, also when it was chosen in the icon view.
    if (icon_view) form->change_display();
    QTreeView* list = form->list_view();
    QTRY_VERIFY(list->isVisible());
    const QImage image = list->viewport()->grab().toImage();
    const QRect row = list->visualRect(form->model()->index(form->row_of("b.txt"), 0));
    // Column 2 is far from the name, so the selection colour there shows that the whole row is
    // marked and not just its first cell.
    QCOMPARE(image.pixelColor(list->columnViewportPosition(2) + 2, row.center().y()), QColor(0x5A, 0x64, 0x78));
  }

  void back_history() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    QVERIFY(!form->button_back()->isEnabled());
    form->show_dir(path("sub1"));
    form->show_dir(path("sub1/sub2"));
    QVERIFY(form->button_back()->isEnabled());
    // The history holds the folders left behind, oldest first, without the one shown. It is empty
    // at the start and after the last step back, which is when the button is disabled.
    QCOMPARE(form->history(), (QStringList{root, path("sub1")}));
    form->show_dir(path("sub1/sub2"));  // the same folder again: no change
    QCOMPARE(form->history().size(), 2);
    QTest::mouseClick(form->button_back(), Qt::LeftButton);
    QCOMPARE(form->current_dir(), path("sub1"));
    QTest::mouseClick(form->button_back(), Qt::LeftButton);
    QCOMPARE(form->current_dir(), root);
    QCOMPARE(form->text_current_dir()->text(), root);
    QVERIFY(!form->button_back()->isEnabled());
    // Home is an ordinary move: the folder left goes into the history, so the back button comes
    // alive again.
    QTest::mouseClick(form->button_home(), Qt::LeftButton);
    QCOMPARE(form->current_dir(), QDir::toNativeSeparators(QDir::homePath()));
    QVERIFY(form->button_back()->isEnabled());
  }

  // Quotes around the text and separators at its end are dropped. A file leads to the folder that
  // holds it. Text that names nothing, or no text at all, leaves the folder as it is and puts its
  // path back into the field.
  void location_field_rules_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");  // relative to the temporary folder
    QTest::addColumn<QString>("field");
    QTest::newRow("quoted") << "\"" + QString("sub1") + "\""
                            << "sub1"
                            << "sub1";
    QTest::newRow("trailing separators") << "sub1//"
                                         << "sub1"
                                         << "sub1";
    QTest::newRow("a file") << "a.txt"
                            << "."
                            << ".";
    QTest::newRow("missing") << "nothing/here"
                             << "."
                             << ".";
    QTest::newRow("empty") << ""
                           << "."
                           << ".";
    QTest::newRow("the folder shown") << "."
                                      << "."
                                      << ".";
    QTest::newRow("the folder shown, quoted") << "\"sub1/..\""
                                              << "."
                                              << ".";
  }
  void location_field_rules() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, field);
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    QLineEdit* location = form->text_current_dir();
    // Paths as typed are absolute: put the folder in front of what is not empty.
    QString text = typed;
    // A leading quote has to stay in front of the whole path: "sub1" in quotes becomes a quote,
    // the folder, a slash and then sub1 with its closing quote.
    if (!text.isEmpty()) text = text.startsWith('"') ? "\"" + root + "/" + text.mid(1) : root + "/" + text;
    location->setFocus();
    QTRY_VERIFY(!form->listening());  // the field has the keys now
    location->setText(text);
    QTest::keyClick(location, Qt::Key_Return);
    // cleanPath removes the dot that "." leaves at the end, so this row expects the temporary
    // folder itself.
    QCOMPARE(form->current_dir(), QDir::toNativeSeparators(QDir::cleanPath(path(shown))));
    QCOMPARE(location->text(), QDir::toNativeSeparators(QDir::cleanPath(path(field))));
    // After Enter the cursor stands at the end of the path, unlike in a freshly opened dialog,
    // where it stands at the start.
    QCOMPARE(location->cursorPosition(), location->text().size());
    QVERIFY(d->is_alive);  // Enter in the location field never decides
    // Giving up the focus hands the keys back to the form.
    location->clearFocus();
    QTRY_VERIFY(form->listening());
  }

  // A relative location is taken from the program's current folder, both when
  // it is checked and when it is shown.
  void relative_location_text_names_a_folder_of_the_current_folder() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    // The current folder belongs to the whole process. The results are stored in variables and
    // compared only after it is restored, because a failed QCOMPARE returns at once and would
    // leave later tests in sub1.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(path("sub1")));
    form->text_current_dir()->setText("sub2");
    form->on_text_current_dir_validate();
    const QString shown = form->current_dir();
    // Seen from sub1 this is b.txt in the temporary folder, a file, so its folder is shown.
    form->text_current_dir()->setText("../b.txt");
    form->on_text_current_dir_validate();
    const QString shown_for_file = form->current_dir();
    QVERIFY(QDir::setCurrent(saved));
    QCOMPARE(shown, path("sub1/sub2"));
    QCOMPARE(shown_for_file, root);
    QCOMPARE(form->text_current_dir()->text(), root);
  }

  void keys_belong_to_a_focused_text_field() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    QLineEdit* name = form->text_filename();
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());
    QVERIFY(!form->listening());
    // Escape goes to the field while the form is not listening, so it cannot cancel the dialog.
    QTest::keyClick(name, Qt::Key_Escape);  // the dialog does not listen
    QVERIFY(d->is_alive);
    // The keypad's Enter is not the dialog's key; the main Enter in the name field decides.
    name->setText("x");
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(r.decided, QList<QStringList>{{path("x.csv")}});
  }

  void keypad_enter_is_left_alone() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    // Qt reports the keypad's key as Key_Enter and the main one as Key_Return, and the dialog
    // takes only the latter as its decision. The Return below then delivers the suggested
    // output.csv, which does not exist yet and so raises no question.
    kit_test::press(d->popup(), Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(d->is_alive);
    QVERIFY(r.decided.isEmpty());
    kit_test::press(d->popup(), Qt::Key_Return);
    QCOMPARE(r.decided.size(), 1);
  }

  void decision_is_disabled_while_the_name_is_empty() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    form->text_filename()->clear();
    QVERIFY(!form->button_decision()->isEnabled());
    // The key follows the same condition as the button; otherwise Enter could deliver a path
    // without a file name.
    kit_test::press(d->popup(), Qt::Key_Return);
    QVERIFY(d->is_alive);
    form->text_filename()->setText("n");
    QVERIFY(form->button_decision()->isEnabled());
  }

  void make_folder_with_an_existing_name_shows_the_message_and_escape_still_cancels() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    QTest::mouseClick(form->button_make_folder(), Qt::LeftButton);
    auto* input = qobject_cast<InputBox*>(form->open_box());
    QVERIFY(input);
    QVERIFY(QTest::qWaitForWindowExposed(input->view()));
    QCOMPARE(input->layout()->message_label()->property("plain_text").toString(),
             QString("作成するフォルダの名前を入力してください。"));
    QVERIFY(!form->listening());
    input->layout()->text_input()->setText("sub1");
    QTest::keyClick(input->layout()->text_input(), Qt::Key_Return);
    // The name box has made way for a message, so open_box() now returns another type, and the
    // cast proves that the change took place.
    auto* message = qobject_cast<MessageBox*>(form->open_box());
    QVERIFY(message);
    QVERIFY(QTest::qWaitForWindowExposed(message->view()));
    QCOMPARE(message->layout()->message(), QString("既に同名のフォルダが存在します。"));
    QCOMPARE(message->layout()->icon(), QString("error"));
    QVERIFY(!form->listening());
    // This Enter closes the message only. The keys have passed through two boxes by now and must
    // come back to the form, or the Escape below would go nowhere.
    kit_test::press(message->view(), Qt::Key_Return);
    QVERIFY(form->listening());
    QVERIFY(d->is_alive);
    kit_test::press(d->popup(), Qt::Key_Escape);
    QCOMPARE(r.cancelled, 1);
  }

  void make_folder_creates_it_and_keeps_folder_and_history() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    form->show_dir(path("sub1"));
    // Taken after entering sub1, so it holds the start folder. Making a folder must add nothing to
    // it.
    const QStringList history = form->history();
    form->make_directory();
    auto* input = qobject_cast<InputBox*>(form->open_box());
    QVERIFY(input);
    // The slash asks for two levels at once: 新規 and 深い inside it. The list then shows only the
    // first, since the second is not a direct child of the folder shown.
    input->layout()->text_input()->setText("新規/深い");
    QTest::mouseClick(input->layout()->button_ok(), Qt::LeftButton);
    QVERIFY(QFileInfo(path("sub1/新規/深い")).isDir());
    QCOMPARE(form->current_dir(), path("sub1"));
    QCOMPARE(form->history(), history);
    QVERIFY(form->listening());
    // The new folder shows up although the dialog has not moved, so the listing is read again
    // after it is made.
    QVERIFY(form->entry_names().contains("新規"));
    // Cancel of the name box changes nothing.
    form->make_directory();
    input = qobject_cast<InputBox*>(form->open_box());
    QVERIFY(input);
    QTest::mouseClick(input->layout()->button_cancel(), Qt::LeftButton);
    QVERIFY(form->listening());
    QVERIFY(d->is_alive);
  }

  void make_folder_failure_reported_by_the_system_data() {
    QTest::addColumn<QString>("name");
    // a.txt is a file and cannot hold a folder. The row below is refused for its length, as usual
    // file systems allow about 255 characters or bytes for one name.
    QTest::newRow("below a file") << "a.txt/new";
    QTest::newRow("name too long") << QString(300, 'x');
  }
  void make_folder_failure_reported_by_the_system() {
    QFETCH(QString, name);
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    form->make_directory();
    auto* input = qobject_cast<InputBox*>(form->open_box());
    QVERIFY(input);
    // setText cuts text at the field's maximum length. Raising the limit lets all 300 letters
    // through, so it is the system that refuses the name.
    input->layout()->text_input()->setMaxLength(1000);
    input->layout()->text_input()->setText(name);
    QTest::keyClick(input->layout()->text_input(), Qt::Key_Return);
    auto* message = qobject_cast<MessageBox*>(form->open_box());
    QVERIFY(message);
    // Both causes give the same message, so the text names characters even where the length is at
    // fault.
    QCOMPARE(message->layout()->message(), QString("フォルダ名に使用できない文字が含まれています。"));
    kit_test::press(message->view(), Qt::Key_Escape);
    QVERIFY(form->listening());
    QVERIFY(d->is_alive);
  }

  void filters_apply_at_once() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    QCOMPARE(form->entry_names(), (QStringList{"..", "sub1", "data.csv"}));  // folders always listed
    form->filetype_selector()->setCurrentIndex(1);
    // The two text files appear as soon as the filter changes, without entering the folder again.
    // Folders stay ahead of files.
    QCOMPARE(form->entry_names(), (QStringList{"..", "sub1", "a.txt", "b.txt", "data.csv"}));
  }

  void entering_folders_from_the_chooser() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    auto* view = form->list_view();
    const QRect sub1 = view->visualRect(form->model()->index(form->row_of("sub1"), 0));
    double_click(view->viewport(), sub1.center());
    QCOMPARE(form->current_dir(), path("sub1"));
    QCOMPARE(form->history(), QStringList{root});
    // Entering sub1 has rebuilt the list, so the row and its rectangle are looked up again.
    const QRect up = view->visualRect(form->model()->index(form->row_of(".."), 0));
    double_click(view->viewport(), up.center());
    QCOMPARE(form->current_dir(), root);
    QVERIFY(d->is_alive);
  }

  // Whole file names in both views, whichever way the folder was changed.
  void whole_names_after_every_way_of_changing_folder_data() {
    QTest::addColumn<QString>("way");
    // Each name is matched by a branch in the test below. A new one needs its own branch, or the
    // test would check only the start folder.
    for (const char* way : {"double-click", "location field", "up", "back", "home", "new folder", "drive"})
      QTest::newRow(way) << QString(way);
  }
  void whole_names_after_every_way_of_changing_folder() {
    QFETCH(QString, way);
    // Three long names that share their beginning, in the start folder and in sub1.
    const QStringList long_names = {"okinawa_2025_corporations_with_postcodes_part1.csv",
                                    "okinawa_2025_corporations_with_postcodes_part2.csv",
                                    "okinawa_2025_corporations_with_postcodes_part3.csv"};
    // Written before the dialog opens, so its first listing already holds them. With the same
    // names in both folders, the widths are put to the test wherever the way leads.
    for (const QString& name : long_names) {
      touch(path(name));
      touch(path("sub1/" + name));
    }
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    QTreeView* list = form->list_view();
    // A failed QCOMPARE in here leaves only the lambda, and the test goes on with the folder it
    // has.
    const auto enter_sub1 = [&] {
      const QRect sub1 = list->visualRect(form->model()->index(form->row_of("sub1"), 0));
      double_click(list->viewport(), sub1.center());
      QCOMPARE(form->current_dir(), path("sub1"));
    };
    if (way == "double-click") {
      enter_sub1();
    } else if (way == "location field") {
      form->text_current_dir()->setFocus();
      form->text_current_dir()->setText(path("sub1"));
      QTest::keyClick(form->text_current_dir(), Qt::Key_Return);
      QCOMPARE(form->current_dir(), path("sub1"));
    } else if (way == "up") {
      enter_sub1();
      const QRect up = list->visualRect(form->model()->index(form->row_of(".."), 0));
      double_click(list->viewport(), up.center());
      QCOMPARE(form->current_dir(), root);
    } else if (way == "back") {
      enter_sub1();
      QTest::mouseClick(form->button_back(), Qt::LeftButton);
      QCOMPARE(form->current_dir(), root);
    } else if (way == "home") {
      // The home folder's own entries may be anything; the long names come from
      // a folder made there for the test.
      QTemporaryDir home_dir(QDir::homePath() + "/kit_dialogs_home_XXXXXX");
      QVERIFY(home_dir.isValid());
      QTest::mouseClick(form->button_home(), Qt::LeftButton);
      QCOMPARE(form->current_dir(), QDir::toNativeSeparators(QDir::homePath()));
      // The folder is entered while still empty and gets its files afterwards, so the column has
      // to be widened by refresh_listing and not only by a change of folder. QTemporaryDir deletes
      // the folder at the end of this block, so the listing must be made before that.
      form->show_dir(home_dir.path());
      for (const QString& name : long_names) touch(QDir(home_dir.path()).filePath(name));
      form->refresh_listing();
    } else if (way == "new folder") {
      form->make_directory();
      auto* input = qobject_cast<InputBox*>(form->open_box());
      QVERIFY(input);
      input->layout()->text_input()->setText("新しいフォルダ");
      QTest::mouseClick(input->layout()->button_ok(), Qt::LeftButton);
      QVERIFY(form->entry_names().contains("新しいフォルダ"));
    } else if (way == "drive") {
      if (form->drive_selector()->count() == 0) QSKIP("no drive letters on this system");
      const QString drive = form->drive_selector()->itemText(0);
      // Emitted by hand because a combo box sends activated only for a choice made by the user;
      // setCurrentIndex would not send it.
      form->drive_selector()->activated(0);
      QCOMPARE(form->current_dir(), QDir::toNativeSeparators(drive + "\\"));
    }
    QTest::qWait(20);  // let the views lay themselves out

    const QStringList names = form->entry_names();
    // The parent entry alone would let the loop below pass without a real name to measure.
    QVERIFY(names.size() > 1);
    const QFontMetrics list_metrics(list->font());
    const int name_column = list->header()->sectionSize(0);
    // A view without an icon size of its own uses the style's small icon, so the measurement falls
    // back to the same size.
    const int icon_w =
        list->iconSize().isValid() ? list->iconSize().width() : list->style()->pixelMetric(QStyle::PM_SmallIconSize);
    for (const QString& name : names) {
      // The least a whole name can take: its text plus the icon, with no margins counted. A
      // narrower column is certain to cut the name off.
      const int needed = list_metrics.horizontalAdvance(name) + icon_w;
      QVERIFY2(name_column >= needed, qPrintable(QString("%1: column %2 < %3").arg(name).arg(name_column).arg(needed)));
    }
    // The name column still takes the room the other columns leave.
    QVERIFY(list->header()->sectionSize(0) + list->header()->sectionSize(1) + list->header()->sectionSize(2) >=
            list->viewport()->width());

    // The second half checks the icon view, where a long name may break at any character and needs
    // height in place of width.
    QTest::mouseClick(form->button_display(), Qt::LeftButton);
    QListView* icons = form->icon_view();
    QTest::qWait(20);
    const QFontMetrics icon_metrics(icons->font());
    for (int row = 0; row < form->model()->rowCount(); ++row) {
      const QModelIndex index = form->model()->index(row, 0);
      const QRect cell = icons->visualRect(index);
      const QString name = index.data().toString();
      // The name wrapped into the cell's width fits below the icon.
      const int text_h =
          icon_metrics.boundingRect(QRect(0, 0, cell.width(), 100000), Qt::TextWrapAnywhere | Qt::AlignHCenter, name)
              .height();
      // If an icon were 48 px high and a name took three lines of 15 px, the cell would need at
      // least 48 + 45 = 93 px.
      QVERIFY2(cell.height() >= icons->iconSize().height() + text_h,
               qPrintable(QString("%1: cell %2 high").arg(name).arg(cell.height())));
    }
  }

  void display_toggle_and_list_colours() {
    Result r;
    auto* d = new SaveFileDialog(r.on_decide(), r.on_cancel(), "t", "保存", true, FILE_DIALOG_SIZE_HINT,
                                 FILE_DIALOG_SIZE, root, "", "", {{"すべてのファイル", {"*"}}}, window.get());
    open(d);
    auto* form = d->layout();
    QVERIFY(form->is_list_view());
    QVERIFY(form->select_entry("b.txt"));
    QCOMPARE(form->text_filename()->text(), QString("b.txt"));
    const QTreeView* view = form->list_view();
    // Taken once, after the selection, so all colours read below come from the same moment.
    const QImage image = view->viewport()->grab().toImage();
    auto row_colour = [&](const QString& name, int x) {
      const QRect rect = view->visualRect(form->model()->index(form->row_of(name), 0));
      return image.pixelColor(x, rect.center().y());
    };
    // Two pixels into the second column, away from the icon and the name of the first.
    const int right = view->columnViewportPosition(1) + 2;
    // Rows: "..", sub1, a.txt, b.txt (selected), data.csv.
    QCOMPARE(row_colour("..", right), QColor(0x1D, 0x31, 0x56));
    // Rows alternate between two colours, the lighter on odd rows. b.txt is row 3 and would be
    // light, but the selection's colour covers it across the row.
    QCOMPARE(row_colour("sub1", right), QColor(0x27, 0x39, 0x5A));
    QCOMPARE(row_colour("a.txt", right), QColor(0x1D, 0x31, 0x56));
    QCOMPARE(row_colour("b.txt", right), QColor(0x5A, 0x64, 0x78));
    QCOMPARE(row_colour("b.txt", 1), QColor(0x5A, 0x64, 0x78));
    QCOMPARE(row_colour("data.csv", 1), QColor(0x1D, 0x31, 0x56));
    // Below the last row: the chooser's background.
    QCOMPARE(image.pixelColor(right, image.height() - 2), QColor(0x1D, 0x31, 0x56));
    QTest::mouseClick(form->button_display(), Qt::LeftButton);
    QVERIFY(!form->is_list_view());
    QTest::mouseClick(form->button_display(), Qt::LeftButton);
    QVERIFY(form->is_list_view());
  }

  void form_sizes() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    // The expected numbers are dp compared directly with pixels, so they hold where one dp is one
    // pixel.
    QCOMPARE(form->label_drive()->width(), 90);
    QCOMPARE(form->drive_selector()->width(), 50);
    QCOMPARE(form->button_back()->width(), 80);
    QCOMPARE(form->button_back()->text(), QString("< 戻る"));
    QCOMPARE(form->button_home()->width(), 150);
    QCOMPARE(form->button_make_folder()->width(), 140);
    QCOMPARE(form->button_display()->width(), 110);
    QCOMPARE(form->label_location()->width(), 60);
    QCOMPARE(form->label_filename()->width(), 140);
    QCOMPARE(form->button_decision()->size(), QSize(140, 48));
    QCOMPARE(form->button_cancel()->size(), QSize(140, 48));
    QVERIFY(form->button_cancel()->x() < form->button_decision()->x());
    // The decision button ends 16 dp before the right edge.
    QCOMPARE(form->button_decision()->mapTo(form, QPoint(0, 0)).x() + 140, form->width() - 16);
    // The chooser takes the form's height less 264 dp, less its row's padding.
    QCOMPARE(form->chooser()->height(), form->height() - 264 - 16);
    // The row is 48 dp high and loses 16 to padding, which leaves 32 for the field.
    QCOMPARE(form->text_current_dir()->height(), 48 - 16);
  }

  void enter_during_a_composition_neither_navigates_nor_decides() {
    // The setting is read while the dialog builds its fields, so it is on only around the
    // constructor. Switching it off right away keeps a failing check further down from leaving it
    // on for other tests.
    set_use_japanese_text_input(true);
    Result r;
    auto* d = export_dialog(r, root);
    set_use_japanese_text_input(false);
    open(d);
    QVERIFY(QTest::qWaitForWindowActive(d->popup()));
    auto* form = d->layout();
    auto* name = qobject_cast<TextInput_JA*>(form->text_filename());
    auto* location = qobject_cast<TextInput_JA*>(form->text_current_dir());
    // The casts succeed only if the setting was in force when the fields were made; with plain
    // fields the test would prove nothing.
    QVERIFY(name && location);
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());
    name->clear();
    QInputMethodEvent compose("ほうこく", {});
    QApplication::sendEvent(name, &compose);
    QTest::keyClick(name, Qt::Key_Return);  // confirms the composition only
    QCOMPARE(name->text(), QString("ほうこく"));
    QVERIFY(r.decided.isEmpty());
    QInputMethodEvent commit;
    // The input method may still send its own commit after Enter has put the word into the text.
    // The word must be there once, not doubled.
    commit.setCommitString("ほうこく");
    QApplication::sendEvent(name, &commit);
    QCOMPARE(name->text(), QString("ほうこく"));
    // With no composition open, the same key now decides.
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(r.decided, QList<QStringList>{{path("ほうこく.csv")}});
  }

  void enter_during_a_composition_in_the_location_field_does_not_navigate() {
    set_use_japanese_text_input(true);
    Result r;
    auto* d = export_dialog(r, root);
    set_use_japanese_text_input(false);
    open(d);
    QVERIFY(QTest::qWaitForWindowActive(d->popup()));
    auto* location = qobject_cast<TextInput_JA*>(d->layout()->text_current_dir());
    QVERIFY(location);
    location->setFocus();
    QTRY_VERIFY(location->hasFocus());
    location->setText(root + "/");
    // The text ends in a slash and the folder's name exists only as a composition. The first Enter
    // joins it to the text and leaves the dialog where it was.
    QInputMethodEvent compose("sub1", {});
    QApplication::sendEvent(location, &compose);
    QTest::keyClick(location, Qt::Key_Return);
    QCOMPARE(d->layout()->current_dir(), root);
    QCOMPARE(location->text(), root + "/sub1");
    // An empty event ends the composition without committing anything. The text keeps the word
    // Enter has already put there, and the next Enter opens that folder.
    QInputMethodEvent end;
    QApplication::sendEvent(location, &end);
    QTest::keyClick(location, Qt::Key_Return);
    QCOMPARE(d->layout()->current_dir(), path("sub1"));
    QVERIFY(d->is_alive);
  }

  // A click on 出力 or on the new-folder box's OK while a word is still being
  // composed takes the name as shown, composition included.
  void a_click_while_composing_takes_the_name_shown_data() {
    QTest::addColumn<bool>("japanese_input");
    QTest::newRow("plain field") << false;
    QTest::newRow("japanese input") << true;
  }
  void a_click_while_composing_takes_the_name_shown() {
    QFETCH(bool, japanese_input);
    set_use_japanese_text_input(japanese_input);
    Result r;
    auto* d = export_dialog(r, root);
    set_use_japanese_text_input(false);
    open(d);
    QVERIFY(QTest::qWaitForWindowActive(d->popup()));
    auto* form = d->layout();
    // 名簿 typed, てすと still being composed, then 出力.
    QLineEdit* name = form->text_filename();
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());
    name->setText("名簿");
    // Moves the cursor behind 名簿 without marking it, so the composed word is appended and replaces
    // nothing.
    name->end(false);
    QInputMethodEvent compose("てすと", {});
    QApplication::sendEvent(name, &compose);
    QCOMPARE(name->text(), QString("名簿"));  // the composition is shown, not yet in the text
    QTest::mouseClick(form->button_decision(), Qt::LeftButton);
    // Name, open composition and extension joined. Taking text() alone would have given 名簿.csv.
    QCOMPARE(r.decided, QList<QStringList>{{path("名簿てすと.csv")}});
  }

  void a_click_while_composing_makes_the_folder_shown_data() {
    QTest::addColumn<bool>("japanese_input");
    QTest::newRow("plain field") << false;
    QTest::newRow("japanese input") << true;
  }
  void a_click_while_composing_makes_the_folder_shown() {
    QFETCH(bool, japanese_input);
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    QVERIFY(QTest::qWaitForWindowActive(d->popup()));
    auto* form = d->layout();
    // The new-folder box: 京都 typed, てすと still being composed, then OK.
    set_use_japanese_text_input(japanese_input);
    // The name box is made by this click and not with the dialog, so here the setting goes around
    // the click.
    QTest::mouseClick(form->button_make_folder(), Qt::LeftButton);
    set_use_japanese_text_input(false);
    auto* input = qobject_cast<InputBox*>(form->open_box());
    QVERIFY(input);
    QVERIFY(QTest::qWaitForWindowActive(input->view()));
    QLineEdit* folder = input->layout()->text_input();
    QTRY_VERIFY(folder->hasFocus());
    // insert adds at the cursor, as typing would, which leaves the composition to follow 京都.
    folder->insert("京都");
    QInputMethodEvent compose("てすと", {});
    QApplication::sendEvent(folder, &compose);
    QTest::mouseClick(input->layout()->button_ok(), Qt::LeftButton);
    QTRY_VERIFY(QFileInfo(QDir(root).filePath("京都てすと")).isDir());
    // A folder named after the finished part alone would mean that the composition was lost on the
    // click.
    QVERIFY(!QFileInfo::exists(QDir(root).filePath("京都")));
    QVERIFY(d->is_alive);
  }

  // Sizes as Japanese Windows writes them: バイト, then KB, MB, GB (1 KB = 1,024 bytes).
  void file_sizes_read_as_on_japanese_windows_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("0") << qint64(0) << "0 バイト";
    QTest::newRow("2") << qint64(2) << "2 バイト";
    QTest::newRow("1023") << qint64(1023) << "1,023 バイト";
    QTest::newRow("1 KB") << qint64(1024) << "1 KB";
    QTest::newRow("1.5 KB") << qint64(1536) << "1.5 KB";
    // 43,430 / 1,024 is 42.41, shown with one decimal. Where that decimal would be 0 it is left
    // out, as in 1 KB.
    QTest::newRow("42.4 KB") << qint64(43430) << "42.4 KB";
    // 102,359 / 1,024 is 99.96, which one decimal rounds to 100.0 and which is then written
    // without it.
    QTest::newRow("99.96 KB rounds to 100") << qint64(102359) << "100 KB";
    QTest::newRow("512 KB") << qint64(524288) << "512 KB";
    // 1,048,575 / 1,024 is 1,023.999 and would round to 1,024 KB. The size has to move on to the
    // next unit instead.
    QTest::newRow("just under 1 MB") << qint64(1048575) << "1 MB";
    QTest::newRow("86.1 MB") << qint64(90312345) << "86.1 MB";
    QTest::newRow("750 MB") << qint64(786432000) << "750 MB";
    // 2,684,354,560 bytes lie beyond a signed 32-bit number, so this row fails if the size is
    // narrowed on the way.
    QTest::newRow("2.5 GB") << qint64(2684354560) << "2.5 GB";
  }
  void file_sizes_read_as_on_japanese_windows() {
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    QCOMPARE(format_file_size(bytes), shown);
  }

  void the_list_shows_the_sizes_so() {
    {
      // The braces around these lines close the file before the dialog lists it, so all 43,430
      // bytes are on disk when the size is read.
      QFile big(path("big.csv"));
      QVERIFY(big.open(QIODevice::WriteOnly));
      big.write(QByteArray(43430, 'x'));
    }
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    auto* form = d->layout();
    QCOMPARE(form->model()->item(form->row_of("big.csv"), 1)->text(), QString("42.4 KB"));
    // touch writes a single character, hence one byte. Column 1 of the model is the size.
    QCOMPARE(form->model()->item(form->row_of("data.csv"), 1)->text(), QString("1 バイト"));
    QCOMPARE(form->model()->item(form->row_of("sub1"), 1)->text(), QString());  // folders show none
  }

  void closing_the_popup_from_its_title_bar_cancels() {
    Result r;
    auto* d = export_dialog(r, root);
    open(d);
    // close() sends the same close event as the window's own button, so this way out must answer
    // with one cancel as Escape does.
    d->popup()->close();
    QCOMPARE(r.cancelled, 1);
    QVERIFY(!d->is_alive);
  }
};

// Supplies main with a QApplication, which the widgets in these tests cannot do without.
QTEST_MAIN(FileDialogsTest)
#include "file_dialogs_test.moc"
