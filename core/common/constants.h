#pragma once
// Product constants: fixed values, no user setting changes them.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace hojinavi {

inline constexpr std::string_view PRODUCT_NAME = "法人情報抽出アプリ HOJINAVI";
#ifndef HOJINAVI_VERSION_TEXT
#error "HOJINAVI_VERSION_TEXT comes from the build (project(VERSION) in CMakeLists.txt)"
#endif
inline constexpr std::string_view VERSION = "Version " HOJINAVI_VERSION_TEXT;
inline constexpr std::string_view COPYRIGHT = "Copyright © 2026 The HOJINAVI developers";
// Base name of the log file.
inline constexpr std::string_view FILE_NAME = "HOJINAVI";
// Folder of the log file, relative to the working folder.
inline constexpr std::string_view LOG_DIR_PATH = "./logs";
// Scratch folder for downloads, relative to the working folder.
inline constexpr std::string_view TEMP_DIR = "__temp";
// Name of the downloaded archive inside TEMP_DIR.
inline constexpr std::string_view DOWNLOADED_FILE = "downloaded_file.zip";

// The file in the working folder whose lock a running window or fetch holds, so
// that a second one does not share the caches, "__temp" and the log.
inline constexpr std::string_view LOCK_FILE = "HOJINAVI.lock";
// Folder in the user's documents folder that the application uses when the
// folder it was started in cannot be written.
inline constexpr std::string_view USER_DATA_DIR = "HOJINAVI";

// "./logs/HOJINAVI.log"
std::string_view log_file_path();

struct Prefecture {
  std::string_view name;  // full name with its suffix, e.g. "東京都"
  std::uint8_t code;      // JIS X 0401 code, 1 to 47
};

// The 47 prefectures in ascending code order; lookups try them in this order.
inline constexpr std::array<Prefecture, 47> PREF_DICT = {{
    {"北海道", 1},  {"青森県", 2},    {"岩手県", 3},  {"宮城県", 4},    {"秋田県", 5},  {"山形県", 6},
    {"福島県", 7},  {"茨城県", 8},    {"栃木県", 9},  {"群馬県", 10},   {"埼玉県", 11}, {"千葉県", 12},
    {"東京都", 13}, {"神奈川県", 14}, {"新潟県", 15}, {"富山県", 16},   {"石川県", 17}, {"福井県", 18},
    {"山梨県", 19}, {"長野県", 20},   {"岐阜県", 21}, {"静岡県", 22},   {"愛知県", 23}, {"三重県", 24},
    {"滋賀県", 25}, {"京都府", 26},   {"大阪府", 27}, {"兵庫県", 28},   {"奈良県", 29}, {"和歌山県", 30},
    {"鳥取県", 31}, {"島根県", 32},   {"岡山県", 33}, {"広島県", 34},   {"山口県", 35}, {"徳島県", 36},
    {"香川県", 37}, {"愛媛県", 38},   {"高知県", 39}, {"福岡県", 40},   {"佐賀県", 41}, {"長崎県", 42},
    {"熊本県", 43}, {"大分県", 44},   {"宮崎県", 45}, {"鹿児島県", 46}, {"沖縄県", 47},
}};

// The code of a prefecture given by its full name; 0 when the name is not one.
std::uint8_t pref_code(std::string_view name);

}  // namespace hojinavi
