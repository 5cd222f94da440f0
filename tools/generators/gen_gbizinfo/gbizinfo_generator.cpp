/*
 * Produces two related CSV tables of made-up data, one row per corporation and one row per patent,
 * design or trademark. Each row is drawn from its own random generator, seeded from the user's
 * seed, a number for the purpose and the row index, so rows do not depend on one another. Both
 * tables derive a corporation's name and address through the same function, which keeps them
 * consistent. Within a row the order of the draws matters: an added or removed draw changes the
 * fields after it. Rows go into a text buffer that is either returned whole or written to a file
 * in blocks.
 */
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/common/file_io.h"

namespace hojinavi::gen {
namespace {

// Small, fast, deterministic generator (SplitMix64 seeding, xorshift-multiply steps).
struct Rng {
  std::uint64_t state;
  // The seed is mixed first, so neighbouring seeds do not start from neighbouring states.
  explicit Rng(std::uint64_t seed) : state(mix(seed)) {}
  // Each step can be undone (adding a constant, xor with a shifted copy, multiplying by an odd
  // number), so different inputs give different outputs. Overflow wraps, as is defined for
  // unsigned integers.
  static std::uint64_t mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Moves the state on by a fixed step and returns it scrambled, which equals mix() of the state
  // before the call.
  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Scales the upper 32 random bits to 0..n-1 by multiplication instead of a modulo. A draw of
  // 0x80000000, half the range, with n = 10 gives 5. The product fits into 64 bits, and n = 0
  // gives 0 but still uses up a draw.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) * n >> 32); }
  // The argument is in thousandths: chance(40) is true in about 4 percent of the calls.
  bool chance(std::uint32_t per_mille) { return below(1000) < per_mille; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }
};

// The kind keeps the streams of one index apart: 1 is used for names and addresses, 2 for
// corporation rows, 3 for rights. For a fixed seed and kind, different indexes cannot give the
// same result, as xor and mix() are both one-to-one.
std::uint64_t row_seed(std::uint64_t seed, std::uint64_t kind, std::uint64_t index) {
  return Rng::mix(Rng::mix(seed * 0x100000001b3ULL + kind) ^ index);
}

struct Prefecture {
  const char* name;
  std::array<const char*, 3> cities;
};

// The order matters: make_identity picks the favoured prefectures by position, such as 12 and 26.
// Each entry needs all three cities, because one of three is drawn without a check.
const std::array<Prefecture, 47> PREFECTURES = {{
    {"北海道", {"札幌市中央区", "旭川市", "函館市"}},
    {"青森県", {"青森市", "八戸市", "弘前市"}},
    {"岩手県", {"盛岡市", "一関市", "奥州市"}},
    {"宮城県", {"仙台市青葉区", "石巻市", "大崎市"}},
    {"秋田県", {"秋田市", "横手市", "大仙市"}},
    {"山形県", {"山形市", "鶴岡市", "酒田市"}},
    {"福島県", {"福島市", "郡山市", "いわき市"}},
    {"茨城県", {"水戸市", "つくば市", "日立市"}},
    {"栃木県", {"宇都宮市", "小山市", "足利市"}},
    {"群馬県", {"前橋市", "高崎市", "太田市"}},
    {"埼玉県", {"さいたま市大宮区", "川越市", "川口市"}},
    {"千葉県", {"千葉市中央区", "船橋市", "柏市"}},
    {"東京都", {"千代田区", "港区", "八王子市"}},
    {"神奈川県", {"横浜市中区", "川崎市川崎区", "相模原市中央区"}},
    {"新潟県", {"新潟市中央区", "長岡市", "上越市"}},
    {"富山県", {"富山市", "高岡市", "射水市"}},
    {"石川県", {"金沢市", "白山市", "小松市"}},
    {"福井県", {"福井市", "坂井市", "越前市"}},
    {"山梨県", {"甲府市", "甲斐市", "南アルプス市"}},
    {"長野県", {"長野市", "松本市", "上田市"}},
    {"岐阜県", {"岐阜市", "大垣市", "各務原市"}},
    {"静岡県", {"静岡市葵区", "浜松市中央区", "沼津市"}},
    {"愛知県", {"名古屋市中区", "豊田市", "岡崎市"}},
    {"三重県", {"津市", "四日市市", "鈴鹿市"}},
    {"滋賀県", {"大津市", "草津市", "彦根市"}},
    {"京都府", {"京都市中京区", "宇治市", "福知山市"}},
    {"大阪府", {"大阪市北区", "堺市堺区", "東大阪市"}},
    {"兵庫県", {"神戸市中央区", "姫路市", "西宮市"}},
    {"奈良県", {"奈良市", "橿原市", "生駒市"}},
    {"和歌山県", {"和歌山市", "田辺市", "橋本市"}},
    {"鳥取県", {"鳥取市", "米子市", "倉吉市"}},
    {"島根県", {"松江市", "出雲市", "浜田市"}},
    {"岡山県", {"岡山市北区", "倉敷市", "津山市"}},
    {"広島県", {"広島市中区", "福山市", "呉市"}},
    {"山口県", {"山口市", "下関市", "宇部市"}},
    {"徳島県", {"徳島市", "阿南市", "鳴門市"}},
    {"香川県", {"高松市", "丸亀市", "観音寺市"}},
    {"愛媛県", {"松山市", "今治市", "新居浜市"}},
    {"高知県", {"高知市", "南国市", "四万十市"}},
    {"福岡県", {"福岡市博多区", "北九州市小倉北区", "久留米市"}},
    {"佐賀県", {"佐賀市", "唐津市", "鳥栖市"}},
    {"長崎県", {"長崎市", "佐世保市", "諫早市"}},
    {"熊本県", {"熊本市中央区", "八代市", "天草市"}},
    {"大分県", {"大分市", "別府市", "中津市"}},
    {"宮崎県", {"宮崎市", "都城市", "延岡市"}},
    {"鹿児島県", {"鹿児島市", "霧島市", "鹿屋市"}},
    {"沖縄県", {"那覇市", "沖縄市", "うるま市"}},
}};

const std::array<const char*, 16> TOWNS = {"本町", "栄町", "中央", "緑町", "旭町", "錦町", "幸町", "大手町",
                                           "元町", "新町", "東町", "西町", "南町", "北町", "駅前", "城内"};
// Indexed by the digit's value, so the zero has to come first.
const std::array<const char*, 10> FULLWIDTH_DIGITS = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
// Starts at one, not zero: entry 0 is the character for 1.
const std::array<const char*, 9> KANJI_DIGITS = {"一", "二", "三", "四", "五", "六", "七", "八", "九"};
const std::array<const char*, 8> BUILDINGS = {"中央ビル",     "第一ビル",     "スカイタワー", "駅前プラザ",
                                              "グランドビル", "センタービル", "ハイツ",       "オフィスパーク"};
const std::array<const char*, 24> NAME_WORDS = {
    "山田",   "さくら", "日本",       "東洋",     "みらい", "ひかり", "大和", "富士", "青葉", "光",   "中央", "平和",
    "ＡＢＣ", "テクノ", "グローバル", "アーバン", "サン",   "北斗",   "若葉", "丸一", "昭和", "新星", "誠和", "共栄"};
// Runs parallel to NAME_WORDS; the same index is used in both, so an entry added to one needs its
// reading at the same place in the other. The same holds for the trades and the legal forms below.
const std::array<const char*, 24> NAME_READINGS = {
    "ヤマダ", "サクラ", "ニホン",     "トウヨウ", "ミライ",       "ヒカリ",   "ヤマト",     "フジ",
    "アオバ", "ヒカリ", "チュウオウ", "ヘイワ",   "エービーシー", "テクノ",   "グローバル", "アーバン",
    "サン",   "ホクト", "ワカバ",     "マルイチ", "ショウワ",     "シンセイ", "セイワ",     "キョウエイ"};
const std::array<const char*, 12> TRADES = {"商事",   "建設",     "工業", "電機", "物産",     "運輸",
                                            "製作所", "システム", "食品", "興業", "サービス", "印刷"};
const std::array<const char*, 12> TRADE_READINGS = {"ショウジ",   "ケンセツ",   "コウギョウ",   "デンキ",
                                                    "ブッサン",   "ウンユ",     "セイサクショ", "システム",
                                                    "ショクヒン", "コウギョウ", "サービス",     "インサツ"};
// One form is listed three times on purpose of weight: it is drawn in half of the cases, each
// other form in a sixth.
const std::array<const char*, 6> FORMS = {"株式会社", "有限会社", "合同会社", "一般社団法人", "株式会社", "株式会社"};
const std::array<const char*, 6> FORM_READINGS = {"カブシキガイシャ",         "ユウゲンガイシャ", "ゴウドウガイシャ",
                                                  "イッパンシャダンホウジン", "カブシキガイシャ", "カブシキガイシャ"};
const std::array<const char*, 4> STATUSES = {"閉鎖", "登記記録の閉鎖等", "吸収合併", "清算結了"};
const std::array<const char*, 12> FAMILY = {"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺",
                                            "山本", "中村", "小林", "加藤", "吉田", "山口"};
const std::array<const char*, 12> GIVEN = {"太郎", "花子", "一郎", "美咲", "健", "陽子",
                                           "翔",   "直樹", "由美", "大輔", "恵", "誠"};
const std::array<const char*, 5> TITLES = {"代表取締役", "代表取締役社長", "代表社員", "理事長", "取締役"};
const std::array<const char*, 4> GRADES = {"A", "B", "C", "D"};

// The 71 business-item numbers, ascending.
const std::vector<int>& business_item_numbers() {
  // Built on the first call and shared afterwards. The count comes from 27 + 27 + 15 + 2, as two
  // numbers are left out of each of the first two ranges. The ascending order is passed on to the
  // lists in the rows.
  static const std::vector<int> numbers = [] {
    std::vector<int> n;
    for (int i = 101; i <= 129; ++i)
      if (i != 125 && i != 126) n.push_back(i);
    for (int i = 201; i <= 229; ++i)
      if (i != 225 && i != 226) n.push_back(i);
    for (int i = 301; i <= 315; ++i) n.push_back(i);
    n.push_back(401);
    n.push_back(402);
    return n;
  }();
  return numbers;
}

struct PatentClass {
  const char* code;  // first three characters of an FI code
  const char* jp;
};
const std::array<PatentClass, 16> PATENT_CLASSES = {{
    {"A01", "農業；林業；畜産；狩猟；捕獲；漁業"},
    {"A23", "食品または食料品；他のクラスに包含されないそれらの処理"},
    {"A61", "医学または獣医学；衛生学"},
    {"B01", "物理的または化学的方法または装置一般"},
    {"B23", "工作機械；他に分類されない金属加工"},
    {"B60", "車両一般"},
    {"B65", "運搬；包装；貯蔵；薄板状または線条材料の取扱い"},
    {"C07", "有機化学"},
    {"C08", "有機高分子化合物；その製造または化学的加工；それに基づく組成物"},
    {"E04", "建築物"},
    {"F16", "機械要素または単位；機械または装置の効果的機能を生じ維持するための一般的手段"},
    {"G01", "測定；試験"},
    {"G06", "計算；計数"},
    {"H01", "基本的電気素子"},
    {"H04", "電気通信技術"},
    {"H05", "他に分類されない電気技術"},
}};
struct DesignClass {
  const char* code;  // first two characters of a design classification
  const char* jp;
};
const std::array<DesignClass, 8> DESIGN_CLASSES = {{
    {"B1", "衣服"},
    {"C1", "家庭用品"},
    {"D7", "照明器具"},
    {"F2", "事務用紙製品"},
    {"G2", "車両"},
    {"H7", "通信機械器具"},
    {"K1", "産業用機械器具"},
    {"L3", "建築用部材"},
}};
// The position decides the class number written beside the text: entry i belongs to number 3i + 1,
// so the twelve entries cover 1 to 34.
const std::array<const char*, 12> TRADEMARK_JP = {"化学品",       "薬剤",   "金属製品", "機械器具",
                                                  "電気機械器具", "貴金属", "紙製品",   "被服",
                                                  "菓子及びパン", "広告",   "建設",     "電子計算機のプログラムの設計"};

// Output helper: a growing buffer with CSV field writing.
struct Out {
  std::string text;
  const char* eol = "\n";
  // True until the current row has its first field. An empty first field also clears it, so the
  // comma after it is not lost.
  bool first = true;

