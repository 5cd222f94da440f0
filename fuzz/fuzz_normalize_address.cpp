// Fuzzes the address normalisation: any byte string, valid UTF-8 or not, must
// normalise without a crash, a sanitizer report or an exception.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/postara_engine/address_util.h"
#include "core/postara_engine/replacement_map.h"

namespace pe = hojinavi::postara_engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pe::ReplacementMap map = pe::get_kanji_map();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string normalized = pe::normalize_address(text, map);
  // The functions that the searchers chain behind it.
  (void)pe::remove_aza(normalized);
  (void)pe::startswith_kyoto(normalized);
  (void)pe::normalize_city_name(text, map);
  (void)pe::replace_chinese_numerals_with_arabic(text, "条");
  return 0;
}
