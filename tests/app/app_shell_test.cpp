// The window shell on real widgets: start-up and stop lines in the log, the
// window settings, the action bar, the screen toggle and the version screen.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QScreen>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_app.h"
#include "app/main_screen.h"
#include "app/my_action_bar.h"
#include "app/root_widget.h"
#include "app/version_screen.h"
#include "app/working_folder.h"
#include "core/common/constants.h"
#include "core/common/file_io.h"
#include "core/common/helper.h"
#include "core/common/settings.h"
#include "core/table/table.h"
#include "kit/my_dialogs/message_box.h"
#include "kit/my_dialogs/yes_no_box.h"
#include "tests/support/test_files.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace hojinavi;
namespace fs = std::filesystem;

namespace {

// A file that is not there yet gives an empty list, because getline fails at once on a stream that
// did not open. The polling checks rely on this: they count lines while a started program has
// still to create its log. Binary mode keeps a carriage return at the end of a line instead of
// hiding it.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message part of a log line: what follows "<stamp> [LEVEL] ".
std::string message_of(const std::string& line, const char* level) {
  // Compiled once, on the first call. The anchor ties the match to the start of the line, so a
  // stamp quoted inside a message is not taken for the prefix.
  static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[([A-Z]+)\] )");
  std::smatch match;
  // A line of another shape or level gives a marker text that quotes it. No expected message looks
  // like that, so the caller's comparison fails and prints the offending line.
  if (!std::regex_search(line, match, stamp) || match[1] != level)
    return "<not a " + std::string(level) + " line: " + line + ">";
  // The match starts at 0, so its length is where the message begins. For an INFO line that is 23
  // characters of stamp, a blank, six for "[INFO]" and a blank: substr(31).
  return line.substr(static_cast<std::size_t>(match.length(0)));
}

// Records the order in which widgets change their enabled state.
class EnabledOrder : public QObject {
 public:
  // One pair per change, oldest first: the widget's object name and its new state. Tests clear it
  // between steps to look at one step alone.
  std::vector<std::pair<QString, bool>> changes;
  // Only widgets come in here, which is what makes the cast in eventFilter valid. The recorder
  // does not own them.
  void watch(QWidget* widget) { widget->installEventFilter(this); }

 protected:
  // Qt sends EnabledChange after the state has changed, so isEnabled() already gives the new
  // value. Setting a state a widget already has sends no event and leaves no record here.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) {
      auto* widget = static_cast<QWidget*>(watched);
      changes.emplace_back(widget->objectName(), widget->isEnabled());
    }
    // False passes the event on, so the watched widget still reacts to it as usual.
    return false;
  }
};

// The entries a user can choose (not separators, not the export's hint line).
QList<QAction*> choosable(DropDownGroup* group) {
  // Keeps the menu's order, so position i here is the i-th entry a user could pick. It is not
  // always an index into the menu's own actions(), which also holds separators and disabled lines.
  QList<QAction*> actions;
  for (QAction* action : group->dropdown()->actions())
    if (!action->isSeparator() && action->isEnabled()) actions << action;
  return actions;
}

QStringList entry_texts(DropDownGroup* group) {
  QStringList texts;
  for (QAction* action : choosable(group)) texts << action->text();
  return texts;
}

}  // namespace

// Each private slot is one test case, and Qt Test calls init() before and cleanup() after every
// one, also for each data row and after a failed check. The cases share the process-wide current
// folder and resource base, so a case may change either and leave it to these two to restore them.
// Cases that build a MainApp check its effects through the log; others build single widgets, or
// start the real executables as processes.
class AppShellTest : public QObject {
  Q_OBJECT

 private:
  // The folder the test program was in before the case. The temporary folder can only be removed
  // cleanly after going back there.
  fs::path previous_dir_;
  // Set only between init() and cleanup(). Resetting it deletes the folder with everything the
  // case wrote, so no path below it may be used afterwards.
  std::unique_ptr<QTemporaryDir> work_dir_;

  // Where the log is expected when the working folder of this case is used. It needs work_dir_ to
  // be set. Cases that run the program in another folder build their own path.
  fs::path log_path() const { return fs::path(work_dir_->path().toStdString()) / "logs" / "HOJINAVI.log"; }

 private slots:
  void init() {
    // Each case runs in its own fresh working folder; the resources come from the build.
    previous_dir_ = fs::current_path();
    work_dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/hojinavi_shell_XXXXXX");
    QVERIFY(work_dir_->isValid());
    // The application objects built in this process put their log below the current folder, so
    // this has to happen before a case creates a MainApp.
    fs::current_path(work_dir_->path().toStdString());
    helper::set_resource_base(HOJINAVI_BINARY_DIR);
  }

  void cleanup() {
    // Leave the folder before deleting it: a system may refuse to remove the current folder of a
    // running process, and the next case would start in a folder that is gone.
    fs::current_path(previous_dir_);
    work_dir_.reset();
    // Some cases point the resource base at their temporary folder. Without this reset that path
    // would outlive the folder.
    helper::set_resource_base("");
  }

  void startup_lines_then_stop_line() {
    {
      // The inner block ends the life of the application object before the last count. A second
      // stop line written by its destructor would then show as a fifth line.
      MainApp app;
      QVERIFY(fs::exists(log_path()));
      auto lines = read_lines(log_path());
      // The constructor alone writes these three lines; the window does not exist yet. Other cases
      // build on this number when they count lines.
      QCOMPARE(lines.size(), std::size_t{3});
      QCOMPARE(message_of(lines[0], "INFO"),
               std::string("========「法人情報抽出アプリ HOJINAVI」を起動しました ========"));
      QCOMPARE(message_of(lines[1], "INFO"), std::string("Version 1.0.1.0"));
      QCOMPARE(message_of(lines[2], "INFO"), std::string(COPYRIGHT));

      RootWidget* window = app.build();
      window->show();
      QVERIFY(QTest::qWaitForWindowExposed(window));
      QVERIFY(window->close());
      QVERIFY(app.stopped());
      QVERIFY(!window->isVisible());
      // The abort flag is for stopping a task. A close with no task running must leave it down.
      QVERIFY(!app.shared_vars().is_abort.load());
      lines = read_lines(log_path());
      QCOMPARE(lines.size(), std::size_t{4});
      QCOMPARE(message_of(lines[3], "INFO"), std::string("======== アプリを終了しました ========"));
    }
    // The stop line is written once, also when the application object goes away afterwards.
    QCOMPARE(read_lines(log_path()).size(), std::size_t{4});
  }

