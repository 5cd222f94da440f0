#pragma once
// The 71 business-item categories under which a corporation can be qualified
// for government procurement, in the order the business-items grid shows them.
#include <array>
#include <cstddef>
#include <string_view>

namespace hojinavi {

struct BusinessItem {
  std::string_view category_number;  // three decimal digits, e.g. "101"
  std::string_view category_name;    // group label + item, e.g. "［物品の製造］図書類"
};

inline constexpr std::size_t BUSINESS_ITEM_COUNT = 71;

// Never changed; the grid works on its own copies.
extern const std::array<BusinessItem, BUSINESS_ITEM_COUNT> BUSINESS_ITEMS;

}  // namespace hojinavi
