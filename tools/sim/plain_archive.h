// A plain, valid archive for the simulator to send when no data file is
// given: every table in range and filled with a few days of readings.
#pragma once

#include <cstdint>
#include <vector>

namespace kvarol::sim {

// The stored archive of a kind (ArchiveSize - 1 bytes, no checksum);
// `seed` varies the readings. Empty for a kind without a layout here.
std::vector<uint8_t> PlainArchive(int kind, uint32_t seed = 1);

}  // namespace kvarol::sim
