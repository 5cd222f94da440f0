#pragma once
// What every postal-code search must answer: seven digits, "---" or "***".
#include <string>

namespace hojinavi::fuzz {

inline bool is_answer(const std::string& answer) {
  if (answer == "---" || answer == "***") return true;
  if (answer.size() != 7) return false;
  for (char c : answer) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace hojinavi::fuzz