  // Quotes a value only if it holds a comma, a quote or a line break, and doubles the quotes
  // inside: a"b becomes "a""b". An empty value adds nothing beyond its separator.
  void field(std::string_view value, bool force_quote = false) {
    if (!first) text.push_back(',');
    first = false;
    bool quote = force_quote;
    for (char c : value) {
      if (c == ',' || c == '"' || c == '\n' || c == '\r') {
        quote = true;
        break;
      }
    }
    if (!quote) {
      text.append(value);
      return;
    }
    text.push_back('"');
    for (char c : value) {
      if (c == '"') text.push_back('"');
      text.push_back(c);
    }
    text.push_back('"');
  }
  void end_row() {
    text.append(eol);
    first = true;
  }
};

// The cast makes the argument match %llu on platforms where the 64-bit type is a plain long. The
// largest value has 20 digits, so the buffer is ample.
void append_number(std::string& s, std::uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
  s += buffer;
}

// Formats in ASCII first and then replaces digit by digit, so 12 becomes １２.
void append_fullwidth_number(std::string& s, std::uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
  for (const char* p = buffer; *p; ++p) s += FULLWIDTH_DIGITS[*p - '0'];
}

// Name and address of a corporation: shared by both files.
struct Identity {
  std::string name;
  std::string reading;
  std::string address;
};

// Depends on the seed and index alone, so a corporation gets the same name and address in both
// tables. It also works for indexes beyond the corporation table, which tokkyo_row uses for
// unknown corporations.
Identity make_identity(std::uint64_t seed, std::uint64_t index) {
  Rng rng(row_seed(seed, 1, index));
  Identity id;
  const std::uint32_t form = rng.below(FORMS.size());
  const std::uint32_t word = rng.below(NAME_WORDS.size());
  const std::uint32_t trade = rng.below(TRADES.size());
  const bool form_first = rng.chance(600);
  const std::uint32_t flavour = rng.below(1000);
  std::string core = NAME_WORDS[word];
  std::string core_reading = NAME_READINGS[word];
  // Of 1000 values, 0 to 14 put quotes into the name and 15 to 29 a comma. That gives about 1.5
  // percent each of names that force the CSV quoting.
  if (flavour < 15) {
    core = std::string("\"") + core + "\"";  // quoted name part: quotes inside the field
  } else if (flavour < 30) {
    core += ", Inc. Japan";  // a comma inside the field
  }
  core += TRADES[trade];
  core_reading += TRADE_READINGS[trade];
  if (form_first) {
    id.name = std::string(FORMS[form]) + core;
    id.reading = std::string(FORM_READINGS[form]) + core_reading;
  } else {
    id.name = core + FORMS[form];
    id.reading = core_reading + FORM_READINGS[form];
  }
  // The number goes into the name but not into the reading. It repeats every 97 corporations:
  // indexes 5 and 102 both end in 5.
  append_number(id.name, index % 97);  // keeps names varied

  // Address: prefecture weights lean to the big cities.
  std::uint32_t pref;
  // The four favoured prefectures take 25, 8, 6 and 5 percent. The other 56 percent are spread
  // over all 47, those four included.
  const std::uint32_t r = rng.below(100);
  if (r < 25)
    pref = 12;  // 東京都
  else if (r < 33)
    pref = 26;  // 大阪府
  else if (r < 39)
    pref = 13;  // 神奈川県
  else if (r < 44)
    pref = 22;  // 愛知県
  else
    pref = rng.below(47);
  const Prefecture& p = PREFECTURES[pref];
  const std::uint32_t shape = rng.below(1000);
  // Leaves half a percent of the corporations without an address. The name is already complete,
  // and the generator is local, so the skipped draws affect nothing else.
  if (shape < 5) return id;  // empty address
  if (shape >= 975) {
    // No prefecture name at the start (as some source addresses are written).
  } else {
    id.address = p.name;
  }
  id.address += p.cities[rng.below(3)];
  id.address += TOWNS[rng.below(TOWNS.size())];
  // Zero-based, so the kanji table can be indexed directly while the other two styles add 1. All
  // three styles thus cover 1 to 5.
  const std::uint32_t chome = rng.below(5);
  const std::uint32_t style = rng.below(3);
  const std::uint64_t ban = 1 + rng.below(30);
  const std::uint64_t go = 1 + rng.below(20);
  // The same numbers in three notations: with chome 2, ban 12 and go 5 the results are 三丁目１２番５号,
  // ３丁目１２－５ and 3-12-5.
  if (style == 0) {
    id.address += KANJI_DIGITS[chome];
    id.address += "丁目";
    append_fullwidth_number(id.address, ban);
    id.address += "番";
    append_fullwidth_number(id.address, go);
    id.address += "号";
  } else if (style == 1) {
    append_fullwidth_number(id.address, chome + 1);
    id.address += "丁目";
    append_fullwidth_number(id.address, ban);
    id.address += "－";
    append_fullwidth_number(id.address, go);
  } else {
    append_number(id.address, chome + 1);
    id.address += "-";
    append_number(id.address, ban);
    id.address += "-";
    append_number(id.address, go);
  }
  if (rng.chance(200)) {
    id.address += BUILDINGS[rng.below(BUILDINGS.size())];
    append_fullwidth_number(id.address, 1 + rng.below(12));
    id.address += "階";
  }
  return id;
}

// Years run from from_year to from_year + years - 1, so 2000 and 24 end at 2023. Days stop at 28,
// which makes each date valid in any month without looking at month lengths.
void append_date(std::string& s, Rng& rng, int from_year, int years, char separator) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d%c%02d%c%02d", from_year + static_cast<int>(rng.below(years)), separator,
                1 + static_cast<int>(rng.below(12)), separator, 1 + static_cast<int>(rng.below(28)));
  s += buffer;
}

