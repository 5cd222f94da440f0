#pragma once
// The main extraction screen: category grid, match mode, prefecture filter,
// the live extraction and the fetch, collection and export tasks.
//
// Threads: everything here runs on the UI thread except the body of the one
// worker task (fetch or collection). The worker never touches a widget or the
// screen's state: its status texts go through _display_status, which posts
// them to the UI thread in order, and its completion and end step are posted
// as one action after its last status text.
#include <QDate>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/logger.h"
#include "app/shared_vars.h"
#include "core/common/progress.h"
#include "core/common/report.h"
#include "core/common/status.h"
#include "core/common/task_context.h"
#include "core/common/expected.h"
#include "core/extraction/filtering.h"
#include "core/extraction/narrowing.h"
#include "core/extraction/scene.h"
#include "core/output/file_type.h"
#include "core/output/xlsx_writer.h"
#include "core/collection/kept_codes.h"
#include "core/collection/zipcode_collecter.h"
#include "core/table/table.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace hojinavi {

class ExtractionPreview;
class MyActionBar;
class NarrowingPanel;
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
  using CollectFunction = std::function<std::shared_ptr<const Table>(std::shared_ptr<const Table> input,
                                                                     const DisplayStatus& display_status)>;

  MainScreen(MyActionBar& action_bar, SharedVars& shared_vars, Logger& logger, QWidget* parent = nullptr);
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
  // Number of refilters asked for so far (each change of the ticks, the mode,
  // the prefecture or the scene asks for one).
  int refilter_count() const { return refilter_count_; }
  // Number of refilters computed so far: of requests made while one was being
  // computed only the newest is computed next.
  int refilters_computed() const { return refilters_computed_.load(); }
  // A refilter has been asked for and its result is not shown yet. The
  // extraction is computed on the process's worker pool; the newest request
  // wins, and the result of an older one is dropped.
  // The counts and the preview follow first; the extracted table itself is
  // installed after them, and the refilter is pending until it is.
  bool refilter_pending() const { return refilter_running_ || refilter_waiting_.has_value() || table_pending_; }
  // Time from the request of the last shown counts to their showing, in milliseconds.
  double last_counts_ms() const { return last_counts_ms_; }
  // Time from the request of the last installed refilter to its installing,
  // in milliseconds, and the part of it spent computing on the pool.
  double last_refilter_ms() const { return last_refilter_ms_; }
  double last_refilter_compute_ms() const { return last_refilter_compute_ms_; }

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
  // Shows the narrowing conditions in place of the category grid (or the grid again).
  void show_narrowing(bool shown);
  bool narrowing_shown() const;
  // The narrowing applied to the extraction (empty: none).
  Narrowing narrowing() const;
  // Clears every narrowing condition.
  void clear_narrowing();
  // The municipalities of the narrowing, once prepared (null before).
  std::shared_ptr<const MunicipalityIndex> municipalities() const { return municipalities_; }
  // The counts beside the narrowing choices for the shown extraction (while
  // the panel is shown or a narrowing is set; nullopt otherwise).
  const std::optional<ChoiceCounts>& choice_counts() const { return choice_counts_; }
  // The preparation of the municipality list (Japan Post's address data
  // through the postal-code engine by default); only while no task runs.
  using MunicipalityFunction =
      std::function<Expected<std::shared_ptr<const MunicipalityIndex>>(const DisplayStatus& display_status)>;
  void set_municipality_function(MunicipalityFunction function) { municipality_function_ = std::move(function); }

  // The link of the status text (the folder of the file last exported), or an
  // empty URL when the status has none.
  QUrl status_link() const { return status_link_; }
  // Opens a link of the status text; the system's file manager by default.
  void set_url_opener(std::function<void(const QUrl&)> opener) { url_opener_ = std::move(opener); }

  // The command text of the running task ("データを取得", "郵便番号の収集" or
  // "市区町村の一覧の準備"), or "" when no task runs.
  QString running_task_name() const;

  // The confirmation box or save dialog opened last (null before the first one).
  QObject* open_dialog() const { return open_dialog_; }

  // Replace the work of a task (the controls, flags and texts stay the task's).
  // Only while no task runs.
  void set_fetch_function(FetchFunction function) { fetch_function_ = std::move(function); }
  void set_collect_function(CollectFunction function) { collect_function_ = std::move(function); }
  // The collector of the default collection (a new ZipcodeCollecter over the
  // engine by default), made for the run's context; only while no task runs.
  using CollecterFactory = std::function<std::unique_ptr<ZipcodeCollecter>(const TaskContext& context)>;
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
  // Emitted on the UI thread when the result of the newest refilter has been
  // installed (extraction, status, preview and the two commands).
  void extraction_changed();
  // Emitted on the UI thread when the status, the counts and the preview of
  // the newest refilter are shown, before its extracted table is installed.
  void counts_shown();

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
  // The preview switch, the preview, and the progress of a task.
  QPushButton* preview_button = nullptr;
  ExtractionPreview* preview = nullptr;
  QWidget* progress_row = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* elapsed_label = nullptr;
  // The narrowing: its switch, its panel, and the line of the active
  // conditions beside the counts with the button that clears them.
  QPushButton* narrowing_button = nullptr;
  NarrowingPanel* narrowing_panel = nullptr;
  QWidget* narrowing_strip = nullptr;
  QLabel* narrowing_label = nullptr;
  QPushButton* clear_narrowing_button = nullptr;
  // The date of the corporate data on screen ("データ: 2026-12-30 取得"), hidden before any.
  QLabel* data_date_label = nullptr;
  // "データ: {date} 取得", with "（以前のデータ）" when the date is not `today`.
  static QString data_date_text(const QDate& date, const QDate& today);

  static constexpr int PROGRESS_POST_MS = 50;
  static constexpr int PROGRESS_REFRESH_MS = 200;
  static constexpr int PROGRESS_STEPS = 1000;

  // Short texts shown when the work of a task fails unexpectedly (details go to the log).
  static constexpr const char* FETCH_ERROR_TEXT = "データの取得中にエラーが発生しました。";
  static constexpr const char* COLLECT_ERROR_TEXT = "郵便番号の収集中にエラーが発生しました。";
  static constexpr const char* REFILTER_ERROR_TEXT = "抽出中にエラーが発生しました。";
  static constexpr const char* MUNICIPALITIES_PREPARING_TEXT = "市区町村の一覧を準備しています...";
  static constexpr const char* MUNICIPALITIES_FAILED_TEXT = "市区町村の一覧を準備できませんでした。";

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _build_layout();
  void _layout_content();
  void _place_preview_button();
  void _show_page(QWidget* page);
  void _on_narrowing_changed();
  void _update_narrowing_strip();
  void _prepare_municipalities_async();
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
  // Asks for a refilter of the current ticks, mode and prefecture. With
  // keep_status the result leaves the status text as it is.
  void _refilter_now(bool keep_status = false);
  void _refilter_after_change(bool keep_status = false);
  struct RefilterRequest {
    std::uint64_t generation = 0;
    Scene scene = Scene::BY_BUSINESS_ITEMS;
    std::shared_ptr<const Table> table;
    std::vector<std::string> ticked;
    MatchMode mode = MatchMode::ANY;
    std::string prefecture;
    bool keep_status = false;
    double requested_seconds = 0;
    Narrowing narrowing;
    std::shared_ptr<const MunicipalityIndex> municipalities;
    bool want_counts = false;
  };
  struct RefilterOutcome {
    bool changed = false;
    bool failed = false;
    // The extraction's rows (of selection.source, narrowing applied) and the
    // kept codes of those rows: what the status, the counts and the preview
    // show before the table is built.
    RefilterSelection selection;
    std::shared_ptr<const Selection> rows;
    KeptPostCodes::Codes codes;
    // The status and the counts are shown already (the table follows).
    bool shown = false;
    // The extracted table, once built.
    std::shared_ptr<const Table> extracted;
    std::string status;
    std::size_t lacking = 0;
    double compute_ms = 0;
    std::optional<ChoiceCounts> counts;
  };
  // The category extraction of the last computation, before any narrowing:
  // a change of the narrowing alone narrows it again without a new scan.
  // Only the computing task uses it (one computation runs at a time).
  struct BaseExtraction {
    std::shared_ptr<const Table> table;
    Scene scene = Scene::BY_BUSINESS_ITEMS;
    std::vector<std::string> ticked;
    MatchMode mode = MatchMode::ANY;
    std::string prefecture;
    RefilterSelection result;
  };
  BaseExtraction base_extraction_;
  void _launch_refilter(const RefilterRequest& request);
  // The refilter's work, on a pool worker: reads only the request, the kept
  // codes and the refilter index (both thread-safe).
  RefilterOutcome _compute_refilter(const RefilterRequest& request);
  // Shows the status, the counts and the preview of an outcome, then has its
  // table built on the pool.
  void _show_refilter(const RefilterRequest& request, RefilterOutcome outcome);
  // Builds the extracted table of an outcome (on a pool worker).
  static void _build_extracted(RefilterOutcome& outcome);
  void _launch_build();
  void _install_refilter(const RefilterRequest& request, RefilterOutcome outcome);
  void _update_preview_rows(const RefilterOutcome& outcome);
  // Runs `action` now, or, while a refilter is pending, once the newest
  // result is installed: the commands always work on the extraction of the
  // ticks shown.
  void _after_refilter(std::function<void()> action);
  void _wait_for_pool_tasks();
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
  // A press of a running task's own button: asks the worker to stop.
  void _request_stop(QPushButton* own_button, const char* stopping_text);
  void _finalize_task();

  // Fetch.
  void _fetch_data_thread();
  using CategoryLists = std::map<Scene, std::vector<CategoryRecord>>;
  void _complete_fetch(FetchResult result, report_clock::time_point started, CategoryLists lists);
  void _finalize_fetch_data();
  void _show_data_date();

  // Collection.
  void _collect_zipcodes_async();
  void _collect_zipcodes_thread(const std::shared_ptr<const Table>& input);
  void _finalize_collect_zipcodes();

  // Export.
  void _export_file(FileType file_type);
  void _execute_export_file(const std::vector<std::string>& file_paths, FileType file_type);
  void _show_dialog(QObject* dialog);

  MyActionBar& action_bar_;
  SharedVars& shared_vars_;
  Logger& logger_;

  std::shared_ptr<const Table> _df_ext;
  std::string _default_dir_path;
  // The day of the data on screen ("yyyy-MM-dd"; empty before the first fetch).
  std::string data_date_;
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
  std::atomic<int> refilters_computed_{0};
  double last_refilter_ms_ = 0;
  double last_refilter_compute_ms_ = 0;
  std::uint64_t refilter_generation_ = 0;
  bool refilter_running_ = false;
  // The counts of the newest request are shown and its table is not installed yet.
  bool table_pending_ = false;
  // A table build runs on the pool; the newest shown outcome waits for it in build_waiting_.
  bool build_running_ = false;
  std::optional<std::pair<RefilterRequest, RefilterOutcome>> build_waiting_;
  // Rows of the extraction shown (the status's), for the commands.
  std::size_t shown_rows_ = 0;
  double last_counts_ms_ = 0;
  std::optional<RefilterRequest> refilter_waiting_;
  std::vector<std::function<void()>> after_refilter_;
  // Refilter tasks queued on or running in the pool (the destructor waits for them).
  std::mutex pool_tasks_mutex_;
  std::condition_variable pool_tasks_done_;
  int pool_tasks_ = 0;
  // The category lists of the three class scenes, computed by the fetch's
  // worker for the by-patent-information table they belong to.
  std::shared_ptr<const Table> category_lists_table_;
  std::map<Scene, std::vector<CategoryRecord>> category_lists_;

  enum class Task { FETCH, COLLECT, MUNICIPALITIES };
  Task running_task_ = Task::FETCH;
  // The start of a task on the UI thread, before its worker exists: the flags
  // set, every command disabled but the task's own button, which becomes its
  // stop button labelled `stop_label` (no button: a task that is not stopped).
  void _begin_task(Task task, QPushButton* own_button = nullptr, const char* stop_label = nullptr);
  QUrl status_link_;
  std::function<void(const QUrl&)> url_opener_;

  QPointer<QObject> open_dialog_;
  FetchFunction fetch_function_;
  CollectFunction collect_function_;
  CollecterFactory collecter_factory_;
  KeptPostCodes kept_codes_;
  // The per-row values the narrowing reads, per corporate table (thread-safe).
  NarrowingCache narrowing_cache_;
  std::shared_ptr<const MunicipalityIndex> municipalities_;
  MunicipalityFunction municipality_function_;
  std::optional<ChoiceCounts> choice_counts_;
  std::size_t _lacking_codes = 0;
  std::atomic<bool> collect_all_again_{false};  // read by the collection worker
  std::thread worker_;
};

}  // namespace hojinavi
