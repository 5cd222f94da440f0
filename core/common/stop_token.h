#pragma once
// The core's view of "stop": a read-only flag that long work polls. The
// application owns the flag (its abort flag); the core only reads it.
#include <atomic>

namespace hojinavi {

class StopToken {
 public:
  explicit StopToken(const std::atomic<bool>& flag) : flag_(&flag) {}
  // A token that never asks to stop (batch commands without signal handling, tests).
  static StopToken never() {
    static const std::atomic<bool> never_set{false};
    return StopToken(never_set);
  }
  bool stop_requested() const { return flag_->load(std::memory_order_relaxed); }
  explicit operator bool() const { return stop_requested(); }

 private:
  const std::atomic<bool>* flag_;
};

}  // namespace hojinavi
