// The widget kit may use core/common only.
#include "core/table/table.h"
