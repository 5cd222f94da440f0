#pragma once
// Where the log lines of one lookup go when the caller wants them for itself.
//
// Both searchers take an optional LookupLog* on their lookups: null writes the
// lines to the searcher's logger as they come (as a lookup always did); a
// LookupLog collects them instead, in order, so that a caller running lookups on
// several threads can write each row's lines itself, in row order.
#include <string>
#include <utility>
#include <vector>

#include "core/common/logger.h"

namespace hojinavi::postara_engine {

struct LookupLog {
  // (true for an ERROR line, false for an INFO line; the text as the logger would write it)
  std::vector<std::pair<bool, std::string>> lines;
};

// One INFO line of a lookup: into `log` when given, else to `logger` (when given).
inline void write_lookup_info(LookupLog* log, Logger* logger, std::string line) {
  if (log != nullptr) {
    log->lines.emplace_back(false, std::move(line));
  } else if (logger != nullptr) {
    logger->info(line);
  }
}

}  // namespace hojinavi::postara_engine
