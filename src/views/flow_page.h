// Page extraction of the archive graph for the portable flowmeter: the
// samples of one measurement series, scaled to the series maximum, with
// the time gaps marked. No drawing here; the graph and its printing use it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kvarol {

struct FlowPage {
  uint16_t first = 0;     // index of the series' first sample (0..4059)
  uint16_t last = 0;      // index of its last sample; first..last when !noData
  bool noData = true;     // the series is not used or has no sample
  bool lastPage = false;  // no series follows this one
  float maximum = 0;      // largest raw flow (m3/h); 0 when all are 0 or less
  // One value per sample, 0-based: values[n] belongs to sample first + n.
  // The raw flow divided by the maximum (0 when the maximum is not above
  // 0), plus 2.0 when the sample follows a time gap. Empty without data.
  std::vector<float> values;
  size_t PointCount() const { return noData ? 0 : static_cast<size_t>(last - first) + 1; }
};

// Series p (0..11) of the data file image `archiveBuffer` (kind-4 layout).
// Every read stays inside the buffer, and no sample beyond 4059 is read:
// a page outside 0..11, a first index above 4059, or one after its
// successor's first index gives no data; a successor index beyond the
// record area ends the series at sample 4059. A buffer shorter than the
// kind-4 layout (another kind's archive) reads as erased memory past its end.
FlowPage ExtractFlowPage(std::span<const uint8_t> archiveBuffer, int p);

}  // namespace kvarol
