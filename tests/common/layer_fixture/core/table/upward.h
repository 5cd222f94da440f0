#pragma once
// A table header that reaches up into the output layer: the layer check must refuse it.
#include "core/common/expected.h"
#include "core/output/export.h"
