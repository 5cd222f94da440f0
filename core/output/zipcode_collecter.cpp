/*
 * Looks up a postal code for each row of an extraction and returns a new table with the codes
 * added. collect() prepares both searchers, walks the rows in order and sends progress to the
 * status callback. The input table is const and never changed, so an early exit can simply hand it
 * back.
 */
#include "core/output/zipcode_collecter.h"

#include <charconv>
#include <chrono>
#include <utility>
#include <vector>

#include "core/common/helper.h"
#include "core/extraction/filtering.h"

namespace hojinavi {

namespace {

// Rows between status updates; a run of 99 rows shows only its start and end texts.
constexpr std::size_t PROGRESS_EVERY = 100;

// One decimal place with a "." whatever the process locale says (a GUI
// toolkit may have set the user's locale, where the separator can be ",").
std::string _one_decimal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  // If the conversion fails, both ends of the range are the buffer's start and the result is
  // empty.
  return std::string(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

double _seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Elapsed seconds for a rate: never zero, so a very fast run still gives a finite speed.
double _for_rate(double seconds) { return seconds > 1e-9 ? seconds : 1e-9; }

}  // namespace

std::string format_postcode(const std::string& code) {
  if (code == "***" || code == "---") return code;
  // Shorter text is returned as it is, since substr(3) would throw on it.
  if (code.size() < 3) return code;
  return code.substr(0, 3) + "-" + code.substr(3);
}

ZipcodeCollecter::ZipcodeCollecter(Logger& logger, DisplayStatus display_status,
                                   std::unique_ptr<AddressSearcherInterface> address_searcher,
                                   std::unique_ptr<OfficeSearcherInterface> office_searcher,
                                   std::string data_dir)
    : _logger(logger),
      _display_status(std::move(display_status)),
      _zipcode_searcher(std::move(address_searcher)),
      _jigyosyo_searcher(std::move(office_searcher)),
      _data_dir(std::move(data_dir)) {}

void ZipcodeCollecter::_show(const std::string& text) {
  if (_display_status) _display_status(text);
}

std::shared_ptr<const Table> ZipcodeCollecter::collect(std::shared_ptr<const Table> table, StopToken stop) {
  // A null input becomes an empty table, so the caller gets a table back in every case.
  if (!table) table = std::make_shared<const Table>();
  // Both searchers are prepared even when the first one fails, so that the
  // user sees every failure of this run at once.
  const bool address_ready = _zipcode_searcher && _zipcode_searcher->download_data(true, _data_dir);
  const bool office_ready = _jigyosyo_searcher && _jigyosyo_searcher->download_data(true, _data_dir);
  if (!address_ready || !office_ready || stop.stop_requested()) return table;

  _logger.info("郵便番号の収集を開始しました。");
  _show("郵便番号を収集しています...");
  const auto start = std::chrono::steady_clock::now();

  const TextColumn* addresses = table->text("Address");
  const TextColumn* names = table->text("CorporateName");
  const std::size_t total = table->num_rows();
  const std::string total_text = format_count(total);

  // Eight bytes per row fit a formatted code such as "123-4567".
  TextColumnBuilder codes(total, total * 8);
  std::string address, corporate_name;
  for (std::size_t row = 0; row < total; ++row) {
    const std::size_t count = row + 1;
    // A missing column gives empty text for each row instead of ending the run.
    address.assign(addresses != nullptr ? addresses->view(row) : std::string_view());
    corporate_name.assign(names != nullptr ? names->view(row) : std::string_view());

    std::string code = _jigyosyo_searcher->get_zipcode_from_office_name(address, corporate_name);
    // Only "---" falls through to the address search; "***" from the office search is kept.
    if (code == "---") code = _zipcode_searcher->get_zipcode_from_address(address);
    codes.append(format_postcode(code));

    // Checked after each row; the codes found so far are dropped with the builder.
    if (stop.stop_requested()) return table;

    if (count % PROGRESS_EVERY == 0) {
      // After 200 of 1000 rows in 10 seconds the speed is 20.0 per second, the progress 20.0% and
      // the remaining time 800 / 20 = 40 seconds.
      const double elapsed = _for_rate(_seconds_since(start));
      const double speed = static_cast<double>(count) / elapsed;
      const double percent = static_cast<double>(count) / static_cast<double>(total) * 100.0;
      const double remaining = static_cast<double>(total - count) / speed;
      _show(format_count(count) + " / " + total_text + "（" + _one_decimal(percent) + "%） 完了\n" +
            "検索速度: " + _one_decimal(speed) + " 件／秒（残り時間: " + timespan_to_string(remaining, true, 0) +
            "）");
    }
  }

  auto with_codes = with_column(*table, "PostCode", Column(codes.finish()));
  if (!with_codes) {
    _logger.error("郵便番号の収集に失敗しました。");
    _logger.error("TableError : " + with_codes.error());
    return table;
  }

  // The true elapsed time is shown, while the rate uses the one with a lower limit. With no rows
  // the speed is "0.0".
  const double elapsed = _seconds_since(start);
  const std::string speed = _one_decimal(static_cast<double>(total) / _for_rate(elapsed));
  _logger.info("郵便番号の収集が完了しました（検索速度: " + speed + " 件／秒）。[" + timespan_to_string(elapsed) + "]");
  _show("郵便番号の収集が完了しました。\n全 " + total_text + " 件 ／ 所要時間: " + timespan_to_string(elapsed, true, 0) +
        "\n（検索速度: " + speed + " 件／秒）");
  return std::make_shared<const Table>(std::move(*with_codes));
}

}  // namespace hojinavi
