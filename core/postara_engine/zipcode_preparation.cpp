// The address searcher's record preparation: the data file's records become
// the searchable table (names normalised, koaza lists and chome ranges split,
// Kyoto street notes moved, rows without の added, reference columns, name lists
// and buildings).
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/postara_engine/address_util.h"
#include "core/postara_engine/zipcode_searcher.h"
#include "core/postara_engine/zipcode_searcher_internal.h"

namespace hojinavi::postara_engine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zipcode_internal;

// Turns the raw lines into a finished table. With get_zipcode the rows pass through the full chain
// of steps, whose order matters; without it they go into the table as they stand, which serves the
// lookup from zipcode to address, and get_zipcode_from_address then answers NOT_FOUND because
// address_mode is false.
std::unique_ptr<ZipcodeData> ZipcodeSearcher::_process_data(CsvLines source, bool get_zipcode) {
  _show(std::string(DATA_NAME) + " を正規化しています...");
  // Lines with fewer than nine fields are not records of the data file.
  std::vector<std::uint32_t> records;
  records.reserve(source.size());
  // The fields with index 2, 6, 7 and 8 are read below, so a shorter line would be read past its
  // end.
  for (std::size_t i = 0; i < source.size(); ++i)
    if (source.line(i).size() >= 9) records.push_back(static_cast<std::uint32_t>(i));
  WorkingRows rows;
  rows.reserve(records.size() + records.size() / 4);  // room for the rows added later
  rows.resize(records.size());
  // rows already has its final size, so each chunk writes to its own elements and no lock is
  // needed. The koaza starts empty and is filled when the names are normalised.
  parallel_chunks(
      records.size(),
      [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
          const auto f = source.line(records[i]);
          rows[i] = {strip_quotes(f[2]), strip_quotes(f[6]), strip_quotes(f[7]), strip_quotes(f[8]), std::string()};
        }
      },
      LOAD_MIN_ROWS, LOAD_MAX_CHUNKS);
  // Nothing below reads the source lines, so they are given up before the larger structures are
  // built.
  source = CsvLines{};
  auto data = std::make_unique<ZipcodeData>();
  RecordPreparation preparation(_replacement_map, *_patterns, _logger);
  if (get_zipcode) {
    // Normalising comes first because the later steps look for one fixed spelling of digits,
    // brackets and ～. Lists are split before ranges: 1～3、5丁目 first becomes 1～3丁目 and 5丁目, and only
    // then can 1～3丁目 become three rows.
    rows = preparation._normalize_city_and_town_area_name(std::move(rows));
    rows = preparation._split_koaza(std::move(rows));
    rows = preparation._split_range_of_chome(std::move(rows));
    {
      const auto start = Clock::now();
      _log_finish_message("　行リストからテーブルへの変換が完了しました。", start);
    }
    // The Kyoto step can move koaza text into the town area. It runs before the の copies are made,
    // so that the copies are built from the final town areas.
    preparation._process_kyoto_city_address(rows);
    preparation._append_rows_without_no(rows, get_zipcode);
    data->table.address_mode = true;
    preparation._append_columns(rows, get_zipcode, data->table);
    // Swapping with an empty vector releases the rows' storage, which clear() would keep, before
    // the indexes take up memory.
    WorkingRows().swap(rows);
    // _build_lists looks rows up with table.find, so the indexes have to exist before it is
    // called.
    data->table.build_indexes();
    preparation._build_lists(*data);
  } else {
    data->table.address_mode = false;
    preparation._append_columns(rows, false, data->table);
    data->table.build_indexes();
  }
  _show(std::string(DATA_NAME) + " の正規化が完了しました。");
  return data;
}

// ---------------------------------------------------------------------------
// Names of municipalities and town areas

