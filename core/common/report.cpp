#include "core/common/report.h"

#include <cstdlib>
#include <new>
#include <typeinfo>

#include "core/common/helper.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define HOJINAVI_HAS_CXXABI 1
#endif

namespace hojinavi {

std::string elapsed_since(report_clock::time_point start) {
  return helper::timespan_to_string(report_clock::now() - start);
}

double seconds_since(report_clock::time_point start) {
  return std::chrono::duration<double>(report_clock::now() - start).count();
}

std::string finished_line(std::string_view line, report_clock::time_point start) {
  std::string text(line);
  text += '[';
  text += elapsed_since(start);
  text += ']';
  return text;
}

std::string megabytes(std::uintmax_t bytes, int decimals) {
  return helper::format_fixed(static_cast<double>(bytes) / 1048576.0, decimals);
}

std::string error_kind_name(const std::exception& error) {
  // Through the reference, typeid gives the dynamic type, so a caught std::bad_alloc is not named
  // std::exception.
  const char* raw = typeid(error).name();
#ifdef HOJINAVI_HAS_CXXABI
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : raw;
  // The demangled buffer comes from malloc and is ours to free, after its text was copied; free
  // accepts null.
  std::free(demangled);
  return name;
#else
  return raw;
#endif
}

std::string error_line(const std::exception& error) { return error_kind_name(error) + " : " + error.what(); }

std::string error_line(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_line(e);
  } catch (...) {
    return "unknown exception : (no message)";
  }
}

std::string exception_message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "not enough memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace hojinavi
