#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "base/bytes.h"

namespace renumbra::testing {

// The renumbering rule written out once more, plainly, for judging whole runs: in each 181-byte
// record (and a last piece of 44 bytes or more), bytes 41-42 become `future` when they hold
// `current`, and so do bytes 43-44 when the signed gate at bytes 5-8 is above 0.
Bytes renumbered(const Bytes& file, std::int16_t current, std::int16_t future);

// What a failing check shows of data records: the length, then each record's gate, node fields
// and first byte ("362 bytes: [1 300 300 a] [2 400 7 a]"); a short last record is shown by its
// length.
std::string described_records(const Bytes& file);

// A data file of whole records with node fields drawn so that about half of them match
// `current` and the gates are positive, zero and negative.
Bytes random_data_file(std::mt19937& random, std::size_t records, std::int16_t current);

}  // namespace renumbra::testing
