/*
 * Builds the row of commands and turns mouse, Tab and Alt-key input into calls of the owner's
 * handler functions. Each control's signal ends in a lambda that looks up its handler when it
 * fires, so a handler may be filled after construction and an empty one does nothing. Controls
 * register with _add_access_key, whose list then drives both the badges and the Alt shortcuts. An
 * event filter on the whole application decides when the badges show, and a resize places them
 * again. Drop-down groups own a menu, size it from their current width and open it under
 * themselves.
 */
#include "app/my_action_bar.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QHBoxLayout>
#include <QIcon>
#include <QScreen>
#include <cmath>

#include "app/qt_text.h"
#include "core/common/helper.h"

namespace hojinavi {

namespace {

// The idle border is transparent but as thick as the focus frame (3px), so gaining focus doesn't
// shift the text or resize the button. QPushButton rules also match its subclasses, so they style
// the drop-down groups. In a Qt style sheet "--" stands for the "::" of a namespaced class.
const char* const _BAR_STYLE = R"(
hojinavi--MyActionBar { background-color: rgb(48, 48, 48); }
QPushButton {
  color: white; background: transparent; border: 3px solid transparent; padding: 3px 13px;
}
QPushButton:focus { border: 3px solid rgb(255, 196, 0); }
QPushButton:hover { background-color: rgb(70, 70, 70); }
QPushButton:pressed { background-color: rgb(51, 164, 223); }
QPushButton:disabled { color: rgb(128, 128, 128); }
QToolButton { background: transparent; border: 3px solid transparent; }
QToolButton:focus { border: 3px solid rgb(255, 196, 0); }
QLabel#access_key_badge {
  color: black; background-color: rgb(255, 230, 140); border: 1px solid rgb(90, 90, 90);
  padding: 1px 3px 2px 3px; font-weight: bold;
}
)";

const char* const _DROPDOWN_STYLE = R"(
QMenu { background-color: rgb(48, 48, 48); color: white; border: 1px solid rgb(80, 80, 80); }
QMenu::item { padding: 10px 16px; }
QMenu::item:selected { background-color: rgb(51, 164, 223); }
QMenu::item:disabled { color: rgb(170, 170, 170); padding: 6px 16px; }
QMenu::separator { height: 1px; background: rgb(80, 80, 80); }
)";

}  // namespace

// The menu is a child of the button and is deleted with it.
DropDownGroup::DropDownGroup(const QString& caption, double width_factor, QWidget* parent)
    : QPushButton(caption, parent), dropdown_(new QMenu(this)), width_factor_(width_factor) {
  dropdown_->setStyleSheet(_DROPDOWN_STYLE);
  connect(this, &QPushButton::clicked, this, &DropDownGroup::open_dropdown);
}

// The menu owns the action; the returned pointer stays valid as long as the menu keeps it. An
// empty on_release gives an entry that can be chosen but does nothing.
QAction* DropDownGroup::add_entry(const QString& text, std::function<void()> on_release) {
  QAction* action = dropdown_->addAction(text);
  connect(action, &QAction::triggered, this, [on_release = std::move(on_release)] {
    if (on_release) on_release();
  });
  return action;
}

void DropDownGroup::open_dropdown() {
  if (!isEnabled()) return;
  // Opened from the keyboard: the first entry is marked, so the arrows and
  // Enter work at once.
  if (hasFocus() && !dropdown_->actions().isEmpty()) {
    // Disabled entries and separators are passed over, so the mark lands on a row that Enter can
    // trigger. With the TabFocus policy set by the bar, a mouse click doesn't bring focus, so a
    // list opened by mouse normally starts unmarked.
    for (QAction* action : dropdown_->actions()) {
      if (action->isEnabled() && !action->isSeparator()) {
        dropdown_->setActiveAction(action);
        break;
      }
    }
  }
  _popup();
}

