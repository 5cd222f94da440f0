#include "app/main_screen.h"
#include "app/qt_text.h"
#include "core/common/file_io.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QResizeEvent>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "app/category_row.h"
#include "app/extraction_preview.h"
#include "app/my_action_bar.h"
#include "app/narrowing_panel.h"
#include "app/prefecture_spinner/prefecture_spinner.h"
#include "app/prefecture_spinner/spinner.h"
#include "core/acquisition/cache.h"
#include "core/acquisition/downloader.h"
#include "core/common/platform.h"
#include "core/common/helper.h"
#include "core/common/memory.h"
#include "core/common/report.h"
#include "core/common/parallel.h"
#include "core/extraction/business_items.h"
#include "core/extraction/filtering.h"
#include "core/output/export.h"
#include "core/collection/collection.h"
#include "core/collection/municipalities.h"
#include "core/common/constants.h"
#include "core/collection/zipcode_collecter.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"
#include "kit/my_dialogs/file_selection_dialog.h"
#include "kit/my_dialogs/yes_no_box.h"

namespace hojinavi {

namespace {

double now_seconds() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is changed, so differences between two
  // calls are true durations; a single value means nothing by itself.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The mode selector's texts for a scene, in selector order.
QStringList mode_texts(Scene scene) {
  QStringList texts;
  for (const MatchMode mode : match_modes(scene)) texts.append(to_qstring(text(mode)));
  return texts;
}

// The mode the selector's text names (the scene's first mode for any other text).
MatchMode mode_of(const QString& selector_text, Scene scene) {
  return match_mode_from_text(selector_text.toStdString()).value_or(match_modes(scene).front());
}

constexpr const char* FETCH_LABEL = "データを取得";
constexpr const char* FETCH_STOP_LABEL = "データの取得を中断";
constexpr const char* FETCH_STOPPING_TEXT = "データの取得を中断しています...";
constexpr const char* FETCH_STOPPED_TEXT = "データの取得を中断しました。";
constexpr const char* COLLECT_LABEL = "郵便番号の収集";
constexpr const char* COLLECT_STOP_LABEL = "郵便番号の収集を中断";
constexpr const char* COLLECT_STOPPING_TEXT = "郵便番号の収集を中断しています...";
constexpr const char* COLLECT_STOPPED_TEXT = "郵便番号の収集を中断しました。";
constexpr const char* SHOW_PREVIEW_LABEL = "抽出結果を表示";
constexpr const char* SHOW_GRID_LABEL = "分類の選択に戻る";
constexpr const char* SHOW_NARROWING_LABEL = "絞り込み条件";
constexpr const char* CLEAR_NARROWING_LABEL = "絞り込みを解除";
constexpr const char* NARROWING_PREFIX = "絞り込み: ";
constexpr const char* MUNICIPALITIES_TASK_NAME = "市区町村の一覧の準備";
// The line after the export's completion text: where the file went.
constexpr const char* EXPORT_DESTINATION_PREFIX = "\n出力先: ";

}  // namespace

MainScreen::MainScreen(MyActionBar& action_bar, SharedVars& shared_vars, Logger& logger, QWidget* parent)
    : QWidget(parent),
      action_bar_(action_bar),
      shared_vars_(shared_vars),
      logger_(logger),
      _df_ext(std::make_shared<const Table>()) {
  _build_layout();
  datagrid->set_header_item(new CategoryHeader());
  connect(datagrid, &datagrid_ms::DataGrid::select_count_changed, this,
          [this](int) { _on_category_selection_changed(); });
  connect(search_mode_spinner, &Spinner::text_changed, this,
          [this](const QString&) { _on_category_selection_changed(); });
  connect(prefecture_spinner, &Spinner::text_changed, this,
          [this](const QString&) { _on_category_selection_changed(); });
  title_label->setText(to_qstring(title(shared_vars_.current_scene)));
  _default_dir_path = "";
  connect(narrowing_panel, &NarrowingPanel::narrowing_changed, this, [this] { _on_narrowing_changed(); });
  connect(narrowing_panel, &NarrowingPanel::municipalities_wanted, this, [this] { _prepare_municipalities_async(); });
  connect(prefecture_spinner, &Spinner::text_changed, this, [this](const QString& text) {
    // The municipality choices follow the prefecture (a region shows them all).
    narrowing_panel->set_prefecture(pref_code(text.toStdString()));
  });
  municipality_function_ = [this](const DisplayStatus& display_status) {
    return prepare_municipality_index(std::string(TEMP_DIR), &logger_, display_status);
  };
  // Where to begin, until the first data arrives.
  datagrid->list_view()->set_placeholder_text(QString::fromUtf8(ExtractionPreview::NO_DATA_HINT_TEXT));

  fetch_function_ = [this](const DisplayStatus& display_status) -> FetchResult {
    // The working folder is the current one (the application changed into it at
    // its start): an empty folder, whose files the texts name without a folder part.
    const TaskContext context{logger_, display_status, StopToken(shared_vars_.is_abort), progress_reporter()};
    auto data = downloader::get_corporate_data(std::filesystem::path(), context);
    if (!data) return std::nullopt;
    return std::make_pair(std::make_shared<const Table>(std::move(data->first)),
                          std::make_shared<const Table>(std::move(data->second)));
  };
  collecter_factory_ = [](const TaskContext& context) {
    return std::make_unique<ZipcodeCollecter>(context);  // new searchers for this run
  };
  collect_function_ = [this](const std::shared_ptr<const Table>& input, const DisplayStatus& display_status) {
    const TaskContext context{logger_, display_status, StopToken(shared_vars_.is_abort), progress_reporter()};
    std::unique_ptr<ZipcodeCollecter> collecter = collecter_factory_(context);
    // The per-address lines go to their own file beside the main log.
    Logger lookup_logger(lookup_log_path_beside(logger_.file_path()));
    collecter->set_lookup_logger(&lookup_logger);
    logger_.info(get_memory_usage_text());
    // Only the rows without a kept code are looked up, unless the user asked
    // to collect the whole extraction again.
    const bool all_again = collect_all_again_;
    auto result = collect_extraction(*collecter, input, all_again ? nullptr : &kept_codes_);
    // A complete run over every row replaces the kept codes of its corporations.
    if (all_again && result && result->has_column("PostCode")) kept_codes_.keep(*result);
    return result;
  };
}

MainScreen::~MainScreen() {
  join_worker();
  _wait_for_pool_tasks();
}

// ---- Layout -------------------------------------------------------------------

void MainScreen::_build_layout() {
  content_ = new QWidget(this);
  auto* bands = new QVBoxLayout(content_);
  bands->setContentsMargins(0, 0, 0, 0);
  bands->setSpacing(0);

  // Band sizes are fixed shares of the height, whatever the contents ask for.
  const auto share_only = [](QWidget* widget) {
    widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    widget->setMinimumSize(0, 0);
  };

  title_label = new QLabel(content_);
  title_label->setObjectName("title_label");
  QFont title_font = title_label->font();
  title_font.setPixelSize(26);
  title_label->setFont(title_font);
  title_label->setAlignment(Qt::AlignCenter);
  title_label->setWordWrap(true);
  share_only(title_label);
  // The switch between the category grid and the extraction's preview sits at
  // the right end of the title band, outside the title's layout.
  preview_button = new QPushButton(QString::fromUtf8(SHOW_PREVIEW_LABEL), title_label);
  preview_button->setObjectName("preview_button");
  preview_button->setFont(QApplication::font());  // not the title's size
  connect(preview_button, &QPushButton::clicked, this, [this] { show_preview(!preview_shown()); });
  // The narrowing's switch at the left end of the title band.
  narrowing_button = new QPushButton(QString::fromUtf8(SHOW_NARROWING_LABEL), title_label);
  narrowing_button->setObjectName("narrowing_button");
  narrowing_button->setFont(QApplication::font());
  connect(narrowing_button, &QPushButton::clicked, this, [this] { show_narrowing(!narrowing_shown()); });
  // Left to right on the title band's line: the narrowing's switch first.
  setTabOrder(narrowing_button, preview_button);
  data_date_label = new QLabel(title_label);
  data_date_label->setObjectName("data_date_label");
  data_date_label->setFont(QApplication::font());
  data_date_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  data_date_label->hide();

  auto* controls = new QWidget(content_);
  share_only(controls);
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(4);

  const auto make_button = [&](const char* id, const char* text, void (MainScreen::*action)()) {
    auto* button = new QPushButton(QString::fromUtf8(text), controls);
    button->setObjectName(id);
    button->setEnabled(false);
    share_only(button);
    // QPushButton::clicked fires on release.
    connect(button, &QPushButton::clicked, this, action);
    return button;
  };
  const auto make_label = [&](const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), controls);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    share_only(label);
    return label;
  };
  deselect_all_button = make_button("deselect_all_button", "すべて解除", &MainScreen::_deselect_all);
  select_all_button = make_button("select_all_button", "すべて選択", &MainScreen::_select_all);
  scroll_to_top_button = make_button("scroll_to_top_button", "▲ 先頭へ", &MainScreen::_scroll_to_top);
  scroll_to_bottom_button = make_button("scroll_to_bottom_button", "▼ 末尾へ", &MainScreen::_scroll_to_bottom);
  QLabel* mode_label = make_label("抽出方法:");
  search_mode_spinner = new Spinner(controls);
  search_mode_spinner->setObjectName("search_mode_spinner");
  search_mode_spinner->set_values(mode_texts(Scene::BY_BUSINESS_ITEMS));
  search_mode_spinner->set_text(mode_texts(Scene::BY_BUSINESS_ITEMS).first());
  search_mode_spinner->setEnabled(false);
  share_only(search_mode_spinner);
  QLabel* prefecture_label = make_label("都道府県による絞り込み:");
  prefecture_spinner = new PrefectureSpinner(controls);
  prefecture_spinner->setObjectName("prefecture_spinner");
  prefecture_spinner->setEnabled(false);
  share_only(prefecture_spinner);

  row->addWidget(deselect_all_button, 10);
  row->addWidget(select_all_button, 10);
  row->addWidget(scroll_to_top_button, 10);
  row->addWidget(scroll_to_bottom_button, 10);
  row->addWidget(mode_label, 10);
  row->addWidget(search_mode_spinner, 15);
  row->addWidget(prefecture_label, 20);
  row->addWidget(prefecture_spinner, 15);

  CategoryRow::register_kind();
  grid_band_ = new QStackedWidget(content_);
  share_only(grid_band_);
  datagrid = new datagrid_ms::DataGrid(grid_band_);
  datagrid->setObjectName("datagrid");
  datagrid->set_viewclass(CategoryRow::KIND_NAME);
  share_only(datagrid);
  preview = new ExtractionPreview(grid_band_);
  preview->setObjectName("preview");
  narrowing_panel = new NarrowingPanel(grid_band_);
  narrowing_panel->setObjectName("narrowing_panel");
  narrowing_panel->setEnabled(false);  // as the controls, until the first fetch has ended
  grid_band_->addWidget(datagrid);
  grid_band_->addWidget(preview);
  grid_band_->addWidget(narrowing_panel);
  grid_band_->setCurrentWidget(datagrid);

  status_label = new QLabel(content_);
  status_label->setObjectName("status_label");
  QFont status_font = status_label->font();
  status_font.setPixelSize(17);
  status_label->setFont(status_font);
  status_label->setAlignment(Qt::AlignCenter);
  status_label->setWordWrap(true);
  status_label->setTextFormat(Qt::RichText);
  status_label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  status_label->setOpenExternalLinks(false);
  connect(status_label, &QLabel::linkActivated, this, &MainScreen::_open_status_link);
  status_label->setFocusPolicy(Qt::NoFocus);
  share_only(status_label);

  // Below the status text, while a task runs: its progress and elapsed time.
  auto* status_band = new QWidget(content_);
  share_only(status_band);
  auto* status_layout = new QVBoxLayout(status_band);
  status_layout->setContentsMargins(0, 0, 0, 8);
  status_layout->setSpacing(2);
  // The active narrowing conditions in one line, above the counts.
  narrowing_strip = new QWidget(status_band);
  narrowing_strip->setObjectName("narrowing_strip");
  auto* strip_layout = new QHBoxLayout(narrowing_strip);
  strip_layout->setContentsMargins(0, 2, 0, 0);
  strip_layout->setSpacing(8);
  narrowing_label = new QLabel(narrowing_strip);
  narrowing_label->setObjectName("narrowing_label");
  narrowing_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  narrowing_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  clear_narrowing_button = new QPushButton(QString::fromUtf8(CLEAR_NARROWING_LABEL), narrowing_strip);
  clear_narrowing_button->setObjectName("clear_narrowing_button");
  clear_narrowing_button->setEnabled(false);
  connect(clear_narrowing_button, &QPushButton::clicked, this, [this] { clear_narrowing(); });
  strip_layout->addWidget(narrowing_label, 1);
  strip_layout->addWidget(clear_narrowing_button, 0);
  narrowing_strip->hide();
  status_layout->addWidget(narrowing_strip, 0);
  status_label->setParent(status_band);
  status_layout->addWidget(status_label, 1);
  progress_row = new QWidget(status_band);
  progress_row->setObjectName("progress_row");
  auto* progress_layout = new QHBoxLayout(progress_row);
  progress_layout->setContentsMargins(0, 0, 0, 0);
  progress_layout->setSpacing(12);
  progress_bar = new QProgressBar(progress_row);
  progress_bar->setObjectName("progress_bar");
  progress_bar->setRange(0, 0);
  progress_bar->setTextVisible(true);
  progress_bar->setFixedHeight(22);
  elapsed_label = new QLabel(progress_row);
  elapsed_label->setObjectName("elapsed_label");
  elapsed_label->setMinimumWidth(150);
  progress_layout->addStretch(1);
  progress_layout->addWidget(progress_bar, 4);
  progress_layout->addWidget(elapsed_label, 0);
  progress_layout->addStretch(1);
  status_layout->addWidget(progress_row, 0);
  progress_row->hide();
  elapsed_timer_.setInterval(PROGRESS_REFRESH_MS);
  connect(&elapsed_timer_, &QTimer::timeout, this, &MainScreen::_refresh_progress);

  bands->addWidget(title_label, 17);
  bands->addWidget(controls, 8);
  bands->addWidget(grid_band_, 50);
  bands->addWidget(status_band, 25);

  // However low the window, the row of controls keeps the height of its buttons
  // (the status band takes the height of its text): the title and the grid,
  // which scrolls, give way.
  const int control_height =
      std::max({deselect_all_button->sizeHint().height(), search_mode_spinner->sizeHint().height(),
                prefecture_spinner->sizeHint().height()});
  controls->setMinimumHeight(control_height + row->contentsMargins().top() + row->contentsMargins().bottom());
}

