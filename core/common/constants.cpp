/*
 * Builds the log path once and keeps it, so the returned view stays valid, and searches PREF_DICT
 * by exact name.
 */
#include "core/common/constants.h"

#include <string>

namespace hojinavi {

std::string_view log_file_path() {
  static const std::string path = std::string(LOG_DIR_PATH) + "/" + std::string(FILE_NAME) + ".log";
  return path;
}

std::uint8_t pref_code(std::string_view name) {
  for (const auto& prefecture : PREF_DICT)
    if (prefecture.name == name) return prefecture.code;
  return 0;
}

}  // namespace hojinavi