std::string RecordPreparation::_get_town_name_followed_by_block_number(std::string_view name,
                                                                       std::string_view city) const {
  // Cuts the note out of the name. If what remains is part of the municipality's own name, there
  // is no real town area and "*" marks that the block number follows the municipality directly:
  // with city A郡B町, the name B町の次に番地がくる場合 gives "*".
  constexpr std::string_view MARK = "の次に番地がくる場合";
  const std::size_t pos = name.rfind(MARK);
  if (pos == std::string_view::npos) return std::string(name);
  std::string rest(name.substr(0, pos));
  rest.append(name.substr(pos + MARK.size()));
  if (contains(city, rest)) return "*";
  return rest;
}

// Expects the city in its normalised form, since the town name is compared with it. An empty
// result means that the row stands for a municipality without a town area, which the search treats
// as a case of its own.
std::string RecordPreparation::_normalize_townarea_name(std::string_view name, std::string_view city) const {
  std::string s = normalize_city_name(name, _replacement_map);
  if (s == "以下に掲載がない場合" || s.ends_with("一円")) return {};
  s = _get_town_name_followed_by_block_number(s, city);
  s = replace_no_between_digits(s);
  // A 番地 between two digits also stands after a digit, so the narrower rule has to run before the
  // one that deletes.
  s = replace_text_between_digits(s, "番地");
  s = delete_text_after_digit(s, "番地");
  s = replace_chinese_numerals_with_arabic(s, "丁目");
  s = replace_chinese_numerals_with_arabic(s, "条");
  s = replace_chinese_numerals_with_arabic(s, "区");
  // A searched address has its numerals before 線 in digits (東一線 -> 東1線);
  // the town-area name must be written the same way to be found at all.
  s = replace_chinese_numerals_with_arabic(s, "線");
  return s;
}

namespace {
// Byte offset of the "(" that opens a final non-empty parenthesised part
// without inner parentheses, or npos.
std::size_t final_bracket(std::string_view text) {
  if (text.empty() || text.back() != ')') return std::string_view::npos;
  const std::size_t open = text.rfind('(');
  if (open == std::string_view::npos) return std::string_view::npos;
  // The text ends in ")", so two bytes, the brackets themselves, are taken off the length: for
  // A(B) open is 1 and the inner length is 4 - 1 - 2 = 1.
  const std::string_view inner = text.substr(open + 1, text.size() - open - 2);
  if (inner.empty() || inner.find_first_of("()") != std::string_view::npos) return std::string_view::npos;
  return open;
}
}  // namespace

// Gives the koaza part of a name: A(B) yields B. A text with nested brackets at its end, such as
// A(B(C)), yields nothing.
std::string RecordPreparation::_get_inside_brackets(std::string_view text) {
  const std::size_t open = final_bracket(text);
  if (open == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, text.size() - open - 2));
}

// Drops the last bracketed part, then the stray brackets of what is left but not their contents:
// A(B)(C) becomes AB. A text with only one kind of bracket is returned unchanged.
std::string RecordPreparation::_remove_brackets_and_contents(std::string_view text) {
  if (!contains(text, "(") || !contains(text, ")")) return std::string(text);
  const std::size_t open = final_bracket(text);
  std::string_view kept = text;
  // A text that is nothing but one bracketed part has open equal to 0. It keeps its contents, so
  // (B) becomes B rather than an empty name.
  if (open != std::string_view::npos && open > 0) kept = text.substr(0, open);
  std::string out;
  out.reserve(kept.size());
  for (char c : kept)
    if (c != '(' && c != ')') out.push_back(c);
  return out;
}

