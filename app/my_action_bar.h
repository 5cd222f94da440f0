#pragma once
// The action bar across the top of the window. It holds no logic of its own:
// the owner fills the five handler slots, and the main screen enables,
// disables and relabels the commands through the four public controls.
//
// Left to right: the application icon (acts on press), "データを取得" and
// "郵便番号の収集" (act on release), and the drop-down groups "画面の切り替え"
// and "ファイル出力", whose entry lists open 1.8 and 2.4 times as wide as the
// group's own button.
//
// The keyboard: every control is in the tab order (Space presses it) and shows
// a clear frame while it has the focus. Alt with a control's access key presses
// it (Alt+V the icon, Alt+D, Alt+Z, Alt+S, Alt+F the four commands); while Alt
// is held, each control shows its access key underlined beside its text. A
// group opened by the keyboard takes the arrows, Enter and Escape.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/extraction/scene.h"
#include "core/output/file_type.h"

namespace hojinavi {

// A button that shows its caption and, when pressed, opens a list of entries
// whose width is `width_factor` times the button's own width. A disabled group
// does not open.
class DropDownGroup : public QPushButton {
  Q_OBJECT
 public:
  DropDownGroup(const QString& caption, double width_factor, QWidget* parent = nullptr);

  // Adds an entry at the end of the list; `on_release` runs when it is chosen.
  QAction* add_entry(const QString& text, std::function<void()> on_release);

  // Sizes the list to width_factor x width() and shows it below the button.
  void open_dropdown();

  QMenu* dropdown() const { return dropdown_; }
  double width_factor() const { return width_factor_; }

 private:
  void _popup();

  QMenu* dropdown_;
  double width_factor_;
};

class MyActionBar : public QWidget {
  Q_OBJECT
 public:
  explicit MyActionBar(QWidget* parent = nullptr);

  // Handler slots, empty until the owner fills them.
  std::function<void()> handle_previous_icon_clicked;
  std::function<void()> handle_fetch_data_clicked;
  std::function<void(Scene)> handle_switch_scene_clicked;
  std::function<void()> handle_collect_zipcodes_clicked;
  std::function<void(FileType)> handle_export_file_clicked;

  // The application icon at the left end ("images/image_512.png", 32 x 32).
  QToolButton* icon_previous = nullptr;
  // Controls the main screen enables, disables and relabels.
  QPushButton* button_fetch_data = nullptr;        // "データを取得", enabled at start
  QPushButton* button_collect_zipcodes = nullptr;  // "郵便番号の収集", disabled at start
  DropDownGroup* group_switch_scene = nullptr;     // "画面の切り替え", enabled at start
  DropDownGroup* group_export_file = nullptr;      // "ファイル出力", disabled at start

  // The access key of each control (used with Alt), and the badge that shows
  // it while Alt is held.
  struct AccessKey {
    QAbstractButton* control;
    Qt::Key key;
    QLabel* badge;
  };
  const std::vector<AccessKey>& access_keys() const { return access_keys_; }
  bool access_keys_shown() const { return access_keys_shown_; }

  static constexpr double SWITCH_SCENE_WIDTH_FACTOR = 1.8;
  static constexpr double EXPORT_FILE_WIDTH_FACTOR = 2.4;
  // The line under the export kinds that says which one Excel opens as it is.
  static constexpr const char* EXPORT_EXCEL_HINT = "Excel で開くなら「Excel ブック（.xlsx）」（番号も文字のまま）";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _add_access_key(QAbstractButton* control, Qt::Key key);
  void _show_access_keys(bool shown);
  void _place_badges();

  std::vector<AccessKey> access_keys_;
  bool access_keys_shown_ = false;
};

}  // namespace hojinavi
