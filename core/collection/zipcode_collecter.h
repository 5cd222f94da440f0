#pragma once
// The zip-code collector: gives every row of an extraction the postal code of
// its head-office address. For each row the office-name search is asked first
// and the address search only when the office search answers "---"; the table
// comes back with a new last column PostCode ("123-4567", "***" or "---").
//
// Rows are looked up on every core (the searchers are shared between the
// threads and must be safe for concurrent lookups) and taken back in row
// order: the progress text after every 100th row, the stop checked per row,
// the per-address lines of the searchers written in row order, and the same
// codes as on one thread.
//
// The two searchers sit behind small interfaces so that the collector can run
// over any implementation; the default constructor uses the postal-code
// engine's ZipcodeSearcher and JigyosyoSearcher.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common/logger.h"
#include "core/common/status.h"
#include "core/common/task_context.h"
#include "core/table/table.h"

namespace hojinavi {

// Where a lookup writes its per-address log lines (what it could not place,
// or the several codes it found), in order: (true for an ERROR line, false for
// an INFO line; the line's text). Null: into the searcher's own logger.
using LookupLines = std::vector<std::pair<bool, std::string>>;

// Postal code of an address (address data).
class AddressSearcherInterface {
 public:
  virtual ~AddressSearcherInterface() = default;
  // Prepares the data for address lookups in the data folder dir_path; false
  // when no data could be loaded (the searcher has shown its failure text).
  virtual bool download_data(bool get_zipcode, const std::string& dir_path) = 0;
  // A seven-digit code, "***" (several codes) or "---" (none). Safe to call
  // from several threads at once. With lines, the lookup's per-address log
  // lines are appended there instead of being logged.
  virtual std::string get_zipcode_from_address(const std::string& address, LookupLines* lines = nullptr) = 0;
  // After download_data: a line that says the data came from an earlier
  // download (and its date) when the download failed; empty otherwise.
  virtual std::string data_note() const { return {}; }
};

// Postal code of an office given by its address and name (office data).
class OfficeSearcherInterface {
 public:
  virtual ~OfficeSearcherInterface() = default;
  virtual bool download_data(bool get_zipcode, const std::string& dir_path) = 0;
  // A seven-digit code, "***" (several codes) or "---" (no match); as above.
  virtual std::string get_zipcode_from_office_name(const std::string& address, const std::string& office_name,
                                                   LookupLines* lines = nullptr) = 0;
  // As AddressSearcherInterface::data_note.
  virtual std::string data_note() const { return {}; }
};

// The engine's two searchers behind the interfaces, logging and showing their
// texts through the context.
std::unique_ptr<AddressSearcherInterface> make_address_searcher(const TaskContext& context);
std::unique_ptr<OfficeSearcherInterface> make_office_searcher(const TaskContext& context);
// The same searchers reading local Japan Post files (the address data's CSV
// file or its ZIP archive; the office data's code page 932 CSV file or its ZIP
// archive) instead of downloading; the data folder is not used.
std::unique_ptr<AddressSearcherInterface> make_local_address_searcher(const TaskContext& context,
                                                                      std::string ken_all_path);
std::unique_ptr<OfficeSearcherInterface> make_local_office_searcher(const TaskContext& context,
                                                                    std::string jigyosyo_path);

// Local Japan Post files for the searchers instead of the download.
struct PostalDataFiles {
  std::string ken_all_path;
  std::string jigyosyo_path;
};

// The per-address lines' own log file beside a main log: "HOJINAVI.log" ->
// "HOJINAVI-lookups.log" in the same folder.
std::filesystem::path lookup_log_path_beside(const std::filesystem::path& main_log_path);

class ZipcodeCollecter {
 public:
  // The data folder handed to both searchers.
  static constexpr const char* DATA_DIR = "__temp";
  // Rows between two progress texts.
  static constexpr std::size_t PROGRESS_EVERY = 100;

  // Makes a searcher that logs and shows its texts through the given context.
  using AddressSearcherFactory = std::function<std::unique_ptr<AddressSearcherInterface>(const TaskContext& context)>;
  using OfficeSearcherFactory = std::function<std::unique_ptr<OfficeSearcherInterface>(const TaskContext& context)>;

  // Each collector is made for one run: `context` gives its logger, its status
  // texts, the stop request it polls per row and its progress (collected rows
  // against the total, after every 100th row and at the end).
  // With the engine's searchers (new ones for every collector).
  explicit ZipcodeCollecter(const TaskContext& context);
  // With the engine's searchers over local Japan Post files.
  ZipcodeCollecter(const TaskContext& context, const PostalDataFiles& files);
  // With searchers from the factories. Their status texts pass through the
  // collector, which shows the failure of each dataset that could not be
  // prepared in its final status.
  ZipcodeCollecter(const TaskContext& context, const AddressSearcherFactory& address_searcher,
                   const OfficeSearcherFactory& office_searcher, std::string data_dir = DATA_DIR);
  // With the given searchers (their status texts do not pass through the collector).
  ZipcodeCollecter(const TaskContext& context, std::unique_ptr<AddressSearcherInterface> address_searcher,
                   std::unique_ptr<OfficeSearcherInterface> office_searcher, std::string data_dir = DATA_DIR);
  ZipcodeCollecter(const ZipcodeCollecter&) = delete;
  ZipcodeCollecter& operator=(const ZipcodeCollecter&) = delete;

  // The per-address lines of the lookups go to this logger, in row order
  // (null, the default: to the main logger).
  void set_lookup_logger(Logger* lookup_logger) { _lookup_logger = lookup_logger; }
  // Lines added below the final status text of a complete run (each starting
  // with a line break), such as how many rows kept codes covered.
  void set_status_note(std::string note) { _status_note = std::move(note); }
  // Threads that look up rows (0, the default: every core of the process).
  void set_thread_count(unsigned threads) { _threads = threads; }

  // The input with PostCode appended after a complete run; the input itself
  // (unchanged) when the postal data cannot be prepared or a stop is asked for.
  // The input needs the text columns Address and CorporateName.
  std::shared_ptr<const Table> collect(std::shared_ptr<const Table> table);

 private:
  void _show(const std::string& text);
  // Status texts of the searchers: shown, and the last one remembered.
  void _relay(const std::string& text);
  std::string _take_last_relayed();

  TaskContext _context;
  std::string _status_note;
  std::unique_ptr<AddressSearcherInterface> _zipcode_searcher;
  std::unique_ptr<OfficeSearcherInterface> _jigyosyo_searcher;
  std::string _data_dir;
  Logger* _lookup_logger = nullptr;
  unsigned _threads = 0;
  std::mutex _relay_mutex;
  std::string _last_relayed;
};

// "1000005" -> "100-0005"; "***" and "---" stay as they are.
std::string format_postcode(const std::string& code);

}  // namespace hojinavi
