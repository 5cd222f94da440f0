/*
 * Carries the application from the set-up before QApplication to the return of the worker thread.
 * The toolkit is prepared first, the object is made once QApplication exists, the working folder
 * is reported, and run() then builds the window and enters the event loop. Every close request
 * passes through the event filter, which either asks first or calls on_stop(). The question box
 * and the signal path both set `close_confirmed_` and close the window again, so they end in the
 * same stop path. The worker is reached through the atomic flags in SharedVars.
 */
#include "app/main_app.h"
#include "app/qt_text.h"
#include "core/common/file_io.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <system_error>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <unistd.h>
#endif

#include "app/main_screen.h"
#include "app/root_widget.h"
#include "core/common/constants.h"
#include "core/common/helper.h"
#include "core/common/platform.h"
#include "app/working_folder.h"
#include "kit/my_dialogs/message_box.h"
#include "kit/my_dialogs/yes_no_box.h"

namespace hojinavi {

namespace {

QString _resource(std::string_view relative) { return QString::fromStdString(get_resource_path(relative)); }

// The packaged build keeps the console quiet: the toolkit's own messages are
// dropped, except a fatal one, which still explains why the program ends.
void _quiet_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    std::fputs(message.toLocal8Bit().constData(), stderr);
    std::fputs("\n", stderr);
  }
}

}  // namespace

bool MainApp::is_packaged(const std::filesystem::path& executable_dir) {
  // An empty folder would turn the test below into one relative to the current folder.
  if (executable_dir.empty()) return false;
  std::error_code ec;
  // The error_code overload makes an unreadable path count as not packaged instead of throwing.
  return std::filesystem::is_regular_file(executable_dir / "VLGothic" / "VL-PGothic-Regular.ttf", ec);
}

void MainApp::prepare_toolkit(const std::filesystem::path& executable_dir) {
  if (is_packaged(executable_dir)) {
    helper::set_resource_base(path_to_utf8(executable_dir));
    // main() saves this handler when it installs its own for the start-up phase and restores it
    // afterwards, so this call has to come before that one.
    qInstallMessageHandler(_quiet_message_handler);
  } else {
    helper::set_resource_base("");
  }
  // Mouse input stays mouse input: no touch points from right or middle clicks.
  QCoreApplication::setAttribute(Qt::AA_SynthesizeTouchForUnhandledMouseEvents, false);
  QCoreApplication::setAttribute(Qt::AA_SynthesizeMouseForUnhandledTouchEvents, true);
}

