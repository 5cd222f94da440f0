#pragma once
// The window's whole content: the action bar on top and, below it, the screen
// area that shows either the main screen or the version screen. The icon at
// the left end of the bar toggles between the two with a slide; every other
// command of the bar goes to the main screen.
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include "app/my_action_bar.h"
#include "core/common/logger.h"
#include "app/shared_vars.h"

namespace hojinavi {

class MainScreen;
class VersionScreen;

// A stack of named screens that changes screens with a vertical slide. The
// current index is the end state at once; the slide only animates the two
// screens' positions while it runs.
class ScreenManager : public QStackedWidget {
  Q_OBJECT
 public:
  enum class Direction { UP, DOWN };

  explicit ScreenManager(QWidget* parent = nullptr);

  void add_screen(QWidget* screen);  // the screen's objectName is its name
  QString current() const;           // name of the current screen
  // Makes the named screen current, sliding in `direction`.
  void switch_to(const QString& name, Direction direction);
  bool is_sliding() const;

  Direction direction = Direction::UP;
  int duration_ms = 400;

 private:
  void finish_slide();

  QPointer<QParallelAnimationGroup> slide_;
  QPointer<QWidget> leaving_;
};

class RootWidget : public QWidget {
  Q_OBJECT
 public:
  RootWidget(Logger& logger, SharedVars& shared_vars, QWidget* parent = nullptr);
  ~RootWidget() override;

  MyActionBar* actionbar() const { return actionbar_; }
  ScreenManager* screen_manager() const { return screen_manager_; }
  MainScreen* main_screen() const { return main_screen_; }
  VersionScreen* version_screen() const { return version_screen_; }

  // The handlers the action bar's slots call.
  void on_previous_icon_clicked();
  void on_fetch_data_clicked();
  void on_switch_scene_clicked(Scene scene);
  void on_collect_zipcodes_clicked();
  void on_export_file_clicked(FileType file_type);

 private:
  SharedVars& shared_vars_;
  MyActionBar* actionbar_ = nullptr;
  ScreenManager* screen_manager_ = nullptr;
  MainScreen* main_screen_ = nullptr;
  VersionScreen* version_screen_ = nullptr;
};

}  // namespace hojinavi
