#pragma once
// The zip-code collector: gives every row of an extraction the postal code of
// its head-office address. For each row the office-name search is asked first
// and the address search only when the office search answers "---"; the table
// comes back with a new last column PostCode ("123-4567", "***" or "---").
//
// The two searchers sit behind small interfaces so that the collector can run
// over any implementation; the default constructor uses the postal-code
// engine's ZipcodeSearcher and JigyosyoSearcher.
#include <memory>
#include <string>

#include "core/common/logger.h"
#include "core/common/status.h"
#include "core/common/stop_token.h"
#include "core/table/table.h"

namespace hojinavi {

// Postal code of an address (address data).
class AddressSearcherInterface {
 public:
  virtual ~AddressSearcherInterface() = default;
  // Prepares the data for address lookups in the data folder dir_path; false
  // when no data could be loaded (the searcher has shown its failure text).
  virtual bool download_data(bool get_zipcode, const std::string& dir_path) = 0;
  // A seven-digit code, "***" (several codes) or "---" (none).
  virtual std::string get_zipcode_from_address(const std::string& address) = 0;
};

// Postal code of an office given by its address and name (office data).
class OfficeSearcherInterface {
 public:
  virtual ~OfficeSearcherInterface() = default;
  virtual bool download_data(bool get_zipcode, const std::string& dir_path) = 0;
  // A seven-digit code, "***" (several codes) or "---" (no match).
  virtual std::string get_zipcode_from_office_name(const std::string& address,
                                                   const std::string& office_name) = 0;
};

// The engine's two searchers behind the interfaces, created with the logger
// and the status callback.
std::unique_ptr<AddressSearcherInterface> make_address_searcher(Logger& logger,
                                                                DisplayStatus display_status);
std::unique_ptr<OfficeSearcherInterface> make_office_searcher(Logger& logger,
                                                              DisplayStatus display_status);
// The same searchers reading local Japan Post files (the address data's CSV
// file or its ZIP archive; the office data's code page 932 CSV file or its ZIP
// archive) instead of downloading; the data folder is not used.
std::unique_ptr<AddressSearcherInterface> make_local_address_searcher(Logger& logger,
                                                                      DisplayStatus display_status,
                                                                      std::string ken_all_path);
std::unique_ptr<OfficeSearcherInterface> make_local_office_searcher(Logger& logger,
                                                                    DisplayStatus display_status,
                                                                    std::string jigyosyo_path);

class ZipcodeCollecter {
 public:
  // The data folder handed to both searchers.
  static constexpr const char* DATA_DIR = "__temp";

  // With the engine's searchers (new ones for every collector).
  ZipcodeCollecter(Logger& logger, DisplayStatus display_status);
  // With the given searchers (for example ones that read local files).
  ZipcodeCollecter(Logger& logger, DisplayStatus display_status,
                   std::unique_ptr<AddressSearcherInterface> address_searcher,
                   std::unique_ptr<OfficeSearcherInterface> office_searcher,
                   std::string data_dir = DATA_DIR);

  // The input with PostCode appended after a complete run; the input itself
  // (unchanged) when the postal data cannot be prepared or a stop is asked for.
  // The input needs the text columns Address and CorporateName.
  std::shared_ptr<const Table> collect(std::shared_ptr<const Table> table, StopToken stop);

 private:
  void _show(const std::string& text);

  Logger& _logger;
  DisplayStatus _display_status;
  std::unique_ptr<AddressSearcherInterface> _zipcode_searcher;
  std::unique_ptr<OfficeSearcherInterface> _jigyosyo_searcher;
  std::string _data_dir;
};

// "1000005" -> "100-0005"; "***" and "---" stay as they are.
std::string format_postcode(const std::string& code);

}  // namespace hojinavi
