#include "core/net/https_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "core/common/file_io.h"
#include "core/common/platform.h"
#include "core/common/proxy.h"
#include "core/common/settings.h"

namespace hojinavi::net {
namespace {

// curl's global set-up must come before the first handle and is not guaranteed to tolerate
// concurrent calls in every build, so concurrent first requests wait here for one initialization.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The CA bundle to trust: the system's bundle followed by the extra bundle of the
// settings. Empty text means "curl's defaults" (no extra bundle set).
bool build_ca_bundle(std::string& bundle, std::string& error) {
  bundle.clear();
  const std::string extra = extra_ca_file();
  if (extra.empty()) return true;
  std::string extra_pem;
  if (!read_file(extra, extra_pem)) {
    error = "cannot read the CA file \"" + extra + "\"";
    return false;
  }
  // A bundle handed to curl replaces its default CA file, so the system's certificates are read in
  // and placed before the extra ones; otherwise setting an extra bundle would drop them.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info != nullptr && info->cainfo != nullptr) {
    std::string system_pem;
    if (read_file(info->cainfo, system_pem)) bundle = std::move(system_pem);
  }
  // Without this line break the last END line of one bundle and the first BEGIN line of the next
  // could run together and spoil the PEM text.
  if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  bundle += extra_pem;
  return true;
}

struct Transfer {
  const BodyCallback* on_body = nullptr;
  const StatusCallback* on_status = nullptr;
  CURL* curl = nullptr;
  bool status_reported = false;
  bool skip_body = false;
  bool aborted = false;
  bool idle_timed_out = false;
  bool too_large = false;
  std::uint64_t max_body_bytes = 0;
  std::uint64_t content_length = 0;
  const std::function<void(std::uint64_t)>* on_content_length = nullptr;
  const std::function<bool()>* should_abort = nullptr;
  std::uint64_t bytes = 0;
  long idle_timeout_seconds = 0;
  // Starts at -1, a value no byte count has, so the first progress call always counts as movement
  // and starts the idle clock afresh.
  curl_off_t last_seen = -1;  // bytes received (up or down) at the last progress
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
};

// Ends the transfer when no byte has moved for the idle time-out, or when the
// caller asks for an abort. curl calls this at least once a second while a
// transfer waits, the connect phase included (and perform() asks more often).
int progress_callback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.should_abort != nullptr && *t.should_abort && (*t.should_abort)()) {
    t.aborted = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t seen = dlnow + ulnow;
  if (seen != t.last_seen) {
    t.last_seen = seen;
    t.last_progress = now;
    return 0;
  }
  if (t.idle_timeout_seconds > 0 && now - t.last_progress >= std::chrono::seconds(t.idle_timeout_seconds)) {
    t.idle_timed_out = true;
    return 1;
  }
  return 0;
}

