// Page extraction of the portable flowmeter graph.
#include <gtest/gtest.h>

#include "simkit/archive_builder.h"
#include "views/flow_page.h"

namespace kvarol {
namespace {

// Three series: 0..3, 4..6, and an open-ended third from 7.
ArchiveBuilder ThreeSeries() {
  ArchiveBuilder a(4);
  a.SetSeries(1, 0, 50.0f, 1, 1, 10, 1).SetSeries(2, 4, 60.0f, 1, 1, 10, 1).SetSeries(3, 7, 70.0f, 1, 1, 5, 1);
  a.SetSeriesFirst(4, 65535);
  const float flows[] = {1.0f, 4.0f, 2.0f, 3.0f, 0.0f, -1.0f, 0.0f, 5.0f, 5.0f};
  const int minutes[] = {0, 10, 20, 40, 50, 0, 20, 55, 0};  // gaps at 3 and 6; 50 -> 0 wraps
  for (int j = 0; j < 9; ++j) a.SetSample(j, flows[j], {1, 1, 0, minutes[j]});
  return a;
}

TEST(ExtractFlowPage, PagesGapsAndScaling) {
  const auto file = ThreeSeries().DirectFile();
  const FlowPage p0 = ExtractFlowPage(file, 0);
  ASSERT_FALSE(p0.noData);
  EXPECT_FALSE(p0.lastPage);
  EXPECT_EQ(p0.first, 0);
  EXPECT_EQ(p0.last, 3);
  EXPECT_EQ(p0.maximum, 4.0f);
  EXPECT_EQ(p0.values, (std::vector<float>{0.25f, 1.0f, 0.5f, 0.75f + 2.0f}));

  const FlowPage p1 = ExtractFlowPage(file, 1);
  EXPECT_EQ(p1.maximum, 0.0f);  // all samples 0 or below
  EXPECT_EQ(p1.values, (std::vector<float>{0.0f, 0.0f, 2.0f}));  // 50 -> 0 is no gap, 0 -> 20 is

  const FlowPage p2 = ExtractFlowPage(file, 2);
  EXPECT_TRUE(p2.lastPage);
  EXPECT_EQ(p2.first, 7);
  EXPECT_EQ(p2.last, 8);  // up to the first erased sample
  EXPECT_EQ(p2.values, (std::vector<float>{1.0f, 1.0f}));  // 55 -> 0 with period 5 wraps
  EXPECT_EQ(p2.PointCount(), 2u);

  const FlowPage p3 = ExtractFlowPage(file, 3);
  EXPECT_TRUE(p3.noData);
  EXPECT_TRUE(p3.values.empty());
}

TEST(ExtractFlowPage, IndicesOutsideTheRecordsGiveNoDataOrStopAt4059) {
  struct Case {
    const char* what;
    int page;
    uint16_t first, next;
    bool noData;
    int last;
  };
  const Case cases[] = {
      {"first above 4059", 0, 4060, 4070, true, 0},
      {"first after its successor", 0, 30, 20, true, 0},
      {"first equals successor", 0, 20, 20, true, 0},
      {"successor beyond the records", 0, 4000, 9000, false, 4059},
      {"last page to the end of the records", 0, 4000, 65535, false, 4059},
      {"page 11", 11, 4050, 0, false, 4059},
      {"page 12", 12, 0, 0, true, 0},
      {"page -1", -1, 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    ArchiveBuilder a(4);
    for (int j = 0; j < 4060; ++j) a.SetSample(j, 1.0f, {1, 1, 0, 0});
    if (c.page >= 0 && c.page < 12) {
      a.SetSeries(c.page + 1, c.first, 1.0f, 1, 1, 0, 1);
      if (c.page < 11) a.SetSeriesFirst(c.page + 2, c.next);
    }
    const FlowPage p = ExtractFlowPage(a.DirectFile(), c.page);
    EXPECT_EQ(p.noData, c.noData) << c.what;
    if (!c.noData) {
      EXPECT_EQ(p.first, c.first) << c.what;
      EXPECT_EQ(p.last, c.last) << c.what;
      EXPECT_EQ(p.values.size(), p.PointCount()) << c.what;
    }
  }
}

TEST(ExtractFlowPage, ShortBufferReadsAsErasedMemory) {
  // A flowmeter file drawn while the kind 4 is selected: nothing is read
  // past its 1036 bytes: samples 0..115 lie inside, 116 reads as erased.
  ArchiveBuilder a(1);
  a.Fill(0);
  a.Set(0, {0, 0}).Set(9, {0xFF, 0xFF});  // series 1 from 0, last page
  const auto file = a.DirectFile();
  const FlowPage p = ExtractFlowPage(std::span(file).first(1036), 0);
  EXPECT_TRUE(p.lastPage);
  EXPECT_FALSE(p.noData);
  EXPECT_EQ(p.last, 115);
  EXPECT_TRUE(ExtractFlowPage({}, 0).noData);
}

}  // namespace
}  // namespace kvarol
