// The municipality list of the narrowing from Japan Post's address data.
#include "core/collection/municipalities.h"

#include <optional>

#include "core/postara_engine/address_util.h"
#include "core/postara_engine/municipality_names.h"
#include "core/postara_engine/zipcode_searcher.h"

namespace hojinavi {

// Reads prefecture and city pairs from the data file and builds the index from them; a read error
// is passed on with its own text.
Expected<std::shared_ptr<const MunicipalityIndex>> load_municipality_index(const std::string& file_path) {
  auto pairs = postara_engine::read_municipality_names(file_path);
  if (!pairs) return make_error(pairs.error());
  std::vector<MunicipalityName> names;
  names.reserve(pairs->size());
  // The strings are moved out, so `pairs` must not be read after this loop.
  for (auto& [pref, city] : *pairs) names.push_back({std::move(pref), std::move(city)});
  return MunicipalityIndex::build(names);
}

// Looks for a kept data file first and downloads only when there is none, so a file already
// present is used whatever its age.
Expected<std::shared_ptr<const MunicipalityIndex>> prepare_municipality_index(const std::string& dir_path,
                                                                              Logger* logger,
                                                                              DisplayStatus display_status) {
  const std::string previous = dir_path + "/zipcode/previous/";
  std::string csv = postara_engine::get_csv_file_path(previous);
  if (csv.empty()) {
    // Nothing kept yet: the engine downloads the data (its small code-search
    // load) and keeps the file in its previous folder.
    std::optional<postara_engine::ZipcodeSearcher> searcher;
    // TaskContext is given a logger by reference, so it is built only when the pointer is not
    // null; the optional lets either constructor fill the same variable.
    if (logger != nullptr)
      searcher.emplace(TaskContext{*logger, std::move(display_status)});
    else
      searcher.emplace();
    if (!searcher->download_data(false, dir_path)) {
      return make_error("the address data could not be downloaded");
    }
    // The path is looked up again because a successful download does not by itself prove that a
    // file was kept.
    csv = postara_engine::get_csv_file_path(previous);
    if (csv.empty()) return make_error("the address data file was not kept in \"" + previous + "\"");
  }
  return load_municipality_index(csv);
}

}  // namespace hojinavi