long response_code(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string effective_url(CURL* curl) {
  char* url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
  return url == nullptr ? std::string() : std::string(url);
}

// Reports the status once; false when the body is to be skipped.
bool report_status(Transfer& t) {
  // Reached from each body chunk and once more after a successful transfer; the flag makes the
  // caller's callbacks run a single time, while skip_body keeps the answer for later calls.
  if (!t.status_reported) {
    t.status_reported = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      t.content_length = static_cast<std::uint64_t>(length);
    }
    if (t.on_content_length != nullptr && *t.on_content_length) (*t.on_content_length)(t.content_length);
    if (t.on_status != nullptr && *t.on_status) {
      t.skip_body = !(*t.on_status)(response_code(t.curl), effective_url(t.curl));
    }
  }
  return !t.skip_body;
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!report_status(t)) return CURL_WRITEFUNC_ERROR;
  // Written as a subtraction so the sum cannot overflow. With a limit of 100 and 90 bytes
  // delivered, a chunk of 10 passes and one of 11 is refused whole, before the sink sees any of
  // it.
  if (t.max_body_bytes > 0 && (t.bytes > t.max_body_bytes || length > t.max_body_bytes - t.bytes)) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.on_body != nullptr && *t.on_body) {
    if (!(*t.on_body)(std::string_view(data, length))) {
      t.aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Counted only after the sink accepts the chunk, so body_bytes leaves out a chunk that was
  // refused.
  t.bytes += length;
  return length;
}

// How often a transfer with an abort request asks it, also while nothing arrives.
constexpr int ABORT_POLL_MILLISECONDS = 100;

// Runs the transfer. With an abort request it runs on a multi handle whose wait
// for the socket ends every ABORT_POLL_MILLISECONDS, so that the request is
// asked that often whatever the server sends (curl's progress callback comes
// only about once a second while the transfer is idle).
CURLcode perform(CURL* curl, Transfer& t) {
  if (t.should_abort == nullptr || !*t.should_abort) return curl_easy_perform(curl);
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return curl_easy_perform(curl);
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return curl_easy_perform(curl);
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
      }
      break;
    }
    if ((*t.should_abort)()) {
      t.aborted = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, ABORT_POLL_MILLISECONDS, nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace

HttpResponse http_stream(const HttpRequest& request, const BodyCallback& on_body, const StatusCallback& on_status) {
  global_init_once();
  HttpResponse response;
  std::string ca_bundle;
  if (!build_ca_bundle(ca_bundle, response.error)) return response;

  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    response.error = "cannot create an HTTP session";
    return response;
  }
  Transfer transfer;
  transfer.on_body = &on_body;
  transfer.on_status = &on_status;
  transfer.curl = curl;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only HTTPS, also after redirects; the peer and its host name are always verified.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) {
    curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  // Windows: the system's certificate store, besides the extra bundle above.
  if (platform::use_native_ca_store())
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  // The proxy is always set here (empty text: none), so that curl reads no proxy
  // variable of its own.
  const proxy::ProxyChoice proxy = proxy::proxy_for(request.url);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.url.c_str());
  if (!proxy.url.empty()) {
    if (!proxy.no_proxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    // Without a user name in the address: the user's logon (SSPI's current
    // credentials on Windows, a Kerberos ticket elsewhere).
    if (!proxy::has_credentials(proxy.url)) curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":");
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  transfer.idle_timeout_seconds = request.idle_timeout_seconds;
  transfer.should_abort = &request.should_abort;
  transfer.max_body_bytes = request.max_body_bytes;
  transfer.on_content_length = &request.on_content_length;
  if (request.idle_timeout_seconds > 0 || request.should_abort) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  }
  if (request.total_timeout_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.total_timeout_seconds);
  }
  if (request.method == HttpMethod::POST) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "HOJINAVI/" HOJINAVI_VERSION_TEXT);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  if (request.low_speed_limit_bytes > 0 && request.low_speed_time_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_limit_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.low_speed_time_seconds);
  }
  const CURLcode code = perform(curl, transfer);
  response.status_code = response_code(curl);
  response.final_url = effective_url(curl);
  response.body_bytes = transfer.bytes;
  response.content_length = transfer.content_length;
  if (code == CURLE_OK) {
    report_status(transfer);  // an empty body never reached the write callback
    response.ok = true;
  } else if (code == CURLE_WRITE_ERROR && transfer.skip_body) {
    response.ok = true;
  } else if (code == CURLE_WRITE_ERROR && transfer.too_large) {
    response.too_large = true;
    response.error = "the response body is larger than " + std::to_string(request.max_body_bytes) + " bytes";
  } else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.idle_timed_out) {
    response.error =
        "no data received for " + std::to_string(request.idle_timeout_seconds) + " seconds (read time-out)";
  } else if ((code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK) && transfer.aborted) {
    response.aborted = true;
    response.error = "the transfer was aborted";
  } else {
    response.error = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') response.error += std::string(": ") + error_buffer;
  }
  if (!response.ok && !response.aborted && !response.too_large && !proxy.url.empty()) {
    // Through an HTTP proxy every HTTPS request begins with a tunnel; a failure
    // before the tunnel stands lies with the proxy.
    long tunnel = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (tunnel < 200 || tunnel > 299) {
      response.proxy_address = proxy::display_address(proxy.url);
      response.proxy_status = tunnel;
      response.error += " (proxy " + response.proxy_address;
      if (tunnel != 0) response.error += ", tunnel refused with status " + std::to_string(tunnel);
      response.error += ")";
    }
  }
  curl_easy_cleanup(curl);
  return response;
}

std::string proxy_failure_text(const HttpResponse& response) {
  if (response.proxy_address.empty()) return {};
  if (response.proxy_status == 407) return "プロキシ（" + response.proxy_address + "）の認証に失敗しました。";
  return "プロキシ（" + response.proxy_address + "）を経由して接続できませんでした。";
}

// Appends bodies of any status, and after a failure body still holds the part that arrived, so
// check ok and status_code before using it.
HttpResponse http_read_all(const HttpRequest& request, std::string& body) {
  body.clear();
  return http_stream(request, [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
}

HttpResponse http_download_to_file(const HttpRequest& request, const std::filesystem::path& path) {
  std::FILE* file = nullptr;
  bool write_failed = false;
  HttpResponse response = http_stream(
      request,
      [&](std::string_view chunk) {
        if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
          write_failed = true;
          return false;
        }
        return true;
      },
      [&](long status, const std::string&) {
        if (status != 200) return false;
        file = open_file(path, "wb");
        if (file == nullptr) {
          write_failed = true;
          return false;
        }
        return true;
      });
  bool close_failed = false;
  if (file != nullptr) close_failed = std::fclose(file) != 0;
  if (write_failed || close_failed) {
    response.ok = false;
    response.aborted = false;
    response.error = "cannot write the file \"" + path_to_utf8(path) + "\"";
  }
  if (!response.ok || response.status_code != 200) {
    std::error_code ignored;
    if (file != nullptr) std::filesystem::remove(path, ignored);
  }
  return response;
}

}  // namespace hojinavi::net
