/*
 * Collects text in pending_ and passes it to a sink in pieces that end on a whole UTF-8 character.
 * Writes through overflow and xsputn only queue until a line end arrives, sync hands over on a
 * flush, and the destructor gives out the rest, a cut character included. whole_utf8_prefix
 * decides where a piece ends, and route_standard_streams_as_utf8 installs two such buffers under
 * std::cout and std::cerr.
 */
#include "core/common/console.h"

#include <iostream>

#include "core/common/platform.h"

namespace hojinavi {

std::size_t whole_utf8_prefix(std::string_view text) {
  // Look back over at most three continuation bytes for the start of the last character.
  std::size_t i = text.size();
  std::size_t continuation = 0;
  while (i > 0 && continuation < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  if (i == 0) return text.size();
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  std::size_t length = 1;
  if ((lead & 0xE0) == 0xC0)
    length = 2;
  else if ((lead & 0xF0) == 0xE0)
    length = 3;
  else if ((lead & 0xF8) == 0xF0)
    length = 4;
  else
    return text.size();  // ASCII or a byte that starts nothing: whole
  // The character あ is E3 81 82: with only E3 81 at the end, continuation is 1 and length is 3, so
  // 2 < 3 and the cut falls before E3.
  return continuation + 1 < length ? i - 1 : text.size();
}

Utf8StreamBuffer::Utf8StreamBuffer(Sink sink) : sink_(std::move(sink)) {}

Utf8StreamBuffer::~Utf8StreamBuffer() {
  if (!pending_.empty()) sink_(pending_);
}

bool Utf8StreamBuffer::_flush_whole_characters() {
  const std::size_t whole = whole_utf8_prefix(pending_);
  if (whole == 0) return true;
  const bool ok = sink_(std::string_view(pending_).substr(0, whole));
  // The piece is erased even when the sink failed, so text already tried is not handed over twice.
  pending_.erase(0, whole);
  return ok;
}

Utf8StreamBuffer::int_type Utf8StreamBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  pending_.push_back(ch);
  if (ch == '\n' && !_flush_whole_characters()) return traits_type::eof();
  return c;
}

std::streamsize Utf8StreamBuffer::xsputn(const char* s, std::streamsize n) {
  const std::string_view text(s, static_cast<std::size_t>(n));
  pending_.append(text);
  if (text.find('\n') != std::string_view::npos && !_flush_whole_characters()) return 0;
  return n;
}

int Utf8StreamBuffer::sync() { return _flush_whole_characters() ? 0 : -1; }

void route_standard_streams_as_utf8() {
  // Never destroyed: the streams may be written until the very end of the process.
  static Utf8StreamBuffer* const output = [] {
    auto* out = new Utf8StreamBuffer(
        [](std::string_view text) { return platform::write_standard_stream(platform::StandardStream::STDOUT, text); });
    auto* err = new Utf8StreamBuffer(
        [](std::string_view text) { return platform::write_standard_stream(platform::StandardStream::STDERR, text); });
    // Flushed first so that text still in the old buffers comes out ahead of what the new ones
    // receive.
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    return out;
  }();
  (void)output;
}

}  // namespace hojinavi
