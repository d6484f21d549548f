// The instrument exchange on arbitrary byte streams from the line: the
// direct archive readout (with its report), the direct current values, and
// the modem call with its archive or values, each run as the job it is on
// a line worker, on a line the fuzzer feeds. A read failure can be placed
// anywhere in the stream.
//
// The operator's answers to the call's questions come from the input, and
// the line may never stop sending: every job must still end, by its own
// bounds or by the operator's stop after a while (the clock below).
//
// Input: byte 0 the mode (which exchange and kind), bytes 1 and 2 the
// read that fails (little-endian; 0xFFFF none), byte 3 the line options
// (bit 0 leased line, bits 1 to 4 the answers to the questions in turn,
// "yes" where set; bit 5 an endless stream, the bytes below over and over,
// byte 4 alone when there are none; bit 6 silences on, bit 7 no carrier),
// byte 4 the value that stands for a silence, the rest the bytes the line
// delivers.
#include <algorithm>
#include <atomic>

#include "app/report_state.h"
#include "app/run_state.h"
#include "exchange/direct_jobs.h"
#include "fuzz_support.h"
#include "modem/call_job.h"
#include "serial/line_worker.h"
#include "serial/modem_io.h"

namespace kvarol::fuzz {
namespace {

// Time that runs on at once: a wait ends when it begins. After
// `callTicks` ticks of a call or `periods` periods of a values poll the
// job is stopped, as an operator would; the escape's guard times do not
// count.
class NoSleep : public LineClock {
 public:
  NoSleep(LineWorker& worker, LineStream& line) : worker_(worker), line_(line) {}
  TimePoint Now() override { return now_; }
  bool WaitUntil(TimePoint deadline, const CancelToken* cancel) override {
    line_.readsAtWait = line_.reads;
    const auto d = deadline - now_;
    if (deadline > now_) now_ = deadline;
    if (d == kCallTick && ++callTicks_ > kMaxCallTicks) Stop(CallEnd::Release);
    if (d == kValuesPeriod && ++periods_ > kMaxPeriods) Stop(CallEnd::Stop);
    return !(cancel && cancel->Cancelled());
  }
  std::atomic<CallEnd> end{CallEnd::Stop};

 private:
  static constexpr int kMaxCallTicks = 400;
  static constexpr int kMaxPeriods = 64;
  void Stop(CallEnd how) {
    end = how;
    worker_.Cancel();
  }
  LineWorker& worker_;
  LineStream& line_;
  TimePoint now_{};
  int callTicks_ = 0;
  int periods_ = 0;
};

size_t DirectFileLength(int kind) { return kind == 4 ? 32590 : kind == 5 ? 1038 : 1036; }
size_t ModemFileLength(int kind) { return kind == 5 ? 1037 : 1035; }

bool Exists(const std::string& dir, const std::string& name) {
  const auto names = DirectoryNames(dir);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Only the working files, whole, may be left: never a partial file.
void CheckFiles(const std::string& dir, size_t dataLength) {
  for (const std::string& n : DirectoryNames(dir)) FUZZ_CHECK(n == "temp.dat" || n == "temp.txt");
  FILE* f = std::fopen((dir + "/temp.dat").c_str(), "rb");
  if (!f) return;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  FUZZ_CHECK(size_t(size) == dataLength);
}

// Runs `job` on the worker and waits for its end.
void RunJob(LineWorker& worker, LineWorker::Job job) {
  FUZZ_CHECK(worker.Start(std::move(job)));
  worker.WaitIdle();
}

}  // namespace
}  // namespace kvarol::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvarol;
  using namespace kvarol::fuzz;
  if (size < 5) return 0;
  static const int kKinds[] = {1, 3, 4, 5};
  static const int kModemKinds[] = {1, 3, 5};
  const int mode = data[0] % 14;
  const size_t fail = size_t(data[1]) | size_t(data[2]) << 8;
  const uint8_t options = data[3];

  const std::string& dir = ScratchDirectory();
  EmptyDirectory(dir);
  auto stream = std::make_shared<LineStream>();
  stream->bytes = std::span<const uint8_t>(data + 5, size - 5);
  stream->endless = options & 0x20;
  if (stream->endless && stream->bytes.empty()) stream->bytes = std::span<const uint8_t>(data + 4, 1);
  stream->failAt = fail == 0xFFFF ? SIZE_MAX : fail;
  if (options & 0x40) stream->pause = data[4];
  stream->carrier = !(options & 0x80);

  const bool modem = mode >= 8;
  const int kind = modem ? kModemKinds[(mode - 8) % 3] : kKinds[mode % 4];
  const std::string dataFile = dir + "/temp.dat";

  FuzzOpener opener(stream);
  LineWorker worker(opener);
  NoSleep clock(worker, *stream);
  FixedClock wallClock{LocalTime{29, 2, 2028, 23, 59}};
  QuietEvents events;
  events.answers = (options >> 1) & 0x0F;

  if (!modem) {
    if (mode < 4) {
      DirectReadoutRequest req;
      req.kind = kind;
      req.archiveSize = ArchiveSizeForKind(kind);
      req.baud = ReadoutBaudForKind(kind);
      req.archiveRequest = ArchiveRequestForKind(kind);
      req.dataFilePath = dataFile;
      DirectReadoutResult r;
      bool open = false;
      RunJob(worker, [&](Line& line) {
        r = ReadArchiveDirect(line, req, events, wallClock);
        open = line.IsOpen();
      });
      CheckFiles(dir, DirectFileLength(kind));
      FUZZ_CHECK(r.outcome.ok() == Exists(dir, "temp.dat"));
      if (r.outcome.ok()) {
        FUZZ_CHECK(open);
        // The window's next step: the report of what was stored.
        RunState state;
        state.StartDirectory = dir;
        state.DataFilePath = dataFile;
        state.TextFilePath = dir + "/temp.txt";
        state.InstrumentType = uint8_t(kind);
        state.ArchiveSize = req.archiveSize;
        state.InstrumentIdCode = r.instrumentIdCode;
        FUZZ_CHECK(RunReportStep(state).outcome.status == Status::Ok);
        CheckFiles(dir, DirectFileLength(kind));
      }
    } else {
      Outcome out;
      bool open = true;
      RunJob(worker, [&](Line& line) {
        out = ReadValuesDirect(line, kind, 2, events, clock);
        open = line.IsOpen();
      });
      FUZZ_CHECK(!out.ok());
      if (out.status == Status::Cancelled) FUZZ_CHECK(!open);
      FUZZ_CHECK(DirectoryNames(dir).empty());
    }
    return 0;
  }

  CallRequest req;
  req.kind = kind;
  req.archiveSize = ArchiveSizeForKind(kind);
  req.baud = ReadoutBaudForKind(kind);
  req.line.lineType = options & 1;
  req.line.phoneNumber = "1234567";
  req.pendingRequest = mode >= 11 ? kRequestIdent : kRequestIdCode;
  req.dataFilePath = dataFile;
  CallResult r;
  bool open = false;
  RunJob(worker, [&](Line& line) {
    r = RunModemCall(line, req, clock.end, events, clock, wallClock);
    open = line.IsOpen();
  });
  CheckFiles(dir, ModemFileLength(kind));
  FUZZ_CHECK(r.archiveStored == Exists(dir, "temp.dat"));
  if (r.archiveStored) FUZZ_CHECK(r.outcome.ok());
  if (r.stillConnected) FUZZ_CHECK(open && r.archiveStored);
  if (r.outcome.status == Status::Cancelled) FUZZ_CHECK(!open);
  return 0;
}
