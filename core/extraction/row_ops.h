#pragma once
// Row-parallel work for the extraction and the export: the corporate tables
// are large and the scans run while the user waits, so the work is split over
// row chunks on every core. The table operations themselves (take, filter,
// distinct rows, dense numbers, sort) are the table library's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/common/parallel.h"
#include "core/table/table.h"

namespace hojinavi::row_ops {

// Runs body(begin, end) over [0, n) in contiguous chunks, one per thread when n
// is large enough to be worth it (core/common/parallel).
using hojinavi::parallel_chunks;

// Starts the process's worker pool now (it is otherwise started by the first
// parallel call). Objects that outlive their callers and run row operations
// in the background start it first, so that the workers are still there
// while such objects are destroyed at exit.
void start_workers();

// The rows that `scan` keeps: scan(begin, end, out) appends the kept rows of
// [begin, end) to out in ascending order; the chunks run in parallel and the
// result is ascending.
Selection matching_rows(std::size_t n, const std::function<void(std::size_t, std::size_t, Selection&)>& scan);

}  // namespace hojinavi::row_ops
