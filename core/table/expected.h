#pragma once
// Moved to core/common/expected.h; kept so that existing includes still work.
#include "core/common/expected.h"
