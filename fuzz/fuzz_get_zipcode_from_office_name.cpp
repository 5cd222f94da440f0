// Fuzzes the office search over the real office data. The input is split at its
// first tab into address and office name (all of it is the office name when
// there is no tab); inputs of odd length run with the diagnostics logged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/common/logger.h"
#include "fuzz/fuzz_answer.h"
#include "core/postara_engine/jigyosyo_searcher.h"

namespace pe = hojinavi::postara_engine;

namespace {
pe::JigyosyoSearcher* searcher = nullptr;
hojinavi::Logger* logger = nullptr;

using hojinavi::fuzz::is_answer;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string path = std::string(HOJINAVI_JAPANPOST_DIR) + "/jigyosyo.zip";
  // The diagnostics are formatted and written, into nothing.
  logger = new hojinavi::Logger("/dev/null", 0, 0);
  searcher = new pe::JigyosyoSearcher(hojinavi::TaskContext{*logger});
  if (!searcher->load_data_file(path, true) || searcher->row_count() == 0) {
    std::fprintf(stderr, "cannot load the office data \"%s\"\n", path.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t tab = input.find('\t');
  const std::string_view address = tab == std::string_view::npos ? std::string_view() : input.substr(0, tab);
  const std::string_view name = tab == std::string_view::npos ? input : input.substr(tab + 1);
  const std::string answer = searcher->get_zipcode_from_office_name(address, name, size % 2 == 1);
  if (!is_answer(answer)) {
    std::fprintf(stderr, "unexpected answer \"%s\"\n", answer.c_str());
    std::abort();
  }
  const auto pair = searcher->get_office_name_from_zipcode(input);
  if (pair.first.empty() && pair.second.empty()) {
    std::fprintf(stderr, "empty code-search answer\n");
    std::abort();
  }
  return 0;
}