std::string RecordPreparation::_normalize_koaza_name(std::string_view koaza) const {
  if (koaza.empty()) return {};
  std::string s = normalize_city_name(koaza, _replacement_map);
  // These texts name no particular place. An empty koaza makes the row the general one of its town
  // area, which the search falls back on when no koaza fits.
  if (s == "その他" || s == "番地のみ" || s == "番地" || contains(s, "私書箱")) return {};
  s = replace_all(s, "－", "-");
  // The code that splits ranges and the search look for ～ alone, so the other two tilde forms are
  // brought to it. In the same way the house number comparison looks for the plain "-" produced
  // above.
  s = replace_all(s, "~", "～");
  s = replace_all(s, "〜", "～");
  s = replace_no_between_digits(s);
  s = replace_text_between_digits(s, "番地");
  s = delete_text_after_digit(s, "番地");
  s = replace_characters(s, _replacement_map);
  s = replace_chinese_numerals_with_arabic(s, "条");
  return s;
}

WorkingRows RecordPreparation::_normalize_city_and_town_area_name(WorkingRows rows) {
  const auto start = Clock::now();
  // Rows are independent: chunks of the list are normalised on a few threads.
  parallel_chunks(
      rows.size(),
      [&](std::size_t b, std::size_t e) {
        // The cache belongs to one chunk, so the threads share nothing that is written. It saves
        // normalising the same municipality again for each of its rows.
        std::unordered_map<std::string, std::string> city_cache;
        for (std::size_t i = b; i < e; ++i) {
          WorkingRow& row = rows[i];
          auto it = city_cache.find(row.city);
          if (it == city_cache.end())
            it = city_cache.emplace(row.city, normalize_city_name(row.city, _replacement_map)).first;
          // Set before the town area is handled, because _normalize_townarea_name compares the
          // name with the normalised city.
          row.city = it->second;
          const std::string name = _normalize_townarea_name(row.town_area, row.city);
          // Both parts are taken from the same name: X(1～3丁目) leaves 1～3丁目 as the koaza and X as
          // the town area.
          row.koaza = _normalize_koaza_name(_get_inside_brackets(name));
          row.town_area = _remove_brackets_and_contents(name);
        }
      },
      LOAD_MIN_ROWS, LOAD_MAX_CHUNKS);
  _log_finish_message("　「市区町村」と「町域」の表記の正規化が完了しました。", start);
  return rows;
}

// ---------------------------------------------------------------------------
// Splitting koaza lists and chome ranges

std::string RecordPreparation::_replace_with_comma(std::string_view koaza) {
  // Turns the separating 、 into "," and leaves those inside 「…」 alone, so that a later split at
  // "," does not cut a quoted list: A、B「C、D」、E becomes A,B「C、D」,E.
  constexpr std::string_view COMMA = "、";
  constexpr std::string_view OPEN = "「";
  constexpr std::string_view CLOSE = "」";
  if (!contains(koaza, COMMA)) return std::string(koaza);
  std::string out;
  out.reserve(koaza.size());
  std::size_t last_open = std::string_view::npos;  // last 「 with no 」 after it yet
  for (std::size_t i = 0; i < koaza.size();) {
    // Comparing at each byte works because these marks start with a UTF-8 lead byte and cannot
    // match in the middle of another character.
    if (koaza.substr(i, OPEN.size()) == OPEN) {
      last_open = i;
      out.append(OPEN);
      i += OPEN.size();
    } else if (koaza.substr(i, CLOSE.size()) == CLOSE) {
      last_open = std::string_view::npos;
      out.append(CLOSE);
      i += CLOSE.size();
    } else if (koaza.substr(i, COMMA.size()) == COMMA) {
      // Inside 「…」 only when a 」 closes the open bracket later on.
      const bool inside =
          last_open != std::string_view::npos && koaza.find(CLOSE, i + COMMA.size()) != std::string_view::npos;
      // An opening 「 that is never closed protects nothing: in A「B、C the 、 still becomes a
      // separator.
      out.append(inside ? COMMA : std::string_view(","));
      i += COMMA.size();
    } else {
      out.push_back(koaza[i]);
      ++i;
    }
  }
  return out;
}

