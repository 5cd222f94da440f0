// Shows each box of the kit, a grid and the export's save dialog over a
// 1280 x 720 window and saves a screenshot of each to the folder given.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/common/helper.h"
#include "kit/datagrid_ms/datagrid.h"
#include "kit/datagrid_ms/header_item.h"
#include "kit/datagrid_ms/header_label.h"
#include "kit/datagrid_ms/selectable_recycle_box_layout.h"
#include "kit/my_dialogs/file_selection_dialog.h"
#include "kit/my_dialogs/input_box.h"
#include "kit/my_dialogs/message_box.h"
#include "kit/my_dialogs/yes_no_box.h"

using namespace hojinavi;

namespace {

// The keys must match the ones in the records built by scroll_run_ms and main, and the width
// numbers (0, 10 and 0, 90) are those ScreenHeader gives its labels. Change both classes together,
// or the titles no longer stand over their columns.
class ScreenRow : public datagrid_ms::RowItem {
 public:
  QList<datagrid_ms::CellSpec> cells() const override {
    return {{"category_number", 0, 10, Qt::AlignCenter}, {"category_name", 0, 90, Qt::AlignLeft | Qt::AlignVCenter}};
  }
};

class ScreenHeader : public datagrid_ms::HeaderItem {
 public:
  // One label more than ScreenRow has cells: the first stands over the checkbox column, so its
  // width comes from RowItem's own constant and not from a share.
  ScreenHeader() {
    add_label(new datagrid_ms::HeaderLabel("選択"), datagrid_ms::RowItem::CHECKBOX_WIDTH_DP);
    add_label(new datagrid_ms::HeaderLabel("分類番号"), 0, 10);
    add_label(new datagrid_ms::HeaderLabel("分類名"), 0, 90);
  }
};

// Tries the application's resource folder first and the system's font folder second. When neither
// file loads, the family list is empty, a message goes to stderr and the program carries on with
// Qt's default font, so the shots may look different. It needs a living QApplication.
void load_font() {
  QString path = QString::fromStdString(helper::get_resource_path("VLGothic/VL-PGothic-Regular.ttf"));
  if (!QFile::exists(path)) path = "/usr/share/fonts/truetype/vlgothic/VL-PGothic-Regular.ttf";
  const int id = QFontDatabase::addApplicationFont(path);
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    std::fprintf(stderr, "font not loaded: %s\n", qPrintable(path));
    return;
  }
  QFont font(families.front());
  // A size in pixels does not follow the screen's dots per inch, so the text keeps its height from
  // one display to another.
  font.setPixelSize(15);
  QApplication::setFont(font);
  std::printf("font: %s\n", qPrintable(families.front()));
}

// Sends a key press, without a release, to the widget that has the focus inside the window, or to
// the window itself when none has. sendEvent delivers at once, so the handler has finished when
// this returns, and the event can live on the stack.
void press(QWidget* window, int key) {
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
}

}  // namespace

// Scrolls a grid of `rows` records through 400 wheel steps, repainting each
// time; returns the best of three runs in milliseconds.
double scroll_run_ms(int rows) {
  // A top-level grid of its own, without parent: it is destroyed on return, so the two sizes
  // measured by scroll_benchmark do not share a widget.
  datagrid_ms::DataGrid grid;
  grid.set_viewclass("ScreenRow");
  grid.set_header_item(new ScreenHeader);
  datagrid_ms::Records records;
  records.reserve(rows);
  for (int i = 1; i <= rows; ++i)
    records.append({{"category_number", QString::number(i)}, {"category_name", QString("分類 %1").arg(i)}});
  grid.set_data(records);
  grid.resize(1280, 660);
  grid.show();
  QApplication::processEvents();
  // Larger than any real run, so the first run always replaces it.
  double best = 1e18;
  for (int run = 0; run < 3; ++run) {
    // Every run starts from the top, and the events this causes are handled before the timer
    // starts, so they are not counted.
    grid.scroll_to_top();
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    auto* bar = grid.list_view()->verticalScrollBar();
    for (int step = 0; step < 400; ++step) {
      // 400 steps of 50 ask for 20,000 units in all. QScrollBar clamps the value, so a list with a
      // smaller maximum stays at its end for the remaining steps, which still repaint and still
      // count.
      bar->setValue(bar->value() + 50);
      // repaint() paints immediately. update() would merge several requests into one paint, and
      // the loop would then measure fewer than 400 paints.
      grid.list_view()->viewport()->repaint();
    }
    // Nanoseconds to milliseconds: 12,500,000 becomes 12.5. The minimum is kept because other load
    // on the machine can only make a run slower.
    best = std::min(best, timer.nsecsElapsed() / 1e6);
  }
  return best;
}

