#pragma once
// ZipcodeSearcher: the postal code of a Japanese address, over Japan Post's
// address data (住所の郵便番号データ, UTF-8 edition).
//
// download_data() fetches the archive over HTTPS (host from
// HOJINAVI_JAPANPOST_BASE_URL), extracts it, reads the CSV file (falling back
// to the file of the last successful load), and prepares the searchable table:
// one row per searchable combination of municipality, town area and koaza,
// every name normalised as a searched address is, plus reference columns.
// get_zipcode_from_address() answers a seven-digit code, "---" (not found, or
// no data) or "***" (several codes and no way to choose). A search never
// throws and accepts any byte string.
//
// Lookups are const and may run on several threads at once; a load must not
// run at the same time as lookups.
//
// The class is spread over files by idea: zipcode_loading.cpp (reading the
// file that dataset_loading.h downloads, extracts and keeps, the road the office
// searcher takes too), zipcode_preparation.cpp (records into the table),
// zipcode_table.cpp (storage and indexes), zipcode_patterns.cpp (house-number
// removal) and zipcode_search.cpp (the lookup); their steps are declared in
// zipcode_searcher_internal.h.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/common/logger.h"
#include "core/common/status.h"
#include "core/common/task_context.h"
#include "core/postara_engine/lookup_log.h"
#include "core/postara_engine/replacement_map.h"
#include "core/postara_engine/zipcode_table.h"

namespace hojinavi::postara_engine {

struct CsvLines;

class ZipcodeSearcher {
 public:
  // Without a logger and without status texts: the searcher stays silent.
  ZipcodeSearcher();
  // Logging to the context's logger and showing the context's status texts (a
  // load runs whole: the context's stop and progress are not asked).
  explicit ZipcodeSearcher(const TaskContext& context);
  ~ZipcodeSearcher();
  ZipcodeSearcher(const ZipcodeSearcher&) = delete;
  ZipcodeSearcher& operator=(const ZipcodeSearcher&) = delete;

  // Downloads, extracts, reads and prepares the address data in the folders
  // dir_path + "/zipcode/current/" and dir_path + "/zipcode/previous/". True
  // when a table was loaded by this call. `get_zipcode` true prepares the table
  // for address search, false the small table for get_address_from_zipcode.
  bool download_data(bool get_zipcode, const std::string& dir_path);
  // After a download_data that could not download and loaded the previous
  // file instead: a line saying so with that file's date; empty otherwise.
  const std::string& fallback_note() const { return _fallback_note; }

  // Reads a local data file (the CSV file, or a ZIP archive holding it) and
  // prepares it exactly as download_data does, without network and without
  // touching any folder. True when a table was loaded.
  bool load_data_file(const std::string& file_path, bool get_zipcode = true);

  // The postal code of an address: seven digits, "---" or "***". Its log lines
  // (several codes, no town area, not found) go to `log` when given, else to the
  // searcher's logger. Lookups change nothing in the searcher: any number of
  // threads may look up at once, as long as no load runs meanwhile.
  std::string get_zipcode_from_address(std::string_view address, LookupLog* log = nullptr) const;

  // The Address of the one row with that code, "***" for several, "---" for none.
  std::string get_address_from_zipcode(std::string_view zipcode) const;
  // A code given as a number is searched through its text form.
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) std::string
      get_address_from_zipcode(T zipcode)
  const { return get_address_from_zipcode(std::string_view(std::to_string(zipcode))); }

  bool has_data() const { return static_cast<bool>(_zipcode_data); }
  const ZipcodeData* data() const { return _zipcode_data.get(); }

 private:
  friend class AddressLookup;
  friend struct ZipcodeSearcherInternals;
  friend class RecordPreparation;
  struct Patterns;
  // Loading steps (zipcode_loading.cpp).
  CsvLines _read_zipcode_data(const std::string& file_path);
  // Splits the text of a data file into lines and fields (logs the finish line
  // with the elapsed time since `start`); empty when the text is not UTF-8.
  CsvLines _split_zipcode_text(std::string text, const std::string& file_path,
                               std::chrono::steady_clock::time_point start);
  // Record preparation (zipcode_preparation.cpp).
  std::unique_ptr<ZipcodeData> _process_data(CsvLines source, bool get_zipcode);
  bool _load_csv(const std::string& csv_path, bool get_zipcode);
  // Prepares and keeps the table; false (the earlier table kept) when there are
  // no lines or the preparation fails.
  bool _load_lines(CsvLines lines, bool get_zipcode);
  void _log_finish_message(std::string_view msg, std::chrono::steady_clock::time_point start_time);
  void _log_info(std::string_view msg);
  void _log_error(std::string_view msg, std::string_view type, std::string_view what);
  // The text, then "kind : message" of the exception.
  void _log_error(std::string_view msg, const std::exception& error);
  void _show(const std::string& text);
  std::string_view _col(std::uint32_t row, ZipColumn c) const { return _zipcode_data->table.get(row, c); }

  Logger* _logger;
  DisplayStatus _display_status;
  std::string _fallback_note;  // fallback_note()
  std::unique_ptr<ZipcodeData> _zipcode_data;
  const ReplacementMap& _replacement_map;  // shared_kanji_map()
  std::unique_ptr<Patterns> _patterns;
};

}  // namespace hojinavi::postara_engine
