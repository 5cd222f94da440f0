// hojinavi-cli zipcode: the postal-code engine over local Japan Post files.
//
// Reads lines "address<TAB>corporate name" from standard input and writes one
// answer per line to standard output:
//   collect (default)  the office search first, the address search when it
//                      answers "---"; codes written NNN-NNNN as the collector does
//   address            the raw answer of the address search
//   office             the raw answer of the office search
// Load times and throughput go to standard error.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "core/common/file_io.h"
#include "core/common/report.h"
#include "core/collection/zipcode_collecter.h"
#include "core/postara_engine/jigyosyo_searcher.h"
#include "core/postara_engine/zipcode_searcher.h"

namespace hojinavi::cli {
namespace {

// One text for three uses: the errors of fail_usage, the --help answer and the registration at the
// end. Its first line therefore begins with the command's name.
constexpr const char* USAGE =
    "zipcode --ken-all PATH --jigyosyo PATH [--mode collect|address|office]\n"
    "      postal codes for lines \"address<TAB>corporate name\" on standard input\n"
    "      (PATH: Japan Post's utf_ken_all / jigyosyo data, CSV or ZIP)";

enum class Mode { COLLECT, ADDRESS, OFFICE };

// Returns the exit code 2, so that a parsing branch can report and leave in one statement.
// Failures after the parsing use 1 instead.
int fail_usage(const std::string& message) {
  std::cerr << "hojinavi-cli zipcode: " << message << "\nusage: hojinavi-cli " << USAGE << "\n";
  return 2;
}

// With the error_code overload, a path that cannot be examined gives false instead of an
// exception. Both files are checked before either is loaded, so a mistyped second path shows
// before the first load has taken its time.
bool check_file(const std::string& what, const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path_from_utf8(path), ec)) return true;
  std::cerr << "hojinavi-cli zipcode: the " << what << " file \"" << path << "\" does not exist or is not a file\n";
  return false;
}

int run(int argc, char** argv) {
  std::string ken_all;
  std::string jigyosyo;
  Mode mode = Mode::COLLECT;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the option's value and moves i onto it, so that the loop's ++i
    // lands on the next option: with --ken-all at 1, the path is argv[2], i becomes 2 and the loop
    // goes on at 3.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string mode_text;
    if (arg == "--ken-all") {
      if (!value(ken_all)) return fail_usage("--ken-all needs a path");
    } else if (arg == "--jigyosyo") {
      if (!value(jigyosyo)) return fail_usage("--jigyosyo needs a path");
    } else if (arg == "--mode") {
      if (!value(mode_text)) return fail_usage("--mode needs collect, address or office");
      if (mode_text == "collect")
        mode = Mode::COLLECT;
      else if (mode_text == "address")
        mode = Mode::ADDRESS;
      else if (mode_text == "office")
        mode = Mode::OFFICE;
      else
        return fail_usage("unknown mode \"" + mode_text + "\" (collect, address or office)");
    } else if (arg == "--help" || arg == "-h") {
      // Arguments are handled from left to right, so a wrong one before --help still ends with
      // exit code 2.
      std::cout << "usage: hojinavi-cli " << USAGE << "\n";
      return 0;
    } else {
      return fail_usage("unknown argument \"" + std::string(arg) + "\"");
    }
  }
  if (ken_all.empty()) return fail_usage("--ken-all PATH is required");
  if (jigyosyo.empty()) return fail_usage("--jigyosyo PATH is required");
  if (!check_file("address data", ken_all) || !check_file("office data", jigyosyo)) return 1;

  postara_engine::ZipcodeSearcher address_searcher;
  postara_engine::JigyosyoSearcher office_searcher;
  auto start = report_clock::now();
  if (!address_searcher.load_data_file(ken_all, true)) {
    std::cerr << "hojinavi-cli zipcode: cannot read the address data \"" << ken_all
              << "\" (expected Japan Post's UTF-8 address CSV or its ZIP archive)\n";
    return 1;
  }
  const double address_load = seconds_since(start);
  start = report_clock::now();
  if (!office_searcher.load_data_file(jigyosyo, true)) {
    std::cerr << "hojinavi-cli zipcode: cannot read the office data \"" << jigyosyo
              << "\" (expected Japan Post's code page 932 office CSV or its ZIP archive)\n";
    return 1;
  }
  const double office_load = seconds_since(start);
  std::fprintf(stderr, "address data ready in %.3f s, office data (%zu rows) ready in %.3f s\n", address_load,
               office_searcher.row_count(), office_load);

  std::string line;
  std::string out;
  std::size_t count = 0;
  std::size_t bad_lines = 0;
  start = report_clock::now();
  while (std::getline(std::cin, line)) {
    ++count;
    // Input with CRLF line ends keeps the CR after getline; left in place, it would become the
    // last character of the corporate name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first tab splits the line; further tabs stay in the name. The tab is required in
    // every mode, also for the address search, which does not use the name.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      ++bad_lines;
      std::cerr << "hojinavi-cli zipcode: line " << count
                << ": no tab between the address and the corporate name; answered with an "
                   "empty line\n";
      // The empty answer keeps output line n belonging to input line n, so a caller can join the
      // two by position.
      out.push_back('\n');
      continue;
    }
    // Both views point into line and hold only until the next getline.
    const std::string_view address = std::string_view(line).substr(0, tab);
    const std::string_view name = std::string_view(line).substr(tab + 1);
    std::string answer;
    switch (mode) {
      case Mode::COLLECT:
        answer = office_searcher.get_zipcode_from_office_name(address, name);
        // "---" is the engine's answer for no match. When the address search misses too, that
        // second "---" is what goes to format_postcode.
        if (answer == "---") answer = address_searcher.get_zipcode_from_address(address);
        answer = format_postcode(answer);
        break;
      case Mode::ADDRESS:
        answer = address_searcher.get_zipcode_from_address(address);
        break;
      case Mode::OFFICE:
        answer = office_searcher.get_zipcode_from_office_name(address, name);
        break;
    }
    out += answer;
    out.push_back('\n');
    // Answers are collected and handed over once 65536 bytes are reached, which spares a stream
    // call per line. Answers to a short input therefore appear only at its end.
    if (out.size() >= (1u << 16)) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out << std::flush;
  const double elapsed = seconds_since(start);
  // The time includes reading the input and writing the answers, not just the searches. 1000 lines
  // in 0.5 s give 2000.0; an elapsed time of zero prints 0.0 instead of dividing by it.
  std::fprintf(stderr, "%zu lines in %.3f s (%.1f lookups per second)\n", count, elapsed,
               elapsed > 0 ? static_cast<double>(count) / elapsed : 0.0);
  // Every line has its answer by now; the exit code 1 only tells a script that some of them are
  // empty for want of a tab.
  if (bad_lines > 0) {
    std::fprintf(stderr, "hojinavi-cli zipcode: %zu line(s) without a tab\n", bad_lines);
    return 1;
  }
  return 0;
}

const CommandRegistration registration("zipcode", USAGE, run);

}  // namespace
}  // namespace hojinavi::cli
