// Qt Test on Windows sends its report to the debugger (OutputDebugString) when the
// process has no console of its own, as under ctest: a failing test would then end
// without a word. Asked before main() to write to the standard streams instead.
#include <cstdlib>

namespace {

const bool REPORT_ON_THE_STANDARD_STREAMS = [] { return _putenv("QT_FORCE_STDERR_LOGGING=1") == 0; }();

}  // namespace
