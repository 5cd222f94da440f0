#pragma once
// The one conversion of the core's UTF-8 text to Qt's text, for every screen.
#include <QString>
#include <string_view>

namespace hojinavi {

inline QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace hojinavi