void DropDownGroup::_popup() {
  if (!isEnabled()) return;
  // Worked out at each opening because the button's width follows its caption and the layout: a
  // 150 px button with factor 1.8 gives a 270 px list.
  const int list_width = static_cast<int>(std::lround(width_factor_ * width()));
  dropdown_->setFixedWidth(list_width);
  // Below the group, moved left when it would run past the window's right edge.
  QPoint origin = mapToGlobal(QPoint(0, height()));
  // All positions are in screen coordinates. With the window's right edge at 1200, a 270 px list
  // starting at 1000 would end at 1270, so it moves to 930. The max() stops the move at the
  // window's left edge when the list is wider than the window.
  const int window_right = window()->mapToGlobal(QPoint(window()->width(), 0)).x();
  if (origin.x() + list_width > window_right)
    origin.setX(std::max(window_right - list_width, window()->mapToGlobal(QPoint(0, 0)).x()));
  // popup() returns at once; a choice arrives later through the action's triggered signal.
  dropdown_->popup(origin);
}

MyActionBar::MyActionBar(QWidget* parent) : QWidget(parent) {
  setObjectName("actionbar");
  // A plain QWidget subclass doesn't paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(_BAR_STYLE);

  icon_previous = new QToolButton(this);
  icon_previous->setObjectName("icon_previous");
  icon_previous->setIcon(QIcon(QString::fromStdString(get_resource_path("images/image_512.png"))));
  icon_previous->setIconSize(QSize(32, 32));
  icon_previous->setAutoRaise(true);
  icon_previous->setFocusPolicy(Qt::TabFocus);
  icon_previous->setToolTip(QStringLiteral("バージョン情報 (Alt+V)"));

  button_fetch_data = new QPushButton(QStringLiteral("データを取得"), this);
  button_fetch_data->setObjectName("button_fetch_data");
  button_collect_zipcodes = new QPushButton(QStringLiteral("郵便番号の収集"), this);
  button_collect_zipcodes->setObjectName("button_collect_zipcodes");
  button_collect_zipcodes->setEnabled(false);
  group_switch_scene = new DropDownGroup(QStringLiteral("画面の切り替え"), SWITCH_SCENE_WIDTH_FACTOR, this);
  group_switch_scene->setObjectName("group_switch_scene");
  group_export_file = new DropDownGroup(QStringLiteral("ファイル出力"), EXPORT_FILE_WIDTH_FACTOR, this);
  group_export_file->setObjectName("group_export_file");
  group_export_file->setEnabled(false);
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (QPushButton* button : {button_fetch_data, button_collect_zipcodes, static_cast<QPushButton*>(group_switch_scene),
                              static_cast<QPushButton*>(group_export_file)}) {
    // In the tab order (Tab does not move the focus on a click).
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
  }
  // Each control must exist before it is registered, since the access key entry keeps its pointer.
  _add_access_key(icon_previous, Qt::Key_V);
  _add_access_key(button_fetch_data, Qt::Key_D);
  _add_access_key(button_collect_zipcodes, Qt::Key_Z);
  _add_access_key(group_switch_scene, Qt::Key_S);
  _add_access_key(group_export_file, Qt::Key_F);
  // Key events go to whichever widget has the focus, not to the bar, so the filter sits on the
  // application and eventFilter narrows it to this window.
  qApp->installEventFilter(this);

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
    // The init-capture copies the scene into the lambda; C++17 doesn't allow capturing a
    // structured binding by its plain name.
    group_switch_scene->add_entry(QString::fromUtf8(text), [this, scene = scene] {
      if (handle_switch_scene_clicked) handle_switch_scene_clicked(scene);
    });
  }
  for (const FileType file_type : ALL_FILE_TYPES) {
    group_export_file->add_entry(to_qstring(menu_label(file_type)), [this, file_type] {
      if (handle_export_file_clicked) handle_export_file_clicked(file_type);
    });
  }
  // Which kind suits Excel, as a line of the list that cannot be chosen.
  group_export_file->dropdown()->addSeparator();
  QAction* hint = group_export_file->dropdown()->addAction(QString::fromUtf8(EXPORT_EXCEL_HINT));
  // A disabled action never emits triggered, and open_dropdown skips it when it looks for the
  // first entry to mark.
  hint->setEnabled(false);
  hint->setObjectName("export_excel_hint");

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(2);
  layout->addWidget(icon_previous);
  // The stretch takes the spare width, keeping the icon at the left and the four commands at the
  // right.
  layout->addStretch(1);
  layout->addWidget(button_fetch_data);
  layout->addWidget(button_collect_zipcodes);
  layout->addWidget(group_switch_scene);
  layout->addWidget(group_export_file);
  setMinimumHeight(48);
}

