// HOJINAVI: the application entry.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main_app.h"
#include "core/common/memory.h"
#include "core/common/process.h"

namespace {

bool _has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

constexpr const char* _NO_DISPLAY_MESSAGE =
    "HOJINAVI を起動できません: 表示先の画面（ディスプレイ）が見つかりません。\n"
    "HOJINAVI cannot start: no display was found. Run it on a desktop session, or set\n"
    "DISPLAY (X11) or WAYLAND_DISPLAY (Wayland), or QT_QPA_PLATFORM (e.g. offscreen).\n";

// Starting the window system can still fail (a DISPLAY that cannot be
// reached): explain and leave with an error status instead of aborting.
QtMessageHandler _build_handler = nullptr;

void _startup_message_handler(QtMsgType type, const QMessageLogContext& context,
                              const QString& message) {
  if (type != QtFatalMsg) {
    if (_build_handler != nullptr) {
      _build_handler(type, context, message);
    } else {
      std::fputs(message.toLocal8Bit().constData(), stderr);
      std::fputs("\n", stderr);
    }
    return;
  }
  {
    std::fputs(message.toLocal8Bit().constData(), stderr);
    std::fputs("\n", stderr);
    std::fputs(_NO_DISPLAY_MESSAGE, stderr);
    std::fflush(stderr);
    std::_Exit(2);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
#if defined(__unix__) && !defined(__APPLE__)
  if (!_has_value("DISPLAY") && !_has_value("WAYLAND_DISPLAY") && !_has_value("QT_QPA_PLATFORM")) {
    std::fputs(_NO_DISPLAY_MESSAGE, stderr);
    return 2;
  }
#endif
  // Before any thread exists: the fetch parses gigabyte files on all cores.
  hojinavi::prefer_heap_for_large_blocks();
  hojinavi::MainApp::prepare_toolkit(hojinavi::executable_dir());
  _build_handler = qInstallMessageHandler(_startup_message_handler);

  QApplication application(argc, argv);
  // The window system is up: hand messages back to the handler chosen for this build.
  qInstallMessageHandler(_build_handler);
  // Qt has switched the C library to the user's locale; numbers in log lines, status
  // texts and files must keep the decimal point whatever the user's locale is.
  std::setlocale(LC_NUMERIC, "C");

  hojinavi::MainApp app;
  return app.run();
}