void MainScreen::_place_preview_button() {
  const QSize hint = preview_button->sizeHint();
  const int w = std::max(hint.width() + 16, 170);
  const int h = std::max(hint.height(), 32);
  preview_button->setGeometry(title_label->width() - w, title_label->height() - h - 4, w, h);
  const QSize narrowing_hint = narrowing_button->sizeHint();
  const int nw = std::max(narrowing_hint.width() + 16, 170);
  narrowing_button->setGeometry(0, title_label->height() - h - 4, nw, h);
  // The data's date after the narrowing's switch, on the same line.
  data_date_label->setGeometry(nw + 12, title_label->height() - h - 4, std::max(0, title_label->width() - w - nw - 20),
                               h);
}

// ---- Preview --------------------------------------------------------------------

bool MainScreen::preview_shown() const { return grid_band_->currentWidget() == preview; }

void MainScreen::show_preview(bool shown) {
  _show_page(shown ? static_cast<QWidget*>(preview) : static_cast<QWidget*>(datagrid));
}

bool MainScreen::narrowing_shown() const { return grid_band_->currentWidget() == narrowing_panel; }

void MainScreen::show_narrowing(bool shown) {
  _show_page(shown ? static_cast<QWidget*>(narrowing_panel) : static_cast<QWidget*>(datagrid));
  // The counts beside the choices are computed while the panel is shown.
  if (shown && !choice_counts_ && !shared_vars_.sub_thread_is_running) _refilter_now(true);
}

