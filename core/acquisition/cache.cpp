#include "core/acquisition/cache.h"

#include <exception>

#include "core/parquet/parquet.h"

namespace hojinavi {
namespace fs = std::filesystem;

std::string_view cache_file_name(CacheTable which) {
  return which == CacheTable::BY_BUSINESS_ITEMS ? BY_BUSINESS_ITEM_FILE : BY_PATENT_INFO_FILE;
}

std::vector<std::string> cache_paths(const fs::path& dir) {
  std::vector<std::string> paths;
  for (CacheTable which : {CacheTable::BY_BUSINESS_ITEMS, CacheTable::BY_PATENT_INFO}) {
    const std::string file(cache_file_name(which));
    paths.push_back(dir.empty() ? file : (dir / file).string());
  }
  return paths;
}

const std::vector<std::string>& by_business_items_columns() {
  static const std::vector<std::string> names = {
      "CorporateNumber", "CorporateName",       "Furigana",          "Address",          "Status",
      "RepresentativeName", "RepresentativeTitle", "CapitalStock",   "EmployeeCount",    "MaleEmployeeCount",
      "FemaleEmployeeCount", "BusinessItemList", "WebSite",          "IncorporationDate", "YearFounded",
      "LastUpdated",     "CertificationGrade",  "PrefCode"};
  return names;
}

const std::vector<std::string>& by_patent_info_columns() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"CorporateNumber",         "CorporateName",
                                  "PrefCode",                "Address",
                                  "PatentMainCategory",      "PatentClassificationCodeJP",
                                  "DesignMainCategory",      "DesignClassificationCodeJP",
                                  "TrademarkClassificationCode", "TrademarkClassificationCodeJP"};
    for (const auto& column_name : by_business_items_columns()) {
      if (column_name == "CorporateNumber") continue;
      const bool clash = column_name == "CorporateName" || column_name == "Address" || column_name == "PrefCode";
      n.push_back(clash ? column_name + "_right" : column_name);
    }
    return n;
  }();
  return names;
}

std::vector<CacheColumn> cache_layout(CacheTable which) {
  const auto& names = which == CacheTable::BY_BUSINESS_ITEMS ? by_business_items_columns() : by_patent_info_columns();
  std::vector<CacheColumn> layout;
  for (const auto& column_name : names) {
    const bool is_code = column_name == "PrefCode" || column_name == "PrefCode_right";
    layout.push_back({column_name, is_code ? DataType::UINT8 : DataType::TEXT});
  }
  return layout;
}

std::string check_cache_layout(const Table& table, CacheTable which) {
  const std::vector<CacheColumn> layout = cache_layout(which);
  if (table.num_columns() != layout.size()) {
    return "the file has " + std::to_string(table.num_columns()) + " columns instead of " +
           std::to_string(layout.size());
  }
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (table.name(i) != layout[i].name || table.column(i).type() != layout[i].type) {
      return "unexpected column \"" + table.name(i) + "\" (" + name(table.column(i).type()) + ") at position " +
             std::to_string(i + 1) + ", expected \"" + layout[i].name + "\" (" + name(layout[i].type) + ")";
    }
  }
  return {};
}

Expected<Table> read_cache_table(const std::string& path, CacheTable which) {
  try {
    auto table = read_parquet(path);
    if (!table) return table;
    const std::string wrong = check_cache_layout(*table, which);
    if (!wrong.empty()) return make_error(wrong);
    return table;
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

Expected<CorporateData> load_cache(const fs::path& dir) {
  const std::vector<std::string> paths = cache_paths(dir);
  std::vector<Table> tables;
  for (CacheTable which : {CacheTable::BY_BUSINESS_ITEMS, CacheTable::BY_PATENT_INFO}) {
    const std::string& path = paths[which == CacheTable::BY_BUSINESS_ITEMS ? 0 : 1];
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return make_error("cache file not found: \"" + path + "\"");
    auto table = read_cache_table(path, which);
    if (!table) return make_error("cannot read cache file \"" + path + "\": " + table.error());
    tables.push_back(std::move(*table));
  }
  return CorporateData{std::move(tables[0]), std::move(tables[1])};
}

}  // namespace hojinavi
