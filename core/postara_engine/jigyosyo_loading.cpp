// The office searcher's loading: download, extraction, reading the code page 932
// file, building the table and its search aids, and the failure texts.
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
#include "core/net/https_client.h"
#include "core/net/zip_extract.h"
#include "core/table/cp932.h"
#include "core/postara_engine/address_util.h"
#include "core/postara_engine/helper.h"
#include "core/postara_engine/jigyosyo_internal.h"


namespace hojinavi::postara_engine {

using namespace jigyosyo_internal;

namespace {

namespace fs = std::filesystem;

// ---- texts ----
constexpr const char* T_START = "「事業所の個別郵便番号データ」の取得工程を開始しました。";
constexpr const char* T_DOWNLOADING = "「事業所の個別郵便番号データ」 をダウンロードしています...";
constexpr const char* T_DOWNLOADED = "\u3000「事業所の個別郵便番号データ」のダウンロードが完了しました。";
constexpr const char* T_DOWNLOAD_FAILED = "「事業所の個別郵便番号データ」をダウンロードできませんでした。";
constexpr const char* T_EXTRACTING = "「事業所の個別郵便番号データ」 の書庫ファイルを展開しています...";
constexpr const char* T_EXTRACTED = "\u3000「事業所の個別郵便番号データ」の書庫ファイルの展開が完了しました。";
constexpr const char* T_EXTRACT_FAILED = "「事業所の個別郵便番号データ」の書庫ファイルを展開できませんでした。";
constexpr const char* T_FALLBACK = "\u3000前回ダウンロードされた「事業所の個別郵便番号データ」を読み込みます。";
constexpr const char* T_READING = "「事業所の個別郵便番号データ」 を読み込んでいます...";
constexpr const char* T_READ_DONE = "\u3000「事業所の個別郵便番号データ」の読み込みが完了しました。";
constexpr const char* T_FILE_MISSING = "「事業所の個別郵便番号データ」ファイルがありません。";
constexpr const char* T_READ_FAILED = "「事業所の個別郵便番号データ」を読み込めませんでした。";
constexpr const char* T_CANNOT_DOWNLOAD = "「事業所の個別郵便番号データ」 をダウンロードできませんでした。";
constexpr const char* T_ABORTED = "-------- 検索を中断しました --------";
constexpr const char* T_NORMALIZING = "「事業所の個別郵便番号データ」 を正規化しています...";
constexpr const char* T_TABLE_BUILT = "\u3000行リストからテーブルへの変換が完了しました。";
constexpr const char* T_PREF_CITY_NAMES = "\u3000都道府県名と市区郡町村名一覧の生成が完了しました。";
constexpr const char* T_CITY_NAMES = "\u3000市区郡町村名一覧の生成が完了しました。";
constexpr const char* T_NORMALIZED_STATUS = "「事業所の個別郵便番号データ」 の正規化が完了しました。";
constexpr const char* T_NORMALIZED_LOG = "\u3000「事業所の個別郵便番号データ」の正規化が完了しました。";
constexpr const char* T_FINISHED = "「事業所の個別郵便番号データ」の取得工程が完了しました。";

// Deletes everything in the folder except the file `keep` (which may be absent).
// Never throws: what cannot be deleted stays.
void remove_all_but(const std::string& dir_path, const std::string& keep) {
  std::error_code ec;
  const fs::path kept = path_from_utf8(keep).lexically_normal();
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(path_from_utf8(dir_path), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().lexically_normal() != kept) doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) fs::remove_all(path, ec);
}

// Splits at every comma.
void split_commas(std::string_view line, std::vector<std::string_view>& fields) {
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
  if (at >= bytes.size() || !decoded.error.starts_with("no code page 932 character")) {
    error = decoded.error;  // the decoder itself is unavailable
    return false;
  }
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

bool JigyosyoSearcher::_download_file(const std::string& file_path) {
  _show(T_DOWNLOADING);
  const auto start = now_us();
  net::HttpRequest request;
  request.url = japanpost_base_url() + ARCHIVE_URL_PATH;
  request.connect_timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS;
  request.idle_timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS;
  std::string body;
  const net::HttpResponse response =
      read_all_showing_megabytes(request, body, T_DOWNLOADING, [this](const std::string& text) { _show(text); });
  if (const std::string proxy_text = net::proxy_failure_text(response); !proxy_text.empty())
    _proxy_note = "\n" + proxy_text;
  std::string type;
  std::string message;
  if (!response.ok) {
    type = "ConnectionError";
    message = response.error + " (" + request.url + ")";
  } else if (response.status_code < 200 || response.status_code > 299) {
    type = "HTTPError";
    message = "HTTP status " + std::to_string(response.status_code) + " (" +
              (response.final_url.empty() ? request.url : response.final_url) + ")";
  } else {
    std::ofstream file(path_from_utf8(file_path), std::ios::binary | std::ios::trunc);
    if (file) file.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (file) file.close();
    if (!file) {
      type = "OSError";
      message = "cannot write the file \"" + file_path + "\"";
    }
  }
  body.clear();
  body.shrink_to_fit();
  if (!type.empty()) {
    _error(T_DOWNLOAD_FAILED);
    _error(type + " : " + message);
    return false;
  }
  _log_finish_message(T_DOWNLOADED, start);
  return true;
}

bool JigyosyoSearcher::_unzip_file(const std::string& file_path, const std::string& dir_path) {
  _show(T_EXTRACTING);
  const auto start = now_us();
  const net::ZipExtractResult result = net::extract_zip(path_from_utf8(file_path), path_from_utf8(dir_path));
  if (!result.ok) {
    // Whatever the broken archive left behind must not be taken for a good data
    // file by the next folder rotation: keep only the archive itself.
    remove_all_but(dir_path, file_path);
    _error(T_EXTRACT_FAILED);
    _error("BadZipFile : " + result.error);
    return false;
  }
  _log_finish_message(T_EXTRACTED, start);
  return true;
}

std::optional<std::vector<std::string>> JigyosyoSearcher::_read_jigyosyo_data(
    const std::string& file_path) {
  _show(T_READING);
  const auto start = now_us();
  std::error_code ec;
  if (file_path.empty() || !fs::is_regular_file(path_from_utf8(file_path), ec)) {
    _error(T_FILE_MISSING);
    _error("FileNotFoundError : no such file: \"" + file_path + "\"");
    return std::nullopt;
  }
  std::string bytes;
  {
    std::ifstream file(path_from_utf8(file_path), std::ios::binary);
    const auto size = fs::file_size(path_from_utf8(file_path), ec);
    if (file && !ec) {
      bytes.resize(static_cast<std::size_t>(size));
      file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
  bytes.clear();
  bytes.shrink_to_fit();
  std::vector<std::string> lines;
  std::string_view rest = text;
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
    if (rows.size() < 4096) {
      normalize_rows(0, rows.size());
    } else {
      parallel_for(rows.size(), 1024, normalize_rows);
    }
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
    for (const std::string* column : {&row.Zipcode, &row.OfficeName, &row.Address, &row.PrefCity,
                                      &row.City, &row.OriginalOfficeName, &row.OriginalAddress}) {
      key += *column;
      key.push_back('\0');
    }
    index.canonical = first_equal_row.try_emplace(key, r).first->second;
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
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const CharSet& cs = _row_index[r].name;
    for (std::uint32_t k = 0; k < cs.length; ++k) _name_postings[_char_pool[cs.offset + k]].push_back(r);
  }
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const CharSet& cs = _row_index[r].name;
    if (cs.length == 0) {
      _empty_name_rows.push_back(r);
      continue;
    }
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
  _jigyosyo_data = std::move(rows);
  _log_finish_message(T_TABLE_BUILT, start);

  auto build_names = [](const RowMap& rows_by_value, std::vector<std::string>& names,
                        std::vector<bool>& lengths) {
    names.clear();
    lengths.assign(1, false);
    // Listed longest first (then in the order of first appearance in the table),
    // so that the first name of the list that begins an address is the longest.
    std::vector<std::pair<std::uint32_t, const std::string*>> firsts;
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
  _log_finish_message(T_NORMALIZED_LOG, start);
}

void JigyosyoSearcher::_fail_loading() {
  _show(T_CANNOT_DOWNLOAD + _proxy_note);
  _info(T_ABORTED);
  _jigyosyo_data.reset();
}

bool JigyosyoSearcher::_load_file(bool get_zipcode, const std::string& file_path) {
  std::optional<std::vector<std::string>> lines = _read_jigyosyo_data(file_path);
  if (!lines) {
    _fail_loading();
    return false;
  }
  _build_table(*lines, get_zipcode);
  return true;
}

bool JigyosyoSearcher::download_data(bool get_zipcode, const std::string& dir_path) {
  const auto start = now_us();
  _info(T_START);
  _proxy_note.clear();
  _fallback_note.clear();
  const std::string current_dir = dir_path + CURRENT_DIR;
  const std::string previous_dir = dir_path + PREVIOUS_DIR;
  create_directories(current_dir, previous_dir, _logger);

  const std::string archive_path = current_dir + ARCHIVE_NAME;
  bool fresh = _download_file(archive_path);
  if (fresh) fresh = _unzip_file(archive_path, current_dir);
  std::string read_dir = current_dir;
  if (!fresh) {
    read_dir = previous_dir;
    _info(T_FALLBACK);
  }
  const std::string csv_path = get_csv_file_path(read_dir);
  if (!_load_file(get_zipcode, csv_path)) {
    // A freshly extracted file that cannot be read must not reach the previous
    // folder: the next run's rotation would put it in place of the last good
    // file, and a later failed download would then have nothing to fall back on.
    if (fresh) remove_all_but(current_dir, archive_path);
    return false;
  }

  if (!fresh) _fallback_note = fallback_text("「事業所の個別郵便番号データ」", csv_path);
  create_directories(current_dir, previous_dir, _logger);
  _log_finish_message(T_FINISHED, start);
  return true;
}

bool JigyosyoSearcher::load_data_file(const std::string& file_path, bool get_zipcode) {
  _proxy_note.clear();
  std::string path = file_path;
  std::string extract_dir;
  const std::string lower = [&] {
    std::string s = file_path;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  // The archive is unpacked into a scratch folder that goes with everything in
  // it however the loading ends.
  std::optional<TemporaryFolder> scratch;
  if (lower.ends_with(".zip")) {
    scratch.emplace("hojinavi-jigyosyo-");
    if (!scratch->created()) {
      _error(T_EXTRACT_FAILED);
      _error("OSError : cannot create a temporary folder");
      _fail_loading();
      return false;
    }
    extract_dir = path_to_utf8(scratch->path()) + "/";
    std::error_code ec;
    if (!fs::is_regular_file(path_from_utf8(file_path), ec)) {
      path.clear();
    } else if (!_unzip_file(file_path, extract_dir)) {
      _fail_loading();
      return false;
    } else {
      path = get_csv_file_path(extract_dir);
    }
  }
  return _load_file(get_zipcode, path);
}

}  // namespace hojinavi::postara_engine
