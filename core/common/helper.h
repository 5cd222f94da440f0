#pragma once
// Five small helpers shared by the application, the dialog kit and the
// postal-code engine (each of those packages re-exports them under its own
// `helper` header), and the count text that status and log texts use.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace hojinavi::helper {

// 1 for a positive number, -1 for a negative one, 0 for zero (also 0.0 / -0.0).
// NaN gives 0.
template <typename T>
requires std::is_arithmetic_v<T>
constexpr int sign(T value) {
  if (value > T(0)) return 1;
  if (value < T(0)) return -1;
  return 0;
}

// The current working folder when its absolute path is a Windows path (does
// not begin with "/"); otherwise the user's home folder.
std::string get_default_dir_path();

// The folder that holds the program's resources. The application sets it at
// start (the executable's folder when the resources are installed beside it);
// until then, and when set to "", it is the current working folder.
void set_resource_base(std::string base);
std::string get_resource_base();

// The resource base folder joined with `relative_path`; not checked for existence.
std::string get_resource_path(std::string_view relative_path);

// 1-based column number of a spreadsheet label ("A" 1, "AB" 28, "XFD" 16384);
// 0 for an empty label, one longer than 3 characters, one with anything but
// the letters A to Z (case-insensitive), and labels beyond XFD.
int get_excel_column_number(std::string_view label);

// Writes a time span as hours, minutes, seconds and a truncated fraction.
// `decimal_places` is 0..3 (clamped); `pattern` 0 gives "01:02:05.062",
// 1 gives "01°02'05\"062", 2 gives "01h02m05s062".
std::string timespan_to_string(double seconds, bool include_hour = true, int decimal_places = 3, int pattern = 0);

// The same for a duration: its sub-second part is taken in microseconds.
std::string timespan_to_string_us(std::int64_t microseconds, bool include_hour = true, int decimal_places = 3,
                                  int pattern = 0);

// "1,234,567": a count with a comma between groups of three digits.
std::string format_count(std::uint64_t count);

// The number with `decimals` places after a "." (rounded as printf's "%.*f"
// rounds), whatever the process's locale says (the GUI toolkit sets the user's).
std::string format_fixed(double value, int decimals);

template <typename Rep, typename Period>
std::string timespan_to_string(std::chrono::duration<Rep, Period> span, bool include_hour = true,
                               int decimal_places = 3, int pattern = 0) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  return timespan_to_string_us(static_cast<std::int64_t>(us), include_hour, decimal_places, pattern);
}

}  // namespace hojinavi::helper

namespace hojinavi {
using helper::get_default_dir_path;
using helper::get_excel_column_number;
using helper::get_resource_path;
using helper::sign;
using helper::timespan_to_string;
}  // namespace hojinavi
