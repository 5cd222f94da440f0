#pragma once
// The application object: fixes the window settings, makes the font and the
// images findable, creates the logger and the one SharedVars record, builds the
// root widget and stops a running worker when the window is closed.
#include <QIcon>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/common/logger.h"
#include "app/shared_vars.h"

namespace hojinavi {

class RootWidget;
struct WorkingFolder;

class MainApp : public QObject {
  Q_OBJECT
 public:
  // The window's size where the screen has room for it, and the smallest size
  // at which every control, the five lines of the status text and the progress
  // bar are still shown (a 1366 x 768 screen with its taskbar and the window's
  // title bar leaves about 1366 x 690; 1920 x 1080 at 150 % about 1280 x 660).
  static constexpr int WINDOW_WIDTH = 1280;
  static constexpr int WINDOW_HEIGHT = 720;
  static constexpr int MINIMUM_WIDTH = 1024;
  static constexpr int MINIMUM_HEIGHT = 600;

  // Where the window goes in a screen's work area `available` (without the
  // taskbar) when its frame adds `frame` around the inner area: the inner
  // geometry, WINDOW_WIDTH x WINDOW_HEIGHT or as much of it as the work area
  // holds, centred; and the minimum size, MINIMUM_WIDTH x MINIMUM_HEIGHT or less
  // on a work area too small for it, so that the whole window always fits.
  struct Placement {
    QRect geometry;
    QSize minimum;
  };
  static Placement place_window(const QRect& available, const QMargins& frame);
  static constexpr int DEFAULT_FONT_PIXEL_SIZE = 15;

  // The resources are installed beside the executable when its folder holds
  // "VLGothic/VL-PGothic-Regular.ttf"; the program then runs as its packaged
  // build, whose resource base is that folder. Otherwise the resource base is
  // the current working folder.
  static bool is_packaged(const std::filesystem::path& executable_dir);

  // Steps that must come before the QApplication exists: the resource base,
  // silencing the toolkit's console output in the packaged build, and the
  // input settings (no touch points synthesised from mouse clicks).
  static void prepare_toolkit(const std::filesystem::path& executable_dir);

  // Needs the QApplication. Adds the resource folders and makes VL PGothic the
  // default font (once per process); the font's family, empty when it could not
  // be loaded.
  static QString use_default_font();

  // Needs the QApplication. Adds the resource folders, registers the default
  // font, creates the logger (which writes the three start lines) and the
  // SharedVars record.
  MainApp();

  // Logs the working folder when it is not the start folder (and why), and a
  // lock file that could not be made; the window then tells the user at once.
  void report_working_folder(const WorkingFolder& chosen, const std::error_code& lock_error);
  // The notice shown over the window when it opens (empty: none).
  const QString& start_notice() const { return start_notice_; }
  // The box showing it, while it is open.
  QObject* start_notice_box() const { return start_notice_box_; }
  // Shows the start notice, if any, over the window.
  void show_start_notice();
  ~MainApp() override;

  // Creates the window: the root widget, resizable, titled PRODUCT_NAME, with
  // the application icon, placed by place_window inside the work area of the
  // screen under the mouse pointer. Built once.
  RootWidget* build();

  // Places the window again inside its screen's work area, with the frame it
  // really has (known once it is shown).
  void fit_window_to_screen();

  // The question asked when the window is closed while the task `task_name`
  // runs; "はい" stops the task and closes, "いいえ" leaves everything running.
  static QString close_question(const QString& task_name);
  // The question box of a close request, while it is open.
  QObject* close_box() const { return close_box_; }

  // Called once when the window is closed: asks a running worker to stop,
  // logs the stop line, hides the window and waits for the worker to return.
  void on_stop();

  // Builds, shows the window and runs the event loop. An interrupt or
  // termination signal (Ctrl+C in the terminal) closes the window the normal
  // way, so the stop path runs.
  int run();

  Logger& logger() { return *logger_; }
  SharedVars& shared_vars() { return *shared_vars_; }
  RootWidget* root_widget() const { return root_widget_; }
  const QString& font_family() const { return font_family_; }
  const QString& title() const { return title_; }
  const QIcon& icon() const { return icon_; }
  bool stopped() const { return stopped_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString title_;
  QIcon icon_;
  QString font_family_;
  std::unique_ptr<Logger> logger_;
  std::unique_ptr<SharedVars> shared_vars_;
  void _confirm_close();

  RootWidget* root_widget_ = nullptr;
  bool stopped_ = false;
  bool close_confirmed_ = false;
  QPointer<QObject> close_box_;
  QString start_notice_;
  QPointer<QObject> start_notice_box_;
};

}  // namespace hojinavi
