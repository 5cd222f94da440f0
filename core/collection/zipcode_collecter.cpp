#include "core/collection/zipcode_collecter.h"

#include "core/common/file_io.h"

#include <chrono>
#include <utility>
#include <vector>

#include "core/common/helper.h"
#include "core/common/parallel.h"
#include "core/common/report.h"

namespace hojinavi {

using helper::format_count;

namespace {

// One decimal place with a "." whatever the process locale says (a GUI
// toolkit may have set the user's locale, where the separator can be ",").
std::string _one_decimal(double value) { return helper::format_fixed(value, 1); }

// Elapsed seconds for a rate: never zero, so a very fast run still gives a finite speed.
double _for_rate(double seconds) { return seconds > 1e-9 ? seconds : 1e-9; }

// Which search gave a row its answer.
enum class Source : std::uint8_t { OFFICE, ADDRESS };

// The answers for one block of consecutive rows, looked up on one thread.
struct Block {
  std::vector<std::string> codes;  // formatted, one per row looked up
  std::vector<Source> sources;
  LookupLines lines;                   // the rows' per-address lines, in row order
  std::vector<std::size_t> lines_end;  // per row: the end of its lines in `lines`
};

}  // namespace

std::string format_postcode(const std::string& code) {
  if (code == "***" || code == "---") return code;
  if (code.size() < 3) return code;
  return code.substr(0, 3) + "-" + code.substr(3);
}

std::filesystem::path lookup_log_path_beside(const std::filesystem::path& main_log_path) {
  std::filesystem::path path = main_log_path;
  path.replace_filename(
      path_from_utf8(path_to_utf8(main_log_path.stem()) + "-lookups" + path_to_utf8(main_log_path.extension())));
  return path;
}

ZipcodeCollecter::ZipcodeCollecter(const TaskContext& context,
                                   std::unique_ptr<AddressSearcherInterface> address_searcher,
                                   std::unique_ptr<OfficeSearcherInterface> office_searcher, std::string data_dir)
    : _context(context),
      _zipcode_searcher(std::move(address_searcher)),
      _jigyosyo_searcher(std::move(office_searcher)),
      _data_dir(std::move(data_dir)) {}

ZipcodeCollecter::ZipcodeCollecter(const TaskContext& context, const AddressSearcherFactory& address_searcher,
                                   const OfficeSearcherFactory& office_searcher, std::string data_dir)
    : _context(context), _data_dir(std::move(data_dir)) {
  // The searchers' texts pass through the collector; the run's stop and progress are the collector's.
  const TaskContext searchers = _context.with_status([this](const std::string& text) { _relay(text); });
  if (address_searcher) _zipcode_searcher = address_searcher(searchers);
  if (office_searcher) _jigyosyo_searcher = office_searcher(searchers);
}

void ZipcodeCollecter::_show(const std::string& text) { _context.show(text); }

void ZipcodeCollecter::_relay(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(_relay_mutex);
    _last_relayed = text;
  }
  _show(text);
}

std::string ZipcodeCollecter::_take_last_relayed() {
  std::lock_guard<std::mutex> lock(_relay_mutex);
  return std::exchange(_last_relayed, std::string());
}