// Runs the same 400 steps over few and over many rows. A ratio near 1 means that the cost of a
// step does not grow with the number of records. The exit code is 0 whatever the timings are, so
// the printed figures have to be read.
int scroll_benchmark() {
  datagrid_ms::register_row_kind<ScreenRow>("ScreenRow");
  const double small = scroll_run_ms(71);
  const double large = scroll_run_ms(100000);
  std::printf("%-28s %12s %14s\n", "grid scroll (400 steps)", "ms (best/3)", "ms per step");
  std::printf("%-28s %12.1f %14.3f\n", "71 rows", small, small / 400);
  std::printf("%-28s %12.1f %14.3f\n", "100,000 rows", large, large / 400);
  std::printf("%-28s %12.2f\n", "ratio 100,000 / 71", large / small);
  return 0;
}

// Builds the window, then queues a list of small steps that run inside app.exec(). Usually one
// step opens a box and the next, half a second later, takes the shot and sends the key that
// answers it.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Checked before the first argument is taken as the output folder; this mode saves no pictures.
  // The option is recognised only in first place.
  if (argc > 1 && QString(argv[1]) == "--scroll-benchmark") {
    load_font();
    return scroll_benchmark();
  }
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QDir().mkpath(out);
  helper::set_resource_base(QCoreApplication::applicationDirPath().toStdString());
  load_font();
  // Has to come before set_viewclass, which refers to the row class by this name.
  datagrid_ms::register_row_kind<ScreenRow>("ScreenRow");

  QWidget window;
  window.setWindowTitle("法人情報抽出アプリ HOJINAVI");
  window.resize(1280, 720);
  window.move(60, 90);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* grid = new datagrid_ms::DataGrid(&window);
  grid->set_viewclass("ScreenRow");
  grid->set_header_item(new ScreenHeader);
  datagrid_ms::Records records;
  for (int i = 1; i <= 71; ++i)
    records.append({{"category_number", QString::number(i)},
                    {"category_name", QString("営業品目 %1：事務用機器・印刷物・役務の提供").arg(i)}});
  grid->set_data(records);
  // Two rows are made inactive so that the grid's shot shows this state next to ordinary rows.
  grid->set_active(1, false);
  grid->set_active(3, false);
  layout->addWidget(grid);
  window.show();

  // A folder for the save dialog, with an existing file for the overwrite question.
  const QString folder = QDir::tempPath() + "/hojinavi_kit_screens";
  // The subfolder gives the dialog a folder to list beside the file. mkpath also creates the
  // parent, which the file below needs.
  QDir().mkpath(folder + "/前回の出力");
  QFile existing(folder + "/output.csv");
  if (existing.open(QIODevice::WriteOnly)) existing.write("a,b\n");
  existing.close();

  std::vector<std::function<void()>> steps;
  // Shared by the steps: the one that opens a box stores it here, and the next one reads it for
  // the printed size and the key press. Steps therefore depend on their order.
  QObject* current = nullptr;
  QWidget* current_view = nullptr;
  auto shot = [&](const QString& name) {
    // Lets pending layout and painting finish, as the picture is taken from the screen and not
    // from the widget.
    QApplication::processEvents();
    const QPixmap pixmap = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString file = out + "/" + name + ".png";
    pixmap.save(file);
    std::printf("%s", qPrintable(file));
    if (current_view) std::printf("  view %dx%d", current_view->width(), current_view->height());
    std::printf("\n");
  };
  auto show_box = [&](auto* box) {
    current = box;
    current_view = box->view();
    box->show();
  };

  steps.push_back([&] {
    current_view = &window;
    shot("grid");
  });
  steps.push_back([&] {
    show_box(new my_dialogs::MessageBox("CSV ファイルへの出力が完了しました。", my_dialogs::MessageIcon::INFORMATION,
                                        {}, my_dialogs::DEFAULT_SIZE_HINT, my_dialogs::DEFAULT_SIZE, &window));
  });
  steps.push_back([&] {
    shot("message_box_information");
    press(current_view, Qt::Key_Return);
  });
  steps.push_back([&] {
    show_box(new my_dialogs::MessageBox("既に同名のフォルダが存在します。", my_dialogs::MessageIcon::ERROR, {},
                                        my_dialogs::DEFAULT_SIZE_HINT, my_dialogs::DEFAULT_SIZE, &window));
  });
  steps.push_back([&] {
    shot("message_box_error");
    press(current_view, Qt::Key_Escape);
  });
  steps.push_back([&] {
    show_box(new my_dialogs::MessageBox("データの取得に失敗しました。", my_dialogs::MessageIcon::WARNING, {},
                                        my_dialogs::DEFAULT_SIZE_HINT, my_dialogs::DEFAULT_SIZE, &window));
  });
  steps.push_back([&] {
    shot("message_box_warning");
    press(current_view, Qt::Key_Space);
  });
  steps.push_back([&] {
    show_box(new my_dialogs::YesNoBox("郵便番号が収集されていません。\nCSV ファイルへの出力を実行しますか？", {}, {},
                                      {0.6, 0.5}, my_dialogs::DEFAULT_SIZE, &window));
  });
  steps.push_back([&] {
    shot("yes_no_box");
    press(current_view, Qt::Key_N);
  });
  steps.push_back([&] {
    show_box(new my_dialogs::InputBox("作成するフォルダの名前を入力してください。", {}, {}, "OK",
                                      my_dialogs::DEFAULT_SIZE_HINT, my_dialogs::DEFAULT_SIZE, "新しいフォルダ",
                                      "フォルダ名", &window));
  });
  steps.push_back([&] {
    shot("input_box");
    press(current_view, Qt::Key_Return);
  });
  steps.push_back([&] {
    // Both callbacks are empty, so nothing is written whatever is chosen. The suggested name is
    // that of the file created above.
    auto* dialog = new my_dialogs::SaveFileDialog([](const QStringList&) {}, [] {}, "CSV ファイル出力", "出力", true,
                                                  my_dialogs::FILE_DIALOG_SIZE_HINT, my_dialogs::FILE_DIALOG_SIZE,
                                                  folder, "output.csv", "csv",
                                                  {{"CSV ファイル", {"*.csv"}}, {"すべてのファイル", {"*"}}}, &window);
    // Done by hand instead of through show_box, because this dialog hands out its widget by
    // popup() and not by view().
    current = dialog;
    current_view = dialog->popup();
    dialog->show();
  });
  steps.push_back([&] { shot("save_dialog"); });
  steps.push_back([&] {
    // An unchecked cast: it relies on current still holding the save dialog. A step calling
    // show_box in between would break this one and the two later casts.
    auto* dialog = static_cast<my_dialogs::FileSelectionDialog*>(current);
    dialog->layout()->select_entry("output.csv");
    dialog->layout()->button_decision_click();  // asks before overwriting
    current_view = nullptr;
  });
  steps.push_back([&] {
    auto* dialog = static_cast<my_dialogs::FileSelectionDialog*>(current);
    // Null when no question is open; the shot is then still taken, without a printed size, and no
    // key is sent.
    auto* box = qobject_cast<my_dialogs::YesNoBox*>(dialog->layout()->open_box());
    current_view = box ? box->view() : nullptr;
    shot("save_dialog_overwrite");
    if (current_view) press(current_view, Qt::Key_N);
  });
  steps.push_back([&] {
    auto* dialog = static_cast<my_dialogs::FileSelectionDialog*>(current);
    dialog->layout()->change_display();
    // Back from the question to the dialog, so that the next step prints the dialog's size and
    // sends Escape to it.
    current_view = dialog->popup();
  });
  steps.push_back([&] {
    shot("save_dialog_icons");
    press(current_view, Qt::Key_Escape);
  });
  steps.push_back([&] { app.quit(); });

  // All timers start now, with delays of 600, 1100, 1600 ms and so on, not counted from the end of
  // the step before. A slow step thus shortens the pause after it; raise the 500 if boxes are not
  // drawn in time.
  int delay = 600;
  for (auto& step : steps) {
    QTimer::singleShot(delay, &app, step);
    delay += 500;
  }
  return app.exec();
}
