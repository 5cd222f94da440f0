#include "core/postara_engine/jigyosyo_searcher.h"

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
#include "core/common/settings.h"
#include "core/common/text.h"
#include "core/net/https_client.h"
#include "core/net/zip_extract.h"
#include "core/table/cp932.h"
#include "core/postara_engine/address_util.h"
#include "core/postara_engine/helper.h"

namespace hojinavi::postara_engine {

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

constexpr const char* NAME_OFFICE = "事業所名";
constexpr const char* NAME_OFFICE_ADDRESS = "事業所の住所";

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using text::append_utf8;
using text::is_whitespace;
using text::nfkc;
using text::to_u32;

// Characters deleted from office names.
bool is_deleted_office_char(char32_t c) {
  switch (c) {
    case U'(': case U')': case U'{': case U'}': case U'[': case U']': case U'\\':
    case U'.': case U'-': case U'<': case U'>': case U':': case U';': case U'/':
    case U',': case U'_': case U'~':
    case U'「': case U'」': case U'『': case U'』': case U'【': case U'】':
    case U'〈': case U'〉': case U'《': case U'》': case U'〔': case U'〕':
    case U'、': case U'。': case U'\u2015': case U'\u30FB':
      return true;
    default:
      return false;
  }
}

// One legal-form rule: "(X)" anywhere and "X)" (or "Y)") at a word start become
// " FULL ". A word start is the start of the text or right after a whitespace
// character; that whitespace character belongs to the match.
struct LegalFormRule {
  char32_t abbreviation;
  char32_t alternative;  // a second "Y)" at a word start, or 0
  const char32_t* full_form;
};

constexpr LegalFormRule LEGAL_FORM_RULES[] = {
    {U'株', U'カ', U"株式会社"},   {U'有', 0, U"有限会社"},   {U'独', 0, U"独立行政法人"},
    {U'財', 0, U"財団法人"},       {U'学', 0, U"学校法人"},   {U'医', 0, U"医療法人"},
    {U'社', 0, U"社団法人"},       {U'宗', 0, U"宗教法人"},
};

std::u32string apply_legal_form_rule(const std::u32string& text, const LegalFormRule& rule) {
  const std::size_t n = text.size();
  auto word_start_form_at = [&](std::size_t i) {
    return i + 1 < n && text[i + 1] == U')' &&
           (text[i] == rule.abbreviation || (rule.alternative != 0 && text[i] == rule.alternative));
  };
  std::u32string out;
  out.reserve(n + 16);
  auto emit_full = [&] {
    out.push_back(U' ');
    out.append(rule.full_form);
    out.push_back(U' ');
  };
  std::size_t i = 0;
  while (i < n) {
    if (text[i] == U'(' && i + 2 < n && text[i + 1] == rule.abbreviation && text[i + 2] == U')') {
      emit_full();
      i += 3;
    } else if (i == 0 && word_start_form_at(0)) {
      emit_full();
      i += 2;
    } else if (is_whitespace(text[i]) && word_start_form_at(i + 1)) {
      emit_full();
      i += 3;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

// Sorted distinct code points of a UTF-8 text.
void char_set_of(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_utf8(text, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::array<std::uint64_t, 2> signature_of(const char32_t* begin, const char32_t* end) {
  std::array<std::uint64_t, 2> sig{0, 0};
  for (const char32_t* p = begin; p != end; ++p) {
    const std::uint32_t h = static_cast<std::uint32_t>(*p) * 2654435761u;
    const std::uint32_t bit = h >> 25;  // 0..127
    sig[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  return sig;
}

// True when every element of the sorted range a is in the sorted range b.
bool is_subset(const char32_t* a, std::size_t na, const char32_t* b, std::size_t nb) {
  if (na > nb) return false;
  std::size_t j = 0;
  for (std::size_t i = 0; i < na; ++i) {
    while (j < nb && b[j] < a[i]) ++j;
    if (j == nb || b[j] != a[i]) return false;
    ++j;
  }
  return true;
}

bool signature_within(const std::array<std::uint64_t, 2>& inner,
                      const std::array<std::uint64_t, 2>& outer) {
  return (inner[0] & ~outer[0]) == 0 && (inner[1] & ~outer[1]) == 0;
}

// Deletes everything in the folder except the file `keep` (which may be absent).
// Never throws: what cannot be deleted stays.
void remove_all_but(const std::string& dir_path, const std::string& keep) {
  std::error_code ec;
  const fs::path kept = fs::path(keep).lexically_normal();
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(dir_path, ec), end; !ec && it != end; it.increment(ec)) {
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
// Construction, messages

JigyosyoSearcher::JigyosyoSearcher(Logger* logger, DisplayStatus display_status)
    : _logger(logger),
      _display_status(std::move(display_status)),
      _replacement_map(shared_kanji_map()) {}

void JigyosyoSearcher::_show(const std::string& text) const {
  if (_display_status) _display_status(text);
}

void JigyosyoSearcher::_info(const std::string& text) const {
  if (_logger) _logger->info(text);
}

void JigyosyoSearcher::_error(const std::string& text) const {
  if (_logger) _logger->error(text);
}

void JigyosyoSearcher::_log_finish_message(const std::string& msg, std::int64_t start_us) const {
  if (!_logger) return;
  _logger->info(msg + "[" + timespan_to_string(std::chrono::microseconds(now_us() - start_us)) + "]");
}

// ---------------------------------------------------------------------------
// Normalisation and the character-set test

std::string JigyosyoSearcher::_normalize_office_name(std::string_view office_name) const {
  std::u32string text = to_u32(nfkc(office_name));
  // Every legal-form pattern ends with ")"; a rule runs only when its letter occurs.
  if (text.find(U')') != std::u32string::npos) {
    for (const auto& rule : LEGAL_FORM_RULES) {
      if (text.find(rule.abbreviation) == std::u32string::npos &&
          (rule.alternative == 0 || text.find(rule.alternative) == std::u32string::npos)) {
        continue;
      }
      text = apply_legal_form_rule(text, rule);
    }
  }
  std::string out;
  out.reserve(text.size() * 3);
  for (char32_t c : text) {
    if (is_deleted_office_char(c) || is_whitespace(c)) continue;
    if (c == U'\u30F6') c = U'ケ';
    else if (c == U'\u30F5') c = U'カ';
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The map's keys are all ideographs.
    if (c >= 0x3400) {
      const auto found = _replacement_map.find(c);
      if (found != _replacement_map.end()) {
        out += found->second;
        continue;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

std::string JigyosyoSearcher::_normalize_address_for_matching(std::string_view address) const {
  std::string text = remove_aza(normalize_address(address, _replacement_map));
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  static constexpr std::string_view NO = "の";
  static constexpr std::string_view CHO = "町";
  while (!rest.empty()) {
    if (rest.starts_with(NO)) {
      rest.remove_prefix(NO.size());
    } else if (rest.starts_with(CHO)) {
      rest.remove_prefix(CHO.size());
    } else {
      out.push_back(rest.front());
      rest.remove_prefix(1);
    }
  }
  return out;
}

bool JigyosyoSearcher::_may_match(std::string_view a, std::string_view b) {
  std::vector<char32_t> sa, sb;
  char_set_of(a, sa);
  char_set_of(b, sb);
  return is_subset(sa.data(), sa.size(), sb.data(), sb.size()) ||
         is_subset(sb.data(), sb.size(), sa.data(), sa.size());
}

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
  const net::HttpResponse response = net::http_read_all(request, body);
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
    std::ofstream file(file_path, std::ios::binary | std::ios::trunc);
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
  const net::ZipExtractResult result = net::extract_zip(file_path, dir_path);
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
  if (file_path.empty() || !fs::is_regular_file(file_path, ec)) {
    _error(T_FILE_MISSING);
    _error("FileNotFoundError : no such file: \"" + file_path + "\"");
    return std::nullopt;
  }
  std::string bytes;
  {
    std::ifstream file(file_path, std::ios::binary);
    const auto size = fs::file_size(file_path, ec);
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
                        NameMap& lookup, std::vector<bool>& lengths) {
    names.clear();
    lookup.clear();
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
      lookup.emplace(*value, static_cast<std::uint32_t>(names.size()));
      names.push_back(*value);
      if (lengths.size() <= value->size()) lengths.resize(value->size() + 1, false);
      lengths[value->size()] = true;
    }
  };
  auto step = now_us();
  build_names(_rows_by_pref_city, _pref_city_names, _pref_city_lookup, _pref_city_lengths);
  _log_finish_message(T_PREF_CITY_NAMES, step);
  step = now_us();
  build_names(_rows_by_city, _city_names, _city_lookup, _city_lengths);
  _log_finish_message(T_CITY_NAMES, step);
  _show(T_NORMALIZED_STATUS);
  _log_finish_message(T_NORMALIZED_LOG, start);
}

void JigyosyoSearcher::_fail_loading() {
  _show(T_CANNOT_DOWNLOAD);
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

  create_directories(current_dir, previous_dir, _logger);
  _log_finish_message(T_FINISHED, start);
  return true;
}

bool JigyosyoSearcher::load_data_file(const std::string& file_path, bool get_zipcode) {
  std::string path = file_path;
  std::string extract_dir;
  const std::string lower = [&] {
    std::string s = file_path;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  if (lower.ends_with(".zip")) {
    std::error_code temp_ec;
    std::string pattern = (fs::temp_directory_path(temp_ec) / "hojinavi-jigyosyo-XXXXXX").string();
    if (temp_ec || !mkdtemp(pattern.data())) {
      _error(T_EXTRACT_FAILED);
      _error("OSError : cannot create a temporary folder");
      _fail_loading();
      return false;
    }
    extract_dir = std::string(pattern) + "/";
    std::error_code ec;
    if (!fs::is_regular_file(file_path, ec)) {
      path.clear();
    } else if (!_unzip_file(file_path, extract_dir)) {
      fs::remove_all(extract_dir, ec);
      _fail_loading();
      return false;
    } else {
      path = get_csv_file_path(extract_dir);
    }
  }
  const bool loaded = _load_file(get_zipcode, path);
  if (!extract_dir.empty()) {
    std::error_code ec;
    fs::remove_all(extract_dir, ec);
  }
  return loaded;
}

// ---------------------------------------------------------------------------
// Searches

const std::vector<std::uint32_t>* JigyosyoSearcher::_narrow_by_municipality(
    std::string_view address) const {
  // Of several names that begin the address, the first of the list is taken: the
  // lists hold the longest names first, so that is the most specific one. Empty
  // names never narrow.
  // Tried longest first, and only at the byte lengths that some name has.
  auto longest_prefix = [&](const NameMap& lookup, const std::vector<bool>& lengths) -> const std::string* {
    for (std::size_t length = std::min(lengths.size() - 1, address.size()); length >= 1; --length) {
      if (!lengths[length]) continue;
      // Only whole characters: the next byte must not be a continuation byte.
      if (length < address.size() &&
          (static_cast<unsigned char>(address[length]) & 0xC0) == 0x80) {
        continue;
      }
      const auto found = lookup.find(address.substr(0, length));
      if (found != lookup.end()) return &found->first;
    }
    return nullptr;
  };
  if (const std::string* name = longest_prefix(_pref_city_lookup, _pref_city_lengths)) {
    return &_rows_by_pref_city.find(*name)->second;
  }
  if (const std::string* name = longest_prefix(_city_lookup, _city_lengths)) {
    return &_rows_by_city.find(*name)->second;
  }
  return &_all_rows;
}

bool JigyosyoSearcher::_row_address_may_match(std::uint32_t row, const std::vector<char32_t>& set,
                                              const std::array<std::uint64_t, 2>& signature) const {
  const CharSet& cs = _row_index[row].address;
  const char32_t* row_set = _char_pool.data() + cs.offset;
  return (signature_within(cs.signature, signature) &&
          is_subset(row_set, cs.length, set.data(), set.size())) ||
         (signature_within(signature, cs.signature) &&
          is_subset(set.data(), set.size(), row_set, cs.length));
}

std::string JigyosyoSearcher::_get_zipcode_if_all_same(const std::vector<std::uint32_t>& rows) const {
  if (rows.empty()) return {};
  const std::string& first = (*_jigyosyo_data)[rows.front()].Zipcode;
  for (std::uint32_t r : rows) {
    if ((*_jigyosyo_data)[r].Zipcode != first) return {};
  }
  return first;
}

std::string JigyosyoSearcher::_get_zipcode_if_exact(const std::vector<std::uint32_t>& rows,
                                                    std::string_view name,
                                                    std::string_view address) const {
  // The character-set test lets a name pass beside every name that nests in it
  // or holds it (法政大学 beside 法政大学通信教育部 at one address). Before giving
  // up on several codes, the rows that carry exactly the searched name decide,
  // and among those the rows that carry exactly the searched address. When the
  // data itself lists one name and address under several codes, nothing decides.
  std::vector<std::uint32_t> same_name;
  for (std::uint32_t r : rows) {
    if ((*_jigyosyo_data)[r].OfficeName == name) same_name.push_back(r);
  }
  if (same_name.empty()) return {};
  if (std::string code = _get_zipcode_if_all_same(same_name); !code.empty()) return code;
  std::vector<std::uint32_t> same_address;
  for (std::uint32_t r : same_name) {
    if ((*_jigyosyo_data)[r].Address == address) same_address.push_back(r);
  }
  return _get_zipcode_if_all_same(same_address);
}

void JigyosyoSearcher::_lookup_info(LookupLog* log, std::string line) const {
  if (log != nullptr) {
    log->lines.emplace_back(false, std::move(line));
  } else if (_logger != nullptr) {
    _logger->info(line);
  }
}

void JigyosyoSearcher::_log_no_match(LookupLog* log, const char* name, std::string_view address,
                                     std::string_view office_name) const {
  if (!_logger && !log) return;
  _lookup_info(log, std::string(name) + " に該当する郵便番号がありません。");
  _lookup_info(log, "\u3000" + std::string(address) + " | " + std::string(office_name));
}

void JigyosyoSearcher::_log_multiple(LookupLog* log, std::string_view office_name,
                                     const std::vector<std::uint32_t>& rows) const {
  if (!_logger && !log) return;
  _lookup_info(log, "該当する郵便番号が複数あります : " + std::string(office_name));
  for (std::uint32_t r : rows) {
    const OfficeRow& row = (*_jigyosyo_data)[r];
    _lookup_info(log, "\u3000" + row.Zipcode + " | " + row.OriginalOfficeName + " | " +
                          row.OriginalAddress);
  }
}

std::string JigyosyoSearcher::get_zipcode_from_office_name(std::string_view address,
                                                           std::string_view office_name,
                                                           bool enable_log, LookupLog* log) const {
  if (!_jigyosyo_data) return "---";
  const std::string name = _normalize_office_name(office_name);
  const std::string normalized_address = _normalize_address_for_matching(address);
  const std::vector<std::uint32_t>& candidates = *_narrow_by_municipality(normalized_address);

  // The may-match test on OfficeName; rows equal in all columns count once.
  std::vector<char32_t> name_set;
  char_set_of(name, name_set);
  const auto name_signature = signature_of(name_set.data(), name_set.data() + name_set.size());
  std::vector<std::uint32_t> matches;
  auto consider = [&](std::uint32_t r) {
    // The signatures sit in one compact array: most rows fail on them alone.
    const auto& row_signature = _name_signatures[r];
    const bool row_within = signature_within(row_signature, name_signature);
    const bool name_within = signature_within(name_signature, row_signature);
    if (!row_within && !name_within) return;
    const RowIndex& index = _row_index[r];
    const CharSet& cs = index.name;
    const char32_t* row_set = _char_pool.data() + cs.offset;
    const bool may_match =
        (row_within && is_subset(row_set, cs.length, name_set.data(), name_set.size())) ||
        (name_within && is_subset(name_set.data(), name_set.size(), row_set, cs.length));
    if (may_match) matches.push_back(index.canonical);
  };
  if (&candidates == &_all_rows && !name_set.empty()) {
    // The whole table: only the rows that can pass are looked at (see the postings).
    for (char32_t c : name_set) {
      const auto anchored = _name_anchors.find(c);
      if (anchored != _name_anchors.end()) {
        for (std::uint32_t r : anchored->second) consider(r);
      }
    }
    for (std::uint32_t r : _empty_name_rows) consider(r);
    const std::vector<std::uint32_t>* shortest = nullptr;
    for (char32_t c : name_set) {
      const auto posting = _name_postings.find(c);
      if (posting == _name_postings.end()) {
        shortest = nullptr;  // no row holds this character
        break;
      }
      if (shortest == nullptr || posting->second.size() < shortest->size()) shortest = &posting->second;
    }
    if (shortest != nullptr) {
      for (std::uint32_t r : *shortest) consider(r);
    }
  } else {
    for (std::uint32_t r : candidates) consider(r);
  }
  // Rows equal in all columns count once (and a row reached twice through the
  // postings once).
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());

  std::vector<char32_t> address_set;
  char_set_of(normalized_address, address_set);
  const auto address_signature =
      signature_of(address_set.data(), address_set.data() + address_set.size());

  if (matches.size() > 1) {
    if (normalized_address.empty()) {
      if (enable_log) _log_multiple(log, office_name, matches);
      return "***";
    }
    std::vector<std::uint32_t> remaining;
    for (std::uint32_t r : matches) {
      if (_row_address_may_match(r, address_set, address_signature)) remaining.push_back(r);
    }
    if (remaining.size() > 1) {
      std::string code = _get_zipcode_if_all_same(remaining);
      if (!code.empty()) return code;
      code = _get_zipcode_if_exact(remaining, name, normalized_address);
      if (!code.empty()) return code;
      if (enable_log) _log_multiple(log, office_name, remaining);
      return "***";
    }
    if (remaining.size() == 1) return (*_jigyosyo_data)[remaining.front()].Zipcode;
    if (enable_log) _log_no_match(log, NAME_OFFICE_ADDRESS, address, office_name);
    return "---";
  }
  if (matches.size() == 1) {
    if (_row_address_may_match(matches.front(), address_set, address_signature)) {
      return (*_jigyosyo_data)[matches.front()].Zipcode;
    }
    if (enable_log) _log_no_match(log, NAME_OFFICE_ADDRESS, address, office_name);
    return "---";
  }
  if (enable_log) _log_no_match(log, NAME_OFFICE, address, office_name);
  return "---";
}

std::pair<std::string, std::string> JigyosyoSearcher::get_office_name_from_zipcode(
    std::string_view zipcode) const {
  if (!_jigyosyo_data) return {"---", "---"};
  std::string digits;
  for (char32_t c : to_u32(nfkc(zipcode))) {
    if (u_isdigit(static_cast<UChar32>(c))) append_utf8(digits, c);
  }
  const auto found = _rows_by_zipcode.find(digits);
  if (found == _rows_by_zipcode.end()) return {"---", "---"};
  if (found->second.size() > 1) return {"***", "***"};
  const OfficeRow& row = (*_jigyosyo_data)[found->second.front()];
  return {row.Address, row.OfficeName};
}

void JigyosyoSearcher::print_data() const { print_data(std::cout); }

void JigyosyoSearcher::print_data(std::ostream& out) const {
  if (!_jigyosyo_data) return;
  out << "Zipcode\tOfficeName\tAddress\tPrefCity\tCity\tOriginalOfficeName\tOriginalAddress\n";
  for (const OfficeRow& row : *_jigyosyo_data) {
    out << row.Zipcode << '\t' << row.OfficeName << '\t' << row.Address << '\t' << row.PrefCity
        << '\t' << row.City << '\t' << row.OriginalOfficeName << '\t' << row.OriginalAddress << '\n';
  }
  out << "[" << _jigyosyo_data->size() << " rows x 7 columns]\n";
}

}  // namespace hojinavi::postara_engine
