#include "app/my_action_bar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QScreen>
#include <cmath>

#include "core/common/helper.h"

namespace hojinavi {

namespace {

const char* const _BAR_STYLE = R"(
hojinavi--MyActionBar { background-color: rgb(48, 48, 48); }
QPushButton {
  color: white; background: transparent; border: none; padding: 6px 16px;
}
QPushButton:hover { background-color: rgb(70, 70, 70); }
QPushButton:pressed { background-color: rgb(51, 164, 223); }
QPushButton:disabled { color: rgb(128, 128, 128); }
QToolButton { background: transparent; border: none; }
)";

const char* const _DROPDOWN_STYLE = R"(
QMenu { background-color: rgb(48, 48, 48); color: white; border: 1px solid rgb(80, 80, 80); }
QMenu::item { padding: 10px 16px; }
QMenu::item:selected { background-color: rgb(51, 164, 223); }
QMenu::item:disabled { color: rgb(170, 170, 170); padding: 6px 16px; }
QMenu::separator { height: 1px; background: rgb(80, 80, 80); }
)";

}  // namespace

DropDownGroup::DropDownGroup(const QString& caption, double width_factor, QWidget* parent)
    : QPushButton(caption, parent), dropdown_(new QMenu(this)), width_factor_(width_factor) {
  dropdown_->setStyleSheet(_DROPDOWN_STYLE);
  connect(this, &QPushButton::clicked, this, &DropDownGroup::open_dropdown);
}

QAction* DropDownGroup::add_entry(const QString& text, std::function<void()> on_release) {
  QAction* action = dropdown_->addAction(text);
  connect(action, &QAction::triggered, this, [on_release = std::move(on_release)] {
    if (on_release) on_release();
  });
  return action;
}

void DropDownGroup::open_dropdown() {
  if (!isEnabled()) return;
  const int list_width = static_cast<int>(std::lround(width_factor_ * width()));
  dropdown_->setFixedWidth(list_width);
  // Below the group, moved left when it would run past the window's right edge.
  QPoint origin = mapToGlobal(QPoint(0, height()));
  const int window_right = window()->mapToGlobal(QPoint(window()->width(), 0)).x();
  if (origin.x() + list_width > window_right) origin.setX(std::max(window_right - list_width,
                                                                   window()->mapToGlobal(QPoint(0, 0)).x()));
  dropdown_->popup(origin);
}

MyActionBar::MyActionBar(QWidget* parent) : QWidget(parent) {
  setObjectName("actionbar");
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(_BAR_STYLE);

  icon_previous = new QToolButton(this);
  icon_previous->setObjectName("icon_previous");
  icon_previous->setIcon(QIcon(QString::fromStdString(get_resource_path("images/image_512.png"))));
  icon_previous->setIconSize(QSize(32, 32));
  icon_previous->setAutoRaise(true);
  icon_previous->setFocusPolicy(Qt::NoFocus);

  button_fetch_data = new QPushButton(QStringLiteral("データを取得"), this);
  button_fetch_data->setObjectName("button_fetch_data");
  button_collect_zipcodes = new QPushButton(QStringLiteral("郵便番号の収集"), this);
  button_collect_zipcodes->setObjectName("button_collect_zipcodes");
  button_collect_zipcodes->setEnabled(false);
  group_switch_scene =
      new DropDownGroup(QStringLiteral("画面の切り替え"), SWITCH_SCENE_WIDTH_FACTOR, this);
  group_switch_scene->setObjectName("group_switch_scene");
  group_export_file =
      new DropDownGroup(QStringLiteral("ファイル出力"), EXPORT_FILE_WIDTH_FACTOR, this);
  group_export_file->setObjectName("group_export_file");
  group_export_file->setEnabled(false);
  for (QPushButton* button : {button_fetch_data, button_collect_zipcodes,
                              static_cast<QPushButton*>(group_switch_scene),
                              static_cast<QPushButton*>(group_export_file)}) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
  }

  // The icon acts on press, the buttons on release.
  connect(icon_previous, &QToolButton::pressed, this, [this] {
    if (handle_previous_icon_clicked) handle_previous_icon_clicked();
  });
  connect(button_fetch_data, &QPushButton::clicked, this, [this] {
    if (handle_fetch_data_clicked) handle_fetch_data_clicked();
  });
  connect(button_collect_zipcodes, &QPushButton::clicked, this, [this] {
    if (handle_collect_zipcodes_clicked) handle_collect_zipcodes_clicked();
  });

  const std::pair<const char*, Scene> scenes[] = {
      {"「営業品目」による抽出画面", Scene::BY_BUSINESS_ITEMS},
      {"「特許情報」による抽出画面", Scene::BY_PATENT_INFO},
      {"「意匠情報」による抽出画面", Scene::BY_DESIGN_INFO},
      {"「商標情報」による抽出画面", Scene::BY_TRADEMARK_INFO},
  };
  for (const auto& [text, scene] : scenes) {
    group_switch_scene->add_entry(QString::fromUtf8(text), [this, scene = scene] {
      if (handle_switch_scene_clicked) handle_switch_scene_clicked(scene);
    });
  }
  const std::pair<const char*, FileType> file_types[] = {
      {"CSV ファイル（UTF-8   BOM あり）", FileType::CSV_UTF8_BOM},
      {"CSV ファイル（UTF-8   BOM なし）", FileType::CSV_UTF8},
      {"CSV ファイル（Shift_JIS）", FileType::CSV_SHIFT_JIS},
      {"Excel ブック（.xlsx）", FileType::XLSX},
  };
  for (const auto& [text, file_type] : file_types) {
    group_export_file->add_entry(QString::fromUtf8(text), [this, file_type = file_type] {
      if (handle_export_file_clicked) handle_export_file_clicked(file_type);
    });
  }
  // Which kind suits Excel, as a line of the list that cannot be chosen.
  group_export_file->dropdown()->addSeparator();
  QAction* hint = group_export_file->dropdown()->addAction(QString::fromUtf8(EXPORT_EXCEL_HINT));
  hint->setEnabled(false);
  hint->setObjectName("export_excel_hint");

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(2);
  layout->addWidget(icon_previous);
  layout->addStretch(1);
  layout->addWidget(button_fetch_data);
  layout->addWidget(button_collect_zipcodes);
  layout->addWidget(group_switch_scene);
  layout->addWidget(group_export_file);
  setMinimumHeight(48);
}

}  // namespace hojinavi
