// Fuzzes the address search over the real address data: every text gets a code,
// "---" or "***".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_answer.h"
#include "core/postara_engine/zipcode_searcher.h"

namespace pe = hojinavi::postara_engine;

namespace {
pe::ZipcodeSearcher* searcher = nullptr;

using hojinavi::fuzz::is_answer;
}  // namespace

// libFuzzer calls this once before the first input, so the data is loaded a single time and shared
// by all inputs. A failed load aborts, because no search could be judged without it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string path = std::string(HOJINAVI_JAPANPOST_DIR) + "/utf_ken_all.zip";
  searcher = new pe::ZipcodeSearcher();
  if (!searcher->load_data_file(path, true)) {
    std::fprintf(stderr, "cannot load the address data \"%s\"\n", path.c_str());
    std::abort();
  }
  return 0;
}

// The bytes are passed on as they come, so the text may be empty or invalid UTF-8. libFuzzer
// records the abort as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string answer = searcher->get_zipcode_from_address(text);
  if (!is_answer(answer)) {
    std::fprintf(stderr, "unexpected answer \"%s\"\n", answer.c_str());
    std::abort();
  }
  return 0;
}
