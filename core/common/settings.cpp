#include "core/common/settings.h"

#include <cstdlib>

namespace hojinavi {
namespace {

std::string read_env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string base_url_from(const char* variable, const char* fallback) {
  std::string value = read_env(variable);
  if (value.empty()) value = fallback;
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

std::string gbizinfo_base_url() { return base_url_from("HOJINAVI_GBIZINFO_BASE_URL", DEFAULT_GBIZINFO_BASE_URL); }

std::string japanpost_base_url() { return base_url_from("HOJINAVI_JAPANPOST_BASE_URL", DEFAULT_JAPANPOST_BASE_URL); }

std::string extra_ca_file() { return read_env("HOJINAVI_CA_FILE"); }

}  // namespace hojinavi
