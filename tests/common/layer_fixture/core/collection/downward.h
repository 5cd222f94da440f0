#pragma once
// The collection may use the postal-code engine and the extraction: allowed.
#include "core/extraction/narrowing.h"
#include "core/postara_engine/zipcode_searcher.h"
