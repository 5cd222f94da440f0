#pragma once
// The columnar table: its data model (columns, builders, Table) and the
// operations on it.
#include "core/table/data_model.h"
#include "core/table/operations.h"
