#pragma once
// The two gBizINFO datasets: display name, download address, CSV layout.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/table/table.h"

namespace hojinavi {

enum class DownloadData { KIHON_JOHO = 1, TOKKYO_JOHO = 2 };

// Both members, in order.
inline constexpr std::array<DownloadData, 2> ALL_DOWNLOAD_DATA = {DownloadData::KIHON_JOHO, DownloadData::TOKKYO_JOHO};

struct SchemaField {
  std::string name;
  DataType type;
};

// "法人活動情報の基本情報" / "法人活動情報の特許情報".
std::string_view name(DownloadData member);
// The download address on the gBizINFO host of the settings (read at each call):
// {base}/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8 (12 for the patents).
std::string url(DownloadData member);
// The CSV layout, by position (22 or 16 text columns).
const std::vector<SchemaField>& schema(DownloadData member);
// The schema's names in order.
std::vector<std::string> column_names(DownloadData member);
// Both files start with a header row.
bool has_header(DownloadData member);
// The integer value (1 or 2).
inline int value(DownloadData member) { return static_cast<int>(member); }

}  // namespace hojinavi