std::shared_ptr<const Table> ZipcodeCollecter::collect(std::shared_ptr<const Table> table) {
  const StopToken stop = _context.stop;
  if (!table) table = std::make_shared<const Table>();
  // Both searchers are prepared even when the first one fails, so that the
  // user sees every failure of this run at once: each failed searcher's last
  // text (its failure) comes back in the final status, one line each, instead
  // of the later texts covering the earlier failure.
  _take_last_relayed();
  const bool address_ready = _zipcode_searcher && _zipcode_searcher->download_data(true, _data_dir);
  const std::string address_failure = address_ready ? "" : _take_last_relayed();
  const bool office_ready = _jigyosyo_searcher && _jigyosyo_searcher->download_data(true, _data_dir);
  const std::string office_failure = office_ready ? "" : _take_last_relayed();
  if (!address_ready || !office_ready) {
    std::string failures;
    for (const std::string* failure : {&address_failure, &office_failure}) {
      if (failure->empty()) continue;
      if (!failures.empty()) failures += "\n";
      failures += *failure;
    }
    // Shown again only when other texts came after the address data's failure.
    if (!failures.empty() && !address_failure.empty()) _show(failures);
    return table;
  }
  if (stop.stop_requested()) return table;
  // Data read from an earlier download is said so in the final text.
  std::string data_notes;
  for (const std::string& note : {_zipcode_searcher->data_note(), _jigyosyo_searcher->data_note()})
    if (!note.empty()) data_notes += "\n" + note;

  const Report report(&_context.logger, _context.status);
  report.info("郵便番号の収集を開始しました。");
  report.status("郵便番号を収集しています...");
  const auto start = report_clock::now();

  const TextColumn* addresses = table->text("Address");
  const TextColumn* names = table->text("CorporateName");
  const std::size_t total = table->num_rows();
  const std::string total_text = format_count(total);
  if (total > 0) _context.report_progress(0, total);

  // Blocks of PROGRESS_EVERY rows: looked up in parallel, taken back in row order.
  const std::size_t block_rows = PROGRESS_EVERY;
  const std::size_t blocks = (total + block_rows - 1) / block_rows;
  AddressSearcherInterface& address_searcher = *_zipcode_searcher;
  OfficeSearcherInterface& office_searcher = *_jigyosyo_searcher;
  const std::function<Block(std::size_t)> produce = [&](std::size_t b) {
    Block block;
    const std::size_t first = b * block_rows, last = std::min(total, first + block_rows);
    block.codes.reserve(last - first);
    block.sources.reserve(last - first);
    block.lines_end.reserve(last - first);
    std::string address, corporate_name;
    for (std::size_t row = first; row < last; ++row) {
      // A stop ends the lookups at once; the rows taken back end at the same row.
      if (stop.stop_requested()) break;
      address.assign(addresses != nullptr ? addresses->view(row) : std::string_view());
      corporate_name.assign(names != nullptr ? names->view(row) : std::string_view());
      std::string code = office_searcher.get_zipcode_from_office_name(address, corporate_name, &block.lines);
      Source source = Source::OFFICE;
      if (code == "---") {
        code = address_searcher.get_zipcode_from_address(address, &block.lines);
        source = Source::ADDRESS;
      }
      block.codes.push_back(format_postcode(code));
      block.sources.push_back(source);
      block.lines_end.push_back(block.lines.size());
    }
    return block;
  };

  TextColumnBuilder codes(total, total * 8);
  Logger& lookup_log = _lookup_logger != nullptr ? *_lookup_logger : _context.logger;
  std::size_t by_office = 0, by_address = 0, not_found = 0, several = 0;
  std::size_t count = 0;
  const std::function<bool(std::size_t, Block&)> consume = [&](std::size_t b, Block& block) {
    std::size_t line = 0;
    for (std::size_t k = 0; k < block.codes.size(); ++k) {
      ++count;
      for (; line < block.lines_end[k]; ++line) {
        const auto& [is_error, text] = block.lines[line];
        if (is_error)
          lookup_log.error(text);
        else
          lookup_log.info(text);
      }
      const std::string& code = block.codes[k];
      codes.append(code);
      if (code == "---")
        ++not_found;
      else if (code == "***")
        ++several;
      else if (block.sources[k] == Source::OFFICE)
        ++by_office;
      else
        ++by_address;
      if (stop.stop_requested()) return false;
    }
    // A block cut short by a stop ends the run.
    if (block.codes.size() < std::min(block_rows, total - b * block_rows)) return false;
    if (count % PROGRESS_EVERY == 0) {
      const double elapsed = _for_rate(seconds_since(start));
      const double speed = static_cast<double>(count) / elapsed;
      const double percent = static_cast<double>(count) / static_cast<double>(total) * 100.0;
      const double remaining = static_cast<double>(total - count) / speed;
      _show(format_count(count) + " / " + total_text + "（" + _one_decimal(percent) + "%） 完了\n" +
            "検索速度: " + _one_decimal(speed) + " 件／秒（残り時間: " + timespan_to_string(remaining, true, 0) + "）");
      _context.report_progress(count, total);
    }
    return true;
  };
  // The blocks are looked up on the process's pool, at most a few blocks ahead
  // of the one being taken back (on this thread, in row order).
  if (!ordered_pipeline<Block>(blocks, 0, produce, consume, _threads)) return table;

  auto with_codes = with_column(*table, "PostCode", Column(codes.finish()));
  if (!with_codes) {
    report.error("郵便番号の収集に失敗しました。");
    report.error("TableError : " + with_codes.error());
    return table;
  }

  const double elapsed = seconds_since(start);
  const std::string speed = _one_decimal(static_cast<double>(total) / _for_rate(elapsed));
  report.finished("郵便番号の収集が完了しました（検索速度: " + speed + " 件／秒）。", start);
  // One line per collection in the main log; the per-address lines have their own file.
  report.finished("郵便番号の収集結果: 全 " + total_text + " 件（事業所の検索 " + format_count(by_office) +
                      " 件、住所の検索 " + format_count(by_address) + " 件、該当なし「---」 " +
                      format_count(not_found) + " 件、複数該当「***」 " + format_count(several) + " 件）。",
                  start);
  if (total % PROGRESS_EVERY != 0) _context.report_progress(total, total);
  report.status("郵便番号の収集が完了しました。\n全 " + total_text +
                " 件 ／ 所要時間: " + timespan_to_string(elapsed, true, 0) + "\n（検索速度: " + speed + " 件／秒）" +
                data_notes + _status_note);
  return std::make_shared<const Table>(std::move(*with_codes));
}

}  // namespace hojinavi
