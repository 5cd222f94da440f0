// The office searcher's loading: reading the code page 932 file (downloaded
// through dataset_loading.h, or a local file), building the table and its search
// aids, and the failure texts.
#include <optional>

#include "core/common/file_io.h"
#include "core/postara_engine/jigyosyo_searcher.h"
#include "core/postara_engine/download_progress.h"
#include "core/postara_engine/fallback_note.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>
#include <exception>

#include "core/common/parallel.h"
#include "core/common/platform.h"
#include "core/common/settings.h"
#include "core/common/text.h"
#include "core/table/cp932.h"
#include "core/postara_engine/address_util.h"
#include "core/postara_engine/dataset_loading.h"
#include "core/postara_engine/helper.h"
#include "core/postara_engine/jigyosyo_internal.h"

namespace hojinavi::postara_engine {

using namespace jigyosyo_internal;

namespace {

namespace fs = std::filesystem;

// ---- texts ----
constexpr const char* T_READ_DONE = "\u3000「事業所の個別郵便番号データ」の読み込みが完了しました。";
constexpr const char* T_READING = "「事業所の個別郵便番号データ」 を読み込んでいます...";
constexpr const char* T_FILE_MISSING = "「事業所の個別郵便番号データ」ファイルがありません。";
constexpr const char* T_READ_FAILED = "「事業所の個別郵便番号データ」を読み込めませんでした。";
constexpr const char* T_NORMALIZING = "「事業所の個別郵便番号データ」 を正規化しています...";
constexpr const char* T_TABLE_BUILT = "\u3000行リストからテーブルへの変換が完了しました。";
constexpr const char* T_PREF_CITY_NAMES = "\u3000都道府県名と市区郡町村名一覧の生成が完了しました。";
constexpr const char* T_CITY_NAMES = "\u3000市区郡町村名一覧の生成が完了しました。";
constexpr const char* T_NORMALIZED_STATUS = "「事業所の個別郵便番号データ」 の正規化が完了しました。";
constexpr const char* T_NORMALIZED_LOG = "\u3000「事業所の個別郵便番号データ」の正規化が完了しました。";

// Splits at every comma.
void split_commas(std::string_view line, std::vector<std::string_view>& fields) {
  // The views point into `line`, so they hold only as long as that text does. An empty line gives
  // one empty field, and "a,,b" gives three.
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

// Drops the double quotes wherever they stand and appends to what `out` already holds, so that
// several fields can be joined into one text.
void append_without_quotes(std::string& out, std::string_view field) {
  for (char c : field) {
    if (c != '"') out.push_back(c);
  }
}

std::string without_quotes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  append_without_quotes(out, field);
  return out;
}

// Code page 932 to UTF-8 through the project's one decoder. The error text
// names the offset and the bytes of the first sequence without a character.
bool decode_windows_31j(std::string_view bytes, std::string& out, std::string& error) {
  Cp932Result decoded = decode_cp932(bytes);
  if (decoded.ok()) {
    out = std::move(decoded.text);
    return true;
  }
  const std::size_t at = decoded.error_offset;
  // The choice rests on the wording of the decoder's error text: if decode_cp932 began this
  // message differently, a bad byte would be reported in the decoder's own words, without its
  // offset and value from here.
  if (at >= bytes.size() || !decoded.error.starts_with("no code page 932 character")) {
    error = decoded.error;  // the decoder itself is unavailable
    return false;
  }
  // The cast to unsigned char and then to int prints the byte as a number from 0 to 255. The
  // offset is written before std::hex and so stays decimal, while the second byte is still
  // hexadecimal: bytes 81 and 20 give "(0x81 0x20)". A lead byte at the very end of the data is
  // shown alone.
  const auto b = static_cast<unsigned char>(bytes[at]);
  std::ostringstream message;
  message << "the byte sequence at offset " << at << " is not valid in code page 932 (0x" << std::hex
          << static_cast<int>(b);
  if (is_cp932_lead_byte(b) && at + 1 < bytes.size()) {
    message << ' ' << "0x" << static_cast<int>(static_cast<unsigned char>(bytes[at + 1]));
  }
  message << ")";
  error = message.str();
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

std::optional<std::vector<std::string>> JigyosyoSearcher::_read_jigyosyo_data(const std::string& file_path) {
  _show(T_READING);
  const auto start = now_us();
  std::error_code ec;
  // An empty path counts as a missing file; load_data_file relies on this when the archive is not
  // there. The error_code overload keeps a file-system failure from throwing.
  if (file_path.empty() || !fs::is_regular_file(path_from_utf8(file_path), ec)) {
    _error(T_FILE_MISSING);
    _error("FileNotFoundError : no such file: \"" + file_path + "\"");
    return std::nullopt;
  }
  std::string bytes;
  {
    // Binary mode keeps the line ends as they are, so that the number of bytes read can be
    // compared with the file size.
    std::ifstream file(path_from_utf8(file_path), std::ios::binary);
    const auto size = fs::file_size(path_from_utf8(file_path), ec);
    if (file && !ec) {
      bytes.resize(static_cast<std::size_t>(size));
      file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // A short read is turned into a stream failure, so that a partly read file ends in the error
      // below and is never built into a table.
      if (file.gcount() != static_cast<std::streamsize>(bytes.size())) file.setstate(std::ios::failbit);
    }
    if (!file || ec) {
      _error(T_READ_FAILED);
      _error("OSError : cannot read the file \"" + file_path + "\"");
      return std::nullopt;
    }
  }
  std::string text;
  std::string error;
  if (!decode_windows_31j(bytes, text, error)) {
    _error(T_READ_FAILED);
    _error("UnicodeDecodeError : " + error + " in \"" + file_path + "\"");
    return std::nullopt;
  }
  // The raw bytes are given back before the lines are copied, so that three copies of the data are
  // not held at once.
  bytes.clear();
  bytes.shrink_to_fit();
  std::vector<std::string> lines;
  std::string_view rest = text;
  // A line feed at the end of the text adds no empty last line: "a\r\nb\r\n" gives "a" and "b". A
  // blank line in the middle stays as an empty entry, which _build_table skips.
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  _log_finish_message(T_READ_DONE, start);
  return lines;
}

// Uses up `lines` and replaces the table together with its search aids. The aids refer to offices
// by their position in `rows`, so the rows must not be reordered, added or removed once the
// indexing has begun.
void JigyosyoSearcher::_build_table(std::vector<std::string>& lines, bool get_zipcode) {
  _show(T_NORMALIZING);
  const auto start = now_us();
  std::vector<OfficeRow> rows;
  rows.reserve(lines.size());
  std::vector<std::string_view> fields;
  for (const std::string& line : lines) {
    split_commas(line, fields);
    // A line with fewer than eight fields (a blank line, for instance) carries no
    // office and is skipped.
    if (fields.size() < 8) continue;
    OfficeRow row;
    // Field 7 is the highest one read, hence the minimum of eight above. The full address is
    // fields 3, 4, 5 and 6 joined in this order without separators.
    row.Zipcode = without_quotes(fields[7]);
    row.OriginalOfficeName = without_quotes(fields[2]);
    std::string pref = without_quotes(fields[3]);
    row.City = without_quotes(fields[4]);
    row.PrefCity = pref + row.City;
    row.OriginalAddress = row.PrefCity;
    append_without_quotes(row.OriginalAddress, fields[5]);
    append_without_quotes(row.OriginalAddress, fields[6]);
    rows.push_back(std::move(row));
  }
  lines.clear();
  lines.shrink_to_fit();
  // get_zipcode_from_office_name normalises what it is asked for with these same two functions, so
  // its comparisons need a table loaded with get_zipcode set. Without it the columns keep the
  // file's spelling, which get_office_name_from_zipcode then returns.
  if (get_zipcode) {
    // The normalisations are pure text functions: rows are normalised in
    // parallel blocks, each row on its own, so the result does not depend on
    // the number of threads.
    auto normalize_rows = [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) {
        rows[r].OfficeName = _normalize_office_name(rows[r].OriginalOfficeName);
        rows[r].Address = _normalize_address_for_matching(rows[r].OriginalAddress);
      }
    };
    parallel_chunks(rows.size(), normalize_rows, 1024);
  } else {
    for (OfficeRow& row : rows) {
      row.OfficeName = row.OriginalOfficeName;
      row.Address = row.OriginalAddress;
    }
  }

  // Search aids: character sets, duplicate rows, equality indexes.
  _row_index.assign(rows.size(), RowIndex{});
  _name_signatures.assign(rows.size(), {0, 0});
  _char_pool.clear();
  _rows_by_pref_city.clear();
  _rows_by_city.clear();
  _rows_by_zipcode.clear();
  _all_rows.resize(rows.size());
  std::unordered_map<std::string, std::uint32_t> first_equal_row;
  first_equal_row.reserve(rows.size());
  std::vector<char32_t> set;
  // Appends the text's sorted distinct characters to the shared pool. The set is kept as offset
  // and length, not as a pointer, because the pool may move in memory as it grows. An empty text
  // gives length 0 and signature 0, which is within every other signature.
  auto add_set = [&](std::string_view text) {
    char_set_of(text, set);
    CharSet cs;
    cs.offset = static_cast<std::uint32_t>(_char_pool.size());
    cs.length = static_cast<std::uint32_t>(set.size());
    cs.signature = signature_of(set.data(), set.data() + set.size());
    _char_pool.insert(_char_pool.end(), set.begin(), set.end());
    return cs;
  };
  std::string key;
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const OfficeRow& row = rows[r];
    _all_rows[r] = r;
    RowIndex& index = _row_index[r];
    index.name = add_set(row.OfficeName);
    _name_signatures[r] = index.name.signature;
    index.address = add_set(row.Address);
    key.clear();
    for (const std::string* column : {&row.Zipcode, &row.OfficeName, &row.Address, &row.PrefCity, &row.City,
                                      &row.OriginalOfficeName, &row.OriginalAddress}) {
      // The NUL after each column keeps different rows apart: "ab" and "c" would otherwise give
      // the same key as "a" and "bc".
      key += *column;
      key.push_back('\0');
    }
    // try_emplace keeps the number stored first, so if rows 3 and 7 are equal in all columns, both
    // get canonical 3, and the search counts them as one match.
    index.canonical = first_equal_row.try_emplace(key, r).first->second;
    // Rows are added in ascending order, so the front of each list is the value's first
    // appearance; build_names depends on that.
    _rows_by_pref_city[row.PrefCity].push_back(r);
    _rows_by_city[row.City].push_back(r);
    _rows_by_zipcode[row.Zipcode].push_back(r);
  }
  // Character postings of the office names, for searches over the whole table:
  // a row whose name characters all occur in the searched name is found through
  // its rarest character (its anchor), and a row that holds every character of
  // the searched name is on the posting list of each of them.
  _name_postings.clear();
  _name_anchors.clear();
  _empty_name_rows.clear();
  // The postings must be complete before the next loop, which compares their sizes to choose the
  // anchors. A set holds each character once, so a row stands at most once on a list.
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const CharSet& cs = _row_index[r].name;
    for (std::uint32_t k = 0; k < cs.length; ++k) _name_postings[_char_pool[cs.offset + k]].push_back(r);
  }
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const CharSet& cs = _row_index[r].name;
    // A row without name characters has no anchor, yet its empty set is a subset of every searched
    // name. The search therefore goes through this list separately.
    if (cs.length == 0) {
      _empty_name_rows.push_back(r);
      continue;
    }
    // If a name's characters occur in 900, 40 and 3 rows, the third becomes the anchor. Any of
    // them would find the row, since a searched name that covers the row's name holds them all;
    // the rarest keeps the anchor lists short. On a tie the lower code point stays.
    char32_t anchor = _char_pool[cs.offset];
    std::size_t anchor_rows = _name_postings[anchor].size();
    for (std::uint32_t k = 1; k < cs.length; ++k) {
      const char32_t c = _char_pool[cs.offset + k];
      const std::size_t n = _name_postings[c].size();
      if (n < anchor_rows) {
        anchor = c;
        anchor_rows = n;
      }
    }
    _name_anchors[anchor].push_back(r);
  }
  // The searches test _jigyosyo_data before they use the aids, so it is set only after the aids
  // are filled.
  _jigyosyo_data = std::move(rows);
  _log_finish_message(T_TABLE_BUILT, start);

  auto build_names = [](const RowMap& rows_by_value, std::vector<std::string>& names, std::vector<bool>& lengths) {
    names.clear();
    // `lengths` is indexed by byte length, not by characters: a name of three kanji sets
    // lengths[9]. It keeps at least one element even for an empty table, because
    // _narrow_by_municipality computes lengths.size() - 1, which would wrap around on an empty
    // vector.
    lengths.assign(1, false);
    // Listed longest first (then in the order of first appearance in the table),
    // so that the first name of the list that begins an address is the longest.
    std::vector<std::pair<std::uint32_t, const std::string*>> firsts;
    // The pointers refer to the map's own keys and hold because the map is not changed here.
    firsts.reserve(rows_by_value.size());
    for (const auto& [value, value_rows] : rows_by_value) firsts.emplace_back(value_rows.front(), &value);
    std::sort(firsts.begin(), firsts.end(), [](const auto& a, const auto& b) {
      if (a.second->size() != b.second->size()) return a.second->size() > b.second->size();
      return a.first < b.first;
    });
    for (const auto& [first_row, value] : firsts) {
      names.push_back(*value);
      if (lengths.size() <= value->size()) lengths.resize(value->size() + 1, false);
      lengths[value->size()] = true;
    }
  };
  auto step = now_us();
  build_names(_rows_by_pref_city, _pref_city_names, _pref_city_lengths);
  _log_finish_message(T_PREF_CITY_NAMES, step);
  step = now_us();
  build_names(_rows_by_city, _city_names, _city_lengths);
  _log_finish_message(T_CITY_NAMES, step);
  _show(T_NORMALIZED_STATUS);
  // Measured from the start of the whole build, so this time includes the steps logged before it.
  _log_finish_message(T_NORMALIZED_LOG, start);
}

