/*
 * Lays out an instrument's whole history once, from its seed, and then reads it back at whatever
 * simulated minute is asked for. The constructor draws installation, rate, switch-offs and skipped
 * hours; At derives the stored bytes from them without changing anything, so calls may come in any
 * order. Kind 4 has no model: its bytes are built once and returned for every moment.
 */
#include "sim/site_archive.h"

#include <cmath>
#include <ctime>
#include <random>

#include "sim/instrument.h"
#include "simkit/archive_builder.h"

namespace kvarol::sim {

using records::kDay;
using records::kHour;
using records::Minutes;

Minutes SiteClock::Now(SimClock::time_point at) const {
  // Rounds down to whole minutes: at speed 60, 90 real seconds add 90 minutes; at speed 1 they add
  // one.
  const double real = std::chrono::duration<double>(at - origin_).count();
  return start_ + static_cast<Minutes>(std::floor(real * speed_ / 60.0));
}

Minutes LocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return records::ToMinutes({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min});
}

SiteArchive::SiteArchive(int kind, uint32_t seed, Minutes start) : kind_(kind) {
  if (kind == 4) {
    const ArchiveBuilder b = MakeRealisticArchive(4, seed);
    series_.assign(b.Stored().begin(), b.Stored().end());
    return;
  }
  // std::mt19937 gives the same numbers everywhere; the distributions of
  // the standard library do not, hence the plain remainders.
  std::mt19937 rng(seed * 2654435761u + static_cast<uint32_t>(kind));
  auto between = [&rng](Minutes lo, Minutes hi) { return lo + static_cast<Minutes>(rng() % uint32_t(hi - lo + 1)); };
  model_.kind = kind;
  model_.idCode = DefaultsForKind(kind)->idCode;
  model_.installed = start - between(30, 90) * kDay - between(0, kDay - 1);
  model_.rate = static_cast<double>(between(10, 200)) / 10.0;
  model_.offset = static_cast<double>(between(1000, 500000));
  const Minutes until = start + 400 * kDay;
  // Each gap is counted from the end of the span before, so the spans are in order and never
  // overlap.
  for (Minutes t = model_.installed + between(1, 10) * kDay; t < until; t += between(3, 15) * kDay) {
    const Minutes to = t + between(20, 30 * kHour);
    model_.offs.push_back({t, to});
    t = to;
  }
  for (Minutes t = records::FloorTo(model_.installed, kHour) + between(50, 300) * kHour; t < until;
       t += between(50, 300) * kHour)
    model_.skipped.insert(t);
}

std::vector<uint8_t> SiteArchive::At(Minutes now) const {
  if (kind_ == 4) return series_;
  ArchiveBuilder b = model_.ReadAt(now);
  if (kind_ != 5) {
    // The counter and the running time go on as the archive does.
    Minutes on = now - model_.installed;
    // Only the part of a span before now counts: with now at 1000, a span from 900 to 1100 takes
    // off 100 minutes.
    for (const records::Span& s : model_.offs)
      if (s.from < now) on -= std::min(now, s.to) - s.from;
    b.SetCounter(static_cast<uint32_t>(model_.ValueAt(now)));
    b.SetRunTime(static_cast<uint32_t>(on / kHour), static_cast<int>(on % kHour));
  }
  if (kind_ == 3) b.SetKind3FullScale(DefaultsForKind(3)->fullScaleSecond);
  return {b.Stored().begin(), b.Stored().end()};
}

}  // namespace kvarol::sim
