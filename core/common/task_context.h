#pragma once
// What a long piece of work (a fetch, a shaping, a collection, an export) is given
// besides its input: the logger it writes to, the status text sink, the stop
// request it polls and the progress sink. One object, passed by const reference,
// so that every layer hands on the same four things the same way.
#include <cstdint>
#include <string>
#include <utility>

#include "core/common/logger.h"
#include "core/common/progress.h"
#include "core/common/status.h"
#include "core/common/stop_token.h"

namespace hojinavi {

struct TaskContext {
  explicit TaskContext(Logger& logger, DisplayStatus status = {}, StopToken stop = StopToken::never(),
                       ReportProgress progress = {})
      : logger(logger), status(std::move(status)), stop(stop), progress(std::move(progress)) {}

  Logger& logger;
  DisplayStatus status;     // may be empty: no status texts
  StopToken stop;           // polled between units of work
  ReportProgress progress;  // may be empty: no progress

  // Shows `text` as the status text (nothing without a sink).
  void show(const std::string& text) const {
    if (status) status(text);
  }
  bool stop_requested() const { return stop.stop_requested(); }
  void report_progress(std::uint64_t done, std::uint64_t total) const {
    if (progress) progress(done, total);
  }
  // The same context with another status sink (an empty one silences the texts).
  TaskContext with_status(DisplayStatus other) const { return TaskContext{logger, std::move(other), stop, progress}; }
};

}  // namespace hojinavi
