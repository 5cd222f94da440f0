#pragma once
// The kit's own file dialogs, drawn with Qt widgets: SaveFileDialog,
// OpenFileDialog and FolderSelectionDialog, presets of FileSelectionDialog.
//
// Build with `new` (parented to the window), then show(). Exactly one callback
// runs, after the popup has closed: `callback` with a non-empty list of full
// paths, or `on_cancel_callback` (when given). `is_alive` is true until then.
// The controller stays with its parent afterwards (the popup is deleted).
//
//   auto* dialog = new my_dialogs::SaveFileDialog(
//       [this](const QStringList& paths) { export_to(paths.front()); },
//       [this] { show_status("..."); },
//       "CSV ファイル出力", "出力", true, {0.9, 0.9}, {720, 540},
//       previous_folder, "output.csv", "csv",
//       {{"CSV ファイル", {"*.csv"}}, {"すべてのファイル", {"*"}}}, this);
//   dialog->show();
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "kit/my_dialogs/dialog_kinds.h"
#include "kit/my_dialogs/message_box.h"

class QAbstractItemView;
class QComboBox;
class QStandardItemModel;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace hojinavi::my_dialogs {

// Filter name -> shell-style patterns, in the order the type selector shows them.
using Filters = std::vector<std::pair<QString, QStringList>>;
using PathsCallback = std::function<void(const QStringList&)>;

// A file size as the list view shows it, as Japanese Windows writes sizes:
// "512 バイト" below 1 KB, then KB, MB, GB or TB (1 KB = 1,024 bytes) with
// one decimal below 100 ("42.4 KB", "86.1 MB") and none from 100 on
// ("512 KB"); a whole number drops its ".0" ("1 KB").
QString format_file_size(qint64 bytes);

inline const SizeHint FILE_DIALOG_SIZE_HINT{0.9, 0.9};
inline const QSizeF FILE_DIALOG_SIZE{720, 540};

// The form inside the popup.
class _DialogLayout : public QWidget {
  Q_OBJECT
 public:
  struct Settings {
    DialogKind type = DialogKind::SAVE;
    QString button_decision_text;
    bool confirm_overwrite = true;
    QString default_dir_path;
    QString default_file_name;
    Filters filters;
    bool multiselect = false;
    QString with_extension;
  };

  // Width of an entry of the icon view; its height fits the longest name.
  static constexpr int ICON_CELL_WIDTH = 140;

  _DialogLayout(Settings settings, PathsCallback on_decision, std::function<void()> on_cancel,
                QWidget* parent = nullptr);
  ~_DialogLayout() override;

  // The folder shown (absolute, native separators).
  QString current_dir() const { return _current_dir; }
  const QStringList& history() const { return _history; }
  QString prev_dir() const { return _prev_dir; }
  bool listening() const;  // the form's own key handler is attached
  // Detaches the key handler for good (the dialog is going away).
  void stop_listening();

  // Shows `path` in the chooser (recorded in the history when it differs).
  void show_dir(const QString& path);

  // Form handlers.
  void to_previouse_path();
  void to_home_dir();
  void make_directory();
  void change_display();
  void on_text_current_dir_validate();
  void on_text_filename_validate();
  void change_status();
  void button_decision_click();
  void button_cancel_click();
  bool on_keyboard_down(QKeyEvent* event);

  // Controls, for the owner and for tests.
  QLabel* label_drive() const { return _label_drive; }
  QComboBox* drive_selector() const { return _drive; }
  QPushButton* button_back() const { return _button_back; }
  QPushButton* button_home() const { return _button_home; }
  QPushButton* button_make_folder() const { return _button_mkdir; }
  QPushButton* button_display() const { return _button_display; }
  QLabel* label_location() const { return _label_location; }
  QLineEdit* text_current_dir() const { return _text_dir; }
  QStackedWidget* chooser() const { return _chooser; }
  QTreeView* list_view() const { return _list_view; }
  QListView* icon_view() const { return _icon_view; }
  QAbstractItemView* active_view() const;
  bool is_list_view() const;
  QLabel* label_filename() const { return _label_filename; }
  QLineEdit* text_filename() const { return _text_filename; }
  QLabel* label_filetype() const { return _label_filetype; }
  QComboBox* filetype_selector() const { return _filetype; }
  QPushButton* button_decision() const { return _button_decision; }
  QPushButton* button_cancel() const { return _button_cancel; }
  QStandardItemModel* model() const { return _model; }
  // Names listed in the chooser, in order ("..", folders, then files).
  QStringList entry_names() const;
  // Row of `name` in the chooser, or -1.
  int row_of(const QString& name) const;
  // Lists the folder shown again (after a folder was made in it).
  void refresh_listing();

  // Full paths of the entries selected in the chooser (files only, except in
  // folder dialogs), in the chooser's order.
  QStringList selected_paths() const;
  // Selects the entry `name` of the folder shown (adding to the selection when `add`).
  bool select_entry(const QString& name, bool add = false);

  // The YesNoBox / InputBox / MessageBox this form has open, if any.
  QObject* open_box() const { return _open_box; }

