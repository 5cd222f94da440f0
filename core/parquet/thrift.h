#pragma once
// The Thrift compact protocol, as far as Parquet's metadata needs it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hojinavi::parquet {

enum CompactType : std::uint8_t {
  CT_STOP = 0,
  CT_TRUE = 1,
  CT_FALSE = 2,
  CT_BYTE = 3,
  CT_I16 = 4,
  CT_I32 = 5,
  CT_I64 = 6,
  CT_DOUBLE = 7,
  CT_BINARY = 8,
  CT_LIST = 9,
  CT_SET = 10,
  CT_MAP = 11,
  CT_STRUCT = 12,
};

class ThriftWriter {
 public:
  std::string& out() { return out_; }

  void begin_struct() { last_.push_back(0); }
  void end_struct() {
    out_.push_back(0);
    last_.pop_back();
  }
  void field(int id, CompactType type) {
    int delta = id - last_.back();
    if (delta > 0 && delta <= 15) {
      out_.push_back(static_cast<char>((delta << 4) | type));
    } else {
      out_.push_back(static_cast<char>(type));
      varint(zigzag(id));
    }
    last_.back() = id;
  }
  void i32(int id, std::int32_t v) {
    field(id, CT_I32);
    varint(zigzag(v));
  }
  void i64(int id, std::int64_t v) {
    field(id, CT_I64);
    varint(zigzag(v));
  }
  void boolean(int id, bool v) { field(id, v ? CT_TRUE : CT_FALSE); }
  void byte(int id, std::int8_t v) {
    field(id, CT_BYTE);
    out_.push_back(static_cast<char>(v));
  }
  void binary(int id, std::string_view v) {
    field(id, CT_BINARY);
    varint(v.size());
    out_.append(v);
  }
  void list_header(int id, CompactType elem, std::size_t size) {
    field(id, CT_LIST);
    if (size < 15) {
      out_.push_back(static_cast<char>((size << 4) | elem));
    } else {
      out_.push_back(static_cast<char>(0xF0 | elem));
      varint(size);
    }
  }
  void list_i32_value(std::int32_t v) { varint(zigzag(v)); }
  void list_binary_value(std::string_view v) {
    varint(v.size());
    out_.append(v);
  }
  // A struct-typed field: call begin_struct() after it.
  void struct_field(int id) { field(id, CT_STRUCT); }

  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  static std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  }

 private:
  std::string out_;
  std::vector<int> last_;
};

// Reads compact-protocol data with bounds checks; after the first error every
// call returns a neutral value and ok() is false. Every read and skip either
// consumes input or fails, and every count or length is checked against the
// bytes left before it is used, so that damaged metadata ends the read at once.
class ThriftReader {
 public:
  // Deeper nesting than Parquet's metadata ever has is treated as damage.
  static constexpr int MAX_DEPTH = 32;

  ThriftReader(const unsigned char* data, std::size_t size) : p_(data), n_(size) {}

  bool ok() const { return ok_; }
  std::size_t position() const { return i_; }
  std::size_t remaining() const { return n_ - i_; }
  const std::string& error() const { return error_; }

