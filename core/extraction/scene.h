#pragma once
// The four extraction scenes. Placeholder: members only, properties to come.
namespace hojinavi {

enum class Scene {
  BY_BUSINESS_ITEMS,
  BY_PATENT_INFO,
  BY_DESIGN_INFO,
  BY_TRADEMARK_INFO,
};

}  // namespace hojinavi
