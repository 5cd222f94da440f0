#pragma once
// Rewrites a Parquet file's footer without one field, to see how readers meet a
// footer that lacks a field: the field is named by its path of field ids from
// FileMetaData down through structs and lists of structs ({4, 3}: num_rows of
// every row group; {2, 4}: the name of every schema element).
#include <cstdint>
#include <string>
#include <vector>

#include "core/parquet/internal.h"
#include "core/parquet/thrift.h"

namespace hojinavi::test {

namespace footer_detail {

using parquet::ThriftReader;
using parquet::ThriftWriter;

inline std::string field_header(int id, std::uint8_t type) {
  // The long form (type, then the id) is right whatever field came before.
  ThriftWriter w;
  w.out().push_back(static_cast<char>(type));
  w.varint(ThriftWriter::zigzag(id));
  return w.out();
}

// Copies the struct at the reader's position; `path` from `depth` on names the
// field to leave out.
inline void copy_struct(ThriftReader& r, const unsigned char* p, std::string& out, const std::vector<int>& path,
                        std::size_t depth) {
  r.begin_struct();
  int id;
  std::uint8_t t;
  while (r.next_field(id, t)) {
    const bool on_path = depth < path.size() && id == path[depth];
    if (on_path && depth + 1 == path.size()) {
      r.skip(t);
      continue;
    }
    out += field_header(id, t);
    if (on_path && t == parquet::CT_STRUCT) {
      copy_struct(r, p, out, path, depth + 1);
    } else if (on_path && t == parquet::CT_LIST) {
      const std::size_t from = r.position();
      std::uint8_t elem;
      const std::size_t count = r.list_header(elem);
      out.append(reinterpret_cast<const char*>(p) + from, r.position() - from);
      for (std::size_t k = 0; k < count && r.ok(); ++k) {
        if (elem == parquet::CT_STRUCT) {
          copy_struct(r, p, out, path, depth + 1);
        } else {
          const std::size_t at = r.position();
          r.skip(elem);
          out.append(reinterpret_cast<const char*>(p) + at, r.position() - at);
        }
      }
    } else {
      const std::size_t from = r.position();
      r.skip(t);
      out.append(reinterpret_cast<const char*>(p) + from, r.position() - from);
    }
  }
  r.end_struct();
  out.push_back('\0');
}

}  // namespace footer_detail

// The file with its footer rewritten without the field at `path` (empty when
// the footer cannot be parsed).
inline std::string parquet_without_field(const std::string& file, const std::vector<int>& path) {
  if (file.size() < 12) return {};
  const std::uint32_t len = parquet::get_u32(reinterpret_cast<const unsigned char*>(file.data()) + file.size() - 8);
  if (len > file.size() - 12) return {};
  const std::size_t at = file.size() - 8 - len;
  const auto* p = reinterpret_cast<const unsigned char*>(file.data()) + at;
  parquet::ThriftReader r(p, len);
  std::string footer;
  footer_detail::copy_struct(r, p, footer, path, 0);
  if (!r.ok()) return {};
  std::string out = file.substr(0, at) + footer;
  parquet::put_u32(out, static_cast<std::uint32_t>(footer.size()));
  return out + "PAR1";
}

}  // namespace hojinavi::test