bool JigyosyoSearcher::_load_file(bool get_zipcode, const std::string& file_path) {
  std::optional<std::vector<std::string>> lines = _read_jigyosyo_data(file_path);
  if (!lines) {
    // Drops a table loaded earlier, so that after a failed load the searches answer "---" and not
    // from old data. The aids may keep their old content, since the searches do not reach them
    // without a table.
    _jigyosyo_data.reset();
    return false;
  }
  _build_table(*lines, get_zipcode);
  return true;
}

bool JigyosyoSearcher::download_data(bool get_zipcode, const std::string& dir_path) {
  DatasetLoading loading(OFFICE_DATASET, _logger, _display_status);
  const bool loaded =
      loading.download_and_read(dir_path, [&](const std::string& csv) { return _load_file(get_zipcode, csv); });
  // Repeats the reset of _load_file for a failure in which the reader was never called, such as
  // when no file could be chosen.
  if (!loaded) _jigyosyo_data.reset();
  _fallback_note = loading.fallback_note();
  return loaded;
}

bool JigyosyoSearcher::load_data_file(const std::string& file_path, bool get_zipcode) {
  DatasetLoading loading(OFFICE_DATASET, _logger, _display_status);
  std::string path = file_path;
  std::string extract_dir;
  const std::string lower = [&] {
    std::string s = file_path;
    // The cast matters because std::tolower is undefined for negative values, which the bytes of a
    // Japanese path can be where char is signed. The lowered copy serves only the suffix test; the
    // file is opened under its given name.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  // The archive is unpacked into a scratch folder that goes with everything in
  // it however the loading ends.
  std::optional<TemporaryFolder> scratch;
  if (lower.ends_with(".zip")) {
    scratch.emplace("hojinavi-jigyosyo-");
    if (!scratch->created()) {
      _error(loading.text("の書庫ファイルを展開できませんでした。"));
      _error("OSError : cannot create a temporary folder");
      loading.fail();
      _jigyosyo_data.reset();
      return false;
    }
    extract_dir = path_to_utf8(scratch->path()) + "/";
    std::error_code ec;
    if (!fs::is_regular_file(path_from_utf8(file_path), ec)) {
      // The cleared path lets _load_file report the missing file and reset the table, so that a
      // missing archive ends like a missing data file.
      path.clear();
    } else if (!loading.unzip(file_path, extract_dir)) {
      loading.fail();
      _jigyosyo_data.reset();
      return false;
    } else {
      path = get_csv_file_path(extract_dir);
    }
  }
  // `scratch` is declared outside the branch so that the unpacked file still exists while it is
  // read here.
  const bool loaded = _load_file(get_zipcode, path);
  // download_and_read calls fail() itself; on this local path it has to be called here.
  if (!loaded) loading.fail();
  return loaded;
}

}  // namespace hojinavi::postara_engine