QString MainApp::use_default_font() {
  // The resource folders, in this order, under the search prefix "resources".
  QDir::setSearchPaths(QStringLiteral("resources"), {_resource("VLGothic"), _resource("images")});

  // VL PGothic becomes every widget's default font.
  // Registered once per process, however many application objects are made.
  static int font_id = -1;
  // A failed load leaves the id at -1, so a later call tries again; after a success the stored id
  // is reused.
  if (font_id < 0) {
    if (QFile font_file(QStringLiteral("resources:VL-PGothic-Regular.ttf")); font_file.open(QIODevice::ReadOnly))
      font_id = QFontDatabase::addApplicationFontFromData(font_file.readAll());
  }
  // On failure the application font stays untouched, and the empty result lets the constructor log
  // the missing font.
  if (font_id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(font_id);
  if (families.isEmpty()) return {};
  QFont font = QApplication::font();
  font.setFamilies({families.front()});
  font.setPixelSize(DEFAULT_FONT_PIXEL_SIZE);
  QApplication::setFont(font);
  return families.front();
}

MainApp::MainApp() {
  font_family_ = use_default_font();

  title_ = to_qstring(PRODUCT_NAME);
  icon_ = QIcon(QStringLiteral("resources:favicon.ico"));
  if (!icon_.isNull()) QApplication::setWindowIcon(icon_);

  logger_ = std::make_unique<Logger>(path_from_utf8(log_file_path()));
  logger_->info("========「" + std::string(PRODUCT_NAME) + "」を起動しました ========");
  logger_->info(VERSION);
  logger_->info(COPYRIGHT);
  if (font_family_.isEmpty())
    logger_->error("フォントを読み込めませんでした: \"" + get_resource_path("VLGothic/VL-PGothic-Regular.ttf") + "\"");

  shared_vars_ = std::make_unique<SharedVars>();
}

// The root widget holds references to the logger and the shared record, so it is deleted here,
// before those members go. on_stop() comes first, because the worker must have returned before
// anything it may use is destroyed.
MainApp::~MainApp() {
  if (root_widget_) {
    if (!stopped_) on_stop();
    root_widget_->removeEventFilter(this);
    delete root_widget_;
    root_widget_ = nullptr;
  }
}

RootWidget* MainApp::build() {
  if (root_widget_) return root_widget_;
  root_widget_ = new RootWidget(*logger_, *shared_vars_);
  root_widget_->setWindowTitle(title_);
  if (!icon_.isNull()) root_widget_->setWindowIcon(icon_);
  root_widget_->installEventFilter(this);
  // The native window first: its frame is known from then on (on Windows). A second
  // start in this working folder finds it by its mark and brings it to the front.
  const WId native_window = root_widget_->winId();
  std::error_code ec;
  platform::mark_window_of_folder(static_cast<std::uintptr_t>(native_window), std::filesystem::current_path(ec));
  fit_window_to_screen();
  return root_widget_;
}

// For a work area of 1366 x 690 at (0, 0) and a frame of 8 left, right and bottom and 31 on top,
// the room is 1350 x 651. The window becomes 1280 x 651 at (43, 31), and the minimum stays 1024 x
// 600. The room is never less than 1, even if the frame is larger than the area.
MainApp::Placement MainApp::place_window(const QRect& available, const QMargins& frame) {
  const int room_width = std::max(1, available.width() - frame.left() - frame.right());
  const int room_height = std::max(1, available.height() - frame.top() - frame.bottom());
  Placement placement;
  placement.minimum = QSize(std::min(MINIMUM_WIDTH, room_width), std::min(MINIMUM_HEIGHT, room_height));
  const int width = std::min(WINDOW_WIDTH, room_width);
  const int height = std::min(WINDOW_HEIGHT, room_height);
  placement.geometry = QRect(available.x() + frame.left() + (room_width - width) / 2,
                             available.y() + frame.top() + (room_height - height) / 2, width, height);
  return placement;
}

void MainApp::fit_window_to_screen() {
  if (!root_widget_) return;
  // A hidden window goes to the screen under the pointer, a visible one stays on its own; the
  // primary screen serves when neither is found.
  QScreen* screen = root_widget_->isVisible() ? root_widget_->screen() : QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QMargins frame;
  if (QWindow* window = root_widget_->windowHandle()) frame = window->frameMargins();
  if (root_widget_->isVisible()) {
    // Shown already: only a window that reaches out of the work area moves.
    const QRect outer = root_widget_->frameGeometry();
    // A window that already fits keeps its size and position.
    if (screen->availableGeometry().contains(outer)) return;
    // The real frame is the gap between the outer and inner rectangles: an outer left of 0 and an
    // inner left of 8 give a left frame of 8.
    frame =
        QMargins(root_widget_->geometry().left() - outer.left(), root_widget_->geometry().top() - outer.top(),
                 outer.right() - root_widget_->geometry().right(), outer.bottom() - root_widget_->geometry().bottom());
  }
  const Placement placement = place_window(screen->availableGeometry(), frame);
  // The minimum goes first: setGeometry does not go below the current minimum size, so an old,
  // larger one would keep the window from shrinking to the new geometry.
  root_widget_->setMinimumSize(placement.minimum);
  root_widget_->setGeometry(placement.geometry);
}

// Call this before run(), whose timer shows the notice stored here. An empty `refused` path means
// the start folder was not refused, and then no notice is made.
void MainApp::report_working_folder(const WorkingFolder& chosen, const std::error_code& lock_error) {
  const auto quoted = [](const std::filesystem::path& path) {
    return "\"" + path_to_utf8(std::filesystem::path(path).make_preferred()) + "\"";
  };
  if (!chosen.refused.empty()) {
    logger_->error("作業フォルダーに書き込めません: " + quoted(chosen.refused) + " : " + chosen.refusal);
    if (chosen.writable) {
      logger_->info("作業フォルダー: " + quoted(chosen.folder));
    } else {
      logger_->error("書き込める作業フォルダーがありません。");
    }
    start_notice_ = unwritable_folder_notice(chosen);
  }
  if (lock_error) {
    logger_->error("作業フォルダーのロックファイルを作成できません: " +
                   quoted(std::filesystem::current_path() / path_from_utf8(LOCK_FILE)) + " : " + lock_error.message());
  }
}

void MainApp::show_start_notice() {
  // The guarded pointer turns null when the box is destroyed, so only one box is open at a time.
  // The text is kept, and a later call would show it again.
  if (start_notice_.isEmpty() || start_notice_box_ || !root_widget_) return;
  auto* box = new my_dialogs::MessageBox(start_notice_, my_dialogs::MessageIcon::WARNING, {},
                                         my_dialogs::DEFAULT_SIZE_HINT, my_dialogs::DEFAULT_SIZE, root_widget_);
  start_notice_box_ = box;
  box->show();
}

bool MainApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == root_widget_) {
    if (event->type() == QEvent::Close) {
      if (shared_vars_->sub_thread_is_running.load() && !close_confirmed_) {
        // A running task is not abandoned without asking.
        event->ignore();
        // The event is refused and swallowed, so the window stays open; an agreed answer closes it
        // through a second event.
        _confirm_close();
        return true;
      }
      on_stop();
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      return true;  // Escape never closes the window.
    }
  }
  return QObject::eventFilter(watched, event);
}

