#pragma once
// The main extraction screen: category grid, match mode, prefecture filter,
// the live extraction and the fetch, collection and export tasks.
//
// Threads: everything here runs on the UI thread except the body of the one
// worker task (fetch or collection). The worker never touches a widget or the
// screen's state: its status texts go through _display_status, which posts
// them to the UI thread in order, and its completion and end step are posted
// as one action after its last status text.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/logger.h"
#include "core/common/process.h"
#include "core/common/shared_vars.h"
#include "core/common/status.h"
#include "core/extraction/filtering.h"
#include "core/extraction/scene.h"
#include "core/output/file_type.h"
#include "core/table/table.h"

class QLabel;
class QPushButton;

namespace hojinavi {

class MyActionBar;
class Spinner;
class PrefectureSpinner;
namespace datagrid_ms {
class DataGrid;
}

class MainScreen : public QWidget {
  Q_OBJECT
 public:
  // The two corporate tables (by business items, by patent information).
  using FetchResult = std::optional<std::pair<std::shared_ptr<const Table>, std::shared_ptr<const Table>>>;
  // The fetch's work: the acquisition driver by default.
  using FetchFunction = std::function<FetchResult(const DisplayStatus& display_status)>;
  // The collection's work: a new ZipcodeCollecter over the engine by default.
  using CollectFunction = std::function<std::shared_ptr<const Table>(
      std::shared_ptr<const Table> input, const DisplayStatus& display_status)>;

  MainScreen(MyActionBar& action_bar, SharedVars& shared_vars, Logger& logger,
             ProcessHandle process, QWidget* parent = nullptr);
  ~MainScreen() override;

  // Commands forwarded by the root widget.
  void fetch_data_async();
  void switch_scene(Scene scene);
  void confirm_before_collect_zipcodes();
  void confirm_before_export_file(FileType file_type);

  // Stops a running task (sets is_abort) and waits for its worker to return.
  // The application's stop path calls it after logging the stop line.
  void join_worker();

  // Replaces the status text. Callable from any thread; texts from a worker are
  // applied on the UI thread in the order they were posted.
  void _display_status(const std::string& message);
  // The status text as last applied (without its rich-text rendering).
  QString status_text() const { return status_text_; }

  // The current extraction (never null; an empty table before the first one).
  std::shared_ptr<const Table> extracted_table() const { return _df_ext; }
  const std::string& default_dir_path() const { return _default_dir_path; }
  // Number of refilters run so far (each one replaces the extraction).
  int refilter_count() const { return refilter_count_; }
  // Duration of the last refilter in milliseconds (it runs on the UI thread).
  double last_refilter_ms() const { return last_refilter_ms_; }

  // The confirmation box or save dialog opened last (null before the first one).
  QObject* open_dialog() const { return open_dialog_; }

  // Replace the work of a task (the controls, flags and texts stay the task's).
  // Only while no task runs.
  void set_fetch_function(FetchFunction function) { fetch_function_ = std::move(function); }
  void set_collect_function(CollectFunction function) { collect_function_ = std::move(function); }

signals:
  // Emitted on the UI thread each time the status text is replaced.
  void status_changed(const QString& text);

 public:
  // Widgets, for the root widget, the tasks and tests.
  QLabel* title_label = nullptr;
  QPushButton* deselect_all_button = nullptr;
  QPushButton* select_all_button = nullptr;
  QPushButton* scroll_to_top_button = nullptr;
  QPushButton* scroll_to_bottom_button = nullptr;
  Spinner* search_mode_spinner = nullptr;
  PrefectureSpinner* prefecture_spinner = nullptr;
  datagrid_ms::DataGrid* datagrid = nullptr;
  QLabel* status_label = nullptr;

  // Short texts shown when the work of a task fails unexpectedly (details go to the log).
  static constexpr const char* FETCH_ERROR_TEXT = "データの取得中にエラーが発生しました。";
  static constexpr const char* COLLECT_ERROR_TEXT = "郵便番号の収集中にエラーが発生しました。";

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _build_layout();
  void _layout_content();
  void _apply_status(const QString& text);

  // Category grid and filtering.
  void _display_category_data();
  void _change_spinner_values();
  void _on_category_selection_changed();
  void _refilter_now();
  void _refilter_after_change();
  std::vector<std::string> _ticked_numbers() const;
  void _update_output_commands();
  void _select_all();
  void _deselect_all();
  void _scroll_to_top();
  void _scroll_to_bottom();

  // Task pattern.
  void _set_controls_enabled(bool enabled);
  void _start_worker(std::function<void()> body);
  void _post(std::function<void()> action);
  void _finalize_task();

  // Fetch.
  void _fetch_data_thread();
  void _complete_fetch(FetchResult result, double started_seconds);
  void _finalize_fetch_data();

  // Collection.
  void _collect_zipcodes_async();
  void _collect_zipcodes_thread(std::shared_ptr<const Table> input);
  void _finalize_collect_zipcodes();

  // Export.
  void _export_file(FileType file_type);
  void _execute_export_file(const std::vector<std::string>& file_paths, FileType file_type);
  void _show_dialog(QObject* dialog);

  MyActionBar& action_bar_;
  SharedVars& shared_vars_;
  Logger& logger_;
  ProcessHandle process_;

  std::shared_ptr<const Table> _df_ext;
  std::string _default_dir_path;
  // Numbers that speed up the class refilters of the installed tables.
  RefilterIndex refilter_index_;

  QWidget* content_ = nullptr;
  QString status_text_;
  // Set while a fetch completion or a scene switch changes the observed values;
  // the change then ends with exactly one refilter of its own.
  bool refilter_suppressed_ = false;
  int refilter_count_ = 0;
  double last_refilter_ms_ = 0;

  QPointer<QObject> open_dialog_;
  FetchFunction fetch_function_;
  CollectFunction collect_function_;
  std::thread worker_;
};

}  // namespace hojinavi
