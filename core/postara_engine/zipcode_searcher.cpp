#include "core/postara_engine/zipcode_searcher.h"

namespace hojinavi::postara_engine {

struct ZipcodeSearcher::Patterns {};

ZipcodeSearcher::ZipcodeSearcher(Logger* logger, DisplayStatus display_status)
    : _logger(logger), _display_status(std::move(display_status)),
      _replacement_map(get_kanji_map()), _patterns(std::make_unique<Patterns>()) {}
ZipcodeSearcher::~ZipcodeSearcher() = default;

bool ZipcodeSearcher::download_data(bool, const std::string&) { return false; }
bool ZipcodeSearcher::load_data_file(const std::string&, bool) { return false; }
std::string ZipcodeSearcher::get_zipcode_from_address(std::string_view) { return "---"; }
std::string ZipcodeSearcher::get_address_from_zipcode(std::string_view) { return "---"; }

}  // namespace hojinavi::postara_engine