// The 22 titles must stay in step with the 22 field() calls of kihon_row; nothing checks that the
// counts agree.
void kihon_header(Out& out) {
  static const char* titles[] = {"法人番号",
                                 "法人名",
                                 "法人名ふりがな",
                                 "法人名英語",
                                 "郵便番号",
                                 "本社所在地",
                                 "ステータス",
                                 "登記記録の閉鎖等年月日",
                                 "登記記録の閉鎖等の事由",
                                 "法人代表者名",
                                 "法人代表者役職",
                                 "資本金",
                                 "従業員数",
                                 "企業規模詳細(男性)",
                                 "企業規模詳細(女性)",
                                 "営業品目リスト",
                                 "事業概要",
                                 "企業ホームページ",
                                 "設立年月日",
                                 "創業年",
                                 "最終更新日",
                                 "資格等級"};
  for (const char* t : titles) out.field(t);
  out.end_row();
}

void kihon_row(Out& out, std::uint64_t seed, std::uint64_t index) {
  const Identity id = make_identity(seed, index);
  Rng rng(row_seed(seed, 2, index));
  // About 4 percent of the corporations have business items, and this one draw also decides the
  // grade in the last column, so the two are filled or empty together.
  const bool has_items = rng.chance(40);
  // An empty status is more frequent among corporations with items, 75 against 60 percent. The
  // flag also empties the date and the reason, so the three columns agree.
  const bool status_empty = has_items ? rng.chance(750) : rng.chance(600);
  std::string s;

  out.field(corporate_number(index));
  out.field(id.name);
  out.field(id.reading);
  s.clear();
  if (rng.chance(300)) {
    s = "Sample Corporation No.";
    append_number(s, index);
  }
  out.field(s);  // Column_04
  s.clear();
  // The range 1000000 to 9999999 always gives seven digits without padding.
  append_number(s, 1000000 + rng.below(9000000));
  out.field(s);  // Column_05
  out.field(id.address);
  out.field(status_empty ? std::string_view() : std::string_view(STATUSES[rng.below(STATUSES.size())]));
  s.clear();
  if (!status_empty) append_date(s, rng, 2000, 24, '-');
  out.field(s);                                       // Column_08
  out.field(status_empty ? "" : "登記記録の閉鎖等");  // Column_09
  s = FAMILY[rng.below(FAMILY.size())];
  s += "　";
  s += GIVEN[rng.below(GIVEN.size())];
  out.field(s);
  s = TITLES[rng.below(TITLES.size())];
  // In about 2 of 1000 rows the field spans two lines, so a reader that splits the text at line
  // ends would see a broken row.
  if (rng.chance(2)) s += "\n兼ＣＥＯ";  // a line break inside a field
  out.field(s);
  s.clear();
  append_number(s, (1 + rng.below(1000)) * 1000000ULL);
  out.field(s);
  s.clear();
  const std::uint64_t employees = rng.below(2000);
  append_number(s, employees);
  out.field(s);
  s.clear();
  // The two parts add up to the total even for odd numbers: 7 employees split into 3 and 4. Each
  // part is written in about 30 percent of the rows, independently of the other.
  if (rng.chance(300)) append_number(s, employees / 2);
  out.field(s);
  s.clear();
  if (rng.chance(300)) append_number(s, employees - employees / 2);
  out.field(s);
  s.clear();
  if (has_items) {
    const auto& numbers = business_item_numbers();
    const std::uint32_t count = 1 + rng.below(8);
    // Ascending: walk the list and take each number with a fitting chance.
    std::uint32_t taken = 0;
    for (std::size_t k = 0; k < numbers.size() && taken < count; ++k) {
      const std::size_t left = numbers.size() - k;
      // Takes this number with the chance (still needed) / (still left). With 2 needed the first
      // of 71 is taken with 2/71; should just 2 be left, below(2) < 2 is certain. The loop
      // therefore reaches the count exactly, without duplicates and without sorting.
      if (rng.below(static_cast<std::uint32_t>(left)) < count - taken) {
        if (taken > 0) s.push_back(',');
        append_number(s, numbers[k]);
        ++taken;
      }
    }
  }
  out.field(s);                                                                        // BusinessItemList
  out.field(rng.chance(200) ? "各種製品の製造及び販売、関連するサービスの提供" : "");  // Column_16
  s.clear();
  if (rng.chance(400)) {
    s = "https://www.example";
    append_number(s, index);
    s += ".co.jp/";
  }
  out.field(s);
  s.clear();
  append_date(s, rng, 1950, 74, '-');
  out.field(s);
  s.clear();
  // Drawn apart from the founding date in the field before, so the two years need not agree.
  if (rng.chance(500)) append_number(s, 1900 + rng.below(124));
  out.field(s);
  s.clear();
  // About 95 percent are timestamps, 10 characters of date plus 15 of time and offset. The others
  // use the short form without separators, so readers meet both.
  if (rng.chance(950)) {
    append_date(s, rng, 2016, 9, '-');
    char time[32];
    std::snprintf(time, sizeof time, "T%02u:%02u:%02u+09:00", rng.below(24), rng.below(60), rng.below(60));
    s += time;  // 25 characters
  } else {
    char date[16];
    std::snprintf(date, sizeof date, "%04u%02u%02u", 2016 + rng.below(9), 1 + rng.below(12), 1 + rng.below(28));
    s += date;  // a bare 8-character date
  }
  out.field(s);
  out.field(has_items ? GRADES[rng.below(GRADES.size())] : "");
  out.end_row();
}

