#pragma once
// Which proxy a download goes through.
//
// On every system the usual variables come first: `https_proxy`, `HTTPS_PROXY`,
// `all_proxy`, `ALL_PROXY` (the first that is set and not empty), with `no_proxy` /
// `NO_PROXY` naming the hosts that are reached directly. A proxy address may carry
// a user name and password ("http://user:password@host:port"); they are handed to
// the proxy and never shown or logged.
//
// On Windows, when none of those variables is set, the current user's system
// settings (Internet Options, as WinHTTP reads them): automatic detection and a PAC
// address are asked for the proxy of the URL itself; otherwise the fixed proxy with
// its bypass list. Without any of them, and on the other systems without the
// variables, downloads go directly.
//
// The proxy's authentication (Basic, NTLM, Negotiate) is left to the HTTP client:
// without a user name in the address it authenticates with the user's logon where
// the system allows it (Windows), and the application stores no password.
#include <string>
#include <string_view>

namespace hojinavi::proxy {

struct ProxyChoice {
  // The proxy as the HTTP client takes it, "scheme://[user:password@]host:port";
  // empty: direct.
  std::string url;
  // Hosts reached directly ("no_proxy" syntax: comma-separated names, a name also
  // stands for its subdomains, "*" for all), for the redirects of a download.
  std::string no_proxy;
};

// The proxy for a request to `url` (read anew at every call).
ProxyChoice proxy_for(const std::string& url);

// `proxy_url` without the user name and password: "http://host:port".
std::string display_address(std::string_view proxy_url);

// Whether `proxy_url` carries a user name (and maybe a password).
bool has_credentials(std::string_view proxy_url);

// The host of a URL ("https://Host:443/x" -> "host"), lower case, brackets of an
// IPv6 address removed.
std::string url_host(std::string_view url);

// Whether `host` is named by a "no_proxy" list.
bool matches_no_proxy(std::string_view list, std::string_view host);

// Whether `host` is named by a Windows bypass list: entries separated by ";" or
// blanks, "*" and "?" as wildcards, "<local>" for host names without a dot; an
// entry may carry a scheme ("https://") and a port, which are not compared.
bool matches_bypass_list(std::string_view list, std::string_view host);

// The proxy for HTTPS in a Windows proxy list: "host:port" for every scheme, or
// per scheme "http=host:port;https=host:port"; several entries are separated by ";"
// or blanks. The "https=" entry first, else the first entry without a scheme, as
// "http://host:port"; empty when the list has none for HTTPS.
std::string https_proxy_from_list(std::string_view list);

}  // namespace hojinavi::proxy
