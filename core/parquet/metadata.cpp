// Parquet's file and page metadata in the Thrift compact protocol: the footer
// (FileMetaData) read and written, and page headers read.
#include <initializer_list>
#include <string>
#include <utility>

#include "core/parquet/internal.h"
#include "core/parquet/thrift.h"

namespace hojinavi::parquet {

namespace {

// The required fields of a struct that were read, one bit per field id; a
// struct that ends without one of them is damaged.
struct RequiredFields {
  // Bit k stands for field id k, so ids must stay below 32; the ids marked in this code go up to
  // 11.
  std::uint32_t seen = 0;
  void mark(int id) { seen |= std::uint32_t{1} << id; }
  // Fails the read naming the first of `names` (by field id: {id, name}) that was not read.
  void check(ThriftReader& r, const char* what, std::initializer_list<std::pair<int, const char*>> names) const {
    // A read that has already failed may have stopped before reaching the remaining fields, so
    // reporting one as missing would mislead.
    if (!r.ok()) return;
    for (const auto& [id, name] : names) {
      if (!(seen & (std::uint32_t{1} << id))) {
        r.fail(std::string(what) + " has no " + name);
        return;
      }
    }
  }
};

// Reads the logical type, a union in which the id of the field present tells the type: 1 for a
// string, 10 for an integer. Other ids are skipped and leave both flags false, so the caller sees
// an element without a logical type it knows.
void read_logical(ThriftReader& r, SchemaElement& e) {
  r.begin_struct();
  int id;
  std::uint8_t t;
  while (r.next_field(id, t)) {
    if (id == 1 && t == CT_STRUCT) {
      e.logical_string = true;
      // The string type's struct carries nothing needed here, but it still has to be consumed for
      // the next field to be read from the right place.
      r.skip(t);
    } else if (id == 10 && t == CT_STRUCT) {
      e.logical_int = true;
      r.begin_struct();
      int fid;
      std::uint8_t ft;
      while (r.next_field(fid, ft)) {
        if (fid == 1 && ft == CT_BYTE)
          e.int_bits = static_cast<std::int8_t>(r.byte());  // NOLINT(bugprone-signed-char-misuse): Thrift's i8
        else if (fid == 2 && (ft == CT_TRUE || ft == CT_FALSE))
          e.int_signed = r.boolean(ft);
        else
          r.skip(ft);
      }
      r.end_struct();
    } else {
      r.skip(t);
    }
  }
  r.end_struct();
}

// Fills `m` from one column chunk's metadata. Cases that leave the switch with break are marked as
// read after it; those that use continue go straight to the next field and do their own marking,
// or none.
void read_column_meta(ThriftReader& r, ColumnMeta& m) {
  r.begin_struct();
  int id;
  std::uint8_t t;
  RequiredFields required;
  while (r.next_field(id, t)) {
    switch (id) {
      case 1:
        m.type = static_cast<int>(r.integer(t));
        break;
      case 2:
      case 3:
      case 6:
        r.skip(t);
        // These values are not kept, but the fields must exist with the right wire type: 64-bit
        // integer for id 6, list for ids 2 and 3. With another type the field counts as missing.
        if (t == (id == 6 ? CT_I64 : CT_LIST)) required.mark(id);
        continue;
      case 4:
        m.codec = static_cast<int>(r.integer(t));
        break;
      case 5:
        m.num_values = r.integer(t);
        break;
      case 7:
        m.total_compressed = r.integer(t);
        break;
      case 9:
        m.data_page_offset = r.integer(t);
        break;
      // Marked like the others but absent from the list checked below, so a chunk without a
      // dictionary page passes and keeps the offset at -1.
      case 11:
        m.dictionary_page_offset = r.integer(t);
        break;
      default:
        r.skip(t);
        continue;
    }
    required.mark(id);
  }
  required.check(r, "a column chunk's metadata",
                 {{1, "type"},
                  {2, "encodings"},
                  {3, "path_in_schema"},
                  {4, "codec"},
                  {5, "num_values"},
                  {6, "total_uncompressed_size"},
                  {7, "total_compressed_size"},
                  {9, "data_page_offset"}});
  r.end_struct();
}

}  // namespace

// Walks the footer by nested loops: top-level fields, then schema elements, row groups with their
// column chunks, and key-value pairs. Failures gather in the reader and are turned into a message
// once, at the end. Lists are appended to `meta` as they are read, so it should come in empty, and
// after a false return it may be partly filled.
bool read_file_meta(const unsigned char* p, std::size_t n, FileMeta& meta, std::string& error) {
  ThriftReader r(p, n);
  r.begin_struct();
  int id;
  std::uint8_t t;
  RequiredFields required;
  while (r.next_field(id, t)) {
    // Any of three integer widths is accepted for the version, and its value is dropped: only its
    // presence matters.
    if (id == 1 && (t == CT_I32 || t == CT_I16 || t == CT_I64)) {
      r.integer(t);
      required.mark(id);
    } else if (id == 2 && t == CT_LIST) {
      required.mark(id);
      std::uint8_t elem;
      std::size_t count = r.list_header(elem);
      // The element type matters only when there are elements, so an empty list passes whatever
      // type it names.
      if (count > 0 && elem != CT_STRUCT) r.fail("list of structs with elements of type " + std::to_string(elem));
      // The count comes from the data, so testing the reader on each pass ends the loop at the
      // first failure instead of running through a large false count.
      for (std::size_t k = 0; k < count && r.ok(); ++k) {
        // A fresh element for each pass keeps the defaults for absent fields: a group node, which
        // has no physical type, keeps type -1.
        SchemaElement e;
        r.begin_struct();
        int fid;
        std::uint8_t ft;
        RequiredFields element;
        while (r.next_field(fid, ft)) {
          switch (fid) {
            case 1:
              e.type = static_cast<int>(r.integer(ft));
              break;
            case 3:
              e.repetition = static_cast<int>(r.integer(ft));
              break;
            case 4:
              e.name = std::string(r.binary(ft));
              element.mark(fid);
              break;
            case 5:
              e.num_children = static_cast<int>(r.integer(ft));
              break;
            case 6:
              e.converted = static_cast<int>(r.integer(ft));
              break;
            case 10:
              if (ft == CT_STRUCT)
                read_logical(r, e);
              else
                r.skip(ft);
              break;
            default:
              r.skip(ft);
          }
        }
        element.check(r, "a schema element", {{4, "name"}});
        r.end_struct();
        meta.schema.push_back(std::move(e));
      }
    } else if (id == 3 && t == CT_I64) {
      meta.num_rows = r.integer(t);
      required.mark(id);
    } else if (id == 4 && t == CT_LIST) {
      required.mark(id);
      std::uint8_t elem;
      std::size_t count = r.list_header(elem);
      if (count > 0 && elem != CT_STRUCT) r.fail("list of structs with elements of type " + std::to_string(elem));
      for (std::size_t k = 0; k < count && r.ok(); ++k) {
        RowGroupMeta g;
        r.begin_struct();
        int fid;
        std::uint8_t ft;
        RequiredFields group;
        while (r.next_field(fid, ft)) {
          if (fid == 1 && ft == CT_LIST) {
            group.mark(fid);
            std::uint8_t ce;
            std::size_t cols = r.list_header(ce);
            if (cols > 0 && ce != CT_STRUCT) r.fail("list of structs with elements of type " + std::to_string(ce));
            for (std::size_t c = 0; c < cols && r.ok(); ++c) {
              ColumnMeta m;
              r.begin_struct();
              int cid;
              std::uint8_t ct;
              RequiredFields chunk;
              while (r.next_field(cid, ct)) {
                // A path here means that the chunk's pages lie in a different file. The string is
                // consumed and the whole read is failed, since the offsets would otherwise be
                // applied to the wrong file.
                if (cid == 1 && ct == CT_BINARY) {
                  r.binary();
                  r.fail("column data in another file is not supported");
                } else if (cid == 2 && ct == CT_I64) {
                  // The offset must be present, but its value is dropped; pages are located by the
                  // offsets inside the chunk's metadata.
                  r.integer(ct);
                  chunk.mark(cid);
                } else if (cid == 3 && ct == CT_STRUCT) {
                  read_column_meta(r, m);
                  chunk.mark(cid);
                } else {
                  r.skip(ct);
                }
              }
              // The metadata is optional in the format, but this reader finds the pages through it.
              chunk.check(r, "a column chunk", {{2, "file_offset"}, {3, "meta_data"}});
              r.end_struct();
              g.columns.push_back(m);
            }
          } else if (fid == 2 && ft == CT_I64) {
            r.integer(ft);
            group.mark(fid);
          } else if (fid == 3 && ft == CT_I64) {
            g.num_rows = r.integer(ft);
            group.mark(fid);
          } else {
            r.skip(ft);
          }
        }
        group.check(r, "a row group", {{1, "columns"}, {2, "total_byte_size"}, {3, "num_rows"}});
        r.end_struct();
        meta.row_groups.push_back(std::move(g));
      }
    } else if (id == 5 && t == CT_LIST) {
      // Key-value pairs are optional as a whole and have no required fields here: a pair without a
      // value keeps an empty string, the same as one whose value is empty.
      std::uint8_t elem;
      std::size_t count = r.list_header(elem);
      if (count > 0 && elem != CT_STRUCT) r.fail("list of structs with elements of type " + std::to_string(elem));
      for (std::size_t k = 0; k < count && r.ok(); ++k) {
        std::pair<std::string, std::string> kv;
        r.begin_struct();
        int fid;
        std::uint8_t ft;
        while (r.next_field(fid, ft)) {
          if (fid == 1 && ft == CT_BINARY)
            kv.first = std::string(r.binary());
          else if (fid == 2 && ft == CT_BINARY)
            kv.second = std::string(r.binary());
          else
            r.skip(ft);
        }
        r.end_struct();
        meta.key_values.push_back(std::move(kv));
      }
    } else {
      // A known id with an unexpected wire type also lands here. It is skipped unmarked, so for a
      // required field the check below reports it as missing.
      r.skip(t);
    }
  }
  required.check(r, "the file metadata", {{1, "version"}, {2, "schema"}, {3, "num_rows"}, {4, "row_groups"}});
  if (!r.ok()) {
    error = "damaged Parquet metadata: " + r.error();
    return false;
  }
  return true;
}

// Reads the sizes and whichever of the three page-specific headers is present into one flat
// struct. Fields are only overwritten, so `h` must come in with its defaults: the -1 sizes show
// that a field was absent. `header_size` is set only on success.
bool read_page_header(const unsigned char* p, std::size_t n, PageHeader& h, std::size_t& header_size,
                      std::string& error) {
  ThriftReader r(p, n);
  r.begin_struct();
  int id;
  std::uint8_t t;
  while (r.next_field(id, t)) {
    switch (id) {
      case 1:
        h.type = static_cast<int>(r.integer(t));
        break;
      case 2:
        h.uncompressed = r.integer(t);
        break;
      case 3:
        h.compressed = r.integer(t);
        break;
      case 5:
      case 7:
      case 8: {
        if (t != CT_STRUCT) {
          r.skip(t);
          break;
        }
        r.begin_struct();
        int fid;
        std::uint8_t ft;
        while (r.next_field(fid, ft)) {
          // The data and dictionary page headers number their first two fields alike.
          if (id == 5) {  // DataPageHeader  NOLINT(bugprone-branch-clone)
            if (fid == 1)
              h.num_values = r.integer(ft);
            else if (fid == 2)
              h.encoding = static_cast<int>(r.integer(ft));
            else
              r.skip(ft);
          } else if (id == 7) {  // DictionaryPageHeader
            if (fid == 1)
              h.num_values = r.integer(ft);
            else if (fid == 2)
              h.encoding = static_cast<int>(r.integer(ft));
            else
              r.skip(ft);
          } else {  // DataPageHeaderV2
            // Field 3, the row count, falls to the default case and is skipped. When field 7 is
            // absent, `is_compressed` keeps its default of true.
            switch (fid) {
              case 1:
                h.num_values = r.integer(ft);
                break;
              case 2:
                h.num_nulls = r.integer(ft);
                break;
              case 4:
                h.encoding = static_cast<int>(r.integer(ft));
                break;
              case 5:
                h.def_length = r.integer(ft);
                break;
              case 6:
                h.rep_length = r.integer(ft);
                break;
              case 7:
                if (ft == CT_TRUE || ft == CT_FALSE)
                  h.is_compressed = r.boolean(ft);
                else
                  r.skip(ft);
                break;
              default:
                r.skip(ft);
            }
          }
        }
        r.end_struct();
        break;
      }
      default:
        r.skip(t);
    }
  }
  if (!r.ok()) {
    error = "damaged page header: " + r.error();
    return false;
  }
  // Catches sizes that were never read, still at -1, as well as negative ones in the data.
  // `num_values` is not checked, so it stays -1 when no page-specific header gave it.
  if (h.compressed < 0 || h.uncompressed < 0) {
    error = "damaged page header: missing sizes";
    return false;
  }
  // The reader stands just past the header's end, so this is also the offset from `p` to the
  // page's body.
  header_size = r.position();
  return true;
}

// Builds the footer in memory in the field layout that read_file_meta expects. Each row group must
// have a chunk for every column, in the order of `columns`, because chunks are matched to names
// and types by index alone.
std::string write_file_meta(const std::vector<WrittenColumn>& columns, std::int64_t num_rows,
                            const std::vector<WrittenRowGroup>& row_groups,
                            const std::vector<std::pair<std::string, std::string>>& key_values) {
  const std::size_t ncol = columns.size();
  ThriftWriter w;
  w.begin_struct();
  w.i32(1, 1);
  // The schema is a flattened tree: a root naming its number of children, then one leaf per
  // column. Two columns give a list of three elements, the root with 2 children.
  w.list_header(2, CT_STRUCT, ncol + 1);
  w.begin_struct();
  w.binary(4, "schema");
  w.i32(5, static_cast<std::int32_t>(ncol));
  w.end_struct();
  for (const WrittenColumn& col : columns) {
    const bool text = col.text;
    w.begin_struct();
    w.i32(1, text ? T_BYTE_ARRAY : T_INT32);
    w.i32(3, REP_OPTIONAL);
    w.binary(4, col.name);
    w.i32(6, text ? CONV_UTF8 : CONV_UINT_8);
    // The type is stated twice, as the older converted type above and as this logical type, so
    // readers that know only one of them still see text or an unsigned 8-bit integer.
    w.struct_field(10);
    w.begin_struct();
    if (text) {
      w.struct_field(1);
      // An empty struct: the presence of field 1 alone says that the column is a string.
      w.begin_struct();
      w.end_struct();
    } else {
      w.struct_field(10);
      w.begin_struct();
      w.byte(1, 8);
      w.boolean(2, false);
      w.end_struct();
    }
    w.end_struct();
    w.end_struct();
  }
  w.i64(3, num_rows);
  w.list_header(4, CT_STRUCT, row_groups.size());
  for (std::size_t g = 0; g < row_groups.size(); ++g) {
    const WrittenRowGroup& group = row_groups[g];
    std::int64_t total_uncompressed = 0, total_compressed = 0;
    w.begin_struct();
    w.list_header(1, CT_STRUCT, ncol);
    for (std::size_t c = 0; c < ncol; ++c) {
      const WrittenChunk& ch = group.chunks[c];
      const bool text = columns[c].text;
      const bool dictionary = ch.dictionary_page_offset >= 0;
      total_uncompressed += ch.uncompressed;
      total_compressed += ch.compressed;
      w.begin_struct();
      // Written as 0 but not left out, because the field is required: read_file_meta rejects a
      // chunk without it.
      w.i64(2, 0);
      w.struct_field(3);
      w.begin_struct();
      w.i32(1, text ? T_BYTE_ARRAY : T_INT32);
      // With a dictionary the list is 0, 3, 8: plain, RLE and the dictionary indices. Without one
      // it is just 0, 3.
      std::vector<int> encodings = {ENC_PLAIN, ENC_RLE};
      if (dictionary) encodings.push_back(ENC_RLE_DICTIONARY);
      w.list_header(2, CT_I32, encodings.size());
      for (int e : encodings) w.list_i32_value(e);
      // The path has a single part, as each column sits directly under the root.
      w.list_header(3, CT_BINARY, 1);
      w.list_binary_value(columns[c].name);
      w.i32(4, ch.codec);
      w.i64(5, ch.num_values);
      w.i64(6, ch.uncompressed);
      w.i64(7, ch.compressed);
      w.i64(9, ch.data_page_offset);
      // Leaving the field out is how a missing dictionary is expressed; on reading, the offset
      // then keeps its default of -1.
      if (dictionary) w.i64(11, ch.dictionary_page_offset);
      w.end_struct();
      w.end_struct();
    }
    // The totals are complete only after the loop over the chunks, which is why they follow the
    // column list. This one is the uncompressed total; the compressed one goes into field 6.
    w.i64(2, total_uncompressed);
    w.i64(3, group.num_rows);
    w.i64(5, group.file_offset);
    w.i64(6, total_compressed);
    // The row group's ordinal is a 16-bit field, written as a field header and then a zigzag
    // varint by hand: row group 3 is stored as 6. The format's type limits it to 32767.
    w.field(7, CT_I16);
    w.varint(ThriftWriter::zigzag(static_cast<std::int64_t>(g)));
    w.end_struct();
  }
  // The field is optional, so with no pairs it is left out instead of written as an empty list.
  if (!key_values.empty()) {
    w.list_header(5, CT_STRUCT, key_values.size());
    for (const auto& [key, value] : key_values) {
      w.begin_struct();
      w.binary(1, key);
      w.binary(2, value);
      w.end_struct();
    }
  }
  w.binary(6, "HOJINAVI table library");
  w.end_struct();
  return std::move(w.out());
}

}  // namespace hojinavi::parquet
