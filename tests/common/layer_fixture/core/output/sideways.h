#pragma once
// The export beside the collection: the layer check must refuse it.
#include "core/collection/collection.h"