// Sixteen titles, matched by position in tokkyo_row, where each kind of right must fill or leave
// empty the same number of columns.
void tokkyo_header(Out& out) {
  static const char* titles[] = {"法人番号",
                                 "法人名",
                                 "本社所在地",
                                 "特許庁_出願人名",
                                 "特許庁_出願人住所",
                                 "特許/意匠/商標",
                                 "出願番号",
                                 "出願年月日",
                                 "特許_FI分類_コード値",
                                 "特許_FI分類_コード値(日本語)",
                                 "特許_Fターム-テーマコード",
                                 "意匠_意匠新分類_コード値",
                                 "意匠_意匠新分類_コード値(日本語)",
                                 "商標_類_コード値",
                                 "商標_類_コード値(日本語)",
                                 "発明の名称等"};
  for (const char* t : titles) out.field(t);
  out.end_row();
}

void tokkyo_row(Out& out, const GeneratorOptions& options, std::uint64_t index) {
  Rng rng(row_seed(options.seed, 3, index));
  // Most rows belong to a small set of patent holders (every 50th corporation),
  // with a skew so that some hold many rights; a tenth name unknown
  // corporations. Each holder works in a few classes only, so that many rows are
  // equal in the kept columns.
  std::uint64_t corp;
  // The added 1 keeps the count above zero even without corporation rows; 1000 rows give 21
  // holders.
  const std::uint64_t holders = options.kihon_rows / 50 + 1;
  if (rng.chance(100)) {
    // Indexes from kihon_rows upward do not occur in the corporation table. With 1000 rows they
    // lie between 1000 and 1042.
    corp = options.kihon_rows + rng.below(static_cast<std::uint32_t>(holders * 2 + 1));
  } else {
    const std::uint64_t a = rng.below(static_cast<std::uint32_t>(holders));
    const std::uint64_t b = rng.below(static_cast<std::uint32_t>(holders));
    // The smaller of two draws favours low numbers. Draws of 3 and 17 with seed 7 give corporation
    // 3 * 50 + 7 = 157.
    corp = (a < b ? a : b) * 50 + (options.seed % 50);  // skewed towards small holder numbers
    // The last holder can land beyond the table: holder 20 of 1000 rows with seed 7 gives 1007,
    // which wraps to 7. The test for zero rows avoids a modulo by zero.
    if (corp >= options.kihon_rows) corp = options.kihon_rows == 0 ? 0 : corp % options.kihon_rows;
  }
  const Identity id = make_identity(options.seed, corp);
  // Computed from the corporation and not drawn, so that all rows of one holder get the same
  // starting point in the class tables.
  const std::uint32_t focus = static_cast<std::uint32_t>(Rng::mix(corp ^ options.seed) % 97);
  std::string s;
  out.field(corporate_number(corp));
  out.field(id.name);
  // One row in a hundred lacks the head office address, while the applicant's address two columns
  // further on is still written.
  out.field(rng.chance(10) ? std::string() : id.address);
  out.field(id.name);
  out.field(id.address);
  const std::uint32_t kind = rng.below(10);  // 0-5 patent, 6-7 design, 8-9 trademark
  const char* type = kind < 6 ? "特許" : (kind < 8 ? "意匠" : "商標");
  out.field(type);
  s.clear();
  append_number(s, 2000 + rng.below(25));
  s += "-";
  append_number(s, 100000 + rng.below(900000));
  out.field(s);
  s.clear();
  append_date(s, rng, 2000, 25, '-');
  out.field(s);
  if (kind < 6) {
    // A holder uses three neighbouring classes, wrapping at the end of the table: focus 15 gives
    // H05, A01 or A23.
    const PatentClass& c = PATENT_CLASSES[(focus + rng.below(3)) % PATENT_CLASSES.size()];
    s = c.code;
    s.push_back(static_cast<char>('B' + rng.below(20)));
    append_number(s, 1 + rng.below(40));
    s += "/";
    append_number(s, rng.below(100));
    out.field(s);
    // Adding the full code makes the text differ between codes of one class. Without the option
    // the text has only as many values as there are classes.
    if (options.distinct_patents) {
      out.field(std::string(c.jp) + "（" + s + "）");
    } else {
      out.field(c.jp);
    }
    s.assign(1, '2');
    append_number(s, rng.below(10));
    s.push_back(static_cast<char>('A' + rng.below(26)));
    append_number(s, rng.below(100));
    out.field(s);  // ThemeCode
    // Four empty fields stand for the design and trademark columns, so that the title lands in
    // column 16 for every kind of right.
    out.field("");
    out.field("");
    out.field("");
    out.field("");
  } else if (kind < 8) {
    out.field("");
    out.field("");
    out.field("");
    const DesignClass& c = DESIGN_CLASSES[(focus + rng.below(2)) % DESIGN_CLASSES.size()];
    s = c.code;
    s += "-";
    append_number(s, 10 + rng.below(80));
    out.field(s);
    // Here a random number is added as well, which gives up to 1000 texts for each code.
    if (options.distinct_patents) {
      std::string jp = std::string(c.jp) + "（" + s + "・";
      append_number(jp, rng.below(1000));
      out.field(jp + "）");
    } else {
      out.field(c.jp);
    }
    out.field("");
    out.field("");
  } else {
    // Skips the three patent and two design columns.
    for (int k = 0; k < 5; ++k) out.field("");
    const std::uint32_t cls = (focus + rng.below(3)) % TRADEMARK_JP.size();
    char buffer[8];
    // Two digits with a leading zero: cls 0 gives 01, cls 4 gives 13 and cls 11 gives 34.
    std::snprintf(buffer, sizeof buffer, "%02u", cls * 3 + 1);
    out.field(buffer);
    if (options.distinct_patents) {
      std::string jp = std::string(TRADEMARK_JP[cls]) + "（指定商品";
      append_number(jp, rng.below(100000));
      out.field(jp + "）");
    } else {
      out.field(TRADEMARK_JP[cls]);
    }
  }
  s = kind < 6 ? "改良された装置及びその製造方法" : (kind < 8 ? "包装用容器" : "標準文字商標");
  append_number(s, rng.below(1000));
  out.field(s);
  out.end_row();
}

