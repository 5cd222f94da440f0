/*
 * Turns match modes into selector texts and back, and says which modes a scene offers; the texts
 * stand once, in text(), which match_mode_from_text searches, and offers() looks through the list
 * of match_modes().
 */
#include "core/extraction/match_mode.h"

#include <algorithm>
#include <stdexcept>

namespace hojinavi {

const std::string& text(MatchMode mode) {
  static const std::string any = "いずれかに該当", all = "すべてに該当", all_records = "すべて",
                           corporate_only = "法人情報のみ";
  switch (mode) {
    case MatchMode::ANY:
      return any;
    case MatchMode::ALL:
      return all;
    case MatchMode::ALL_RECORDS:
      return all_records;
    case MatchMode::CORPORATE_ONLY:
      return corporate_only;
  }
  // Reached only by a value outside the enum, such as a cast integer.
  throw std::invalid_argument("unknown MatchMode value");
}

std::optional<MatchMode> match_mode_from_text(std::string_view mode_text) {
  for (const MatchMode mode : {MatchMode::ANY, MatchMode::ALL, MatchMode::ALL_RECORDS, MatchMode::CORPORATE_ONLY}) {
    if (text(mode) == mode_text) return mode;
  }
  return std::nullopt;
}

const std::vector<MatchMode>& match_modes(Scene scene) {
  static const std::vector<MatchMode> business = {MatchMode::ANY, MatchMode::ALL};
  static const std::vector<MatchMode> classes = {MatchMode::ALL_RECORDS, MatchMode::CORPORATE_ONLY};
  // Each scene other than BY_BUSINESS_ITEMS gets the class modes, so a newly added scene would
  // too.
  return scene == Scene::BY_BUSINESS_ITEMS ? business : classes;
}

bool offers(Scene scene, MatchMode mode) {
  const auto& modes = match_modes(scene);
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

}  // namespace hojinavi
