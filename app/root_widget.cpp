/*
 * Stacks the screens under the action bar and animates a change between them. RootWidget turns the
 * bar's callbacks into calls on the main screen or into a switch of the stack. ScreenManager makes
 * the target current at once, then moves the old and new screens together. A slide is closed by
 * finish_slide, whether it ran to its end or a further switch cut it short.
 */
#include "app/root_widget.h"

#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "app/main_screen.h"
#include "app/version_screen.h"

namespace hojinavi {

ScreenManager::ScreenManager(QWidget* parent) : QStackedWidget(parent) { setObjectName("screen_manager"); }

void ScreenManager::add_screen(QWidget* screen) { addWidget(screen); }

QString ScreenManager::current() const {
  QWidget* widget = currentWidget();
  return widget ? widget->objectName() : QString();
}

bool ScreenManager::is_sliding() const { return !slide_.isNull(); }

void ScreenManager::finish_slide() {
  if (slide_) {
    QParallelAnimationGroup* group = slide_;
    // Cleared before stop: should stop emit finished, the handler from switch_to finds slide_
    // different from its group and does not enter here again.
    slide_.clear();
    group->stop();
    // Deletion waits for the event loop because this can run inside the group's own finished
    // signal.
    group->deleteLater();
  }
  if (leaving_ && leaving_ != currentWidget()) leaving_->hide();
  leaving_.clear();
  if (QWidget* widget = currentWidget()) widget->move(0, 0);
}

void ScreenManager::switch_to(const QString& name, Direction slide_direction) {
  // Pages are direct children of the stack, so a widget of the same name deeper inside a page is
  // not found. An unknown name changes nothing.
  QWidget* target = findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
  if (target == nullptr || indexOf(target) < 0) return;
  finish_slide();
  direction = slide_direction;
  QWidget* from = currentWidget();
  setCurrentWidget(target);
  // The switch itself is complete here; without an old screen, a visible stack or a positive
  // duration it simply goes unanimated.
  if (from == nullptr || from == target || !isVisible() || duration_ms <= 0) return;

  // Up: the new screen comes in from below and the old one leaves at the top;
  // down: the other way round.
  const int h = height();
  // With a height of 600, UP moves the target from y 600 to 0 and the old screen from 0 to -600;
  // DOWN starts the target at -600 and sends the old one to 600.
  const int sign = direction == Direction::UP ? 1 : -1;
  from->setGeometry(0, 0, width(), h);
  // setCurrentWidget has hidden the old screen, which must show again to be seen leaving.
  from->show();
  target->setGeometry(0, sign * h, width(), h);
  target->raise();

  auto* group = new QParallelAnimationGroup(this);
  auto* move_in = new QPropertyAnimation(target, "pos", group);
  move_in->setStartValue(QPoint(0, sign * h));
  move_in->setEndValue(QPoint(0, 0));
  auto* move_out = new QPropertyAnimation(from, "pos", group);
  move_out->setStartValue(QPoint(0, 0));
  move_out->setEndValue(QPoint(0, -sign * h));
  for (auto* animation : {move_in, move_out}) {
    animation->setDuration(duration_ms);
    animation->setEasingCurve(QEasingCurve::OutQuad);
  }
  slide_ = group;
  leaving_ = from;
  connect(group, &QAbstractAnimation::finished, this, [this, group] {
    if (slide_ == group) finish_slide();
  });
  group->start();
}

RootWidget::RootWidget(Logger& logger, SharedVars& shared_vars, QWidget* parent)
    : QWidget(parent), shared_vars_(shared_vars) {
  setObjectName("root_widget");
  // The bar comes first because MainScreen takes it by reference. The callbacks read main_screen_
  // only when called, so they can be set before it exists.
  actionbar_ = new MyActionBar(this);
  actionbar_->handle_previous_icon_clicked = [this] { on_previous_icon_clicked(); };
  actionbar_->handle_fetch_data_clicked = [this] { on_fetch_data_clicked(); };
  actionbar_->handle_switch_scene_clicked = [this](Scene scene) { on_switch_scene_clicked(scene); };
  actionbar_->handle_collect_zipcodes_clicked = [this] { on_collect_zipcodes_clicked(); };
  actionbar_->handle_export_file_clicked = [this](FileType type) { on_export_file_clicked(type); };

  screen_manager_ = new ScreenManager(this);
  main_screen_ = new MainScreen(*actionbar_, shared_vars_, logger, screen_manager_);
  main_screen_->setObjectName("main_screen");
  screen_manager_->add_screen(main_screen_);
  version_screen_ = new VersionScreen(QStringLiteral("version_screen"), screen_manager_);
  screen_manager_->add_screen(version_screen_);
  screen_manager_->setCurrentWidget(main_screen_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(actionbar_, 0);
  layout->addWidget(screen_manager_, 1);
}

RootWidget::~RootWidget() = default;

void RootWidget::on_previous_icon_clicked() {
  // current() names the new screen as soon as a slide starts, so a second click during the slide
  // turns it back.
  if (screen_manager_->current() == QLatin1String("version_screen")) {
    actionbar_->group_switch_scene->setEnabled(true);
    actionbar_->group_export_file->setEnabled(true);
    actionbar_->button_fetch_data->setEnabled(true);
    screen_manager_->switch_to(QStringLiteral("main_screen"), ScreenManager::Direction::DOWN);
  } else {
    actionbar_->group_switch_scene->setEnabled(false);
    actionbar_->group_export_file->setEnabled(false);
    actionbar_->button_fetch_data->setEnabled(false);
    screen_manager_->switch_to(QStringLiteral("version_screen"), ScreenManager::Direction::UP);
  }
}

void RootWidget::on_fetch_data_clicked() { main_screen_->fetch_data_async(); }

void RootWidget::on_switch_scene_clicked(Scene scene) { main_screen_->switch_scene(scene); }

void RootWidget::on_collect_zipcodes_clicked() { main_screen_->confirm_before_collect_zipcodes(); }

void RootWidget::on_export_file_clicked(FileType file_type) { main_screen_->confirm_before_export_file(file_type); }

}  // namespace hojinavi