  void second_start_appends_to_the_log() {
    { MainApp first; }
    { MainApp second; }
    const auto lines = read_lines(log_path());
    // Three start lines from each object, 3 + 3 = 6. Neither built a window or was closed, so
    // there is no stop line, and index 3 is the first line of the second start. A log that was
    // truncated would hold only three.
    QCOMPARE(lines.size(), std::size_t{6});
    QCOMPARE(message_of(lines[3], "INFO"), message_of(lines[0], "INFO"));
  }

  // Closing while a task runs asks first; "いいえ" leaves everything as it was,
  // "はい" stops the task and closes the window.
  void closing_during_a_task_asks_first_data() {
    // Qt Test fills this table first, then runs the case of the same name once per row, with
    // init() and cleanup() around each run.
    QTest::addColumn<bool>("collection");
    QTest::newRow("fetch") << false;
    QTest::newRow("collection") << true;
  }
  void closing_during_a_task_asks_first() {
    QFETCH(bool, collection);
    MainApp app;
    RootWidget* window = app.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    MainScreen* screen = window->main_screen();
    SharedVars* vars = &app.shared_vars();
    // The worker thread sets both flags while this thread reads them, hence atomic. They tell "the
    // task has begun" and "the task has come back" apart.
    std::atomic<bool> returned{false};
    std::atomic<bool> entered{false};
    // Stands in for a long task that obeys the stop request: it reports its start, then looks at
    // is_abort every 5 ms. It holds references to the two local flags, so the worker has to be
    // back before this case ends, which the last checks confirm.
    auto wait_for_stop = [vars, &returned, &entered] {
      entered = true;
      while (!vars->is_abort) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      returned = true;
    };
    QString task;
    if (collection) {
      // A collection needs an extraction: one corporation, fetched first.
      screen->set_fetch_function([](const DisplayStatus&) -> MainScreen::FetchResult {
        // One row is enough to leave an extraction that is not empty. The second table of the
        // result has no rows at all.
        std::vector<std::string> names = {"CorporateNumber", "CorporateName", "Address", "BusinessItemList"};
        auto table = std::make_shared<const Table>(
            Table::from_text(names, {{"1000000000001", "東京一", "東京都千代田区", "101"}}));
        return std::make_pair(table, std::make_shared<const Table>());
      });
      screen->fetch_data_async();
      // The running flag drops when the fetch is over, yet the extraction is still to come, so two
      // waits are needed. Starting the collection after the first one alone could meet an empty
      // extraction.
      QTRY_VERIFY_WITH_TIMEOUT(!vars->sub_thread_is_running, 10000);
      // The refilter after the fetch runs on the pool: its extraction follows shortly.
      QTRY_VERIFY_WITH_TIMEOUT(!screen->extracted_table()->empty(), 10000);
      screen->set_collect_function([wait_for_stop](std::shared_ptr<const Table> input, const DisplayStatus&) {
        wait_for_stop();
        return input;
      });
      // Nothing answers a question here: with this single row the task is expected to run at once,
      // as the check of sub_thread_is_running below requires.
      screen->confirm_before_collect_zipcodes();
      task = "郵便番号の収集";
    } else {
      screen->set_fetch_function([wait_for_stop](const DisplayStatus&) -> MainScreen::FetchResult {
        wait_for_stop();
        // No result is what a fetch returns when it was stopped.
        return std::nullopt;
      });
      screen->fetch_data_async();
      task = "データを取得";
    }
    // The flag is up as soon as the start call returns, before the worker thread need have run.
    // That is why the next line waits for the worker itself.
    QVERIFY(vars->sub_thread_is_running);
    QTRY_VERIFY(entered);  // the worker's start line is written
    // Counted only once the worker is inside the blocking function. A start line written later
    // would otherwise look like a result of the close request.
    const std::size_t lines_before = read_lines(log_path()).size();

    window->close();
    // close() returns while the question is still open, so the test can go on and inspect the box.
    // A cast that gives null means no question was asked, or one of another kind.
    auto* box = qobject_cast<my_dialogs::YesNoBox*>(app.close_box());
    QVERIFY(box);
    QCOMPARE(box->layout()->message(), MainApp::close_question(task));
    QVERIFY(box->layout()->message().startsWith("「" + task + "」を実行中です。"));
    QVERIFY(window->isVisible());
    QVERIFY(!app.stopped());
    QVERIFY(!vars->is_abort);
    // A second close request while the question is open asks nothing more.
    window->close();
    // Still the same object: the second request neither replaced the box nor stacked another on
    // it.
    QCOMPARE(app.close_box(), static_cast<QObject*>(box));

    QTest::mouseClick(box->layout()->button_no(), Qt::LeftButton);
    // Gives the event loop a moment, so that a late close or stop caused by the "no" answer would
    // show in the checks below.
    QTest::qWait(20);
    QVERIFY(window->isVisible());
    QVERIFY(vars->sub_thread_is_running);
    QVERIFY(!vars->is_abort);
    QVERIFY(!returned);
    QCOMPARE(read_lines(log_path()).size(), lines_before);

    window->close();
    // The first box was answered, so the pointer is fetched again instead of reusing the old one.
    box = qobject_cast<my_dialogs::YesNoBox*>(app.close_box());
    QVERIFY(box);
    QTest::mouseClick(box->layout()->button_yes(), Qt::LeftButton);
    // No waiting between the click and these checks: the handler of "yes" is expected to raise the
    // abort flag, wait for the worker and close the window before it returns.
    QVERIFY(app.stopped());
    QVERIFY(!window->isVisible());
    QVERIFY(returned);  // the worker was stopped and has returned
    const auto lines = read_lines(log_path());
    QVERIFY(lines.size() > lines_before);
    // The old count is the index of the first new line: with 4 lines before, lines[4] is the
    // fifth. It must be the stop line; lines the worker still writes may only follow it, hence
    // "greater than" above instead of an exact count.
    QCOMPARE(message_of(lines[lines_before], "INFO"), std::string("======== アプリを終了しました ========"));
  }

