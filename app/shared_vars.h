#pragma once
// The one application-wide state record (application layer: the core takes a
// stop token and the tables it works on instead), shared by reference between the
// screens and the worker thread.
#include <atomic>
#include <memory>

#include "core/extraction/scene.h"
#include "core/table/table.h"

namespace hojinavi {

struct SharedVars {
  // Replaced whole, on the UI thread, by the completion of a successful fetch.
  std::shared_ptr<const Table> corporate_data_by_business_items = std::make_shared<const Table>();
  std::shared_ptr<const Table> corporate_data_by_tokkyo_joho = std::make_shared<const Table>();
  std::atomic<bool> is_abort{false};
  std::atomic<bool> sub_thread_is_running{false};
  Scene current_scene = Scene::BY_BUSINESS_ITEMS;
};

}  // namespace hojinavi
