#pragma once
// The main extraction screen: category grid, match mode, prefecture filter,
// the live extraction and the fetch, collection and export tasks.
#include <QWidget>

#include "core/common/logger.h"
#include "core/common/process.h"
#include "core/common/shared_vars.h"
#include "core/extraction/scene.h"
#include "core/output/file_type.h"

namespace hojinavi {

class MyActionBar;

class MainScreen : public QWidget {
  Q_OBJECT
 public:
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
};

}  // namespace hojinavi