  void begin_struct() {
    if (last_.size() >= MAX_DEPTH) fail("nesting too deep");
    last_.push_back(0);
  }
  void end_struct() {
    if (!last_.empty()) last_.pop_back();
  }
  // False at the end of the struct (STOP) or on an error.
  bool next_field(int& id, std::uint8_t& type) {
    if (!ok_ || last_.empty()) return false;
    std::uint8_t b = byte();
    if (!ok_ || b == 0) return false;
    type = b & 0x0F;
    int delta = b >> 4;
    if (delta == 0) {
      std::int64_t v = unzigzag(varint());
      if (v < -32768 || v > 32767) {
        fail("bad field id");
        return false;
      }
      id = static_cast<int>(v);
    } else {
      id = last_.back() + delta;
    }
    last_.back() = id;
    return ok_;
  }
  // An integer field's value; a field of another type is damage.
  std::int64_t integer(std::uint8_t field_type) {
    if (field_type != CT_I16 && field_type != CT_I32 && field_type != CT_I64) {
      fail("integer field of type " + std::to_string(field_type));
      return 0;
    }
    return unzigzag(varint());
  }
  bool boolean(std::uint8_t field_type) { return field_type == CT_TRUE; }
  std::string_view binary() {
    std::uint64_t len = varint();
    if (!ok_ || len > n_ - i_) {
      fail("string runs past the end");
      return {};
    }
    std::string_view v(reinterpret_cast<const char*>(p_ + i_), len);
    i_ += len;
    return v;
  }
  // A binary field's value; a field of another type is damage.
  std::string_view binary(std::uint8_t field_type) {
    if (field_type != CT_BINARY) {
      fail("string field of type " + std::to_string(field_type));
      return {};
    }
    return binary();
  }
  // Returns the element count; elem receives the element type. Every element
  // takes at least one byte, so a count beyond the bytes left is damage.
  std::size_t list_header(std::uint8_t& elem) {
    std::uint8_t b = byte();
    elem = b & 0x0F;
    std::uint64_t size = b >> 4;
    if (size == 15) size = varint();
    if (!ok_) return 0;
    if (size > n_ - i_) {
      fail("list longer than the data");
      return 0;
    }
    if (size > 0 && !known_type(elem)) {
      fail("unknown list element type");
      return 0;
    }
    return static_cast<std::size_t>(size);
  }
  void skip(std::uint8_t type) { skip(type, 0, false); }
  std::uint8_t byte() {
    if (i_ >= n_) {
      fail("unexpected end of metadata");
      return 0;
    }
    return p_[i_++];
  }
  void fail(const std::string& message) {
    if (ok_) error_ = message;
    ok_ = false;
    i_ = n_;
  }

 private:
  static bool known_type(std::uint8_t t) { return t >= CT_TRUE && t <= CT_STRUCT; }

  // `element`: a value inside a list, set or map, where a boolean is one byte
  // (outside, a boolean field's value is in its type).
  void skip(std::uint8_t type, int depth, bool element) {
    if (!ok_) return;
    if (depth > MAX_DEPTH) {
      fail("nesting too deep");
      return;
    }
    switch (type) {
      case CT_TRUE:
      case CT_FALSE:
        if (element) byte();
        return;
      case CT_BYTE:
        byte();
        return;
      case CT_I16:
      case CT_I32:
      case CT_I64:
        varint();
        return;
      case CT_DOUBLE:
        advance(8);
        return;
      case CT_BINARY:
        binary();
        return;
      case CT_LIST:
      case CT_SET: {
        std::uint8_t elem;
        std::size_t count = list_header(elem);
        for (std::size_t k = 0; k < count && ok_; ++k) skip(elem, depth + 1, true);
        return;
      }
      case CT_MAP: {
        std::uint64_t count = varint();
        if (!ok_ || count == 0) return;
        std::uint8_t kv = byte();
        // Each entry takes at least a byte for its key and one for its value.
        if (!ok_ || count > (n_ - i_) / 2) {
          fail("map longer than the data");
          return;
        }
        if (!known_type(kv >> 4) || !known_type(kv & 0x0F)) {
          fail("unknown map entry type");
          return;
        }
        for (std::uint64_t k = 0; k < count && ok_; ++k) {
          skip(kv >> 4, depth + 1, true);
          skip(kv & 0x0F, depth + 1, true);
        }
        return;
      }
      case CT_STRUCT: {
        begin_struct();
        int id;
        std::uint8_t t;
        while (next_field(id, t)) skip(t, depth + 1, false);
        end_struct();
        return;
      }
      default:
        fail("unknown field type");
    }
  }
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = byte();
      if (!ok_) return 0;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    fail("bad varint");
    return 0;
  }
  static std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
  }
  void advance(std::size_t k) {
    if (k > n_ - i_) {
      fail("unexpected end of metadata");
      return;
    }
    i_ += k;
  }

  const unsigned char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  bool ok_ = true;
  std::string error_;
  std::vector<int> last_;
};

}  // namespace hojinavi::parquet
