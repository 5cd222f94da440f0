#pragma once
// The system's only settings: where the two download services live and an extra
// trusted certificate authority. All three come from environment variables and are
// read anew at every call, so a test (or a user) can change them at run time.
//
//   HOJINAVI_GBIZINFO_BASE_URL   scheme, host and optional port of the gBizINFO
//                                download service (default "https://info.gbiz.go.jp")
//   HOJINAVI_JAPANPOST_BASE_URL  scheme, host and optional port of Japan Post's
//                                downloads (default "https://www.post.japanpost.jp")
//   HOJINAVI_CA_FILE             a PEM bundle of extra certificate authorities that
//                                are trusted in addition to the system's own ones
//                                (never instead of them); unset or empty: none
//
// Certificate verification can never be switched off by any setting.
#include <string>

namespace hojinavi {

inline constexpr const char* DEFAULT_GBIZINFO_BASE_URL = "https://info.gbiz.go.jp";
inline constexpr const char* DEFAULT_JAPANPOST_BASE_URL = "https://www.post.japanpost.jp";

// Base URL without a trailing "/" (a trailing "/" in the variable is removed).
std::string gbizinfo_base_url();
std::string japanpost_base_url();
// Path of the extra CA bundle, or empty text when none is set.
std::string extra_ca_file();

}  // namespace hojinavi