void MainScreen::_show_page(QWidget* page) {
  grid_band_->setCurrentWidget(page);
  preview_button->setText(QString::fromUtf8(page == preview ? SHOW_GRID_LABEL : SHOW_PREVIEW_LABEL));
  narrowing_button->setText(QString::fromUtf8(page == narrowing_panel ? SHOW_GRID_LABEL : SHOW_NARROWING_LABEL));
  _place_preview_button();
}

Narrowing MainScreen::narrowing() const { return narrowing_panel->narrowing(); }

void MainScreen::clear_narrowing() { narrowing_panel->clear_all(); }

void MainScreen::_on_narrowing_changed() {
  _update_narrowing_strip();
  _refilter_now();
}

void MainScreen::_update_narrowing_strip() {
  const Narrowing current = narrowing();
  if (current.empty()) {
    narrowing_strip->hide();
    narrowing_label->clear();
    return;
  }
  const bool nationwide = prefecture_spinner->text() == to_qstring(PREF_NATIONWIDE);
  narrowing_label->setText(QString::fromUtf8(NARROWING_PREFIX) +
                           to_qstring(narrowing_summary(current, municipalities_.get(), nationwide)));
  narrowing_label->setToolTip(narrowing_label->text());
  narrowing_strip->show();
}

// ---- Municipalities -------------------------------------------------------------

void MainScreen::_prepare_municipalities_async() {
  if (municipalities_) return;
  if (shared_vars_.sub_thread_is_running) {
    // The engine's folders are busy with another task: tried again at the next showing.
    narrowing_panel->set_municipality_note(QString::fromUtf8(MUNICIPALITIES_FAILED_TEXT), true);
    return;
  }
  // The task pattern, without a stop button: the engine's folders are used by
  // no other task meanwhile; the category grid and the narrowing stay usable.
  _begin_task(Task::MUNICIPALITIES);
  narrowing_panel->set_municipality_note(QString::fromUtf8(MUNICIPALITIES_PREPARING_TEXT));
  _display_status(MUNICIPALITIES_PREPARING_TEXT);
  _start_worker([this] {
    const DisplayStatus display_status = [this](const std::string& text) { _display_status(text); };
    std::shared_ptr<const MunicipalityIndex> index;
    try {
      auto prepared = municipality_function_(display_status);
      if (prepared)
        index = *prepared;
      else {
        logger_.error(MUNICIPALITIES_FAILED_TEXT);
        logger_.error(prepared.error());
      }
    } catch (...) {
      logger_.error(MUNICIPALITIES_FAILED_TEXT);
      logger_.error(error_line(std::current_exception()));
    }
    if (index) {
      // The per-row municipalities of the installed tables, here rather than
      // at the first refilter.
      try {
        for (const auto& table :
             {shared_vars_.corporate_data_by_business_items, shared_vars_.corporate_data_by_tokkyo_joho})
          if (table && table->num_rows() > 0) narrowing_cache_.get(table, index);
      } catch (...) {
        // Built at the first refilter then.
      }
    }
    _post([this, index] {
      _finalize_task();
      if (!index) {
        narrowing_panel->set_municipality_note(QString::fromUtf8(MUNICIPALITIES_FAILED_TEXT), true);
        _apply_status(QString::fromUtf8(MUNICIPALITIES_FAILED_TEXT));
        return;
      }
      municipalities_ = index;
      narrowing_panel->set_municipalities(index);
      _update_narrowing_strip();
      _refilter_now();
    });
  });
}

void MainScreen::_update_preview() {
  // Only the model's pointer and its column look-ups change.
  ExtractionModel* model = preview->extraction_model();
  const QStringList before = model->headers();
  const Scene scene = shared_vars_.current_scene;
  model->set_table(_df_ext, scene, mode_of(search_mode_spinner->text(), scene));
  preview->set_lacking_codes(_lacking_codes);
  preview->set_has_data(!shared_vars_.corporate_data_by_business_items->empty() ||
                        !shared_vars_.corporate_data_by_tokkyo_joho->empty());
  if (model->headers() != before) preview->fit_columns();
}

// ---- Progress -------------------------------------------------------------------

void MainScreen::report_progress(std::uint64_t done, std::uint64_t total) {
  progress_reports_.fetch_add(1, std::memory_order_relaxed);
  progress_done_.store(done, std::memory_order_relaxed);
  progress_total_.store(total, std::memory_order_relaxed);
  // At most one queued refresh in flight, and not more often than every
  // PROGRESS_POST_MS: the UI thread is never flooded, whatever the caller's
  // rate. The elapsed-time timer picks up the last value in any case.
  using namespace std::chrono;
  const std::int64_t now = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  if (now - progress_last_post_us_.load(std::memory_order_relaxed) < std::int64_t{PROGRESS_POST_MS} * 1000) return;
  if (progress_posted_.exchange(true)) return;
  progress_last_post_us_.store(now, std::memory_order_relaxed);
  ++progress_posts_;
  QMetaObject::invokeMethod(
      this,
      [this] {
        progress_posted_ = false;
        _refresh_progress();
      },
      Qt::QueuedConnection);
}

ReportProgress MainScreen::progress_reporter() {
  return [this](std::uint64_t done, std::uint64_t total) { report_progress(done, total); };
}

void MainScreen::_start_progress() {
  // Removes the counts of the previous task before the row becomes visible. _start_worker calls
  // this before it creates the thread, so these zeros cannot overwrite a report of the new task.
  progress_done_ = 0;
  progress_total_ = 0;
  progress_started_ = now_seconds();
  progress_row->show();
  _refresh_progress();
  elapsed_timer_.start();
}

void MainScreen::_stop_progress() {
  elapsed_timer_.stop();
  progress_row->hide();
}

