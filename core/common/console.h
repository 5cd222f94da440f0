#pragma once
// The standard output and error of a console program as UTF-8 text: every text
// written to std::cout and std::cerr reaches its reader through
// platform::write_standard_stream, whole characters at a time, so that a
// Windows console shows Japanese whatever its code page, and a file or a pipe
// gets the UTF-8 bytes.
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace hojinavi {

// A stream buffer that collects UTF-8 text and hands it to `sink` in pieces that
// end on a whole character: at every flush and whenever a line end was written
// (a character cut by the flush waits for its remaining bytes). What remains is
// handed over when the buffer goes.
class Utf8StreamBuffer : public std::streambuf {
 public:
  using Sink = std::function<bool(std::string_view)>;
  explicit Utf8StreamBuffer(Sink sink);
  ~Utf8StreamBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Hands over everything up to the last whole character; false when the sink failed.
  bool _flush_whole_characters();
  Sink sink_;
  std::string pending_;
};

// The length of the longest start of `text` that ends on a whole UTF-8
// character (an incomplete sequence at the end is left out; bytes that are not
// UTF-8 count as whole characters, so nothing waits for ever).
std::size_t whole_utf8_prefix(std::string_view text);

// Puts std::cout and std::cerr on such buffers over the process's standard
// output and error, for the rest of the run (the first call does it; later
// calls do nothing). Call it after any std::ios::sync_with_stdio(false), which
// replaces the standard streams' buffers.
void route_standard_streams_as_utf8();

}  // namespace hojinavi
