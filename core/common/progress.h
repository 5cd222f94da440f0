#pragma once
// Progress of the running step, for a progress bar: done units against the
// total, or total 0 when the step cannot tell its size (a busy indicator).
// Callable from any thread; callers report at a modest rate (a few times per
// second or per block), never per row.
#include <cstdint>
#include <functional>

namespace hojinavi {

using ReportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace hojinavi