// Streams header and rows to a file with one reused buffer, so memory use does not grow with the
// row count. The row callback receives the buffer and the row index. Returns false if the file
// cannot be opened, written or closed, and sets the message only if the caller passed a string for
// it.
template <typename Row>
bool write_rows(const std::filesystem::path& path, const GeneratorOptions& options, std::uint64_t rows,
                void (*header)(Out&), Row row, std::string* error) {
  // Binary mode keeps the chosen line ends as they are; text mode on Windows would turn each \n
  // into \r\n.
  std::FILE* file = open_file(path, "wb");
  if (file == nullptr) {
    if (error) *error = "cannot create \"" + path.string() + "\"";
    return false;
  }
  Out out;
  out.eol = options.crlf ? "\r\n" : "\n";
  out.text.reserve(1 << 23);
  header(out);
  bool ok = true;
  for (std::uint64_t i = 0; i < rows && ok; ++i) {
    row(out, i);
    // Writes out once fewer than 4096 of the reserved 8 MiB remain, so a row of ordinary length
    // fits without the buffer growing, and again after the last row.
    if (out.text.size() >= (1 << 23) - 4096 || i + 1 == rows) {
      ok = std::fwrite(out.text.data(), 1, out.text.size(), file) == out.text.size();
      out.text.clear();
    }
  }
  // Needed for a table without rows: the loop does not run then, and the header is still in the
  // buffer.
  if (ok && !out.text.empty()) ok = std::fwrite(out.text.data(), 1, out.text.size(), file) == out.text.size();
  // Closing flushes what the C library still holds, so a full disk may show only here. The file is
  // closed after a failed write too.
  if (std::fclose(file) != 0) ok = false;
  if (!ok && error) *error = "cannot write \"" + path.string() + "\"";
  return ok;
}

}  // namespace

