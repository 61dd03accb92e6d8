#include "recording_fakes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "interface/common_area.h"
#include "interface/fields.h"
#include "outside/routines.h"

namespace sdoc::fakes {

namespace {

Fakes* g_active = nullptr;

template <int N>
int Trampoline(void* const args[], int count) {
  return g_active->Handle(static_cast<Name>(N), args, count);
}
template <int N>
void CancelTrampoline() {
  g_active->HandleCancel(static_cast<Name>(N));
}

template <int... N>
constexpr std::array<std::pair<outside::Routine, outside::CancelHook>, sizeof...(N)> MakeTable(
    std::integer_sequence<int, N...>) {
  return {{{&Trampoline<N>, &CancelTrampoline<N>}...}};
}
constexpr auto kTrampolines = MakeTable(std::make_integer_sequence<int, outside::kNameCount>());

std::int16_t ReadWordAt(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return ReadWord(ConstWord(b, 2));
}

void WriteWordAt(void* p, std::int16_t v) { WriteWord(Word(static_cast<std::uint8_t*>(p), 2), v); }

// Widths of the fixed arguments, per name; 0 = variable, decided by WidthOf.
std::vector<std::size_t> FixedWidths(Name name) {
  constexpr std::size_t C = kCommonAreaSize;
  switch (name) {
    case Name::kBtrv:
      return {2, 2, 128, 0, 2, 0, 2, 15, 2};
    case Name::kFerrmsg:
      return {C, 8, 2, 2};
    case Name::kFprobe:
      return {44, 2};
    case Name::kAudprep:
      return {C, 325};
    case Name::kAudfile:
      return {C, 5, 325, 60, 7, 4, 3};
    case Name::kCatfile:
      return {C, 5, 174, 7, 4, 3};
    case Name::kPathmap:
      return {C, 8, 44, 44};
    case Name::kPathchk:
      return {C, 8, 44, 2, 2, 2};
    case Name::kLoadLibrary:
      return {0};
    case Name::kUpperCase:
      return {0, 2, 1};
    case Name::kClock:
      return {8, 8};
    case Name::kEndRun:
      return {4};
    case Name::kSdocr01:
      return {C, 8, 8, 44, 2, 2, 2};
  }
  return {};
}

}  // namespace

std::string Event::Text(std::size_t i) const { return fakes::Text(in.at(i)); }
std::string Event::TextOut(std::size_t i) const { return fakes::Text(out.at(i)); }
std::int16_t Event::Word(std::size_t i) const { return ReadWordAt(in.at(i).data()); }
std::int16_t Event::WordOut(std::size_t i) const { return ReadWordAt(out.at(i).data()); }

Fakes::Fakes(std::initializer_list<Name> leave) {
  if (g_active != nullptr) throw std::logic_error("only one Fakes at a time");
  g_active = this;
  for (int i = 0; i < outside::kNameCount; ++i) {
    const auto name = static_cast<Name>(i);
    if (std::find(leave.begin(), leave.end(), name) != leave.end()) continue;
    outside::Bind(name, kTrampolines[i].first, kTrampolines[i].second);
    bound_.push_back(name);
  }
  SetDefault(Name::kBtrv, BtrvStatus(0));
  SetDefault(Name::kFprobe, WriteArg(1, "00"));
  SetDefault(Name::kSdocr01, WriteArg(6, "00"));
  SetDefault(Name::kCatfile, WriteArg(3, "0000000"));
  SetDefault(Name::kUpperCase, [](void* const args[], int) {
    auto* field = static_cast<std::uint8_t*>(args[0]);
    const int n = ReadWordAt(args[1]);
    for (int i = 0; i < n; ++i) {
      if (field[i] >= 'a' && field[i] <= 'z') field[i] = static_cast<std::uint8_t>(field[i] - 32);
    }
    *static_cast<std::uint8_t*>(args[2]) = '0';
    return 0;
  });
  // Each reading one hundredth of a second after the previous one.
  SetDefault(Name::kClock, [this](void* const args[], int) {
    const int n = clock_calls_++;
    WriteDigits(sdoc::Bytes(static_cast<std::uint8_t*>(args[0]), 8), 20261222);
    WriteDigits(sdoc::Bytes(static_cast<std::uint8_t*>(args[1]), 8),
                static_cast<std::uint32_t>(12000000 + n));
    return 0;
  });
}

Fakes::~Fakes() {
  for (Name name : bound_) outside::Bind(name, nullptr, nullptr);
  g_active = nullptr;
}

void Fakes::Know(const void* p, std::size_t width) { known_[p] = width; }
void Fakes::Queue(Name name, Answer answer) { queued_[name].push_back(std::move(answer)); }
void Fakes::SetDefault(Name name, Answer answer) { defaults_[name] = std::move(answer); }

std::vector<Event> Fakes::Calls(Name name) const {
  std::vector<Event> out;
  for (const Event& e : events_) {
    if (e.name == name && !e.cancel) out.push_back(e);
  }
  return out;
}

int Fakes::Cancels(Name name) const {
  return static_cast<int>(std::count_if(
      events_.begin(), events_.end(), [&](const Event& e) { return e.name == name && e.cancel; }));
}

std::string Fakes::Sequence() const {
  std::string s;
  for (const Event& e : events_) {
    if (!s.empty()) s += ' ';
    if (e.cancel) s += '~';
    if (e.name == Name::kBtrv && !e.cancel) {
      s += "BTRV" + std::to_string(e.Word(0));
    } else {
      s += std::string(outside::NameText(e.name));
    }
  }
  return s;
}

std::size_t Fakes::WidthOf(Name name, void* const args[], int count, int i) const {
  const auto fixed = FixedWidths(name);
  if (static_cast<std::size_t>(i) < fixed.size() && fixed[i] != 0) {
    if (fixed[i] == kCommonAreaSize && !record_common_) return 0;
    return fixed[i];
  }
  if (const auto k = known_.find(args[i]); k != known_.end()) return k->second;
  if (name == Name::kBtrv && i == 3 && count >= 5 && args[4] != nullptr) {
    return std::min<std::size_t>(static_cast<std::uint16_t>(ReadWordAt(args[4])), 4096);
  }
  if (name == Name::kBtrv && i == 5) {
    // Open, Close and Create carry the 44-byte path; any other key buffer is the module's
    // loan, as wide as the longest key.
    const std::int16_t op = args[0] != nullptr ? ReadWordAt(args[0]) : -1;
    return op == 0 || op == 1 || op == 14 ? 44 : outside::kKeyLoanWidth;
  }
  if (name == Name::kUpperCase && i == 0 && count >= 2 && args[1] != nullptr) {
    return static_cast<std::size_t>(std::max<int>(0, ReadWordAt(args[1])));
  }
  if (name == Name::kLoadLibrary && i == 0) {
    return std::strlen(static_cast<const char*>(args[0])) + 1;
  }
  return 0;
}

ByteVector Fakes::Snapshot(const void* arg, std::size_t width) {
  if (arg == nullptr) return {};
  const auto* p = static_cast<const std::uint8_t*>(arg);
  return ByteVector(p, p + width);
}

int Fakes::Handle(Name name, void* const args[], int count) {
  Event e{name, false, count, {}, {}, {}};
  // Widths are taken before the answer runs: an answer that changes the data length must not
  // make the record of the call read past the buffer.
  std::vector<std::size_t> widths;
  for (int i = 0; i < count; ++i) {
    widths.push_back(args[i] == nullptr ? 0 : WidthOf(name, args, count, i));
    e.pointers.push_back(args[i]);
    e.in.push_back(Snapshot(args[i], widths.back()));
  }
  Answer answer;
  auto& q = queued_[name];
  if (!q.empty()) {
    answer = std::move(q.front());
    q.pop_front();
  } else if (const auto d = defaults_.find(name); d != defaults_.end()) {
    answer = d->second;
  }
  const int value = answer ? answer(args, count) : 0;
  for (int i = 0; i < count; ++i) e.out.push_back(Snapshot(args[i], widths[i]));
  events_.push_back(std::move(e));
  return value;
}

void Fakes::HandleCancel(Name name) { events_.push_back(Event{name, true, 0, {}, {}, {}}); }

Answer BtrvStatus(std::int16_t status) {
  return [status](void* const args[], int) {
    WriteWordAt(args[1], status);
    return static_cast<int>(status);
  };
}

Answer WriteArg(int arg, std::string text, int value) {
  return [arg, text = std::move(text), value](void* const args[], int) {
    std::memcpy(args[arg], text.data(), text.size());
    return value;
  };
}

Answer Return(int value) {
  return [value](void* const[], int) { return value; };
}

ByteVector Spaces(std::size_t n) { return ByteVector(n, ' '); }
ByteVector Buf(std::string_view text) { return ByteVector(text.begin(), text.end()); }
std::string Text(const ByteVector& v) { return std::string(v.begin(), v.end()); }

}  // namespace sdoc::fakes
