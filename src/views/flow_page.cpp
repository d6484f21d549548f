/*
 * Cuts one measurement series out of the archive image and scales its flow to the series maximum.
 * The range of samples is settled first, from the next series' header or, on the last page, by
 * scanning up to the first unwritten sample. The maximum must then be known before the values are
 * built. Early returns keep noData set, while lastPage is already filled in.
 */
#include "views/flow_page.h"

#include <algorithm>

#include "archive/archive_image.h"

namespace kvarol {

FlowPage ExtractFlowPage(std::span<const uint8_t> b, int p) {
  FlowPage page;
  page.lastPage = p >= layout::kSeriesCount - 1 ||
                  ByteAt(b, layout::SeriesHeader(p + 1) + 1) == 255;
  if (p < 0 || p >= layout::kSeriesCount) return page;
  const size_t h = layout::SeriesHeader(p);
  if (ByteAt(b, h + 1) == 255) return page;  // series not used

  const int first = U16At(b, h);
  if (first >= layout::kSampleCount) return page;
  auto written = [&](int j) { return ByteAt(b, layout::Sample(j) + 3) != 255; };
  int end;
  if (!page.lastPage) {
    end = std::min<int>(U16At(b, layout::SeriesHeader(p + 1)), layout::kSampleCount);
  } else {
    end = first;
    while (end < layout::kSampleCount && written(end)) ++end;
  }
  if (end <= first) return page;

  auto flow = [&](int j) {
    const size_t o = layout::Sample(j);
    return DecodeFloat24(ByteAt(b, o), ByteAt(b, o + 1), ByteAt(b, o + 2));
  };
  page.first = static_cast<uint16_t>(first);
  page.last = static_cast<uint16_t>(end - 1);
  page.noData = false;
  for (int j = first; j < end; ++j) {
    const float v = flow(j);
    if (v > page.maximum) page.maximum = v;
  }
  const int period = ByteAt(b, h + 7);
  page.values.reserve(static_cast<size_t>(end - first));
  for (int j = first; j < end; ++j) {
    float v = page.maximum > 0 ? flow(j) / page.maximum : 0.0f;
    if (j > first) {
      const int m1 = Bcd(ByteAt(b, layout::Sample(j - 1) + 4));
      const int m2 = Bcd(ByteAt(b, layout::Sample(j) + 4));
      // The minutes may wrap at the hour: 50 to 10 with a period of 20 gives -40, and -40 + 60 =
      // 20, so no gap.
      if (m2 - m1 != period && m2 + 60 - m1 != period) v += 2.0f;
    }
    page.values.push_back(v);
  }
  return page;
}

}  // namespace kvarol
