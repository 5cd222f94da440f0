/*
 * Finds the program's folders, turns spreadsheet labels into column numbers, and lays out counts,
 * numbers and time spans as text. The only shared state is the resource base, which is read and
 * set under a mutex. Both time span functions clamp the decimal places, split their input into
 * whole seconds and a truncated fraction of the same sign, and pass these to one layout function.
 * A bad label gives 0 and a non-finite span gives "--" instead of an error.
 */
#include "core/common/helper.h"

#include "core/common/file_io.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace hojinavi::helper {

namespace {

std::mutex _base_mutex;
std::string _resource_base;  // "" means the current working folder

std::string _current_dir() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec) return ".";
  return path_to_utf8(path);
}

std::string _home_dir() {
#ifdef _WIN32
  if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) return profile;
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  if (drive && path) return std::string(drive) + path;
  return _current_dir();
#else
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwuid_r also returns 0 when the user has no entry, so found is checked too. pw_dir points
  // into buffer; the returned string copies it before buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return _current_dir();
#endif
}

std::string _pad(std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  const auto size = static_cast<int>(digits.size());
  // A longer number is kept whole: 100 hours print as "100".
  if (size >= width) return digits;
  return std::string(static_cast<std::size_t>(width - size), '0') + digits;
}

struct Separators {
  const char* hour;
  const char* minute;
  const char* second;
};

Separators _separators(int pattern) {
  switch (pattern) {
    case 1:
      return {"\u00B0", "'", "\""};
    case 2:
      return {"h", "m", "s"};
    default:
      return {":", ":", "."};
  }
}

// Lays out whole seconds plus an already truncated fraction.
std::string _format(std::int64_t whole_seconds, std::int64_t fraction, bool include_hour, int decimal_places,
                    int pattern) {
  // The fraction is tested too because -0.5 s arrives as whole 0 and fraction -500. One minus in
  // front then serves the whole text.
  const bool negative = whole_seconds < 0 || fraction < 0;
  if (negative) {
    whole_seconds = -whole_seconds;
    fraction = -fraction;
  }
  std::int64_t minutes = whole_seconds / 60;
  const std::int64_t seconds = whole_seconds % 60;
  const Separators sep = _separators(pattern);
  std::string text = negative ? "-" : "";
  // Without the hour field the minutes are not reduced: 3725 s gives "62:05" instead of "01:02:05"
  // at 0 decimal places.
  if (include_hour) {
    const std::int64_t hours = minutes / 60;
    minutes %= 60;
    text += _pad(hours, 2);
    text += sep.hour;
  }
  text += _pad(minutes, 2);
  text += sep.minute;
  text += _pad(seconds, 2);
  if (decimal_places > 0) {
    text += sep.second;
    text += _pad(fraction, decimal_places);
  } else if (pattern != 0) {
    // Patterns 1 and 2 keep the mark after the seconds even without decimals ("01h02m05s");
    // pattern 0 ends at the digits.
    text += sep.second;
  }
  return text;
}

int _clamp_places(int decimal_places) { return decimal_places < 0 ? 0 : (decimal_places > 3 ? 3 : decimal_places); }

// Indexed by the decimal places, so _clamp_places must run before a lookup.
constexpr std::int64_t _POW10[] = {1, 10, 100, 1000};

}  // namespace

std::string get_default_dir_path() {
  std::string cwd = _current_dir();
  if (!cwd.empty() && cwd.front() != '/') return cwd;
  return _home_dir();
}

void set_resource_base(std::string base) {
  std::lock_guard lock(_base_mutex);
  _resource_base = std::move(base);
}

std::string get_resource_base() {
  {
    std::lock_guard lock(_base_mutex);
    if (!_resource_base.empty()) return _resource_base;
  }
  return _current_dir();
}

std::string get_resource_path(std::string_view relative_path) {
  return path_to_utf8(path_from_utf8(get_resource_base()) / path_from_utf8(relative_path));
}

int get_excel_column_number(std::string_view label) {
  if (label.empty() || label.size() > 3) return 0;
  int number = 0;
  for (char ch : label) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') return 0;
    // Base 26 with digits 1 to 26 and no zero: "XFD" runs 24, 24 * 26 + 6 = 630, 630 * 26 + 4 =
    // 16384.
    number = number * 26 + (ch - 'A' + 1);
  }
  return number > 16384 ? 0 : number;
}

std::string timespan_to_string(double seconds, bool include_hour, int decimal_places, int pattern) {
  decimal_places = _clamp_places(decimal_places);
  // Must come before the casts below: converting NaN or infinity to an integer is undefined.
  if (!std::isfinite(seconds)) return "--";
  // The fraction is taken from the binary value and truncated, never rounded:
  // 2.3 s is 2.29999... and gives ".299".
  const double remainder = std::fmod(seconds, 1.0);
  const auto fraction = static_cast<std::int64_t>(std::trunc(remainder * static_cast<double>(_POW10[decimal_places])));
  const auto whole = static_cast<std::int64_t>(std::trunc(seconds));
  return _format(whole, fraction, include_hour, decimal_places, pattern);
}

std::string timespan_to_string_us(std::int64_t microseconds, bool include_hour, int decimal_places, int pattern) {
  decimal_places = _clamp_places(decimal_places);
  const std::int64_t whole = microseconds / 1'000'000;
  const std::int64_t sub = microseconds % 1'000'000;
  // Multiplied before dividing so that no digits are lost: 62999 at 3 places gives 62999 * 1000 /
  // 1000000 = 62, which is padded to "062".
  const std::int64_t fraction = sub * _POW10[decimal_places] / 1'000'000;
  return _format(whole, fraction, include_hour, decimal_places, pattern);
}

std::string format_count(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes where a multiple of three digits is left: in 1234567 before i = 1 (6 left) and
    // i = 4 (3 left).
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string format_fixed(double value, int decimals) {
  char buffer[400];  // enough for any double in fixed notation
  const auto done =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  if (done.ec != std::errc()) return "0";
  return std::string(buffer, done.ptr);
}

}  // namespace hojinavi::helper
