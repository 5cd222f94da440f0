#pragma once
// Includes of lower layers, direct and indirect: allowed.
#include "core/common/expected.h"
#include "core/extraction/scene.h"
#include "core/table/table.h"
#include <vector>