// Makes one row per entry of a koaza list. The pieces share the zipcode, prefecture, city and town
// area of their row.
WorkingRows RecordPreparation::_split_koaza(WorkingRows rows) {
  const auto start = Clock::now();
  // The rows that are not split keep their order (compacted in place); the
  // pieces of the split rows follow, row by row and piece by piece.
  WorkingRows pieces_rows;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    WorkingRow& row = rows[i];
    if (contains(row.koaza, "、")) row.koaza = _replace_with_comma(row.koaza);
    if (!contains(row.koaza, ",")) {
      // kept never runs ahead of i, so no unread row is overwritten. The test avoids moving a row
      // onto itself, which could lose its texts.
      if (kept != i) rows[kept] = std::move(row);
      ++kept;
      continue;
    }
    std::vector<std::string> pieces;
    std::string_view k = row.koaza;
    // An empty entry is kept as a piece too and gives a row with an empty koaza. At the last piece
    // c is npos and substr takes the rest.
    while (true) {
      const std::size_t c = k.find(',');
      pieces.emplace_back(k.substr(0, c));
      if (c == std::string_view::npos) break;
      k.remove_prefix(c + 1);
    }
    // A list may write 丁目 only once, at its end. For 1,2,5丁目 the pieces 1 and 2 end in a digit and
    // become 1丁目 and 2丁目, while 5丁目 stays as it is.
    const bool chome = contains(pieces.back(), "丁目");
    for (std::string& p : pieces) {
      if (chome && !p.empty() && is_digit(p.back())) p += "丁目";
      // A piece that is only 番地 names no koaza, so its row becomes a general row of the town area.
      if (p == "番地") p.clear();
      pieces_rows.push_back({row.zipcode, row.pref, row.city, row.town_area, std::move(p)});
    }
  }
  // What lies beyond kept is split or moved-from and is cut off before the pieces are appended.
  rows.resize(kept);
  rows.reserve(kept + pieces_rows.size());
  for (WorkingRow& r : pieces_rows) rows.push_back(std::move(r));
  _log_finish_message("　併記されている複数の「小字・地番」の分割が完了しました。", start);
  return rows;
}

namespace {
// The first "digits～digits丁目" of a text: the two numbers, or false. Every
// "～" is a possible middle, so in 1～2～3丁目 the range is 2～3.
bool find_chome_range(std::string_view s, std::string_view& a, std::string_view& b) {
  constexpr std::string_view TILDE = "～";
  constexpr std::string_view CHOME = "丁目";
  for (std::size_t t = s.find(TILDE); t != std::string_view::npos; t = s.find(TILDE, t + 1)) {
    std::size_t from = t;
    while (from > 0 && is_digit(s[from - 1])) --from;
    const std::size_t b0 = t + TILDE.size();
    std::size_t e = b0;
    while (e < s.size() && is_digit(s[e])) ++e;
    // Both sides need at least one digit and 丁目 must follow directly. In 1～2～3丁目 the first ～ fails
    // here because another ～ follows the 2.
    if (from < t && e > b0 && s.substr(e, CHOME.size()) == CHOME) {
      a = s.substr(from, t - from);
      b = s.substr(b0, e - b0);
      return true;
    }
  }
  return false;
}
}  // namespace

// Replaces a row with a chome range by one row per chome: 2～4丁目 gives 2丁目, 3丁目 and 4丁目, appended
// after the rows without a range.
WorkingRows RecordPreparation::_split_range_of_chome(WorkingRows rows) {
  const auto start = Clock::now();
  constexpr std::uint64_t MAX_SPAN = 10000;  // a bound that real data never reaches
  WorkingRows added;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    WorkingRow& row = rows[i];
    std::string_view a, b;
    // a and b are views into row.koaza, so the row must not be moved or changed before they have
    // been converted below.
    if (!contains(row.koaza, "丁目") || !find_chome_range(row.koaza, a, b)) {
      if (kept != i) rows[kept] = std::move(row);
      ++kept;
      continue;
    }
    const auto from = small_number(a);
    const auto to = small_number(b);
    // The order test comes before the subtraction, which on unsigned numbers would otherwise wrap
    // round. A row stopped here is dropped as well, since kept does not advance.
    if (!from || !to || *from > *to || *to - *from > MAX_SPAN) continue;
    for (std::uint64_t n = *from; n <= *to; ++n) {
      added.push_back({row.zipcode, row.pref, row.city, row.town_area, std::to_string(n) + "丁目"});
    }
  }
  _log_finish_message("　「丁目」の範囲の分割が完了しました。", start);
  rows.resize(kept);
  rows.reserve(kept + added.size());
  for (WorkingRow& r : added) rows.push_back(std::move(r));
  return rows;
}

