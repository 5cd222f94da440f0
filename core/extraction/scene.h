#pragma once
// The four extraction scenes and everything that differs between them: the
// display name, the screen title, the category columns of the
// by-patent-information table, the third sort key of the output file and the
// output columns with their headers.
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace hojinavi {

enum class Scene {
  BY_BUSINESS_ITEMS = 1,
  BY_PATENT_INFO = 2,
  BY_DESIGN_INFO = 3,
  BY_TRADEMARK_INFO = 4,
};

// Every scene, in member order.
inline constexpr std::array<Scene, 4> ALL_SCENES = {Scene::BY_BUSINESS_ITEMS, Scene::BY_PATENT_INFO,
                                                    Scene::BY_DESIGN_INFO, Scene::BY_TRADEMARK_INFO};

// An ordered list of (column name, output header); the order is the column
// order of the output file.
using RenameMap = std::vector<std::pair<std::string, std::string>>;

// Display name used inside status texts, e.g. "特許".
const std::string& name(Scene scene);
// The main screen's title line, e.g. "「特許情報」による法人情報の抽出".
const std::string& title(Scene scene);
// Category code column and its Japanese description column; empty for
// BY_BUSINESS_ITEMS, whose categories are the fixed BUSINESS_ITEMS.
const std::vector<std::string>& category_columns(Scene scene);
// The third sort key of the output file, after PrefCode and Address.
const std::string& sort_column(Scene scene);
// The output columns, in order, each with its header text.
const RenameMap& rename_map(Scene scene);

}  // namespace hojinavi
