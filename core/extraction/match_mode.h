#pragma once
// The match modes of the main screen's mode selector: how the ticked
// categories select corporations. The business-items scene offers ANY and ALL,
// the patent, design and trademark scenes ALL_RECORDS and CORPORATE_ONLY. The
// selector shows text(mode); the widgets translate its text back with
// match_mode_from_text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/extraction/scene.h"

namespace hojinavi {

enum class MatchMode {
  ANY = 1,             // "いずれかに該当": a business item among the ticked ones
  ALL = 2,             // "すべてに該当": every ticked business item, in grid order
  ALL_RECORDS = 3,     // "すべて": every matching right, with its class columns
  CORPORATE_ONLY = 4,  // "法人情報のみ": the corporations only, without the class columns
};

// The selector's text of a mode.
const std::string& text(MatchMode mode);
// The mode a selector text names; nothing for any other text.
std::optional<MatchMode> match_mode_from_text(std::string_view text);
// The modes a scene's selector offers, in selector order (the first is its default).
const std::vector<MatchMode>& match_modes(Scene scene);
// Whether the scene's selector offers the mode.
bool offers(Scene scene, MatchMode mode);

}  // namespace hojinavi