// ---------------------------------------------------------------------------
// Kyoto rows, rows without の, reference columns, lists

void RecordPreparation::_process_kyoto_city_address(WorkingRows& rows) const {
  struct Ending {
    std::string_view text;
    bool digit;  // the ending starts with a digit before `text`
  };
  // る covers directions such as 上る and 下る, and 入 covers 東入 and 西入. The entries marked true need a
  // digit in front, so that 丁目 or 筋目 without a number does not count.
  static constexpr Ending endings[] = {{"る", false},  {"る西", false}, {"る東", false}, {"入", false},
                                       {"丁目", true}, {"筋目", true},  {"筋目西", true}};
  for (WorkingRow& row : rows) {
    if (!row.city.starts_with("京都市")) continue;
    const std::string_view k = row.koaza;
    bool move_front = false;
    for (const Ending& e : endings) {
      if (!k.ends_with(e.text)) continue;
      std::size_t pos = k.size() - e.text.size();
      if (e.digit) {
        if (pos == 0 || !is_digit(k[pos - 1])) continue;
        --pos;
      }
      // A koaza that consists of the ending alone says nothing about a street and stays where it
      // is.
      if (pos == 0) continue;
      // A ～ before the ending means that the text is a range and not one spot, so it is not moved.
      if (char_before(k, pos) == U'～') continue;
      move_front = true;
      break;
    }
    if (move_front) {
      // An address in Kyoto writes the street direction before the town name, and the search
      // compares the end of the address with the town area. The note therefore goes in front.
      row.town_area = row.koaza + row.town_area;
      row.koaza.clear();
    }
    // A koaza of one digit and 丁目 goes behind the town area instead: X町 with 3丁目 becomes X町3丁目. A
    // row moved above has an empty koaza by now and cannot enter here.
    if (row.koaza.size() == 1 + std::string_view("丁目").size() && is_digit(row.koaza[0]) &&
        row.koaza.ends_with("丁目")) {
      row.town_area += row.koaza;
      row.koaza.clear();
    }
  }
}

