#include "core/common/proxy.h"

#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <winhttp.h>
#endif

namespace hojinavi::proxy {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of(separators, start);
    const std::string_view part = trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string first_variable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// "host:port" -> "http://host:port"; an address with a scheme stays as it is.
std::string with_scheme(std::string_view address) {
  if (address.find("://") != std::string_view::npos) return std::string(address);
  return "http://" + std::string(address);
}

// Case-insensitive match with "*" (any run) and "?" (one character).
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// An address entry without its scheme, path and port: "https://*.example.jp:443" ->
// "*.example.jp"; "[::1]:8080" -> "::1".
std::string_view entry_host(std::string_view entry) {
  if (const auto scheme = entry.find("://"); scheme != std::string_view::npos) entry.remove_prefix(scheme + 3);
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) entry = entry.substr(0, slash);
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find(']');
    return close == std::string_view::npos ? entry.substr(1) : entry.substr(1, close - 1);
  }
  if (const auto colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(':') == colon)
    entry = entry.substr(0, colon);
  return entry;
}

#if defined(_WIN32)
std::string narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring out(static_cast<std::size_t>(size - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// The proxy that automatic detection or the PAC file names for `url`: true when
// they answered (`proxy` empty for a direct connection), false when neither is
// set or they could not answer.
bool proxy_by_script(const std::string& url, bool auto_detect, const std::string& pac_url, std::string& proxy) {
  if (!auto_detect && pac_url.empty()) return false;
  HINTERNET session =
      WinHttpOpen(L"HOJINAVI", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return false;
  // A PAC server or a detection that does not answer must not hold the download up
  // for minutes: 5 s for each of the name lookup, the connection, the request and
  // the answer (WinHTTP's defaults wait without end for the name and a minute for the rest).
  WinHttpSetTimeouts(session, 5000, 5000, 5000, 5000);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  const std::wstring wide_pac = widen(pac_url);
  if (auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!pac_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = wide_pac.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  const std::wstring wide_url = widen(url);
  WINHTTP_PROXY_INFO info{};
  const bool answered = WinHttpGetProxyForUrl(session, wide_url.c_str(), &options, &info) != FALSE;
  if (answered) {
    proxy.clear();
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) proxy = https_proxy_from_list(narrow(info.lpszProxy));
  }
  if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  WinHttpCloseHandle(session);
  return answered;
}

// The current user's Internet Options for `url`; empty: direct.
std::string system_proxy(const std::string& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  const bool auto_detect = config.fAutoDetect != FALSE;
  const std::string pac_url = narrow(config.lpszAutoConfigUrl);
  const std::string fixed = narrow(config.lpszProxy);
  const std::string bypass = narrow(config.lpszProxyBypass);
  for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
  std::string proxy;
  // Windows falls back on the fixed proxy when detection finds no script.
  if (proxy_by_script(url, auto_detect, pac_url, proxy)) return proxy;
  if (fixed.empty() || matches_bypass_list(bypass, url_host(url))) return {};
  return https_proxy_from_list(fixed);
}
#else
std::string system_proxy(const std::string&) { return {}; }
#endif

}  // namespace

std::string url_host(std::string_view url) { return to_lower(entry_host(url.substr(0, url.find_first_of("?#")))); }

bool has_credentials(std::string_view proxy_url) {
  if (const auto scheme = proxy_url.find("://"); scheme != std::string_view::npos) proxy_url.remove_prefix(scheme + 3);
  const auto at = proxy_url.rfind('@');
  return at != std::string_view::npos && at < proxy_url.find('/');
}

std::string display_address(std::string_view proxy_url) {
  std::string scheme = "http://";
  if (const auto pos = proxy_url.find("://"); pos != std::string_view::npos) {
    scheme = std::string(proxy_url.substr(0, pos + 3));
    proxy_url.remove_prefix(pos + 3);
  }
  const auto slash = proxy_url.find('/');
  std::string_view authority = proxy_url.substr(0, slash);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return scheme + std::string(authority);
}

bool matches_no_proxy(std::string_view list, std::string_view host) {
  if (host.empty()) return false;
  const std::string name = to_lower(host);
  for (const std::string_view raw : split(list, ", ")) {
    if (raw == "*") return true;
    std::string entry = to_lower(entry_host(raw));
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (name == entry) return true;
    if (name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

bool matches_bypass_list(std::string_view list, std::string_view host) {
  if (host.empty()) return false;
  for (const std::string_view entry : split(list, "; \t\r\n")) {
    if (entry == "<local>") {
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return true;
      continue;
    }
    if (wildcard_match(entry_host(entry), host)) return true;
  }
  return false;
}

std::string https_proxy_from_list(std::string_view list) {
  std::string_view plain;
  for (const std::string_view entry : split(list, "; \t\r\n")) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (plain.empty()) plain = entry;
      continue;
    }
    if (to_lower(trim(entry.substr(0, equals))) == "https") {
      const std::string_view address = trim(entry.substr(equals + 1));
      if (!address.empty()) return with_scheme(address);
    }
  }
  return plain.empty() ? std::string() : with_scheme(plain);
}

ProxyChoice proxy_for(const std::string& url) {
  ProxyChoice choice;
  const std::string variable = first_variable({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  if (!variable.empty()) {
    choice.no_proxy = first_variable({"no_proxy", "NO_PROXY"});
    if (matches_no_proxy(choice.no_proxy, url_host(url))) return ProxyChoice{};
    choice.url = with_scheme(variable);
    return choice;
  }
  choice.url = system_proxy(url);
  return choice;
}

}  // namespace hojinavi::proxy
