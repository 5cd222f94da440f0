#pragma once
// HTTPS client on libcurl.
//
// - GET and body-less POST.
// - The server certificate and host name are always verified, against the system's
//   trusted CAs plus the optional extra bundle of HOJINAVI_CA_FILE (settings.h).
//   There is no way to switch verification off.
// - Connect time-out and idle time-out (the transfer fails when no byte arrives for
//   that long); an optional overall time-out (0 = none).
// - Redirects are followed (at most 10, only to http/https); the final URL is reported.
// - The proxy of core/common/proxy.h, with Basic, NTLM or Negotiate authentication
//   (the user's logon where the system allows it); a failure that lies with the
//   proxy names it (proxy_address, proxy_failure_text).
// - The body is streamed to a callback (which may abort the transfer by returning
//   false), read whole into memory, or written to a file.
// Failures are values: `ok` false with an error message; nothing is thrown.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace hojinavi::net {

enum class HttpMethod { GET, POST };

struct HttpRequest {
  std::string url;
  HttpMethod method = HttpMethod::GET;  // POST is sent with an empty body
  long connect_timeout_seconds = 10;
  // The transfer fails when no data has arrived for this many seconds (0 = never).
  long idle_timeout_seconds = 10;
  // Limit on the whole transfer (0 = no limit).
  long total_timeout_seconds = 0;
  bool follow_redirects = true;
  // Optional abort request, asked at least every 100 ms during the whole transfer,
  // from before the connection is made to the body's last byte, also while the
  // server sends nothing: a true answer ends the transfer at once (then `aborted`
  // is true).
  std::function<bool()> should_abort;
  // The transfer fails when it delivers less than `low_speed_limit_bytes` per
  // second for `low_speed_time_seconds` on end (0: no floor).
  long low_speed_limit_bytes = 0;
  long low_speed_time_seconds = 0;
  // Limit on the body as delivered (after any Content-Encoding is undone; 0 = no
  // limit): a longer body ends the transfer with an error (`too_large` true).
  std::uint64_t max_body_bytes = 0;
  // Called once with the final response's Content-Length (0 when it has none),
  // just before the status callback.
  std::function<void(std::uint64_t content_length)> on_content_length;
};

struct HttpResponse {
  // True when a complete HTTP response was received (any status code, 404 included).
  // False on connection failure, TLS/certificate failure, time-out, a body cut
  // short, a failed write, or an abort by the body callback or by `should_abort`
  // (then `aborted` is true).
  bool ok = false;
  bool aborted = false;
  long status_code = 0;              // 0 when no response arrived
  std::string final_url;             // address of the last response, after redirects
  std::string error;                 // human-readable message when !ok
  std::uint64_t body_bytes = 0;      // bytes delivered to the sink (callback/string/file)
  std::uint64_t content_length = 0;  // the final response's Content-Length, 0 when none
  bool too_large = false;            // the body went beyond max_body_bytes
  // Set when the failure lies with the proxy (no tunnel through it came about: it
  // could not be resolved or reached, or it refused the tunnel): the proxy's address
  // without credentials, and its answer to the tunnel request (407: it wants other
  // credentials; 0: no answer).
  std::string proxy_address;
  long proxy_status = 0;
};

// The status line that names a failed proxy, "プロキシ（http://host:port）…。";
// empty when the failure of `response` does not lie with a proxy.
std::string proxy_failure_text(const HttpResponse& response);

// Receives the body piece by piece; return false to abort the transfer.
using BodyCallback = std::function<bool(std::string_view chunk)>;
// Called once when the response headers of the final response are in, before any
// body bytes; return false to skip the body (the transfer ends, ok stays true).
// Lets a caller refuse to stream the body of a non-200 answer.
using StatusCallback = std::function<bool(long status_code, const std::string& final_url)>;

// Streams the body to `on_body`. Bodies of every status are delivered unless
// `on_status` returns false.
HttpResponse http_stream(const HttpRequest& request, const BodyCallback& on_body, const StatusCallback& on_status = {});

// Reads the whole body into `body` (cleared first).
HttpResponse http_read_all(const HttpRequest& request, std::string& body);

// Writes the body to `path` (created/replaced) only when the status is 200; for any
// other status no file is written. On a failure a partly written file is removed.
HttpResponse http_download_to_file(const HttpRequest& request, const std::filesystem::path& path);

}  // namespace hojinavi::net