// Lets an address written without の find its row. Only the first の is taken out: AのBのC gives a
// copy with ABのC. The original rows remain.
void RecordPreparation::_append_rows_without_no(WorkingRows& rows, bool get_zipcode) {
  if (!get_zipcode) return;
  const auto start = Clock::now();
  // Both loops stop at the original rows. A row with の in both columns gets two copies, each
  // changed in one column.
  const std::size_t n = rows.size();
  WorkingRows copies;
  for (std::size_t i = 0; i < n; ++i) {
    if (contains(rows[i].town_area, "の")) {
      WorkingRow c = rows[i];
      c.town_area = remove_first(c.town_area, "の");
      copies.push_back(std::move(c));
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (contains(rows[i].koaza, "の")) {
      WorkingRow c = rows[i];
      c.koaza = remove_first(c.koaza, "の");
      copies.push_back(std::move(c));
    }
  }
  rows.reserve(n + copies.size());
  for (WorkingRow& c : copies) rows.push_back(std::move(c));
  _log_finish_message("　「TownArea」列と「Koaza」列の値から「の」を削除した新しい行の追加が完了しました。", start);
}

void RecordPreparation::_append_columns(const WorkingRows& rows, bool get_zipcode, ZipcodeTable& table) {
  const auto start = Clock::now();
  table.address_mode = get_zipcode;
  // Each row's columns depend on that row only: chunks of rows are computed on a
  // few threads into tables of their own, which are then joined in order.
  const std::size_t chunks = chunk_count(rows.size(), LOAD_MIN_ROWS, LOAD_MAX_CHUNKS);
  table.prepare_parts(rows.size(), chunks);
  // A chunk writes its texts to the arena with its own number c, so the threads do not share one.
  for_each_chunk(rows.size(), chunks, [&](std::size_t b, std::size_t e, std::size_t c) {
    std::size_t bytes = 0;
    for (std::size_t i = b; i < e; ++i)
      bytes += rows[i].pref.size() + rows[i].city.size() + rows[i].town_area.size() + rows[i].koaza.size() + 8;
    table.arena(c).reserve(get_zipcode ? bytes * 3 : bytes * 2);
    std::array<std::string_view, ZIP_TEXT_COLUMNS> v{};
    // Scratch texts, reused from row to row.
    std::string town_buf, awp, address, pref_city, address_n, awp_n, to_koaza_wp, to_koaza, to_koaza_n, to_koaza_wp_n,
        town_n, koaza_n, to_town, town_n_star;
    // remove_aza as a view: the text itself when it holds no 字.
    auto aza = [](std::string_view in, std::string& buf) -> std::string_view {
      // The result is a view of either the input or the buffer and lasts until that buffer is
      // written again. That is why each column derived this way has a buffer of its own.
      if (in.find("字") == std::string_view::npos) return in;
      buf = remove_aza(in);
      return buf;
    };
    auto without_first = [](std::string_view in, std::string_view what, std::string& buf) -> std::string_view {
      if (in.find(what) == std::string_view::npos) return in;
      buf = remove_first(in, what);
      return buf;
    };
    for (std::size_t i = b; i < e; ++i) {
      const WorkingRow& r = rows[i];
      // "*" is a marker and not part of an address, so it is left out of the composed texts. The
      // town area column keeps it, because the search looks for it there.
      const std::string_view town = without_first(r.town_area, "*", town_buf);
      if (!get_zipcode) {
        address.assign(r.pref).append(r.city).append(town);
        v = {};
        v[0] = r.zipcode;
        v[1] = r.pref;
        v[2] = r.city;
        v[3] = r.town_area;
        v[static_cast<std::size_t>(ZipColumn::Address)] = address;
        table.set_row(i, c, i == b, v, 0);
        continue;
      }
      // A koaza of 大字 marks a kind of address and is no place name. It stays out of the composed
      // address but remains in its column for _get_zipcode_by_oaza.
      const std::string_view koaza_part = r.koaza == "大字" ? std::string_view() : std::string_view(r.koaza);
      awp.assign(r.city).append(town).append(koaza_part);
      address.assign(r.pref).append(awp);
      pref_city.assign(r.pref).append(r.city);
      const std::string_view address_nv = aza(address, address_n);
      const std::string_view awp_nv = aza(awp, awp_n);
      // The search cuts the entered address with the same function and leave_chome false, so the
      // two sides can be compared for equality.
      to_koaza_wp = _remove_number_from_address(awp, false);
      // The prefecture holds no number: unless the rest starts with a number
      // (or 第, 丁), the cut of the whole address is the prefecture followed by
      // the cut of the rest.
      const bool plain_start = !awp.empty() && !is_digit(awp[0]) && !awp.starts_with("第") && !awp.starts_with("丁");
      if (plain_start)
        to_koaza.assign(r.pref).append(to_koaza_wp);
      else
        to_koaza = _remove_number_from_address(address, false);
      const std::string_view to_koaza_nv = aza(to_koaza, to_koaza_n);
      const std::string_view to_koaza_wp_nv = aza(to_koaza_wp, to_koaza_wp_n);
      const std::string_view town_nv = aza(r.town_area, town_n);
      const std::string_view koaza_nv = aza(r.koaza, koaza_n);
      to_town.assign(pref_city).append(without_first(town_nv, "*", town_n_star));
      // The position in this list decides the column, so the order has to follow ZipColumn. Most
      // entries are views of scratch texts that the next row overwrites.
      v = {r.zipcode, r.pref,   r.city,      r.town_area, r.koaza,        address, awp,      pref_city, address_nv,
           awp_nv,    to_koaza, to_koaza_wp, to_koaza_nv, to_koaza_wp_nv, town_nv, koaza_nv, to_town};
      // The character count covers prefecture, city and town area without 字 and "*". The column
      // search uses a row's length to prefer the most exact town area.
      table.set_row(i, c, i == b, v, static_cast<std::uint32_t>(char_count(to_town)));
    }
  });
  _log_finish_message("　参照用の列の追加が完了しました。", start);
}

void RecordPreparation::_build_lists(ZipcodeData& data) {
  const ZipcodeTable& t = data.table;
  auto distinct = [&](ZipColumn c) {
    // The set holds views of the table's texts, which works because the table is not changed while
    // the lists are built.
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> out;
    for (std::size_t r = 0; r < t.size(); ++r) {
      const std::string_view v = t.get(r, c);
      if (seen.insert(v).second) out.emplace_back(v);
    }
    // Longest first: a search takes the longest name that begins an address.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      const std::size_t la = char_count(a), lb = char_count(b);
      return la != lb ? la > lb : a < b;
    });
    return out;
  };
  auto start = Clock::now();
  data.pref_names = distinct(ZipColumn::Pref);
  _log_finish_message("　都道府県名一覧の生成が完了しました。", start);
  start = Clock::now();
  data.city_names = distinct(ZipColumn::City);
  _log_finish_message("　市区郡町村名一覧の生成が完了しました。", start);
  start = Clock::now();
  data.pref_city_names = distinct(ZipColumn::PrefCity);
  _log_finish_message("　都道府県名と市区郡町村名一覧の生成が完了しました。", start);

  start = Clock::now();
  // A row whose koaza is 次のビルを除く stands for an area whose buildings have rows of their own. Its
  // address without that phrase is the base: C市D次のビルを除く gives C市D.
  std::vector<std::string> bases;
  for (std::uint32_t r : t.find(ZipColumn::Koaza, "次のビルを除く"))
    bases.push_back(remove_first(t.get(r, ZipColumn::AddressWithoutPref), "次のビルを除く"));
  bases.emplace_back("名古屋市中村区名駅");
  std::vector<std::string> buildings;
  // The row of the first floor represents the building, so its other floors add no further names.
  for (std::uint32_t r : t.find(ZipColumn::Koaza, "1階"))
    buildings.push_back(remove_first(t.get(r, ZipColumn::AddressWithoutPref), "1階"));
  data.buildings.clear();
  for (const std::string& base : bases) {
    // Pairs a building with each base that begins its address: base C市D and building C市DEビル give
    // the name Eビル. The order of this list matters later, as the search takes the first pair that
    // fits.
    for (const std::string& b : buildings) {
      if (!b.starts_with(base)) continue;
      std::string name = replace_all(b, base, "");
      // blanks at both ends
      const auto not_blank = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
      auto first = std::find_if(name.begin(), name.end(), not_blank);
      auto last = std::find_if(name.rbegin(), name.rend(), not_blank).base();
      // For a name of blanks only, first is the end and last the beginning, so the test fails and
      // the name becomes empty.
      name = first < last ? std::string(first, last) : std::string();
      data.buildings.emplace_back(base, std::move(name));
    }
  }
  _log_finish_message("　建物の住所と名前一覧の生成が完了しました。", start);
}

}  // namespace hojinavi::postara_engine
