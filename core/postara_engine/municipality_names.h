#pragma once
// The municipality names of Japan Post's address data, without preparing the
// searchable table: for lists of municipalities (the narrowing's 市区町村).
#include <string>
#include <utility>
#include <vector>

#include "core/common/expected.h"

namespace hojinavi::postara_engine {

// The (prefecture, municipality) pairs (fields 6 and 7 of every line, double
// quotes deleted, as the searcher reads them) of the data file at file_path:
// the CSV file, or a ZIP archive holding it (the member the searcher would
// read). In file order, a pair repeated on consecutive lines once. Fails when
// the file cannot be read, is not UTF-8, or has no line with both fields.
Expected<std::vector<std::pair<std::string, std::string>>> read_municipality_names(const std::string& file_path);

}  // namespace hojinavi::postara_engine