  void closing_without_a_task_asks_nothing() {
    MainApp app;
    RootWidget* window = app.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->close());
    QVERIFY(app.close_box() == nullptr);
    QVERIFY(app.stopped());
    QVERIFY(!app.shared_vars().is_abort.load());
  }

  void window_settings() {
    MainApp app;
    RootWidget* window = app.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("法人情報抽出アプリ HOJINAVI"));
    QVERIFY(!window->windowIcon().isNull());
    // 1280 x 720 and at least 1024 x 600, or what the screen's work area holds
    // with the window's frame (the offscreen screen is 800 x 600).
    const QRect area = window->screen()->availableGeometry();
    const QMargins frame = window->windowHandle()->frameMargins();
    // The frame lies outside the widget's own size, so it is taken off the work area first.
    // boundedTo then takes the smaller value per side. A room of 1000 x 700 gives a start size of
    // 1000 x 700 and a minimum of 1000 x 600; one of 800 x 600 gives 800 x 600 for both.
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    QCOMPARE(window->size(), QSize(1280, 720).boundedTo(room));
    QCOMPARE(window->minimumSize(), QSize(1024, 600).boundedTo(room));
    QVERIFY(area.contains(window->frameGeometry()));
    QVERIFY(window->maximumWidth() > 1280 && window->maximumHeight() > 720);  // resizable
    // Qt clamps a resize to the minimum size, so asking for less shows that the minimum is really
    // enforced.
    window->resize(300, 200);
    QCOMPARE(window->size(), window->minimumSize());
    // Larger than the start size, and on a small screen larger than the screen: only the start
    // size is fitted to the work area, later resizing is free.
    window->resize(1400, 900);
    QCOMPARE(window->size(), QSize(1400, 900));

    // VL PGothic is every widget's default font.
    QCOMPARE(app.font_family(), QStringLiteral("VL PGothic"));
    // QFontInfo reports the font Qt really uses. QFont::family() would only repeat the name asked
    // for, even if the font file had failed to load and a substitute were drawn.
    QCOMPARE(QFontInfo(window->actionbar()->button_fetch_data->font()).family(), QStringLiteral("VL PGothic"));
    QCOMPARE(QFontInfo(window->version_screen()->label_license->font()).family(), QStringLiteral("VL PGothic"));
    QVERIFY(!window->testAttribute(Qt::WA_AcceptTouchEvents));
    QVERIFY(!QCoreApplication::testAttribute(Qt::AA_SynthesizeTouchForUnhandledMouseEvents));
    window->close();
  }

  void escape_does_not_close_the_window() {
    MainApp app;
    RootWidget* window = app.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Sent to the window and to a child, because a key press can reach the window directly or
    // travel up from the widget that has it.
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window->actionbar(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(window->isVisible());
    QVERIFY(!app.stopped());
    // Still the three start lines, so no stop was logged behind a window that merely stayed
    // visible.
    QCOMPARE(read_lines(log_path()).size(), std::size_t{3});
    window->close();
  }

  void action_bar_at_start() {
    // The bar alone, without window or application object: these texts and states come from its
    // own constructor.
    MyActionBar bar;
    QCOMPARE(bar.button_fetch_data->text(), QStringLiteral("データを取得"));
    QCOMPARE(bar.button_collect_zipcodes->text(), QStringLiteral("郵便番号の収集"));
    QCOMPARE(bar.group_switch_scene->text(), QStringLiteral("画面の切り替え"));
    QCOMPARE(bar.group_export_file->text(), QStringLiteral("ファイル出力"));
    QVERIFY(bar.button_fetch_data->isEnabled());
    QVERIFY(!bar.button_collect_zipcodes->isEnabled());
    QVERIFY(bar.group_switch_scene->isEnabled());
    QVERIFY(!bar.group_export_file->isEnabled());
    QVERIFY(!bar.icon_previous->icon().isNull());
    QCOMPARE(bar.icon_previous->iconSize(), QSize(32, 32));
    QCOMPARE(entry_texts(bar.group_switch_scene),
             QStringList({QStringLiteral("「営業品目」による抽出画面"), QStringLiteral("「特許情報」による抽出画面"),
                          QStringLiteral("「意匠情報」による抽出画面"), QStringLiteral("「商標情報」による抽出画面")}));
    // Three blanks between "UTF-8" and "BOM"; full-width parentheses.
    QCOMPARE(entry_texts(bar.group_export_file),
             QStringList({QString::fromUtf8("CSV ファイル\uFF08UTF-8   BOM あり\uFF09"),
                          QString::fromUtf8("CSV ファイル\uFF08UTF-8   BOM なし\uFF09"),
                          QString::fromUtf8("CSV ファイル\uFF08Shift_JIS\uFF09"),
                          QString::fromUtf8("Excel ブック\uFF08.xlsx\uFF09")}));
    // Below them a line, not to be chosen, says which kind Excel opens as it is.
    const QList<QAction*> all = bar.group_export_file->dropdown()->actions();
    // The hint comes last and is disabled, so choosable() leaves it out and the list compared
    // above has four entries, not five.
    QVERIFY(all.back()->objectName() == "export_excel_hint");
    QVERIFY(!all.back()->isEnabled());
    QVERIFY(all.back()->text().contains(QString::fromUtf8("Excel ブック\uFF08.xlsx\uFF09")));
  }

  void icon_acts_on_press_buttons_on_release() {
    MyActionBar bar;
    bar.resize(1280, 48);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    int icon = 0, fetch = 0, collect = 0;
    bar.handle_previous_icon_clicked = [&] { ++icon; };
    bar.handle_fetch_data_clicked = [&] { ++fetch; };
    bar.handle_collect_zipcodes_clicked = [&] { ++collect; };

    // Press and release are sent apart to see which of them calls the handler. The icon counts at
    // the press, and the release must not count a second time.
    QTest::mousePress(bar.icon_previous, Qt::LeftButton);
    QCOMPARE(icon, 1);
    QTest::mouseRelease(bar.icon_previous, Qt::LeftButton);
    QCOMPARE(icon, 1);

    QTest::mousePress(bar.button_fetch_data, Qt::LeftButton);
    QCOMPARE(fetch, 0);
    QTest::mouseRelease(bar.button_fetch_data, Qt::LeftButton);
    QCOMPARE(fetch, 1);

    // The handler is set, so a count of 0 can only come from the disabled state. The same click
    // after enabling gives 1.
    QTest::mouseClick(bar.button_collect_zipcodes, Qt::LeftButton);  // disabled at start
    QCOMPARE(collect, 0);
    bar.button_collect_zipcodes->setEnabled(true);
    QTest::mouseClick(bar.button_collect_zipcodes, Qt::LeftButton);
    QCOMPARE(collect, 1);
  }

  void dropdowns_open_at_their_widths_and_entries_call_the_handlers() {
    MyActionBar bar;
    bar.resize(1280, 48);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    std::vector<Scene> scenes;
    std::vector<FileType> file_types;
    bar.handle_switch_scene_clicked = [&](Scene scene) { scenes.push_back(scene); };
    bar.handle_export_file_clicked = [&](FileType type) { file_types.push_back(type); };

    // A disabled group does not open.
    QTest::mouseClick(bar.group_export_file, Qt::LeftButton);
    // The menu is asked for its visibility at once. The group is enabled by hand next, because a
    // bar on its own has nothing that would do so.
    QVERIFY(!bar.group_export_file->dropdown()->isVisible());
    bar.group_export_file->setEnabled(true);

    // Opens the menu once per entry and picks that entry with the mouse. The two vectors filled by
    // the handlers then show which value each position sends. A failed check inside only leaves
    // this lambda, but Qt Test still marks the case as failed.
    const auto choose_each = [](DropDownGroup* group, double factor) {
      const QList<QAction*> actions = choosable(group);
      const int entries = static_cast<int>(actions.size());
      for (int i = 0; i < entries; ++i) {
        QTest::mouseClick(group, Qt::LeftButton);
        QMenu* menu = group->dropdown();
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // The menu's width follows the group's. A group 200 pixels wide opens a menu of 360 with
        // factor 1.8 and of 480 with 2.4.
        QCOMPARE(menu->width(), qRound(factor * group->width()));
        // Pictures are saved only when the variable names a folder, and only for the first entry,
        // as the open menu looks the same each time.
        if (const QString shot = qEnvironmentVariable("HOJINAVI_SCREENSHOT_DIR"); !shot.isEmpty() && i == 0)
          menu->grab().save(shot + "/dropdown_" + group->objectName() + ".png");
        QAction* action = actions.at(i);
        const QPoint centre = menu->actionGeometry(action).center();
        // actionGeometry is in the menu's own coordinates. Moving there first makes the entry the
        // active one, as a real pointer would, before the click chooses it.
        QTest::mouseMove(menu, centre);
        QTest::mouseClick(menu, Qt::LeftButton, {}, centre);
        // The menu must be gone before the next round, or the next click on the group would meet
        // one that is still open.
        QTRY_VERIFY(!menu->isVisible());
      }
    };
    choose_each(bar.group_switch_scene, 1.8);
    choose_each(bar.group_export_file, 2.4);
    QCOMPARE(scenes, (std::vector<Scene>{Scene::BY_BUSINESS_ITEMS, Scene::BY_PATENT_INFO, Scene::BY_DESIGN_INFO,
                                         Scene::BY_TRADEMARK_INFO}));
    QCOMPARE(file_types, (std::vector<FileType>{FileType::CSV_UTF8_BOM, FileType::CSV_UTF8, FileType::CSV_SHIFT_JIS,
                                                FileType::XLSX}));
  }

  void icon_toggles_the_screens_and_three_controls_in_order() {
    MainApp app;
    RootWidget* window = app.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    MyActionBar* bar = window->actionbar();
    ScreenManager* screens = window->screen_manager();
    QCOMPARE(screens->current(), QStringLiteral("main_screen"));
    QCOMPARE(screens->currentWidget(), static_cast<QWidget*>(window->main_screen()));

    EnabledOrder order;
    for (QWidget* widget : std::initializer_list<QWidget*>{bar->button_fetch_data, bar->button_collect_zipcodes,
                                                           bar->group_switch_scene, bar->group_export_file})
      order.watch(widget);
    // Enabled by hand so that "untouched" means something: a toggle that disabled all four
    // controls would go unnoticed on one that is already disabled. The record of this change is
    // dropped on the next line.
    bar->button_collect_zipcodes->setEnabled(true);
    order.changes.clear();

    QTest::mousePress(bar->icon_previous, Qt::LeftButton);
    QTest::mouseRelease(bar->icon_previous, Qt::LeftButton);
    QCOMPARE(screens->current(), QStringLiteral("version_screen"));
    QCOMPARE(screens->direction, ScreenManager::Direction::UP);
    // group_export_file was already disabled, so it reports no change.
    QCOMPARE(order.changes,
             (std::vector<std::pair<QString, bool>>{{"group_switch_scene", false}, {"button_fetch_data", false}}));
    QVERIFY(!bar->button_fetch_data->isEnabled());
    QVERIFY(!bar->group_switch_scene->isEnabled());
    QVERIFY(!bar->group_export_file->isEnabled());
    QVERIFY(bar->button_collect_zipcodes->isEnabled());  // untouched by the toggle
    // The name of the current screen changes at the press, but both screens can be visible until
    // the slide ends. Visibility and position are therefore checked only afterwards.
    QTRY_VERIFY(!screens->is_sliding());
    QVERIFY(window->version_screen()->isVisible());
    QVERIFY(!window->main_screen()->isVisible());
    QCOMPARE(window->version_screen()->pos(), QPoint(0, 0));

    order.changes.clear();
    QTest::mousePress(bar->icon_previous, Qt::LeftButton);
    QTest::mouseRelease(bar->icon_previous, Qt::LeftButton);
    QCOMPARE(screens->current(), QStringLiteral("main_screen"));
    QCOMPARE(screens->direction, ScreenManager::Direction::DOWN);
    // The export group is switched on here although it was off before the first toggle: going back
    // enables all three and does not restore their former states.
    QCOMPARE(order.changes,
             (std::vector<std::pair<QString, bool>>{
                 {"group_switch_scene", true}, {"group_export_file", true}, {"button_fetch_data", true}}));
    QVERIFY(bar->button_collect_zipcodes->isEnabled());
    QTRY_VERIFY(!screens->is_sliding());
    QVERIFY(window->main_screen()->isVisible());
    QVERIFY(!window->version_screen()->isVisible());
    QCOMPARE(window->main_screen()->pos(), QPoint(0, 0));

    // A toggle in the middle of a slide ends on the right screen.
    QTest::mousePress(bar->icon_previous, Qt::LeftButton);
    QVERIFY(screens->is_sliding());
    // The second press comes before the event loop has run the slide to its end. The screen it
    // reverses must end hidden and the main screen at (0, 0), not somewhere in between.
    QTest::mousePress(bar->icon_previous, Qt::LeftButton);
    QCOMPARE(screens->current(), QStringLiteral("main_screen"));
    QTRY_VERIFY(!screens->is_sliding());
    QVERIFY(window->main_screen()->isVisible());
    QVERIFY(!window->version_screen()->isVisible());
    QCOMPARE(window->main_screen()->pos(), QPoint(0, 0));
    window->close();
  }

  void the_bar_commands_reach_the_main_screen() {
    MainApp app;
    RootWidget* window = app.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    MyActionBar* bar = window->actionbar();
    MainScreen* screen = window->main_screen();
    // Waits for the end of the slide, so every use starts and ends with a screen at rest.
    const auto toggle = [&] {
      QTest::mousePress(bar->icon_previous, Qt::LeftButton);
      QTest::mouseRelease(bar->icon_previous, Qt::LeftButton);
      QTRY_VERIFY(!window->screen_manager()->is_sliding());
    };
    // The index counts all actions of the menu, separators and disabled lines included, unlike
    // choosable(). In the scene menu 2 is the third entry, the design information.
    const auto choose = [](DropDownGroup* group, int index) {
      QTest::mouseClick(group, Qt::LeftButton);
      QMenu* menu = group->dropdown();
      QVERIFY(QTest::qWaitForWindowExposed(menu));
      const QPoint centre = menu->actionGeometry(menu->actions().at(index)).center();
      QTest::mouseMove(menu, centre);
      QTest::mouseClick(menu, Qt::LeftButton, {}, centre);
      QTRY_VERIFY(!menu->isVisible());
    };

    // A scene entry switches the main screen's scene.
    choose(bar->group_switch_scene, 2);
    QCOMPARE(app.shared_vars().current_scene, Scene::BY_DESIGN_INFO);
    QCOMPARE(screen->title_label->text(), QStringLiteral("「意匠情報」による法人情報の抽出"));
    choose(bar->group_switch_scene, 0);
    QCOMPARE(app.shared_vars().current_scene, Scene::BY_BUSINESS_ITEMS);

    // To the version screen and back before any fetch: the export group is
    // enabled, and its entries say there is nothing to write.
    QVERIFY(!bar->group_export_file->isEnabled());
    toggle();
    toggle();
    QVERIFY(bar->group_export_file->isEnabled());
    choose(bar->group_export_file, 1);
    QCOMPARE(screen->status_text(), QStringLiteral("出力するデータがありません。"));

    // The collection command works from the version screen too.
    std::atomic<int> collections{0};
    screen->set_collect_function([&](std::shared_ptr<const Table> input, const DisplayStatus&) {
      ++collections;
      return input;
    });
    // Nothing was fetched in this case, so the button is still disabled and has to be enabled by
    // hand for the click to count.
    bar->button_collect_zipcodes->setEnabled(true);
    toggle();
    QCOMPARE(window->screen_manager()->current(), QStringLiteral("version_screen"));
    QVERIFY(bar->button_collect_zipcodes->isEnabled());
    QTest::mouseClick(bar->button_collect_zipcodes, Qt::LeftButton);
    QTRY_VERIFY(!app.shared_vars().sub_thread_is_running.load());
    QCOMPARE(collections.load(), 1);
    QCOMPARE(window->screen_manager()->current(), QStringLiteral("version_screen"));
    toggle();

    // Back from the version screen while a fetch runs: the three controls are
    // enabled, and "データを取得" asks the running task to stop.
    std::atomic<bool> fetch_started{false};
    SharedVars& shared = app.shared_vars();
    screen->set_fetch_function([&](const DisplayStatus&) -> MainScreen::FetchResult {
      // Set from inside the worker, so the test goes on only when the fetch is really blocked and
      // waiting for the abort flag.
      fetch_started = true;
      while (!shared.is_abort.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return std::nullopt;
    });
    QTest::mouseClick(bar->button_fetch_data, Qt::LeftButton);
    QTRY_VERIFY(fetch_started.load());
    QVERIFY(shared.sub_thread_is_running.load());
    toggle();
    // On the version screen the button is disabled even with a fetch running, so the fetch cannot
    // be stopped from there. The toggle back enables it again and leaves the task alone.
    QVERIFY(!bar->button_fetch_data->isEnabled());
    toggle();
    QVERIFY(bar->button_fetch_data->isEnabled());
    QVERIFY(bar->group_switch_scene->isEnabled());
    QVERIFY(bar->group_export_file->isEnabled());
    QVERIFY(shared.sub_thread_is_running.load());
    QVERIFY(!shared.is_abort.load());
    // The same button now means stop: the click raises is_abort, the loop above ends and the fetch
    // returns without a result.
    QTest::mouseClick(bar->button_fetch_data, Qt::LeftButton);
    QTRY_VERIFY(!shared.sub_thread_is_running.load());
    // The flag is down again after the stop. Left up, it would end the next task as soon as that
    // looked at it.
    QVERIFY(!shared.is_abort.load());
    QCOMPARE(bar->button_fetch_data->text(), QStringLiteral("データを取得"));
    window->close();
  }

  void version_screen_texts_and_links() {
    VersionScreen screen;
    screen.resize(1280, 672);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QCOMPARE(screen.objectName(), QStringLiteral("version_screen"));
    QCOMPARE(screen.label_version->text(), QString::fromUtf8("\uFF5E Version 1.0.1.0 \uFF5E"));
    // The length is passed along with the data, so the conversion does not depend on a closing
    // zero.
    QCOMPARE(screen.label_copyright->text(), QString::fromUtf8(COPYRIGHT.data(), COPYRIGHT.size()));
    QVERIFY(screen.image_icon->pixmap().isNull() == false);
    QVERIFY(screen.image_logo->pixmap().isNull() == false);

    const QString target = QString::fromStdString(gbizinfo_base_url()) + "/index.html";
    QVERIFY(screen.label_link->text().contains(QStringLiteral("gBizINFO (METI) 経済産業省")));
    QVERIFY(screen.label_link->text().contains("href=\"" + target + "\""));
    QVERIFY(screen.label_link->text().contains(QStringLiteral("#c0b0ff")));

    std::vector<QUrl> opened;
    // Takes the place of the real opener, so the test records the address and no browser starts.
    screen.url_opener = [&](const QUrl& url) { opened.push_back(url); };
    // The signal is sent by hand, as a click on the link would do, which spares the test from
    // finding the link's position in the label.
    emit screen.label_link->linkActivated(target);
    QCOMPARE(opened.size(), std::size_t{1});
    QCOMPARE(opened[0].toString(), target);
    QVERIFY(screen.isVisible());

    // The shipped licence has links and is taller than its box: it scrolls, but only vertically.
    QVERIFY(screen.label_license->text().contains(QStringLiteral("<a href=")));
    QCOMPARE(screen.scroll_view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The range of the scroll bar is known only after the layout has run, so this is polled.
    QTRY_VERIFY(screen.scroll_view->verticalScrollBar()->maximum() > 0);
    // As wide as the viewport, the text wraps at its edge. With the horizontal bar off, a wider
    // label would be cut.
    QCOMPARE(screen.label_license->width(), screen.scroll_view->viewport()->width());
    if (const QString shot = qEnvironmentVariable("HOJINAVI_SCREENSHOT_DIR"); !shot.isEmpty())
      screen.grab().save(shot + "/version_screen.png");

    // Font sizes follow the widths of the labels.
    QCOMPARE(screen.label_version->font().pixelSize(), qRound(screen.label_version->width() / 20.0));
    QCOMPARE(screen.label_copyright->font().pixelSize(), qRound(screen.label_copyright->width() / 24.0));
    QCOMPARE(screen.label_link->font().pixelSize(), qRound(screen.label_link->width() / 48.0));
    QCOMPARE(screen.label_license->font().pixelSize(), qRound(screen.label_license->width() / 48.0));
  }

  void missing_license_leaves_the_box_empty() {
    // init() pointed the base at the build folder; this overrides it for one case. It has to come
    // before the screen is built, as the constructor loads the licence.
    helper::set_resource_base(work_dir_->path().toStdString());  // holds no LICENSE.TXT
    VersionScreen screen;
    QVERIFY(screen.label_license->text().isEmpty());
    QCOMPARE(screen.label_version->text(), QString::fromUtf8("\uFF5E Version 1.0.1.0 \uFF5E"));
  }

  void a_short_license_is_only_as_tall_as_its_text() {
    helper::set_resource_base(work_dir_->path().toStdString());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the screen reads it.
    std::ofstream(work_dir_->path().toStdString() + "/LICENSE.TXT", std::ios::binary)
        << "短いライセンス https://example.com/\n";
    VersionScreen screen;
    screen.resize(1280, 672);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QLabel* label = screen.label_license;
    QTRY_COMPARE(label->width(), screen.scroll_view->viewport()->width());
    // The height must be exactly what the wrapped text needs at this width. A label stretched to
    // fill the box would fail here and in the half-height check below.
    QTRY_COMPARE(label->height(), label->heightForWidth(label->width()));
    QVERIFY(label->height() < screen.scroll_view->viewport()->height() / 2);
    QCOMPARE(label->y(), 0);
    QCOMPARE(screen.scroll_view->verticalScrollBar()->maximum(), 0);
    const QString shot = qEnvironmentVariable("HOJINAVI_SCREENSHOT_DIR");
    if (!shot.isEmpty()) screen.grab().save(shot + "/version_screen_short_license.png");
  }

  void undecodable_license_leaves_the_box_empty() {
    helper::set_resource_base(work_dir_->path().toStdString());
    // In UTF-8 the byte E9 announces a sequence of three bytes, but a blank follows, so the text
    // is invalid. The whole licence is dropped then; the readable part is not shown either.
    std::ofstream(work_dir_->path().toStdString() + "/LICENSE.TXT", std::ios::binary)
        << "caf\xE9 https://example.com/\n";
    VersionScreen screen;
    QVERIFY(screen.label_license->text().isEmpty());
  }

  void license_lines_become_links_to_the_end_of_the_line() {
    const QString color = QStringLiteral("c0b0ff");
    // Builds the expected link. Both values go into one arg() call, which replaces in a single
    // pass, so a percent sign in a target would not be taken for a place marker.
    const auto link = [&](const QString& target) {
      return QStringLiteral("<a href=\"%1\" style=\"color:#%2; text-decoration:underline;\">%1</a>").arg(target, color);
    };
    struct Case {
      QString text;
      QString html;
    };
    const Case cases[] = {
        {"plain words", "plain words"},
        {"see https://example.com/x and more  ", "see " + link("https://example.com/x and more  ")},
        {"http://a.example/ then https://b.example/", link("http://a.example/ then https://b.example/")},
        {"nothing after http://", "nothing after http://"},
        {"https://x", link("https://x")},
        {"a < b & c https://q.example/?a=1&b=2", "a &lt; b &amp; c " + link("https://q.example/?a=1&amp;b=2")},
        {"line one\r\nhttps://two.example\nthree", "line one<br>" + link("https://two.example") + "<br>three"},
        {"ftp://no.example", "ftp://no.example"},
    };
    for (const auto& c : cases) QCOMPARE(VersionScreen::linkify(c.text, color), c.html);
  }

  void resources_beside_the_executable_make_a_packaged_build() {
    QVERIFY(MainApp::is_packaged(HOJINAVI_BINARY_DIR));
    // The temporary folder is still empty here, so it has no resources to be found.
    QVERIFY(!MainApp::is_packaged(work_dir_->path().toStdString()));
    QVERIFY(!MainApp::is_packaged({}));
  }

  void a_packaged_build_in_a_folder_named_in_japanese_finds_its_resources() {
    // As installed below a Japanese user name (C:\Users\田中\AppData\Local\Programs\HOJINAVI).
    const fs::path dir = path_from_utf8(work_dir_->path().toStdString()) / path_from_utf8("田中") / "HOJINAVI";
    fs::create_directories(dir / "VLGothic");
    // The font file is the only resource copied, and the check below expects it to be enough for a
    // packaged build.
    fs::copy_file(path_from_utf8(HOJINAVI_BINARY_DIR "/VLGothic/VL-PGothic-Regular.ttf"),
                  dir / "VLGothic" / "VL-PGothic-Regular.ttf");
    QVERIFY(MainApp::is_packaged(dir));
    MainApp::prepare_toolkit(dir);
    const std::string font = get_resource_path("VLGothic/VL-PGothic-Regular.ttf");
    // Put back before the comparisons, since a failed one leaves the function at once. The path
    // was already read into a string.
    MainApp::prepare_toolkit(HOJINAVI_BINARY_DIR);
    QCOMPARE(path_from_utf8(font), dir / "VLGothic" / "VL-PGothic-Regular.ttf");
    QVERIFY2(QFile::exists(QString::fromStdString(font)), font.c_str());
  }

  void the_program_logs_start_and_stop_in_its_working_folder() {
    // The real entry, started from a folder without resources: they are found
    // beside the executable, and only the log goes into the working folder.
#ifdef _WIN32
    QSKIP(
        "QProcess::terminate asks a Windows program's native windows to close; the offscreen "
        "platform has none, so the stop cannot be asked for this way");
#endif
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work_dir_->path());
    // The executable is named by its full path in the build folder, while the working folder holds
    // nothing. Resources looked up in the working folder would not be found.
    process.start(QStringLiteral(HOJINAVI_BINARY_DIR "/hojinavi"));
    QVERIFY(process.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(read_lines(log_path()).size() >= 3, 30000);
    // The start lines are written before the window exists. The pause gives the program time to
    // reach its event loop before it is asked to stop.
    QTest::qWait(200);
    // On Unix this is a SIGTERM, which by default kills a process without any farewell. The normal
    // exit, code 0 and the stop line show that the program handles it as a close.
    process.terminate();  // closes the window the normal way
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const auto lines = read_lines(log_path());
    QCOMPARE(lines.size(), std::size_t{4});
    QCOMPARE(message_of(lines[0], "INFO"),
             std::string("========「法人情報抽出アプリ HOJINAVI」を起動しました ========"));
    QCOMPARE(message_of(lines[1], "INFO"), std::string("Version 1.0.1.0"));
    QCOMPARE(message_of(lines[2], "INFO"), std::string(COPYRIGHT));
    QCOMPARE(message_of(lines[3], "INFO"), std::string("======== アプリを終了しました ========"));
    // Hidden files are listed too, so a forgotten probe or temporary file would show. The lock
    // file itself stays after the exit.
    QCOMPARE(QDir(work_dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("HOJINAVI.lock"), QStringLiteral("logs")}));
  }

  // A second window, and a fetch, in a folder where HOJINAVI runs: they say so
  // and touch nothing there, neither the cache files, nor "__temp", nor the log.
  void a_second_start_in_the_same_folder_touches_nothing() {
    const fs::path work = path_from_utf8(work_dir_->path().toStdString()) / path_from_utf8("法人データ");
    fs::create_directories(work / "__temp" / "jigyosyo");
    // The contents are made up. Only their being unchanged matters, so the files need not be
    // valid.
    const std::vector<std::pair<fs::path, std::string>> kept = {
        {work / "by_business_item.parquet", "business items of today"},
        {work / "by_patent_info.parquet", "patents of today"},
        {work / "__temp" / "downloaded_file.zip", "half a download"},
        {work / "__temp" / "jigyosyo" / "JIGYOSYO.CSV", "offices"}};
    for (const auto& [path, text] : kept) {
      std::ofstream(path, std::ios::binary) << text;
      // An hour in the past, so that writing a file again, even with the same bytes, moves its
      // time visibly.
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const QString folder = QString::fromStdString(path_to_utf8(work));
    const auto start = [&](QProcess& process, const QString& program, const QStringList& arguments) {
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert("QT_QPA_PLATFORM", "offscreen");
      environment.insert("HOJINAVI_GBIZINFO_BASE_URL", "https://127.0.0.1:1");  // no server
      process.setProcessEnvironment(environment);
      process.setWorkingDirectory(folder);
      process.start(program, arguments);
      return process.waitForStarted(10000);
    };
    QProcess first;
    QVERIFY(start(first, QStringLiteral(HOJINAVI_BINARY_DIR "/hojinavi"), {}));
    const fs::path log = work / "logs" / "HOJINAVI.log";
    QTRY_VERIFY_WITH_TIMEOUT(read_lines(log).size() >= 3, 30000);
    const auto log_before = read_lines(log);
    // Read back instead of reusing the value set above, as a file system may round the time it
    // stores.
    std::vector<fs::file_time_type> times;
    for (const auto& entry : kept) times.push_back(fs::last_write_time(entry.first));

    QProcess second;
    QVERIFY(start(second, QStringLiteral(HOJINAVI_BINARY_DIR "/hojinavi"), {}));
    QByteArray said;
    // Each read empties the process's buffer, so the pieces are gathered in one variable. The
    // notice may arrive in parts, and a part alone might not contain the phrase.
    QTRY_VERIFY_WITH_TIMEOUT((said += second.readAllStandardError()).contains("すでに起動しています"), 30000);
    QVERIFY2(QString::fromUtf8(said).contains(QStringLiteral("法人データ")), said.constData());
    QProcess fetch;
    QVERIFY(start(fetch, QStringLiteral(HOJINAVI_BINARY_DIR "/hojinavi-cli"), {QStringLiteral("fetch")}));
    QVERIFY(fetch.waitForFinished(30000));
    // The refused fetch ends by itself with an error code, while the second window stays open
    // until its notice is read.
    QCOMPARE(fetch.exitCode(), 1);
    const QString refusal = QString::fromUtf8(fetch.readAllStandardError());
    QVERIFY2(refusal.contains(QStringLiteral("このフォルダーでは HOJINAVI が実行中です")), qPrintable(refusal));
    QVERIFY2(refusal.contains(QStringLiteral("法人データ")), qPrintable(refusal));
    // The second window waits for its notice to be read; it has started nothing.
    QVERIFY(second.state() == QProcess::Running);
    second.kill();
    QVERIFY(second.waitForFinished(10000));

    for (std::size_t i = 0; i < kept.size(); ++i) {
      QCOMPARE(test::read_file(kept[i].first), kept[i].second);
      QVERIFY(fs::last_write_time(kept[i].first) == times[i]);
    }
    QCOMPARE(read_lines(log), log_before);
    // Killed, so the program has no chance to tidy up. The later fetch shows that the lock does
    // not depend on an orderly exit.
    first.kill();
    QVERIFY(first.waitForFinished(30000));
    // The lock went with the process: a fetch may run now (it fails here, with no server).
    QProcess later;
    QVERIFY(start(later, QStringLiteral(HOJINAVI_BINARY_DIR "/hojinavi-cli"), {QStringLiteral("fetch")}));
    QVERIFY(later.waitForFinished(60000));
    // The fetch has no server and may fail for that reason. Only the refusal must be absent, so
    // the exit code is not checked.
    QVERIFY(!QString::fromUtf8(later.readAllStandardError()).contains(QStringLiteral("実行中です")));
  }

  // The notice of a start folder that cannot be written names both folders, is
  // shown over the window at once, and the log says which folder is used.
  void an_unwritable_start_folder_is_told_and_logged() {
    // Filled by hand, so no unwritable folder is needed: reporting is tested here apart from
    // choosing.
    WorkingFolder chosen;
    chosen.refused = path_from_utf8("/opt/HOJINAVI");
    chosen.refusal = "Permission denied";
    chosen.folder = path_from_utf8(work_dir_->path().toStdString());
    // Paths are shown with the system's separators.
    const std::string refused = path_to_utf8(fs::path(chosen.refused).make_preferred());
    const std::string folder = path_to_utf8(fs::path(chosen.folder).make_preferred());
    MainApp app;
    app.report_working_folder(chosen, {});
    const auto lines = read_lines(log_path());
    // The three start lines plus two for the folders: the refused one as an error, the chosen one
    // as information.
    QCOMPARE(lines.size(), std::size_t{5});
    QCOMPARE(message_of(lines[3], "ERROR"), "作業フォルダーに書き込めません: \"" + refused + "\" : Permission denied");
    QCOMPARE(message_of(lines[4], "INFO"), "作業フォルダー: \"" + folder + "\"");
    RootWidget* window = app.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Called after the window is on screen, since the notice is shown over it.
    app.show_start_notice();
    auto* box = qobject_cast<my_dialogs::MessageBox*>(app.start_notice_box());
    QVERIFY(box != nullptr);
    QCOMPARE(app.start_notice(), QString::fromStdString("このフォルダーには書き込めません:\n\"" + refused +
                                                        "\"\n"
                                                        "データとログは次のフォルダーに保存します:\n\"" +
                                                        folder + "\""));
    QVERIFY(box->layout()->message_label()->isVisible());
    const QString shown = box->layout()->message_label()->text();
    // The label holds HTML, so the paths are searched for in escaped form; a quotation mark, for
    // one, stands there as an entity.
    QVERIFY(shown.contains(QString::fromStdString(folder).toHtmlEscaped()));
    QVERIFY(shown.contains(QString::fromStdString("\"" + refused + "\"").toHtmlEscaped()));
    window->close();
  }

  void the_working_folder_is_the_start_folder_when_it_takes_files() {
    const fs::path here = path_from_utf8(work_dir_->path().toStdString());
    const fs::path fallback = here / path_from_utf8("書類") / "HOJINAVI";
    WorkingFolder chosen = choose_working_folder(here, fallback);
    QCOMPARE(chosen.folder, here);
    QVERIFY(chosen.refused.empty());
    // The fallback folder is made only when it is needed. A writable start folder must not leave
    // an empty one behind.
    QVERIFY(!fs::exists(fallback));
    // The probe file went again.
    QCOMPARE(QDir(work_dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    // A start folder that is no folder (or gone): the fallback, made.
    const fs::path gone = here / path_from_utf8("消えたフォルダー");
    chosen = choose_working_folder(gone, fallback);
    QCOMPARE(chosen.folder, fallback);
    QCOMPARE(chosen.refused, gone);
    QVERIFY(chosen.writable);
    QVERIFY(fs::is_directory(fallback));
    // Neither takes files: the start folder stays, not writable.
    std::ofstream(here / "file") << "x";
    // A folder cannot be made below a regular file, so this fallback fails for every user,
    // whatever the rights.
    chosen = choose_working_folder(gone, here / "file" / "HOJINAVI");
    QCOMPARE(chosen.folder, gone);
    QVERIFY(!chosen.writable);
  }

  void a_folder_this_user_cannot_write_sends_the_program_to_the_documents_folder() {
#ifdef _WIN32
    QSKIP("a folder without write permission for the user needs another account under Wine");
#else
    // Run as "nobody" in a folder of root's, with a home folder of its own.
    const fs::path root_only = path_from_utf8(work_dir_->path().toStdString()) / path_from_utf8("インストール先");
    const fs::path home = path_from_utf8(work_dir_->path().toStdString()) / path_from_utf8("田中");
    fs::create_directories(root_only);
    fs::create_directories(home);
    // The temporary folder is created for its owner alone. The other user must be able to pass
    // through it to reach both folders below.
    fs::permissions(path_from_utf8(work_dir_->path().toStdString()), fs::perms::all);
    fs::permissions(root_only, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    // Without the right to give files away the case cannot be set up, so it is skipped, not
    // failed.
    if (::chown(home.c_str(), 65534, 65534) != 0) QSKIP("cannot give the home folder to another user");
    if (::geteuid() != 0) QSKIP("needs to start the program as another user");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", QString::fromStdString(path_to_utf8(home)));
    // Qt looks up the documents folder through this configuration folder. An inherited value could
    // lead to another user's settings instead of the new home.
    environment.remove("XDG_CONFIG_HOME");
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(path_to_utf8(home)));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(path_to_utf8(root_only)));
    // Runs in the child between fork and exec. The group is changed first, because once the user
    // is given up the right to change the group is gone. _exit leaves without running the exit
    // handlers copied from the parent.
    process.setChildProcessModifier([] {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    });
    process.start(QStringLiteral(HOJINAVI_BINARY_DIR "/hojinavi"));
    QVERIFY(process.waitForStarted(10000));
    const fs::path log = home / "Documents" / "HOJINAVI" / "logs" / "HOJINAVI.log";
    QTRY_VERIFY_WITH_TIMEOUT(read_lines(log).size() >= 5, 30000);
    process.kill();
    QVERIFY(process.waitForFinished(30000));
    const auto lines = read_lines(log);
    // rfind with position 0 is a "starts with" test. The rest of the line is the system's own
    // reason, whose wording may differ.
    QCOMPARE(message_of(lines[3], "ERROR")
                 .rfind("作業フォルダーに書き込めません: \"" + path_to_utf8(root_only) + "\" : ", 0),
             std::size_t{0});
    QCOMPARE(message_of(lines[4], "INFO"), "作業フォルダー: \"" + path_to_utf8(home / "Documents" / "HOJINAVI") + "\"");
    // Neither log, lock nor probe file may be left in the refused folder.
    QVERIFY(fs::is_empty(root_only));
    QVERIFY(fs::exists(home / "Documents" / "HOJINAVI" / "HOJINAVI.lock"));
#endif
  }

  void without_a_display_the_program_explains_and_fails() {
#ifdef _WIN32
    QSKIP("a Linux desktop's display variables: a Windows program always has its desktop");
#endif
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // An inherited platform name, such as "offscreen", would let the program start without any
    // display and defeat the case.
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work_dir_->path());
    process.start(QStringLiteral(HOJINAVI_BINARY_DIR "/hojinavi"));
    QVERIFY(process.waitForFinished(30000));
    // A failed start still has to be an orderly exit: the code is not 0, but the process was not
    // ended by a signal.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("no display")), qPrintable(error));
    // Also in the log: a program without a console shows nothing on standard error.
    const auto lines = read_lines(log_path());
    // Only the error: the usual start lines are not written when there is no display to start on.
    QCOMPARE(lines.size(), std::size_t{1});
    QCOMPARE(message_of(lines[0], "ERROR"),
             std::string("HOJINAVI を起動できません: 表示先の画面（ディスプレイ）が見つかりません。"));
  }

  void an_unreachable_display_is_explained_too() {
#ifdef _WIN32
    QSKIP("an X display: on a Windows desktop Qt answers a platform it lacks with a message box that waits");
#endif
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("WAYLAND_DISPLAY");
    // Here a display is named, so a check of the variables alone finds nothing wrong. The failure
    // comes only when Qt tries to connect.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", ":917");
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work_dir_->path());
    process.start(QStringLiteral(HOJINAVI_BINARY_DIR "/hojinavi"));
    QVERIFY(process.waitForFinished(30000));
    // Qt reports this failure as a fatal message, which by default aborts the process.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);  // no crash
    QVERIFY(process.exitCode() != 0);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("no display")), qPrintable(error));
    const auto lines = read_lines(log_path());
    QVERIFY(lines.size() >= 2);  // Qt's message goes on over several lines
    QCOMPARE(message_of(lines[0], "ERROR"),
             std::string("HOJINAVI を起動できません: 表示先の画面（ディスプレイ）が見つかりません。"));
    // Only the beginning is fixed. The text behind it is Qt's own and can change with its version.
    QCOMPARE(message_of(lines[1], "ERROR").rfind("QtFatalMsg : ", 0), std::size_t{0});
  }
};

int main(int argc, char* argv[]) {
  // Done before the application object is built, since some Qt settings must be in place by then.
  // Most cases run against the build folder's resources, which init() sets again each time.
  MainApp::prepare_toolkit(HOJINAVI_BINARY_DIR);
  QApplication application(argc, argv);
  AppShellTest test;
  // Takes Qt Test's own arguments, such as the name of a single case to run. The result is the
  // number of failed cases, so the exit code is 0 only when none failed.
  return QTest::qExec(&test, argc, argv);
}

#include "app_shell_test.moc"