void MainScreen::_refresh_progress() {
  // A queued refresh can arrive after _stop_progress; with the row hidden and no task running it
  // is dropped.
  if (!progress_row->isVisible() && !shared_vars_.sub_thread_is_running) return;
  const std::uint64_t total = progress_total_.load(std::memory_order_relaxed);
  const std::uint64_t done = std::min(progress_done_.load(std::memory_order_relaxed), total);
  if (total == 0) {
    progress_bar->setRange(0, 0);  // busy
  } else {
    progress_bar->setRange(0, PROGRESS_STEPS);
    // Multiplies before dividing, because done / total in whole numbers would stay 0 until the
    // end. With 50 of 200 done the bar stands at a quarter of PROGRESS_STEPS.
    progress_bar->setValue(static_cast<int>(done * PROGRESS_STEPS / total));
  }
  elapsed_label->setText(QStringLiteral("経過時間 ") +
                         QString::fromStdString(timespan_to_string(now_seconds() - progress_started_, true, 0)));
}

void MainScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The content is laid out first, because the button's place is computed from the new size of the
  // title label.
  _layout_content();
  _place_preview_button();
}

void MainScreen::_layout_content() {
  // Centred, 95 % of the width and 99 % of the height.
  const int w = static_cast<int>(width() * 0.95);
  const int h = static_cast<int>(height() * 0.99);
  content_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
  // Applies the band sizes at once instead of at the next event, so that _place_preview_button,
  // which follows in resizeEvent, reads current values.
  if (auto* layout = content_->layout()) layout->activate();
}

// ---- Status text --------------------------------------------------------------

void MainScreen::_display_status(const std::string& message) {
  const QString text = QString::fromStdString(message);
  if (QThread::currentThread() == thread()) {
    _apply_status(text);
    return;
  }
  // Queued calls on one receiver are delivered in the order they were posted.
  QMetaObject::invokeMethod(
      this, [this, text] { _apply_status(text); }, Qt::QueuedConnection);
}

void MainScreen::_apply_status(const QString& text, const QString& link_text, const QUrl& link) {
  status_text_ = text;
  if (link_text.isEmpty()) status_link_ = QUrl();
  // Rich text for the line spacing of 1.6 (and a link, when given); the text
  // itself is shown as is.
  QString html = text.toHtmlEscaped();
  if (!link_text.isEmpty() && link.isValid()) {
    const QString escaped = link_text.toHtmlEscaped();
    const qsizetype at = html.lastIndexOf(escaped);
    if (at >= 0) {
      html.replace(at, escaped.size(),
                   // Not underlined: an underline hides the underscores of a name such
                   // as 東京都_bom.csv; the link colour tells it is a link.
                   QStringLiteral("<a href=\"%1\" style=\"text-decoration:none\">%2</a>")
                       .arg(QString::fromUtf8(link.toEncoded()).toHtmlEscaped(), escaped));
    }
  }
  html.replace('\n', "<br>");
  // In the tab order only while it holds a link (no invisible stop).
  status_label->setFocusPolicy(status_link_.isValid() ? Qt::TabFocus : Qt::NoFocus);
  status_label->setText(QStringLiteral("<p style=\"line-height:160%\">") + html + "</p>");
  emit status_changed(text);
}

// ---- Category grid and filtering ----------------------------------------------

void MainScreen::_display_category_data() {
  const Scene scene = shared_vars_.current_scene;
  if (scene == Scene::BY_BUSINESS_ITEMS && shared_vars_.corporate_data_by_business_items->empty()) {
    return;  // the grid keeps what it shows
  }
  // The class lists come with the fetch (computed on its worker); they are
  // computed here only for tables installed some other way.
  const bool cached = scene != Scene::BY_BUSINESS_ITEMS &&
                      category_lists_table_ == shared_vars_.corporate_data_by_tokkyo_joho &&
                      category_lists_.count(scene) > 0;
  std::vector<CategoryRecord> computed;
  if (!cached) computed = get_category_data_for_display(shared_vars_.corporate_data_by_tokkyo_joho, scene);
  const std::vector<CategoryRecord>& list = cached ? category_lists_.at(scene) : computed;
  datagrid_ms::Records records;
  records.reserve(static_cast<qsizetype>(list.size()));
  for (const CategoryRecord& record : list) {
    datagrid_ms::Record map;
    map.insert(CategoryRow::NUMBER_FIELD, to_qstring(record.category_number));
    map.insert(CategoryRow::NAME_FIELD, to_qstring(record.category_name));
    records.append(map);
  }
  // New data is ticked in full by the grid, which updates select_count.
  datagrid->set_data(records);
}

void MainScreen::_change_spinner_values() {
  const QStringList modes = mode_texts(shared_vars_.current_scene);
  search_mode_spinner->set_values(modes);
  search_mode_spinner->set_text(modes.first());
}

// Reads the ticks from the grid's own records, in grid order, so there is no second list to keep
// in step. With nothing ticked the result is empty and is passed to the refilter as it is.
std::vector<std::string> MainScreen::_ticked_numbers() const {
  std::vector<std::string> numbers;
  for (const datagrid_ms::Record& record : datagrid->data()) {
    if (record.value(datagrid_ms::ACTIVE_FIELD).toBool()) {
      numbers.push_back(record.value(CategoryRow::NUMBER_FIELD).toString().toStdString());
    }
  }
  return numbers;
}

void MainScreen::_on_category_selection_changed() {
  // While several inputs are being replaced, a refilter per signal would work on a mixture of old
  // and new values. The code that raises this flag lowers it again and then runs one refilter
  // itself.
  if (refilter_suppressed_) return;
  _refilter_now();
}

void MainScreen::_refilter_now(bool keep_status) {
  // Only the inputs are gathered here, on the UI thread; the scan runs on the pool.
  ++refilter_count_;
  RefilterRequest request;
  request.generation = ++refilter_generation_;
  request.scene = shared_vars_.current_scene;
  request.table = request.scene == Scene::BY_BUSINESS_ITEMS ? shared_vars_.corporate_data_by_business_items
                                                            : shared_vars_.corporate_data_by_tokkyo_joho;
  request.ticked = _ticked_numbers();
  request.mode = mode_of(search_mode_spinner->text(), request.scene);
  request.prefecture = prefecture_spinner->text().toStdString();
  request.keep_status = keep_status;
  request.narrowing = narrowing();
  request.municipalities = municipalities_;
  request.want_counts = narrowing_shown();
  request.requested_seconds = now_seconds();
  if (refilter_running_) {
    // One computation at a time: the newest request waits for the running
    // one, whose result will be dropped, and replaces any request waiting.
    refilter_waiting_ = std::move(request);
    return;
  }
  _launch_refilter(request);
}

void MainScreen::_launch_refilter(const RefilterRequest& request) {
  refilter_running_ = true;
  {
    std::lock_guard<std::mutex> lock(pool_tasks_mutex_);
    ++pool_tasks_;
  }
  auto task = [this, request]() {
    RefilterOutcome outcome;
    try {
      outcome = _compute_refilter(request);
    } catch (...) {
      outcome = RefilterOutcome{};
      outcome.failed = true;
      logger_.error(REFILTER_ERROR_TEXT);
      logger_.error(error_line(std::current_exception()));
    }
    // The showing is posted before the task counts as done, so the
    // destructor (which waits for the count) never misses a post.
    QMetaObject::invokeMethod(
        this, [this, request, outcome = std::move(outcome)]() mutable { _show_refilter(request, std::move(outcome)); },
        Qt::QueuedConnection);
    std::lock_guard<std::mutex> lock(pool_tasks_mutex_);
    --pool_tasks_;
    pool_tasks_done_.notify_all();
  };
  // Without pool workers (a single processor) the UI thread does the work.
  if (!run_on_pool(task)) task();
}