QString MainApp::close_question(const QString& task_name) {
  return QStringLiteral("「%1」を実行中です。\n中断してアプリを終了しますか？").arg(task_name);
}

// The task name is read when the question is put, so the box names the task running at that
// moment.
void MainApp::_confirm_close() {
  if (close_box_) return;  // already asking
  const QString task = root_widget_->main_screen()->running_task_name();
  auto* box = new my_dialogs::YesNoBox(
      close_question(task),
      [this] {
        // Deletion is deferred because this callback belongs to the box and may still be running
        // inside it.
        if (close_box_) close_box_->deleteLater();
        // Must be set before close(), which enters the event filter again at once and would
        // otherwise ask a second time while the task runs.
        close_confirmed_ = true;
        if (root_widget_) root_widget_->close();
      },
      [this] {
        if (close_box_) close_box_->deleteLater();  // nothing else happens
      },
      my_dialogs::SizeHint{0.6, 0.4}, my_dialogs::DEFAULT_SIZE, root_widget_);
  close_box_ = box;
  box->show();
}

// The filter, the signal path and the destructor can all lead here, so the first call sets the
// flag and later ones return. The abort request precedes the join, which would otherwise wait for
// the task's full length; hiding the window first keeps a frozen one off the screen while the join
// blocks the GUI thread.
void MainApp::on_stop() {
  if (stopped_) return;
  stopped_ = true;
  if (shared_vars_->sub_thread_is_running.load()) shared_vars_->is_abort.store(true);
  logger_->info("======== アプリを終了しました ========");
  if (root_widget_) {
    root_widget_->hide();
    // The process may end only after the worker has returned.
    root_widget_->main_screen()->join_worker();
  }
}

#ifdef Q_OS_UNIX
namespace {
int _signal_pipe[2] = {-1, -1};
// A signal handler may call only async-signal-safe functions, so it writes one byte to the pipe
// and leaves the closing to the event loop.
void _on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(_signal_pipe[1], &byte, 1);
}
}  // namespace
#endif

int MainApp::run() {
  RootWidget* window = build();
#ifdef Q_OS_UNIX
  // The pipe is made once per process. If that fails, no handlers are installed and the signals
  // keep their previous action.
  if (_signal_pipe[0] < 0 && ::pipe(_signal_pipe) == 0) {
    // The notifier turns the byte into an ordinary event on this object's thread, where closing a
    // window is allowed.
    auto* notifier = new QSocketNotifier(_signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, window] {
      char byte;
      [[maybe_unused]] const auto got = ::read(_signal_pipe[0], &byte, 1);
      close_confirmed_ = true;  // a signal closes without asking
      window->close();
    });
    struct sigaction action {};
    action.sa_handler = _on_signal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where the system supports it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
#endif
  window->show();
  // A window manager may give the window another frame than expected.
  QTimer::singleShot(0, this, [this] {
    // The zero timer runs once the event loop has started; the window is placed before the notice
    // opens over it.
    fit_window_to_screen();
    show_start_notice();
  });
  return QApplication::exec();
}

}  // namespace hojinavi