  // The save path for `name` in `folder`: "." + with_extension appended unless
  // the name already ends in it (case-sensitive).
  static QString with_extension_path(const QString& folder, const QString& name, const QString& with_extension);
  // Start folder from default_dir_path (existing folder; a file's folder; else
  // the home folder on macOS and the current folder elsewhere).
  static QString _get_default_dir_path(const QString& default_dir_path);
  // Location text as typed: quotes removed, trailing separators stripped.
  static QString clean_location_text(const QString& text);
  // Drive letters that exist ("A:" .. "Z:"); empty where paths begin with "/".
  static QStringList existing_drives();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void _set_root(const QString& path, bool record);
  void _display_filename();
  void _apply_filter(int index);
  void _paint_list();
  void _fit_views();
  void _update_decision_enabled();
  void _listen(bool on);
  void _deliver(const QStringList& paths);
  void _selection_changed();

  Settings _s;
  PathsCallback _on_decision;
  std::function<void()> _on_cancel;
  QString _current_dir;
  QString _prev_dir;
  QStringList _history;
  bool _watching_focus = true;
  bool _finished = false;
  QPointer<QObject> _open_box;

  KeyListener* _keyboard = nullptr;
  QLabel* _label_drive = nullptr;
  QComboBox* _drive = nullptr;
  QPushButton* _button_back = nullptr;
  QPushButton* _button_home = nullptr;
  QPushButton* _button_mkdir = nullptr;
  QPushButton* _button_display = nullptr;
  QLabel* _label_location = nullptr;
  QLineEdit* _text_dir = nullptr;
  QStackedWidget* _chooser = nullptr;
  QTreeView* _list_view = nullptr;
  QListView* _icon_view = nullptr;
  QLabel* _label_filename = nullptr;
  QLineEdit* _text_filename = nullptr;
  QLabel* _label_filetype = nullptr;
  QComboBox* _filetype = nullptr;
  QPushButton* _button_decision = nullptr;
  QPushButton* _button_cancel = nullptr;
  QStandardItemModel* _model = nullptr;
  int _filter_index = 0;
};

class FileSelectionDialog : public QObject {
  Q_OBJECT
 public:
  FileSelectionDialog(DialogKind type, PathsCallback callback, std::function<void()> on_cancel_callback,
                      const QString& title, const QString& button_decision_text, bool confirm_overwrite,
                      SizeHint size_hint, QSizeF size, bool multiselect, const QString& default_dir_path,
                      const QString& default_file_name, const QString& with_extension, const Filters& filters,
                      QWidget* window = nullptr);
  ~FileSelectionDialog() override;

  void show();

  bool is_alive = true;
  DialogKind type() const { return _type; }
  ModalView* popup() const { return _popup; }  // null once closed
  _DialogLayout* layout() const { return _layout; }

 private:
  void _decide(const QStringList& paths);
  void _cancel();

  PathsCallback _callback;
  std::function<void()> _cancel_callback;
  DialogKind _type;
  QPointer<ModalView> _popup;
  QPointer<_DialogLayout> _layout;
};

class SaveFileDialog : public FileSelectionDialog {
  Q_OBJECT
 public:
  explicit SaveFileDialog(PathsCallback callback, std::function<void()> on_cancel_callback = {},
                          const QString& title = QStringLiteral("ファイルを保存"),
                          const QString& button_decision_text = QStringLiteral("保存"), bool confirm_overwrite = true,
                          SizeHint size_hint = FILE_DIALOG_SIZE_HINT, QSizeF size = FILE_DIALOG_SIZE,
                          const QString& default_dir_path = {}, const QString& default_file_name = {},
                          const QString& with_extension = {},
                          const Filters& filters = {{QStringLiteral("すべてのファイル"), {QStringLiteral("*")}}},
                          QWidget* window = nullptr);
};

class OpenFileDialog : public FileSelectionDialog {
  Q_OBJECT
 public:
  explicit OpenFileDialog(PathsCallback callback, std::function<void()> on_cancel_callback = {},
                          const QString& title = QStringLiteral("ファイルを開く"),
                          const QString& button_decision_text = QStringLiteral("開く"),
                          SizeHint size_hint = FILE_DIALOG_SIZE_HINT, QSizeF size = FILE_DIALOG_SIZE,
                          bool multiselect = false, const QString& default_dir_path = {},
                          const Filters& filters = {{QStringLiteral("すべてのファイル"), {QStringLiteral("*")}}},
                          QWidget* window = nullptr);
};

class FolderSelectionDialog : public FileSelectionDialog {
  Q_OBJECT
 public:
  explicit FolderSelectionDialog(PathsCallback callback, std::function<void()> on_cancel_callback = {},
                                 const QString& title = QStringLiteral("フォルダを選択"),
                                 const QString& button_decision_text = QStringLiteral("選択"),
                                 SizeHint size_hint = FILE_DIALOG_SIZE_HINT, QSizeF size = FILE_DIALOG_SIZE,
                                 const QString& default_dir_path = {}, QWidget* window = nullptr);
};

}  // namespace hojinavi::my_dialogs
