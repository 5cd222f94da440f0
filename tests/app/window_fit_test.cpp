// The window on small and scaled screens, on real widgets: a screen of
// --screen WIDTHxHEIGHT physical pixels at --scale (the system's scaling) with
// a taskbar of --taskbar pixels at its bottom, and a title bar of --title-bar
// logical pixels above the window. The offscreen screen is made the work area
// (the screen without the taskbar). The window must open inside it, and at the
// size left by the title bar every control, five lines of status text and the
// progress bar must show.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/main_app.h"
#include "app/main_screen.h"
#include "app/my_action_bar.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/root_widget.h"
#include "core/common/file_io.h"
#include "core/common/helper.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/header_item.h"

using namespace hojinavi;
namespace fs = std::filesystem;

namespace {

struct ScreenSetting {
  QSize screen{1366, 768};
  double scale = 1.0;
  int taskbar = 40;
  int title_bar = 31;
};
ScreenSetting setting;

constexpr const char* FIVE_LINES =
    "郵便番号を収集しています... (36,000 / 60,000 件)\n選択された営業品目: 71 件\n該当する法人: 300,000 件\n"
    "（郵便番号 一部収集済み）\nメモリの使用量: 1,234 MB";

// `inner` lies inside `outer`, whole and not empty.
bool inside(const QRect& inner, const QRect& outer) { return !inner.isEmpty() && outer.contains(inner); }

QString text_of(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

class WindowFitTest : public QObject {
  Q_OBJECT

 private:
  fs::path previous_dir_;
  std::unique_ptr<QTemporaryDir> work_dir_;

  QRect work_area() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

 private slots:
  void init() {
    previous_dir_ = fs::current_path();
    work_dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/hojinavi_fit_XXXXXX");
    QVERIFY(work_dir_->isValid());
    fs::current_path(path_from_utf8(work_dir_->path().toStdString()));
    helper::set_resource_base(HOJINAVI_BINARY_DIR);
  }

  void cleanup() {
    fs::current_path(previous_dir_);
    work_dir_.reset();
  }

  void the_screen_is_the_one_asked_for() {
    const QRect area = work_area();
    QCOMPARE(area.width(), qRound(setting.screen.width() / setting.scale));
    QCOMPARE(area.height(), qRound((setting.screen.height() - setting.taskbar) / setting.scale));
  }

  // The frame of the placed window, title bar included, lies in the work area.
  void the_placement_keeps_the_frame_inside_the_work_area() {
    for (const QMargins& frame : {QMargins(0, setting.title_bar, 0, 0), QMargins(8, setting.title_bar, 8, 8)}) {
      const MainApp::Placement placement = MainApp::place_window(work_area(), frame);
      const QRect outer = placement.geometry.marginsAdded(frame);
      QVERIFY2(inside(outer, work_area()), qPrintable(text_of(outer) + " in " + text_of(work_area())));
      QVERIFY(placement.geometry.width() >= placement.minimum.width());
      QVERIFY(placement.geometry.height() >= placement.minimum.height());
      QVERIFY(placement.minimum.width() <= MainApp::MINIMUM_WIDTH);
      QVERIFY(placement.minimum.height() <= MainApp::MINIMUM_HEIGHT);
      QVERIFY(placement.geometry.width() <= MainApp::WINDOW_WIDTH);
      QVERIFY(placement.geometry.height() <= MainApp::WINDOW_HEIGHT);
    }
  }

  void the_window_opens_inside_the_work_area() {
    MainApp app;
    RootWidget* window = app.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY2(inside(window->frameGeometry(), work_area()),
             qPrintable(text_of(window->frameGeometry()) + " in " + text_of(work_area())));
    // It can be made no smaller than the minimum, which the work area holds with the frame.
    const QMargins frame = window->windowHandle()->frameMargins();
    window->resize(300, 200);
    QCOMPARE(window->size(), window->minimumSize());
    QCOMPARE(window->minimumWidth(),
             std::min(MainApp::MINIMUM_WIDTH, work_area().width() - frame.left() - frame.right()));
    QCOMPARE(window->minimumHeight(),
             std::min(MainApp::MINIMUM_HEIGHT, work_area().height() - frame.top() - frame.bottom()));
    window->close();
  }

  // At the inner size that the work area leaves below a title bar, during a task
  // with the longest status text: nothing is cut off.
  void every_control_the_status_and_the_progress_bar_show() {
    MainApp app;
    RootWidget* window = app.build();
    const MainApp::Placement placement = MainApp::place_window(work_area(), QMargins(0, setting.title_bar, 0, 0));
    window->setMinimumSize(placement.minimum);
    window->setGeometry(placement.geometry);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    MainScreen* screen = window->main_screen();

    std::atomic<bool> release{false};
    screen->set_fetch_function([&](const DisplayStatus& show) -> MainScreen::FetchResult {
      show(FIVE_LINES);
      screen->report_progress(42, 100);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return std::nullopt;
    });
    screen->fetch_data_async();
    QTRY_VERIFY(screen->progress_bar->isVisible());
    QTRY_COMPARE(screen->status_text(), QString::fromUtf8(FIVE_LINES));
    QCoreApplication::processEvents();

    // At the placed size, then at the smallest the window can be made.
    for (const QSize& size : {placement.geometry.size(), placement.minimum}) {
      window->resize(size);
      QCoreApplication::processEvents();
      const QRect window_rect = window->rect();
      QCOMPARE(window_rect.size(), size);
      auto rect_in_window = [&](QWidget* widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };
      std::vector<QWidget*> shown = {window->actionbar()->button_fetch_data,
                                     window->actionbar()->button_collect_zipcodes,
                                     window->actionbar()->group_switch_scene,
                                     window->actionbar()->group_export_file,
                                     screen->title_label,
                                     screen->preview_button,
                                     screen->deselect_all_button,
                                     screen->select_all_button,
                                     screen->scroll_to_top_button,
                                     screen->scroll_to_bottom_button,
                                     screen->search_mode_spinner,
                                     screen->prefecture_spinner,
                                     screen->datagrid,
                                     screen->status_label,
                                     screen->progress_bar,
                                     screen->elapsed_label};
      for (QWidget* widget : shown) {
        QVERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
        QVERIFY2(
            inside(rect_in_window(widget), window_rect),
            qPrintable(widget->objectName() + ": " + text_of(rect_in_window(widget)) + " in " + text_of(window_rect)));
      }
      // The buttons and selectors of the controls row keep the height their text needs.
      for (QWidget* widget : std::vector<QWidget*>{screen->deselect_all_button, screen->search_mode_spinner,
                                                   screen->prefecture_spinner}) {
        QVERIFY2(widget->height() >= widget->sizeHint().height() - 2,
                 qPrintable(widget->objectName() +
                            QStringLiteral(": %1 < %2").arg(widget->height()).arg(widget->sizeHint().height())));
      }
      // Five lines of status text fit the label; the label does not reach into the progress row.
      QLabel* status = screen->status_label;
      QVERIFY2(
          status->height() >= status->heightForWidth(status->width()),
          qPrintable(QStringLiteral("%1 < %2").arg(status->height()).arg(status->heightForWidth(status->width()))));
      QVERIFY(rect_in_window(status).bottom() < rect_in_window(screen->progress_bar).top());
      QVERIFY(rect_in_window(screen->datagrid).bottom() < rect_in_window(status).top());
      QVERIFY(screen->datagrid->height() > 100);  // the grid gives way, but stays a grid
    }

    release = true;
    QTRY_VERIFY(!app.shared_vars().sub_thread_is_running.load());
    window->close();
  }
};

int main(int argc, char* argv[]) {
  // The screen's own arguments, before Qt sees the rest.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const QByteArray arg = argv[i];
    if (arg == "--screen" && i + 1 < argc) {
      const QList<QByteArray> parts = QByteArray(argv[++i]).split('x');
      if (parts.size() == 2) setting.screen = QSize(parts[0].toInt(), parts[1].toInt());
    } else if (arg == "--scale" && i + 1 < argc) {
      setting.scale = QByteArray(argv[++i]).toDouble();
    } else if (arg == "--taskbar" && i + 1 < argc) {
      setting.taskbar = QByteArray(argv[++i]).toInt();
    } else if (arg == "--title-bar" && i + 1 < argc) {
      setting.title_bar = QByteArray(argv[++i]).toInt();
    } else {
      rest.push_back(argv[i]);
    }
  }
  // The offscreen platform with one screen as large as the work area, at the scale.
  // Relative to the current folder: the platform's options are separated by colons,
  // so a path with a drive letter cannot be given.
  const QString config = QStringLiteral("hojinavi_fit_screen_%1.json").arg(QCoreApplication::applicationPid());
  {
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(QStringLiteral("{\"screens\": [{\"name\": \"work-area\", \"x\": 0, \"y\": 0, \"width\": %1, "
                              "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96}]}")
                   .arg(setting.screen.width())
                   .arg(setting.screen.height() - setting.taskbar)
                   .toUtf8());
  }
  qputenv("QT_SCALE_FACTOR", QByteArray::number(setting.scale));
  qunsetenv("QT_QPA_PLATFORM");
  QByteArray platform_option = "-platform";
  QByteArray platform = ("offscreen:configfile=" + config).toLocal8Bit();
  rest.push_back(platform_option.data());
  rest.push_back(platform.data());
  int rest_count = static_cast<int>(rest.size());
  rest.push_back(nullptr);

  MainApp::prepare_toolkit(HOJINAVI_BINARY_DIR);
  QApplication application(rest_count, rest.data());
  WindowFitTest test;
  const QString config_path = QDir::current().absoluteFilePath(config);  // the tests change folders
  const int result = QTest::qExec(&test, rest_count, rest.data());
  QFile::remove(config_path);
  return result;
}

#include "window_fit_test.moc"