// The badge is a child of the bar and not of the control, so it shares the coordinates of
// control->geometry(). It stays out of the layout and takes no room there.
void MyActionBar::_add_access_key(QAbstractButton* control, Qt::Key key) {
  auto* badge = new QLabel(this);
  badge->setObjectName("access_key_badge");
  badge->setTextFormat(Qt::RichText);
  badge->setText(QStringLiteral("<u>%1</u>").arg(QKeySequence(key).toString()));
  // Clicks on a badge pass through to what lies beneath it.
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge->hide();
  auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key), this);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, [this, control] {
    // Hidden before the check, so the badges also go away when the command turns out to be
    // disabled.
    _show_access_keys(false);
    if (!control->isEnabled() || !control->isVisible()) return;
    // Focus has to come before click(): open_dropdown marks the first entry only if the group
    // already has the focus.
    control->setFocus(Qt::ShortcutFocusReason);
    // The icon acts on press, the others on release: click() gives both.
    control->click();
  });
  access_keys_.push_back({control, key, badge});
}

void MyActionBar::_place_badges() {
  for (const AccessKey& access : access_keys_) {
    access.badge->adjustSize();
    const QRect r = access.control->geometry();
    // In the control's left padding, just before its text (for the icon: at
    // its lower left corner), never over the text.
    const bool icon = access.control == icon_previous;
    // Border and padding keep the text at least 16 px from the control's left edge. For a control
    // at 100 and a badge 14 px wide, x is 101, so the badge covers 101 to 114 and the text starts
    // at 116 or later.
    const int x = icon ? r.left() : std::max(0, r.left() + 15 - access.badge->width());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: with bottom 43 and a
    // badge 18 high, y is 26 and the badge covers 26 to 43.
    const int y = icon ? r.bottom() - access.badge->height() + 1 : r.top() + (r.height() - access.badge->height()) / 2;
    access.badge->move(x, y);
    access.badge->raise();
  }
}

void MyActionBar::_show_access_keys(bool shown) {
  // Holding Alt repeats the key press, and other keys ask to hide badges that are already hidden;
  // both end here.
  if (access_keys_shown_ == shown) return;
  access_keys_shown_ = shown;
  if (shown) _place_badges();
  for (const AccessKey& access : access_keys_) access.badge->setVisible(shown);
}

void MyActionBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Hidden badges can wait, because _show_access_keys places them before showing them.
  if (access_keys_shown_) _place_badges();
}

bool MyActionBar::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* widget = qobject_cast<QWidget*>(watched);
      // Objects that aren't widgets and keys typed in other windows, including an open menu, which
      // is a window of its own, leave the badges alone.
      if (!widget || widget->window() != window()) break;
      auto* key = static_cast<QKeyEvent*>(event);
      // Alt alone shows the access keys; its release or any other key hides them.
      const bool alt_alone = key->key() == Qt::Key_Alt && event->type() == QEvent::KeyPress &&
                             (key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier;
      if (alt_alone)
        _show_access_keys(true);
      else if (key->key() == Qt::Key_Alt || event->type() == QEvent::KeyPress)
        _show_access_keys(false);
      break;
    }
    case QEvent::WindowDeactivate:
      // When Alt+Tab moves to another window, the release of Alt may never reach this one, so the
      // badges are hidden here.
      if (watched == window()) _show_access_keys(false);
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace hojinavi
