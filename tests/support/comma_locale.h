#pragma once
// A numeric locale whose decimal separator is a comma, for the length of a
// test: the GUI toolkit sets the user's locale at start, and texts with
// decimals must not change with it. Uses an installed German or French
// locale, or builds de_DE.UTF-8 into a temporary folder with localedef (POSIX).
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_https_server.h"

namespace hojinavi::test {

class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    _previous = current != nullptr ? current : "C";
    if (const char* old = std::getenv("LOCPATH")) _old_locpath = old;
    // POSIX names, then the C runtime's names on Windows.
    for (const char* name :
         {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de-DE", "German_Germany.1252", "German"}) {
      if (_try(name)) return;
    }
    _dir = make_temp_dir("hojinavi-locale-");
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (_dir / "de_DE.UTF-8").string() + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    ::setenv("LOCPATH", _dir.string().c_str(), 1);
    _try("de_DE.UTF-8");
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, _previous.c_str());
    if (_old_locpath.empty())
      ::unsetenv("LOCPATH");
    else
      ::setenv("LOCPATH", _old_locpath.c_str(), 1);
    if (!_dir.empty()) std::filesystem::remove_all(_dir);
  }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // Whether the comma locale is in force (false: none could be had here).
  bool active() const { return _active; }

 private:
  bool _try(const char* name) {
    if (std::setlocale(LC_NUMERIC, name) == nullptr) return false;
    const std::lconv* conventions = std::localeconv();
    _active = conventions != nullptr && std::string(conventions->decimal_point) == ",";
    if (!_active) std::setlocale(LC_NUMERIC, _previous.c_str());
    return _active;
  }

  std::string _previous, _old_locpath;
  std::filesystem::path _dir;
  bool _active = false;
};

}  // namespace hojinavi::test
