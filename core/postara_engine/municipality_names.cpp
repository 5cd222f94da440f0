// Reading the municipality names of the address data file.
#include "core/postara_engine/municipality_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/postara_engine/zipcode_searcher_internal.h"

namespace hojinavi::postara_engine {

using namespace zipcode_internal;

// Reads the whole data file into memory, from the ZIP member read_csv_member picks or straight
// from disk, checks that it is UTF-8, then walks it once line by line. Each line is cut only as
// far as its eighth field, so no table or index is built. Every failure, exceptions while reading
// included, comes back as an error text naming the file.
Expected<std::vector<std::pair<std::string, std::string>>> read_municipality_names(const std::string& file_path) {
  std::string text;
  std::string lower = file_path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  try {
    if (lower.ends_with(".zip")) {
      std::string member, error;
      if (!read_csv_member(file_path, text, member, error)) {
        return make_error("cannot read the address data archive \"" + file_path + "\": " + error);
      }
    } else {
      auto read = read_file(path_from_utf8(file_path));
      if (!read) return make_error("cannot read the address data file \"" + file_path + "\": " + read.error());
      text = std::move(*read);
    }
  } catch (const std::exception& e) {  // for example no memory for a huge file
    return make_error("cannot read the address data file \"" + file_path + "\": " + e.what());
  }
  if (!text::is_valid_utf8(text)) return make_error("\"" + file_path + "\" is not valid UTF-8 text");

  std::vector<std::pair<std::string, std::string>> names;
  const char* p = text.data();
  const std::size_t size = text.size();
  std::size_t line_start = 0;
  while (line_start < size) {
    const void* nl = std::memchr(p + line_start, '\n', size - line_start);
    const std::size_t end = nl == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nl) - p);
    // Fields 6 and 7 of the line (split at every comma; quoting is not read).
    std::string_view fields[8];
    std::size_t field = 0, f = line_start;
    // i runs up to and including end, so the line end closes the last field as a comma would;
    // testing i == end first keeps p[i] from being read there.
    for (std::size_t i = line_start; i <= end && field < 8; ++i) {
      if (i == end || p[i] == ',') {
        fields[field++] = std::string_view(p + f, i - f);
        f = i + 1;
      }
    }
    line_start = end + 1;
    if (field < 8) continue;  // a short or blank line names no municipality
    std::string pref = strip_quotes(fields[6]), city = strip_quotes(fields[7]);
    while (!city.empty() && (city.back() == '\r')) city.pop_back();
    if (pref.empty() || city.empty()) continue;
    // Only the pair added last is compared, so a pair that returns after a different one is listed
    // again: A, A, B, A gives A, B, A.
    if (!names.empty() && names.back().first == pref && names.back().second == city) continue;
    names.emplace_back(std::move(pref), std::move(city));
  }
  if (names.empty()) return make_error("\"" + file_path + "\" names no municipality");
  return names;
}

}  // namespace hojinavi::postara_engine
