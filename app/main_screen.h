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
#include <QTimer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/logger.h"
#include "core/common/process.h"
#include "app/shared_vars.h"
#include "core/common/progress.h"
#include "core/common/status.h"
#include "core/extraction/filtering.h"
#include "core/extraction/scene.h"
#include "core/output/file_type.h"
#include "core/output/xlsx_writer.h"
#include "core/output/kept_codes.h"
#include "core/output/zipcode_collecter.h"
#include "core/table/table.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace hojinavi {

class ExtractionPreview;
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

  // Progress of the running task's current step, callable from any thread:
  // `done` of `total` units, or total 0 when the step cannot tell its size
  // (the bar then shows that it is busy). Refreshes of the bar are posted to
  // the UI thread at a bounded rate however often this is called.
  void report_progress(std::uint64_t done, std::uint64_t total);
  ReportProgress progress_reporter();
  // Queued progress refreshes posted so far, and reports received so far.
  int progress_posts() const { return progress_posts_.load(); }
  std::uint64_t progress_reports() const { return progress_reports_.load(); }

  // Shows the extraction's preview in place of the category grid (or the grid again).
  void show_preview(bool shown);
  bool preview_shown() const;

  // The link of the status text (the folder of the file last exported), or an
  // empty URL when the status has none.
  QUrl status_link() const { return status_link_; }
  // Opens a link of the status text; the system's file manager by default.
  void set_url_opener(std::function<void(const QUrl&)> opener) { url_opener_ = std::move(opener); }

  // The command text of the running task ("データを取得" or "郵便番号の収集"),
  // or "" when no task runs.
  QString running_task_name() const;

  // The confirmation box or save dialog opened last (null before the first one).
  QObject* open_dialog() const { return open_dialog_; }

  // Replace the work of a task (the controls, flags and texts stay the task's).
  // Only while no task runs.
  void set_fetch_function(FetchFunction function) { fetch_function_ = std::move(function); }
  void set_collect_function(CollectFunction function) { collect_function_ = std::move(function); }
  // The collector of the default collection (a new ZipcodeCollecter over the
  // engine by default); only while no task runs.
  using CollecterFactory =
      std::function<std::unique_ptr<ZipcodeCollecter>(Logger& logger, const DisplayStatus& display_status)>;
  void set_collecter_factory(CollecterFactory factory) { collecter_factory_ = std::move(factory); }

  // The postal codes kept by corporate number since the last fetch.
  const KeptPostCodes& kept_codes() const { return kept_codes_; }
  // The extraction has a code in every row (a collection's result, or kept
  // codes for all its rows): the collection then asks before collecting again,
  // and the export asks before writing only while this is false.
  bool is_collected() const;
  // Rows of the extraction without a postal code (all of them before a collection).
  std::size_t lacking_codes() const { return _lacking_codes; }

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
  // Additions: the preview switch, the preview, and the progress of a task.
  QPushButton* preview_button = nullptr;
  ExtractionPreview* preview = nullptr;
  QWidget* progress_row = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* elapsed_label = nullptr;

  static constexpr int PROGRESS_POST_MS = 50;
  static constexpr int PROGRESS_REFRESH_MS = 200;
  static constexpr int PROGRESS_STEPS = 1000;

  // Short texts shown when the work of a task fails unexpectedly (details go to the log).
  static constexpr const char* FETCH_ERROR_TEXT = "データの取得中にエラーが発生しました。";
  static constexpr const char* COLLECT_ERROR_TEXT = "郵便番号の収集中にエラーが発生しました。";

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _build_layout();
  void _layout_content();
  void _place_preview_button();
  void _update_preview();
  void _start_progress();
  void _stop_progress();
  void _refresh_progress();
  // `link_text`, when not empty, is the last occurrence in `text` that links to `link`.
  void _apply_status(const QString& text, const QString& link_text = {}, const QUrl& link = {});
  void _open_status_link(const QString& link);
  void _show_export_destination(const QString& file_path);
  // How the current extraction was made, for the workbook's sheet of conditions.
  ExportConditions _export_conditions() const;

  // Category grid and filtering.
  void _display_category_data();
  void _change_spinner_values();
  void _on_category_selection_changed();
  void _refilter_now();
  void _refilter_after_change();
  std::vector<std::string> _ticked_numbers() const;
  void _update_output_commands();
  // The refilter's status text for an extraction of which `lacking` of `rows`
  // rows have no kept code.
  static std::string _status_with_kept_codes(const std::string& status, std::size_t rows, std::size_t lacking);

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
  QStackedWidget* grid_band_ = nullptr;
  QTimer elapsed_timer_;
  double progress_started_ = 0;
  std::atomic<std::uint64_t> progress_done_{0};
  std::atomic<std::uint64_t> progress_total_{0};
  std::atomic<bool> progress_posted_{false};
  std::atomic<std::int64_t> progress_last_post_us_{0};
  std::atomic<int> progress_posts_{0};
  std::atomic<std::uint64_t> progress_reports_{0};
  QString status_text_;
  // Set while a fetch completion or a scene switch changes the observed values;
  // the change then ends with exactly one refilter of its own.
  bool refilter_suppressed_ = false;
  int refilter_count_ = 0;
  double last_refilter_ms_ = 0;

  enum class Task { FETCH, COLLECT };
  Task running_task_ = Task::FETCH;
  QUrl status_link_;
  std::function<void(const QUrl&)> url_opener_;

  QPointer<QObject> open_dialog_;
  FetchFunction fetch_function_;
  CollectFunction collect_function_;
  CollecterFactory collecter_factory_;
  KeptPostCodes kept_codes_;
  std::size_t _lacking_codes = 0;
  std::atomic<bool> collect_all_again_{false};  // read by the collection worker
  std::thread worker_;
};

}  // namespace hojinavi
