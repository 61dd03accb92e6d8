// Recording fakes of every outside name, for tests.
//
//   sdoc::fakes::Fakes fakes;                  // binds all 13 names (or all but `leave`)
//   fakes.Queue(Name::kBtrv, fakes::BtrvStatus(12));   // the next _BTRV call answers 12
//   ... run the module ...
//   EXPECT_EQ(fakes.Sequence(), "FPROBE SDOCR01 ~SDOCR01 BTRV0 BTRV5 AUDPREP AUDFILE");
//   const auto& open = fakes.Calls(Name::kBtrv)[0];   // its argument bytes, in and out
//
// Each call is recorded with the bytes of every argument as the routine received them (`in`)
// and as the answer left them (`out`). Fixed-width arguments are recorded at their width;
// variable ones (the record manager's data and key buffers, the upper-casing field) at the
// width registered with Know() for that address, else at the width the call implies (the
// data length; 44 for the key buffer of Open, Close and Create, the path; for any other key
// buffer the width of the module's key loan, outside::kKeyLoanWidth). Cancels are recorded
// as events too ("~FERRMSG"). Answers: a FIFO queue per name, then a default per name.
// Addresses given to Know() stay known for the life of the Fakes: register buffers that live
// as long. Only one Fakes may exist at a time; its destructor brings the defaults back.
#ifndef SDOC_TESTS_SUPPORT_RECORDING_FAKES_H_
#define SDOC_TESTS_SUPPORT_RECORDING_FAKES_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "outside/registry.h"

namespace sdoc::fakes {

using outside::Name;
using ByteVector = std::vector<std::uint8_t>;
// An answer gets the call's arguments and returns the routine's return value.
using Answer = std::function<int(void* const args[], int count)>;

struct Event {
  Name name;
  bool cancel = false;
  int count = 0;
  std::vector<const void*> pointers;
  std::vector<ByteVector> in;
  std::vector<ByteVector> out;

  // Argument `i` as text, before or after the answer.
  [[nodiscard]] std::string Text(std::size_t i) const;
  [[nodiscard]] std::string TextOut(std::size_t i) const;
  // Argument `i` read as a binary word.
  [[nodiscard]] std::int16_t Word(std::size_t i) const;
  [[nodiscard]] std::int16_t WordOut(std::size_t i) const;
};

class Fakes {
 public:
  explicit Fakes(std::initializer_list<Name> leave = {});
  ~Fakes();
  Fakes(const Fakes&) = delete;
  Fakes& operator=(const Fakes&) = delete;

  // Records `width` bytes for any variable-width argument at `p`.
  void Know(const void* p, std::size_t width);
  void Queue(Name name, Answer answer);
  void SetDefault(Name name, Answer answer);
  // Records no CommonArea bytes (they are 250,542 per call): for long runs.
  void SetRecordCommon(bool on) { record_common_ = on; }

  [[nodiscard]] const std::vector<Event>& events() const { return events_; }
  [[nodiscard]] std::vector<Event> Calls(Name name) const;
  [[nodiscard]] int Cancels(Name name) const;
  // Names of all events in order, space-separated; "BTRV<operation>" for the record manager,
  // "~NAME" for a cancel.
  [[nodiscard]] std::string Sequence() const;
  void Clear() { events_.clear(); }
  // The default clock answers 20261222 and 12000000 + the number of readings before.
  void ResetClock() { clock_calls_ = 0; }

  // Called by the bound trampolines.
  int Handle(Name name, void* const args[], int count);
  void HandleCancel(Name name);

 private:
  std::size_t WidthOf(Name name, void* const args[], int count, int i) const;
  static ByteVector Snapshot(const void* arg, std::size_t width);

  std::vector<Name> bound_;
  std::map<const void*, std::size_t> known_;
  std::map<Name, std::deque<Answer>> queued_;
  std::map<Name, Answer> defaults_;
  std::vector<Event> events_;
  bool record_common_ = true;
  int clock_calls_ = 0;
};

// Common answers.
// _BTRV: writes `status` into the status word and returns it.
Answer BtrvStatus(std::int16_t status);
// Writes `text` into argument `arg` (a character or digit field) and returns `value`.
Answer WriteArg(int arg, std::string text, int value = 0);
// Returns `value` and touches nothing.
Answer Return(int value);

// Test buffers.
ByteVector Spaces(std::size_t n);
ByteVector Buf(std::string_view text);
std::string Text(const ByteVector& v);

}  // namespace sdoc::fakes

#endif  // SDOC_TESTS_SUPPORT_RECORDING_FAKES_H_
