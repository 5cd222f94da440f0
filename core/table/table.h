#pragma once
// Placeholder: the columnar table library replaces this file.
namespace hojinavi {
class Table {};
}  // namespace hojinavi