MainScreen::RefilterOutcome MainScreen::_compute_refilter(const RefilterRequest& request) {
  ++refilters_computed_;
  const double started = now_seconds();
  RefilterOutcome outcome;
  BaseExtraction& base = base_extraction_;
  if (!(base.table == request.table && base.table && base.scene == request.scene && base.mode == request.mode &&
        base.prefecture == request.prefecture && base.ticked == request.ticked)) {
    base = BaseExtraction{};
    base.result = refilter_selection(request.table, request.scene, request.ticked, request.mode, request.prefecture,
                                     platform::resident_bytes(), &refilter_index_);
    base.table = request.table;
    base.scene = request.scene;
    base.ticked = request.ticked;
    base.mode = request.mode;
    base.prefecture = request.prefecture;
  } else if (!base.result.status_text.empty()) {
    // The same extraction: only the memory warning is read again.
    base.result.status.resident_bytes = platform::resident_bytes();
    base.result.status_text = extraction_status_text(base.result.status);
  }
  const RefilterSelection& result = base.result;
  outcome.changed = result.changed;
  if (result.changed) {
    std::shared_ptr<const Selection> rows = result.rows;
    std::string status = result.status_text;
    ExtractionStatus shown = result.status;
    bool status_changed = false;
    const bool narrowed = !request.narrowing.empty();
    if ((narrowed || request.want_counts) && !is_region_name(request.prefecture) && request.table && result.rows) {
      const NarrowableExtraction narrowable(narrowing_cache_.get(request.table, request.municipalities), result.rows);
      if (request.want_counts) outcome.counts = count_choices(narrowable, request.narrowing);
      if (narrowed && result.source && !result.rows->empty()) {
        // The counts of the status are those of the narrowed extraction.
        const NarrowingResult kept = apply_narrowing(narrowable, request.narrowing);
        if (kept.rows.size() != result.rows->size()) {
          auto narrowed_rows = std::make_shared<Selection>(kept.rows.size());
          for (std::size_t i = 0; i < kept.rows.size(); ++i) (*narrowed_rows)[i] = (*result.rows)[kept.rows[i]];
          rows = std::move(narrowed_rows);
        }
        shown.corporations = kept.corporations;
        shown.rows = rows->size();
        shown.resident_bytes = platform::resident_bytes();
        status_changed = true;
      }
    }
    outcome.lacking = result.source ? rows->size() : 0;
    if (kept_codes_.size() > 0 && result.source && !rows->empty()) {
      const TextColumn* numbers = result.source->text("CorporateNumber");
      if (numbers != nullptr)
        outcome.codes = kept_codes_.codes(*numbers, rows.get());
      else
        outcome.codes.lacking = rows->size();
      outcome.lacking = outcome.codes.lacking;
      if (outcome.lacking != rows->size()) {
        // Codes kept from an earlier collection cover these rows, all or part.
        shown.codes = outcome.lacking == 0 ? PostcodeState::COLLECTED : PostcodeState::PARTLY_COLLECTED;
        shown.lacking_codes = outcome.lacking;
        status_changed = true;
      }
    }
    if (status_changed) status = extraction_status_text(shown);
    outcome.selection = result;
    outcome.rows = std::move(rows);
    outcome.status = std::move(status);
  }
  outcome.compute_ms = (now_seconds() - started) * 1000.0;
  return outcome;
}

void MainScreen::_build_extracted(RefilterOutcome& outcome) {
  // One processor is left to the UI thread, which meanwhile paints the counts
  // and answers the user.
  const unsigned threads = std::max(1u, pool_threads() - 1);
  std::shared_ptr<const Table> extracted = hojinavi::extracted_table(outcome.selection, outcome.rows.get(), threads);
  if (outcome.codes.column) extracted = KeptPostCodes::with_codes(extracted, outcome.codes).table;
  outcome.extracted = std::move(extracted);
}

void MainScreen::_show_refilter(const RefilterRequest& request, RefilterOutcome outcome) {
  refilter_running_ = false;
  if (refilter_waiting_) {
    // A newer request came meanwhile: this result is stale.
    RefilterRequest next = std::move(*refilter_waiting_);
    refilter_waiting_.reset();
    _launch_refilter(next);
    return;
  }
  if (request.generation != refilter_generation_) return;  // stale (cannot happen without a waiting request)
  last_counts_ms_ = (now_seconds() - request.requested_seconds) * 1000.0;
  if (outcome.failed || !outcome.changed) {
    // Nothing to build: installed at once.
    _install_refilter(request, std::move(outcome));
    return;
  }
  shown_rows_ = outcome.rows ? outcome.rows->size() : 0;
  if (!request.keep_status) _apply_status(QString::fromStdString(outcome.status));
  choice_counts_ = outcome.counts;
  if (narrowing_shown() || choice_counts_) narrowing_panel->set_counts(choice_counts_);
  _update_preview_rows(outcome);
  table_pending_ = true;
  outcome.shown = true;
  _update_output_commands();
  emit counts_shown();
  // A request made meanwhile (by a receiver of the signal) makes this table stale.
  if (request.generation != refilter_generation_) return;
  // The table is built after the showing; an older build still running is
  // waited for (one build at a time), and a build waiting for it is replaced.
  build_waiting_.emplace(request, std::move(outcome));
  // Launched after the paint of the counts, which is queued already.
  if (!build_running_) {
    build_running_ = true;
    _post([this] {
      build_running_ = false;
      _launch_build();
    });
  }
}

void MainScreen::_launch_build() {
  if (!build_waiting_) return;
  build_running_ = true;
  auto job = std::make_shared<std::pair<RefilterRequest, RefilterOutcome>>(std::move(*build_waiting_));
  build_waiting_.reset();
  {
    std::lock_guard<std::mutex> lock(pool_tasks_mutex_);
    ++pool_tasks_;
  }
  auto task = [this, job]() {
    RefilterOutcome& outcome = job->second;
    const double started = now_seconds();
    try {
      _build_extracted(outcome);
    } catch (...) {
      outcome = RefilterOutcome{};
      outcome.failed = true;
      logger_.error(REFILTER_ERROR_TEXT);
      logger_.error(error_line(std::current_exception()));
    }
    outcome.compute_ms += (now_seconds() - started) * 1000.0;
    QMetaObject::invokeMethod(
        this,
        [this, job]() {
          build_running_ = false;
          const bool newest = job->first.generation == refilter_generation_ && !refilter_running_ &&
                              !refilter_waiting_ && !build_waiting_;
          if (newest) _install_refilter(job->first, std::move(job->second));
          job->second = RefilterOutcome{};
          // The table of an older showing is dropped; the newest one's is built next.
          _launch_build();
        },
        Qt::QueuedConnection);
    std::lock_guard<std::mutex> lock(pool_tasks_mutex_);
    --pool_tasks_;
    pool_tasks_done_.notify_all();
  };
  if (!run_on_pool(task)) task();
}

