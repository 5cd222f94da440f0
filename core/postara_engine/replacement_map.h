#pragma once
// The map from traditional kanji forms (旧字体) to their simplified forms (新字体).
#include <string>
#include <unordered_map>

namespace hojinavi::postara_engine {

// Key: one code point; value: its replacement text (UTF-8).
using ReplacementMap = std::unordered_map<char32_t, std::string>;

// A new map on every call, 277 entries: 276 traditional forms and the
// compatibility ideograph U+FA1E, each mapped to one simplified character. No value is also a key.
ReplacementMap get_kanji_map();

// The same map, built once for the process and shared by the searchers (read
// only, so safe on any thread).
const ReplacementMap& shared_kanji_map();

}  // namespace hojinavi::postara_engine
