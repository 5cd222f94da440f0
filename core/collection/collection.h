#pragma once
// The zip-code collection of an extraction as the main screen and the batch
// command run it: one path for both.
#include <cstddef>
#include <memory>
#include <string>

#include "core/collection/kept_codes.h"
#include "core/collection/zipcode_collecter.h"
#include "core/table/table.h"

namespace hojinavi {

// Collects the postal codes of the extraction (a PostCode column it has is
// dropped first). With kept codes, only the rows whose corporation has no kept
// code are looked up; after a complete run their codes are kept too, and the
// result is the extraction with PostCode as its last column for every row
// (the kept codes and the new ones). After a stop, or when the postal data
// cannot be prepared, the result is the extraction without PostCode.
// The lines below the collector's final text when kept codes covered part of
// the extraction: the rows looked up and the rows whose kept code was used.
std::string collection_note(std::size_t looked_up, std::size_t reused);

std::shared_ptr<const Table> collect_extraction(ZipcodeCollecter& collecter,
                                                const std::shared_ptr<const Table>& extraction,
                                                KeptPostCodes* kept = nullptr);

}  // namespace hojinavi