void MainScreen::_update_preview_rows(const RefilterOutcome& outcome) {
  // The rows shown straight from the corporate table, before the table is built.
  ExtractionModel* model = preview->extraction_model();
  const QStringList before = model->headers();
  const Scene scene = shared_vars_.current_scene;
  if (outcome.selection.source) {
    model->set_rows(outcome.selection.source, outcome.rows, outcome.codes.column, scene,
                    mode_of(search_mode_spinner->text(), scene));
  } else {
    model->set_table(std::make_shared<const Table>(), scene, mode_of(search_mode_spinner->text(), scene));
  }
  if (model->headers() != before) preview->fit_columns();
}

void MainScreen::_install_refilter(const RefilterRequest& request, RefilterOutcome outcome) {
  table_pending_ = false;
  std::shared_ptr<const Table> previous = _df_ext;
  last_refilter_ms_ = (now_seconds() - request.requested_seconds) * 1000.0;
  last_refilter_compute_ms_ = outcome.compute_ms;
  if (outcome.failed) {
    // Nothing stale stays behind.
    _df_ext = std::make_shared<const Table>();
    _lacking_codes = 0;
    _apply_status(QString::fromUtf8(REFILTER_ERROR_TEXT));
    choice_counts_.reset();
  } else if (outcome.changed) {
    _df_ext = outcome.extracted;
    _lacking_codes = outcome.lacking;
    if (!outcome.shown) {
      if (!request.keep_status) _apply_status(QString::fromStdString(outcome.status));
      choice_counts_ = std::move(outcome.counts);
    }
  } else {
    choice_counts_ = std::move(outcome.counts);
  }
  if (!outcome.shown && (narrowing_shown() || choice_counts_)) narrowing_panel->set_counts(choice_counts_);
  outcome = RefilterOutcome{};
  _update_preview();
  // The previous extraction (often hundreds of megabytes) is freed on the
  // pool, not here.
  if (previous.use_count() == 1 && previous != _df_ext) {
    if (!run_on_pool([table = std::move(previous)]() mutable { table.reset(); })) previous.reset();
  }
  _update_output_commands();
  emit extraction_changed();
  // Commands that waited for the extraction of the ticks shown.
  std::vector<std::function<void()>> actions;
  actions.swap(after_refilter_);
  for (auto& action : actions) action();
}

void MainScreen::_after_refilter(std::function<void()> action) {
  if (!refilter_pending()) {
    action();
    return;
  }
  after_refilter_.push_back(std::move(action));
}

void MainScreen::_wait_for_pool_tasks() {
  std::unique_lock<std::mutex> lock(pool_tasks_mutex_);
  pool_tasks_done_.wait(lock, [this] { return pool_tasks_ == 0; });
}

// The column alone does not settle it, since some rows may still lack a code. In that state a
// collection starts without the question about collecting again, and an export asks first.
bool MainScreen::is_collected() const { return _df_ext->has_column("PostCode") && _lacking_codes == 0; }

void MainScreen::_update_output_commands() {
  // While a task runs, its own button is the stop button and the other commands
  // stay disabled; its end step sets them from the extraction.
  if (shared_vars_.sub_thread_is_running) return;
  // While the table of the counts shown is being built, the commands follow the counts.
  const bool has_rows = table_pending_ ? shown_rows_ > 0 : !_df_ext->empty();
  action_bar_.group_export_file->setEnabled(has_rows);
  action_bar_.button_collect_zipcodes->setEnabled(has_rows);
}

void MainScreen::_select_all() { datagrid->select_all(); }
void MainScreen::_deselect_all() { datagrid->deselect_all(); }
void MainScreen::_scroll_to_top() { datagrid->scroll_to_top(); }
void MainScreen::_scroll_to_bottom() { datagrid->scroll_to_bottom(); }

void MainScreen::switch_scene(Scene scene) {
  shared_vars_.current_scene = scene;
  title_label->setText(to_qstring(title(scene)));
  // The three steps below each change a value the refilter observes; the
  // switch ends with one refilter of its own, so the extraction always belongs
  // to the new scene with its first mode and "全国".
  refilter_suppressed_ = true;
  _display_category_data();
  _change_spinner_values();
  prefecture_spinner->set_text(to_qstring(PREF_NATIONWIDE));
  refilter_suppressed_ = false;
  datagrid->scroll_to_top();
  _refilter_after_change();
}

void MainScreen::_refilter_after_change(bool keep_status) {
  const Table& scene_table = shared_vars_.current_scene == Scene::BY_BUSINESS_ITEMS
                                 ? *shared_vars_.corporate_data_by_business_items
                                 : *shared_vars_.corporate_data_by_tokkyo_joho;
  if (scene_table.empty()) {
    // Nothing to extract from: the filters leave the extraction alone, but rows
    // of the previous scene or the previous tables must not stay behind.
    _df_ext = std::make_shared<const Table>();
    _lacking_codes = 0;
    _update_preview();
    _update_output_commands();
  }
  _refilter_now(keep_status);
}

// ---- Task pattern -------------------------------------------------------------

void MainScreen::_set_controls_enabled(bool enabled) {
  select_all_button->setEnabled(enabled);
  deselect_all_button->setEnabled(enabled);
  scroll_to_bottom_button->setEnabled(enabled);
  scroll_to_top_button->setEnabled(enabled);
  search_mode_spinner->setEnabled(enabled);
  prefecture_spinner->setEnabled(enabled);
  // The narrowing changes the extraction as the controls do.
  narrowing_panel->setEnabled(enabled);
  clear_narrowing_button->setEnabled(enabled);
}

void MainScreen::_start_worker(std::function<void()> body) {
  // A worker that has posted its end step may still be returning; wait for it.
  if (worker_.joinable()) worker_.join();
  _start_progress();
  worker_ = std::thread(std::move(body));
}

