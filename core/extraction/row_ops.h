#pragma once
// Row-parallel table operations for the extraction and the export: the
// corporate tables are large and these run while the user waits, so the work
// is split over row chunks on every core (the general table operations split
// by column). Each gives the same result as the general operation it stands in for.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/table/table.h"

namespace hojinavi::row_ops {

// Runs body(begin, end) over [0, n) in contiguous chunks, one per thread when n
// is large enough to be worth it.
void parallel_chunks(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body,
                     std::size_t min_rows_per_thread = 8192);

// Starts the worker threads now (they are otherwise started by the first
// parallel call). Objects that outlive their callers and run row operations
// in the background start them first, so that the workers are still there
// while such objects are destroyed at exit.
void start_workers();

// Runs body(k) for every k in [0, parts), parts taken in ascending order by
// the threads as they become free.
void parallel_for(std::size_t parts, const std::function<void(std::size_t)>& body);

// The rows that `scan` keeps: scan(begin, end, out) appends the kept rows of
// [begin, end) to out in ascending order; the chunks run in parallel and the
// result is ascending.
Selection matching_rows(std::size_t n,
                        const std::function<void(std::size_t, std::size_t, Selection&)>& scan);

// The given rows of the table, in the given order (as take()).
Table gather(const Table& table, const Selection& rows);

// The rows whose mask byte is non-zero, in table order (as filter()); the
// table itself (sharing its columns) when every row is kept.
Table filter(const Table& table, const Mask& mask);

// The first row of each group of rows equal in all columns, in table order
// (the rows distinct() keeps, in the order it keeps them).
Selection distinct_rows(const Table& table);
// The same among the given rows only (in their order): the subset of `rows`
// that distinct() of take(table, rows) keeps, as row numbers of `table`.
Selection distinct_rows(const Table& table, const Selection& rows);

// The rows whose mask byte is non-zero, ascending.
Selection selection_of(const Mask& mask);

// Number of distinct values of a text column (missing values count as one value).
std::size_t count_distinct(const TextColumn& column);

// A dense number for every distinct value of a text column (missing values
// share one number): equal values, equal numbers; `count` numbers in all.
struct DenseIds {
  std::vector<std::uint32_t> ids;
  std::uint32_t count = 0;
  // For every number, one row that has its value.
  std::vector<std::uint32_t> rows;
};
DenseIds dense_ids(const TextColumn& column);
// A number for every group of rows equal in all columns (rows numbered in
// order of their group's first row).
DenseIds dense_row_ids(const Table& table);
// The first row of each number among the given rows, in their order.
Selection first_of_each_id(const DenseIds& ids, const Selection& rows);
// Number of distinct numbers among the given rows.
std::size_t count_distinct_ids(const DenseIds& ids, const Selection& rows);

// The row order of a stable ascending sort on the given columns (text by code
// point, uint8 numerically, missing values last), as sort_indices().
Selection sort_rows(const Table& table, const std::vector<std::string>& keys);

}  // namespace hojinavi::row_ops
