#pragma once
// A status text sink: replaces the main screen's status text. Callable from any
// thread; the GUI's implementation posts to the UI thread in call order.
#include <functional>
#include <string>

namespace hojinavi {

using DisplayStatus = std::function<void(const std::string&)>;

}  // namespace hojinavi