// Queues the action even when called on the UI thread. Status texts from the worker use the same
// queue, so an action posted after them also runs after them.
void MainScreen::_post(std::function<void()> action) {
  QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void MainScreen::_begin_task(Task task, QPushButton* own_button, const char* stop_label) {
  shared_vars_.sub_thread_is_running = true;
  shared_vars_.is_abort = false;
  running_task_ = task;
  if (own_button != nullptr) {
    own_button->setText(QString::fromUtf8(stop_label));
    own_button->setEnabled(true);
  }
  for (QPushButton* command : {static_cast<QPushButton*>(action_bar_.button_fetch_data),
                               static_cast<QPushButton*>(action_bar_.button_collect_zipcodes),
                               static_cast<QPushButton*>(action_bar_.group_switch_scene),
                               static_cast<QPushButton*>(action_bar_.group_export_file)}) {
    if (command != own_button) command->setEnabled(false);
  }
}

void MainScreen::_request_stop(QPushButton* own_button, const char* stopping_text) {
  own_button->setEnabled(false);
  shared_vars_.is_abort = true;
  _display_status(stopping_text);
}

// The end step shared by both tasks, run on the UI thread. The texts of the task's own button and
// the filter controls are restored by the callers.
void MainScreen::_finalize_task() {
  _stop_progress();
  shared_vars_.is_abort = false;
  // Must be cleared before _update_output_commands, which returns without doing anything while a
  // task counts as running.
  shared_vars_.sub_thread_is_running = false;
  action_bar_.group_switch_scene->setEnabled(true);
  action_bar_.button_fetch_data->setEnabled(true);
  _update_output_commands();
}

// Asks a running worker to stop and blocks until it has returned. A second call finds nothing to
// join and does nothing. The end step the worker posted is merely queued, so it may not have run
// when this returns.
void MainScreen::join_worker() {
  if (shared_vars_.sub_thread_is_running) shared_vars_.is_abort = true;
  if (worker_.joinable()) worker_.join();
}

// ---- Fetch --------------------------------------------------------------------

void MainScreen::fetch_data_async() {
  if (shared_vars_.sub_thread_is_running) {
    _request_stop(action_bar_.button_fetch_data, FETCH_STOPPING_TEXT);
    return;
  }
  _begin_task(Task::FETCH, action_bar_.button_fetch_data, FETCH_STOP_LABEL);
  _set_controls_enabled(false);
  _start_worker([this] { _fetch_data_thread(); });
}

void MainScreen::_fetch_data_thread() {
  const auto started = report_clock::now();
  const DisplayStatus display_status = [this](const std::string& text) { _display_status(text); };
  FetchResult result;
  try {
    logger_.info("データの取得を開始しました。");
    result = fetch_function_(display_status);
    if (!result && shared_vars_.is_abort) {
      _display_status(FETCH_STOPPED_TEXT);
      logger_.info(FETCH_STOPPED_TEXT);
    }
  } catch (...) {
    result.reset();
    logger_.error(FETCH_ERROR_TEXT);
    logger_.error(error_line(std::current_exception()));
    _display_status(FETCH_ERROR_TEXT);
  }
  // The category lists of the class scenes, here on the worker rather than
  // at each scene switch on the UI thread.
  CategoryLists lists;
  if (result && result->second) {
    try {
      const Scene scenes[] = {Scene::BY_PATENT_INFO, Scene::BY_DESIGN_INFO, Scene::BY_TRADEMARK_INFO};
      std::vector<CategoryRecord> found[3];
      const std::shared_ptr<const Table> tokkyo = result->second;
      parallel_for(3, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) found[i] = get_category_data_for_display(tokkyo, scenes[i]);
      });
      for (int i = 0; i < 3; ++i) lists[scenes[i]] = std::move(found[i]);
      // The numbers the class refilters use, so that the first refilter of
      // each scene and mode is as fast as the later ones. They replace those
      // of the previous table.
      for (const Scene scene : scenes) {
        for (const MatchMode mode : match_modes(scene)) refilter_index_.prepare(tokkyo, scene, mode);
      }
      // Once the narrowing has its municipalities, the new tables' values too
      // (the municipality task, the only one that sets them, is not running).
      if (municipalities_) {
        narrowing_cache_.get(result->first, municipalities_);
        narrowing_cache_.get(tokkyo, municipalities_);
      }
    } catch (...) {
      lists.clear();  // the scene switch computes them then
    }
  }
  // The completion and the end step: one action, after the last status text.
  _post([this, result = std::move(result), started, lists = std::move(lists)]() mutable {
    _complete_fetch(std::move(result), started, std::move(lists));
  });
}

void MainScreen::_complete_fetch(FetchResult result, report_clock::time_point started, CategoryLists lists) {
  if (result && result->first && result->second) {
    try {
      shared_vars_.corporate_data_by_business_items = result->first;
      shared_vars_.corporate_data_by_tokkyo_joho = result->second;
      category_lists_table_ = result->second;
      category_lists_ = std::move(lists);
      kept_codes_.clear();  // the collected codes belong to the previous tables
      const QString last_message = status_text_;
      // New tables: the grid is refilled and ticked, and the extraction is
      // computed once from the new tables even when the tick count is unchanged.
      refilter_suppressed_ = true;
      _display_category_data();
      refilter_suppressed_ = false;
      // The status keeps the driver's last message: the refilter's result
      // does not replace it.
      _refilter_after_change(true);
      logger_.info(finished_line("データの取得が完了しました。", started));
      _apply_status(last_message);
      _show_data_date();
      logger_.info(get_memory_usage_text());
    } catch (...) {
      refilter_suppressed_ = false;
      logger_.error(FETCH_ERROR_TEXT);
      logger_.error(error_line(std::current_exception()));
      _apply_status(FETCH_ERROR_TEXT);
    }
  }
  _finalize_fetch_data();
}

QString MainScreen::data_date_text(const QDate& date, const QDate& today) {
  QString text = QStringLiteral("データ: %1 取得").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
  if (date != today) text += QStringLiteral("（以前のデータ）");
  return text;
}

void MainScreen::_show_data_date() {
  // The cache file is written with every download and kept otherwise: its date
  // is that of the data, today's download, today's cache or an earlier one.
  const QFileInfo cache(QString::fromStdString(cache_paths().front()));
  const QDate today = QDate::currentDate();
  const QDate date = cache.exists() ? cache.lastModified().date() : today;
  data_date_ = date.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  data_date_label->setText(data_date_text(date, today));
  data_date_label->show();
}

void MainScreen::_finalize_fetch_data() {
  _finalize_task();
  action_bar_.button_fetch_data->setText(QString::fromUtf8(FETCH_LABEL));
  // The control row acts on the categories: without data it stays disabled.
  const bool has_data =
      !shared_vars_.corporate_data_by_business_items->empty() || !shared_vars_.corporate_data_by_tokkyo_joho->empty();
  _set_controls_enabled(has_data);
  _update_preview();
}

// ---- Collection ---------------------------------------------------------------

void MainScreen::confirm_before_collect_zipcodes() {
  if (!shared_vars_.sub_thread_is_running && refilter_pending()) {
    _after_refilter([this] { confirm_before_collect_zipcodes(); });
    return;
  }
  if (is_collected() && !shared_vars_.sub_thread_is_running) {
    auto* box = new my_dialogs::YesNoBox(
        QStringLiteral("すでに郵便番号が収集されています。再度収集しますか？"),
        [this] {
          collect_all_again_ = true;  // every row is looked up again
          _collect_zipcodes_async();
        },
        [this] { _display_status("「郵便番号の収集」をキャンセルしました。"); }, my_dialogs::SizeHint{0.6, 0.4},
        my_dialogs::DEFAULT_SIZE, window());
    _show_dialog(box);
    return;
  }
  if (!shared_vars_.sub_thread_is_running) collect_all_again_ = false;
  _collect_zipcodes_async();
}

void MainScreen::_collect_zipcodes_async() {
  if (shared_vars_.sub_thread_is_running) {
    _request_stop(action_bar_.button_collect_zipcodes, COLLECT_STOPPING_TEXT);
    return;
  }
  if (refilter_pending()) {
    // The collection starts from the extraction of the ticks shown.
    _after_refilter([this] { _collect_zipcodes_async(); });
    return;
  }
  _begin_task(Task::COLLECT, action_bar_.button_collect_zipcodes, COLLECT_STOP_LABEL);
  _set_controls_enabled(false);
  // The ticks stay as they are until the end step, so that the extraction the
  // completion installs is the one of the ticks shown.
  datagrid->set_rows_enabled(false);
  if (_df_ext->has_column("PostCode")) {
    _df_ext = std::make_shared<const Table>(drop(*_df_ext, {"PostCode"}));
    _update_preview();
  }
  std::shared_ptr<const Table> input = _df_ext;
  _start_worker([this, input] { _collect_zipcodes_thread(input); });
}