// A leading digit from 1 to 9 followed by the index padded to twelve digits: index 10 gives
// 2000000000010. The result has 13 digits as long as the index stays below 10^12, and differs for
// each index because the index can be read from it.
std::string corporate_number(std::uint64_t index) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llu%012llu", static_cast<unsigned long long>(1 + index % 9),
                static_cast<unsigned long long>(index));
  return buffer;
}

// Builds the whole table in memory with the same header and row functions as write_kihon_csv, so
// both give the same text for equal options.
std::string kihon_csv(const GeneratorOptions& options) {
  Out out;
  out.eol = options.crlf ? "\r\n" : "\n";
  kihon_header(out);
  for (std::uint64_t i = 0; i < options.kihon_rows; ++i) kihon_row(out, options.seed, i);
  return out.text;
}

std::string tokkyo_csv(const GeneratorOptions& options) {
  Out out;
  out.eol = options.crlf ? "\r\n" : "\n";
  tokkyo_header(out);
  for (std::uint64_t i = 0; i < options.tokkyo_rows; ++i) tokkyo_row(out, options, i);
  return out.text;
}

bool write_kihon_csv(const std::filesystem::path& path, const GeneratorOptions& options, std::string* error) {
  return write_rows(
      path, options, options.kihon_rows, kihon_header,
      [&](Out& out, std::uint64_t i) { kihon_row(out, options.seed, i); }, error);
}

// The row function gets all options, not just the seed, because it needs kihon_rows to choose
// corporations. The corporation numbers match the other table only if both were made with the same
// seed and kihon_rows.
bool write_tokkyo_csv(const std::filesystem::path& path, const GeneratorOptions& options, std::string* error) {
  return write_rows(
      path, options, options.tokkyo_rows, tokkyo_header,
      [&](Out& out, std::uint64_t i) { tokkyo_row(out, options, i); }, error);
}

}  // namespace hojinavi::gen
