#pragma once
// The download of a postal dataset with its size shown as it arrives.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/common/report.h"
#include "core/net/https_client.h"

namespace hojinavi::postara_engine {

// Reads the whole body like net::http_read_all; once a 200 answer is in, shows
// "{downloading_text}  0.0 MB", again after every further MB, and the whole size
// at the end.
inline net::HttpResponse read_all_showing_megabytes(const net::HttpRequest& request, std::string& body,
                                                    const std::string& downloading_text,
                                                    const std::function<void(const std::string&)>& show) {
  body.clear();
  bool shown = false;
  std::uint64_t next = 0;
  std::string last;
  const auto show_size = [&] {
    last = downloading_text + "  " + megabytes(body.size(), 1) + " MB";
    if (show) show(last);
  };
  net::HttpResponse response = net::http_stream(
      request,
      [&](std::string_view chunk) {
        body.append(chunk);
        if (shown && body.size() >= next) {
          next = (body.size() / 1048576 + 1) * 1048576;
          show_size();
        }
        return true;
      },
      [&](long status, const std::string&) {
        if (status == 200) {
          shown = true;
          next = 1048576;
          show_size();
        }
        return true;
      });
  // The whole size at the end.
  if (shown && response.ok && last != downloading_text + "  " + megabytes(body.size(), 1) + " MB") show_size();
  return response;
}

}  // namespace hojinavi::postara_engine