void MainScreen::_collect_zipcodes_thread(const std::shared_ptr<const Table>& input) {
  const DisplayStatus display_status = [this](const std::string& text) { _display_status(text); };
  std::shared_ptr<const Table> result = input;
  try {
    result = collect_function_(input, display_status);
    if (!result) result = input;
  } catch (...) {
    result = input;
    logger_.error(COLLECT_ERROR_TEXT);
    logger_.error(error_line(std::current_exception()));
    _display_status(COLLECT_ERROR_TEXT);
  }
  _post([this, result] {
    _df_ext = result;
    _lacking_codes = result->has_column("PostCode") ? 0 : result->num_rows();
    // The collection has kept the codes it found (on the worker).
    if (_lacking_codes > 0 && kept_codes_.size() > 0 && !result->empty()) {
      // Stopped or not ready: the codes kept before the run are shown again.
      KeptPostCodes::Applied applied = kept_codes_.apply(*result);
      _df_ext = applied.table;
      _lacking_codes = applied.lacking;
    }
    _update_preview();
    if (shared_vars_.is_abort) {
      _apply_status(QString::fromUtf8(COLLECT_STOPPED_TEXT));
      logger_.info(COLLECT_STOPPED_TEXT);
    }
    logger_.info(get_memory_usage_text());
    _finalize_collect_zipcodes();
  });
}

void MainScreen::_finalize_collect_zipcodes() {
  _finalize_task();
  action_bar_.button_collect_zipcodes->setText(QString::fromUtf8(COLLECT_LABEL));
  _set_controls_enabled(true);
  // Undoes the lock set at the start of the run, so the ticks can change the extraction again.
  datagrid->set_rows_enabled(true);
}

QString MainScreen::running_task_name() const {
  if (!shared_vars_.sub_thread_is_running) return {};
  switch (running_task_) {
    case Task::COLLECT:
      return QString::fromUtf8(COLLECT_LABEL);
    case Task::MUNICIPALITIES:
      return QString::fromUtf8(MUNICIPALITIES_TASK_NAME);
    case Task::FETCH:
      break;
  }
  return QString::fromUtf8(FETCH_LABEL);
}

void MainScreen::_show_dialog(QObject* dialog) {
  // The controller is kept only until it has answered; a finished one is freed
  // when the next one opens.
  if (open_dialog_ && open_dialog_ != dialog) open_dialog_->deleteLater();
  open_dialog_ = dialog;
  if (auto* box = qobject_cast<my_dialogs::YesNoBox*>(dialog))
    box->show();
  else if (auto* file_dialog = qobject_cast<my_dialogs::FileSelectionDialog*>(dialog))
    file_dialog->show();
}

// ---- Export -------------------------------------------------------------------

void MainScreen::confirm_before_export_file(FileType file_type) {
  if (refilter_pending()) {
    _after_refilter([this, file_type] { confirm_before_export_file(file_type); });
    return;
  }
  if (_df_ext->empty()) {
    _display_status("出力するデータがありません。");
    return;
  }
  if (!is_collected()) {
    auto* box = new my_dialogs::YesNoBox(
        QString::fromStdString("郵便番号が収集されていません。\n" + kind_text(file_type) + "への出力を実行しますか？"),
        [this, file_type] { _export_file(file_type); },
        [this] { _display_status("「郵便番号の収集」を行ってください。"); }, my_dialogs::SizeHint{0.6, 0.5},
        my_dialogs::DEFAULT_SIZE, window());
    _show_dialog(box);
    return;
  }
  _export_file(file_type);
}

void MainScreen::_export_file(FileType file_type) {
  // Overwriting an existing file is confirmed by the dialog (its default).
  const QString kind = QString::fromStdString(kind_text(file_type));
  const QString suffix = QString::fromStdString(extension(file_type));
  auto* dialog = new my_dialogs::SaveFileDialog(
      [this, file_type](const QStringList& paths) {
        std::vector<std::string> file_paths;
        for (const QString& path : paths) file_paths.push_back(path.toStdString());
        _execute_export_file(file_paths, file_type);
      },
      [this, file_type] { _display_status(kind_text(file_type) + "への出力をキャンセルしました。"); },
      kind + QStringLiteral("出力"), QStringLiteral("出力"), true, my_dialogs::FILE_DIALOG_SIZE_HINT,
      my_dialogs::FILE_DIALOG_SIZE, QString::fromStdString(_default_dir_path), QStringLiteral("output.") + suffix,
      suffix,
      my_dialogs::Filters{{kind, {QStringLiteral("*.") + suffix}},
                          {QStringLiteral("すべてのファイル"), {QStringLiteral("*")}}},
      window());
  _show_dialog(dialog);
}

void MainScreen::_execute_export_file(const std::vector<std::string>& file_paths, FileType file_type) {
  if (file_paths.empty()) return;
  if (refilter_pending()) {
    // The file holds the extraction of the ticks shown when it is written.
    _after_refilter([this, file_paths, file_type] { _execute_export_file(file_paths, file_type); });
    return;
  }
  if (_df_ext->empty()) {
    _display_status("出力するデータがありません。");
    return;
  }
  const TaskContext context{logger_, [this](const std::string& text) { _display_status(text); }};
  _default_dir_path = path_to_utf8(path_from_utf8(file_paths.front()).parent_path());
  const Scene scene = shared_vars_.current_scene;
  const bool written =
      export_extraction(*_df_ext, file_paths.front(), file_type, scene, mode_of(search_mode_spinner->text(), scene),
                        context, _export_conditions(), true);
  if (written) _show_export_destination(QString::fromStdString(file_paths.front()));
}

ExportConditions MainScreen::_export_conditions() const {
  ExportConditions conditions;
  for (const datagrid_ms::Record& record : datagrid->data()) {
    if (!record.value(datagrid_ms::ACTIVE_FIELD).toBool()) continue;
    conditions.categories.push_back((record.value(CategoryRow::NUMBER_FIELD).toString() + QStringLiteral(" ") +
                                     record.value(CategoryRow::NAME_FIELD).toString())
                                        .toStdString());
  }
  conditions.prefecture = prefecture_spinner->text().toStdString();
  // The narrowing of the extraction written, one line per condition (the
  // export runs only once the newest refilter is shown, so they match).
  const Narrowing current = narrowing();
  if (!current.empty()) {
    const std::string summary =
        narrowing_summary(current, municipalities_.get(), conditions.prefecture == PREF_NATIONWIDE);
    for (std::size_t from = 0; from <= summary.size();) {
      const std::size_t to = std::min(summary.find(" / ", from), summary.size());
      conditions.narrowing.push_back(summary.substr(from, to - from));
      from = to + 3;
    }
  }
  // The day of the data on screen, as the title band shows it.
  conditions.data_date = data_date_;
  return conditions;
}

void MainScreen::_show_export_destination(const QString& file_path) {
  // The completion text stays; a line below it names the file, and the name is
  // a link to its folder.
  const QFileInfo info(file_path);
  const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
  status_link_ = QUrl::fromLocalFile(info.absolutePath());
  _apply_status(status_text_ + QString::fromUtf8(EXPORT_DESTINATION_PREFIX) + shown, shown, status_link_);
}

void MainScreen::_open_status_link(const QString& link) {
  const QUrl url(link);
  if (url_opener_)
    url_opener_(url);
  else
    QDesktopServices::openUrl(url);
}

}  // namespace hojinavi
