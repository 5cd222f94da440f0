/*
 * Looks up the fixed texts and column lists of a scene, each accessor switching over
 * function-local statics. The statics are built on an accessor's first call and returned by
 * reference, so callers share one copy that lasts until the statics are destroyed at exit. The
 * output columns start from one common list, to which the category scenes add their code and
 * description columns. A value that matches no case leaves the switch and ends in
 * std::invalid_argument.
 */
#include "core/extraction/scene.h"

#include <stdexcept>

namespace hojinavi {

namespace {

// The 18 columns every output file begins with.
RenameMap _base_rename_map() {
  // Position here is position in the output, so an entry inserted in the middle shifts the later
  // columns of every scene.
  return {
      {"CorporateNumber", "法人番号"},
      {"CorporateName", "法人名"},
      {"Furigana", "法人名ふりがな"},
      {"PostCode", "郵便番号"},
      {"Address", "本社所在地"},
      {"PrefCode", "都道府県コード"},
      {"RepresentativeName", "法人代表者名"},
      {"RepresentativeTitle", "法人代表者役職"},
      {"CapitalStock", "資本金"},
      {"EmployeeCount", "従業員数"},
      {"MaleEmployeeCount", "企業規模詳細(男性)"},
      {"FemaleEmployeeCount", "企業規模詳細(女性)"},
      {"BusinessItemList", "営業品目リスト"},
      {"WebSite", "企業ホームページ"},
      {"IncorporationDate", "設立年月日"},
      {"YearFounded", "創業年"},
      {"LastUpdated", "最終更新日"},
      {"CertificationGrade", "資格等級"},
  };
}

// Appends the code first and its description second: on the 18 base entries they become columns 19
// and 20. The map is taken by value, so the caller's temporary is extended without copying the
// list.
RenameMap _with(RenameMap map, std::pair<std::string, std::string> code,
                std::pair<std::string, std::string> description) {
  map.push_back(std::move(code));
  map.push_back(std::move(description));
  return map;
}

// Being [[noreturn]], it lets the accessors end without a return value after their switch.
[[noreturn]] void _bad_scene() { throw std::invalid_argument("unknown Scene value"); }

}  // namespace

const std::string& name(Scene scene) {
  static const std::string business = "営業品目", patent = "特許", design = "意匠", trademark = "商標";
  switch (scene) {
    case Scene::BY_BUSINESS_ITEMS:
      return business;
    case Scene::BY_PATENT_INFO:
      return patent;
    case Scene::BY_DESIGN_INFO:
      return design;
    case Scene::BY_TRADEMARK_INFO:
      return trademark;
  }
  // Reached only by a value cast from outside the enumerators, such as static_cast<Scene>(0).
  _bad_scene();
}

const std::string& title(Scene scene) {
  static const std::string business = "「営業品目」による法人情報の抽出", patent = "「特許情報」による法人情報の抽出",
                           design = "「意匠情報」による法人情報の抽出", trademark = "「商標情報」による法人情報の抽出";
  switch (scene) {
    case Scene::BY_BUSINESS_ITEMS:
      return business;
    case Scene::BY_PATENT_INFO:
      return patent;
    case Scene::BY_DESIGN_INFO:
      return design;
    case Scene::BY_TRADEMARK_INFO:
      return trademark;
  }
  _bad_scene();
}

const std::vector<std::string>& category_columns(Scene scene) {
  static const std::vector<std::string> business = {};
  static const std::vector<std::string> patent = {"PatentMainCategory", "PatentClassificationCodeJP"};
  static const std::vector<std::string> design = {"DesignMainCategory", "DesignClassificationCodeJP"};
  static const std::vector<std::string> trademark = {"TrademarkClassificationCode", "TrademarkClassificationCodeJP"};
  switch (scene) {
    case Scene::BY_BUSINESS_ITEMS:
      return business;
    case Scene::BY_PATENT_INFO:
      return patent;
    case Scene::BY_DESIGN_INFO:
      return design;
    case Scene::BY_TRADEMARK_INFO:
      return trademark;
  }
  _bad_scene();
}

// For the three category scenes this is the first entry of category_columns, the code and not its
// description. The same column names are spelled out again in rename_map, so a renamed column has
// to change in all three places.
const std::string& sort_column(Scene scene) {
  static const std::string business = "BusinessItemList", patent = "PatentMainCategory", design = "DesignMainCategory",
                           trademark = "TrademarkClassificationCode";
  switch (scene) {
    case Scene::BY_BUSINESS_ITEMS:
      return business;
    case Scene::BY_PATENT_INFO:
      return patent;
    case Scene::BY_DESIGN_INFO:
      return design;
    case Scene::BY_TRADEMARK_INFO:
      return trademark;
  }
  _bad_scene();
}

const RenameMap& rename_map(Scene scene) {
  // The first call builds all four maps, whichever scene is asked for, and C++ guards that
  // initialisation against concurrent callers. This one keeps the 18 base columns; the others have
  // 20.
  static const RenameMap business = _base_rename_map();
  static const RenameMap patent = _with(_base_rename_map(), {"PatentMainCategory", "特許_FI分類_コード値"},
                                        {"PatentClassificationCodeJP", "特許_FI分類_コード値(日本語)"});
  static const RenameMap design = _with(_base_rename_map(), {"DesignMainCategory", "意匠_意匠新分類_コード値"},
                                        {"DesignClassificationCodeJP", "意匠_意匠新分類_コード値(日本語)"});
  static const RenameMap trademark = _with(_base_rename_map(), {"TrademarkClassificationCode", "商標_類_コード値"},
                                           {"TrademarkClassificationCodeJP", "商標_類_コード値(日本語)"});
  switch (scene) {
    case Scene::BY_BUSINESS_ITEMS:
      return business;
    case Scene::BY_PATENT_INFO:
      return patent;
    case Scene::BY_DESIGN_INFO:
      return design;
    case Scene::BY_TRADEMARK_INFO:
      return trademark;
  }
  _bad_scene();
}

}  // namespace hojinavi
