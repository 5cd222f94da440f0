#include "app/main_screen.h"

namespace hojinavi {

MainScreen::MainScreen(MyActionBar& action_bar, SharedVars& shared_vars, Logger& logger,
                       ProcessHandle process, QWidget* parent)
    : QWidget(parent) {
  (void)action_bar;
  (void)shared_vars;
  (void)logger;
  (void)process;
}

MainScreen::~MainScreen() = default;

void MainScreen::fetch_data_async() {}
void MainScreen::switch_scene(Scene scene) { (void)scene; }
void MainScreen::confirm_before_collect_zipcodes() {}
void MainScreen::confirm_before_export_file(FileType file_type) { (void)file_type; }
void MainScreen::join_worker() {}

}  // namespace hojinavi
