// HOJINAVI: the application entry.
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWidget>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/main_app.h"
#include "app/qt_text.h"
#include "app/working_folder.h"
#include "core/common/constants.h"
#include "core/common/file_io.h"
#include "core/common/logger.h"
#include "core/common/memory.h"
#include "core/common/platform.h"
#include "kit/my_dialogs/message_box.h"

namespace {

namespace fs = std::filesystem;

// Used on the systems that need a display server (see main).
[[maybe_unused]] bool _has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

constexpr const char* _NO_DISPLAY_LINE = "HOJINAVI を起動できません: 表示先の画面（ディスプレイ）が見つかりません。";
constexpr const char* _NO_DISPLAY_MESSAGE =
    "HOJINAVI を起動できません: 表示先の画面（ディスプレイ）が見つかりません。\n"
    "HOJINAVI cannot start: no display was found. Run it on a desktop session, or set\n"
    "DISPLAY (X11) or WAYLAND_DISPLAY (Wayland), or QT_QPA_PLATFORM (e.g. offscreen).\n";

// Whether this process may write the working folder's log (it holds the
// folder's lock, or no lock could be made there at all).
bool _may_log = false;

// A reason to end before the window exists goes to the log as well: a program
// without a console (Windows) shows nothing on standard error.
void _log_fatal(const std::string& detail) {
  if (!_may_log) return;
  hojinavi::Logger logger(hojinavi::path_from_utf8(hojinavi::log_file_path()));
  logger.error(_NO_DISPLAY_LINE);
  if (!detail.empty()) logger.error(detail);
}

// Starting the window system can still fail (a DISPLAY that cannot be
// reached): explain and leave with an error status instead of aborting.
QtMessageHandler _build_handler = nullptr;

void _startup_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (_build_handler != nullptr) {
      _build_handler(type, context, message);
    } else {
      std::fputs(message.toLocal8Bit().constData(), stderr);
      std::fputs("\n", stderr);
    }
    return;
  }
  std::fputs(message.toLocal8Bit().constData(), stderr);
  std::fputs("\n", stderr);
  std::fputs(_NO_DISPLAY_MESSAGE, stderr);
  std::fflush(stderr);
  _log_fatal("QtFatalMsg : " + message.toStdString());
  std::_Exit(2);
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace hojinavi;
  // The working folder first: every file the application writes goes there.
  std::error_code ec;
  const fs::path start = fs::current_path(ec);
  const WorkingFolder chosen = choose_working_folder(start, user_data_folder());
  if (chosen.folder != start) fs::current_path(chosen.folder, ec);
  // One window (or fetch) per working folder: a second one touches nothing there.
  std::error_code lock_error;
  platform::FileLock lock = lock_working_folder(fs::current_path(ec), lock_error);
  const bool another_runs = !lock.held() && !lock_error;
  _may_log = !another_runs;

#if defined(__unix__) && !defined(__APPLE__)
  if (!_has_value("DISPLAY") && !_has_value("WAYLAND_DISPLAY") && !_has_value("QT_QPA_PLATFORM")) {
    std::fputs(_NO_DISPLAY_MESSAGE, stderr);
    _log_fatal("");
    return 2;
  }
#endif
  // Before any thread exists: the fetch parses gigabyte files on all cores.
  prefer_heap_for_large_blocks();
  MainApp::prepare_toolkit(platform::executable_dir());
  _build_handler = qInstallMessageHandler(_startup_message_handler);

  QApplication application(argc, argv);
  // The window system is up: hand messages back to the handler chosen for this build.
  qInstallMessageHandler(_build_handler);
  // Qt has switched the C library to the user's locale; numbers in log lines, status
  // texts and files must keep the decimal point whatever the user's locale is.
  std::setlocale(LC_NUMERIC, "C");  // NOLINT(concurrency-mt-unsafe): before any other thread starts

  if (another_runs) {
    const QString notice = already_running_notice(fs::current_path(ec));
    std::fputs((notice + "\n").toUtf8().constData(), stderr);
    std::fflush(stderr);
    // The running window to the front (Windows); where it cannot be found, the notice.
    if (platform::bring_window_of_folder_to_front(fs::current_path(ec))) return 1;
    MainApp::use_default_font();
    // A small window of its own holds the notice, in the middle of the work area.
    QWidget window;
    window.setWindowTitle(to_qstring(PRODUCT_NAME));
    window.setWindowIcon(QIcon(QStringLiteral("resources:favicon.ico")));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = QSize(720, 320).boundedTo(area.size());
    window.setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
    window.show();
    auto* box = new my_dialogs::MessageBox(
        notice, my_dialogs::MessageIcon::INFORMATION, [] { QCoreApplication::exit(1); }, my_dialogs::SizeHint{1.0, 1.0},
        my_dialogs::DEFAULT_SIZE, &window);
    box->show();
    const int code = QApplication::exec();
    delete box;
    return code == 0 ? 1 : code;
  }

  MainApp app;
  app.report_working_folder(chosen, lock_error);
  return app.run();
}
