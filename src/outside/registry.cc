#include "outside/registry.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "sdoc/sdoc.h"

namespace sdoc::outside {

namespace {

constexpr std::array<std::string_view, kNameCount> kNames = {
    "_BTRV",   "FERRMSG",      "FPROBE",     "AUDPREP", "AUDFILE", "CATFILE", "PATHMAP",
    "PATHCHK", "load_library", "upper_case", "clock",   "end_run", "SDOCR01"};

// A binding is read on every call from any thread, and replaced rarely: the two pointers are
// swapped as one unit under a tiny spin lock so that a call never sees a call of one binding
// with the cancel hook of another.
struct Slot {
  Routine call = nullptr;
  CancelHook on_cancel = nullptr;
};
struct Entry {
  Slot host;
  Slot builtin;
};

std::array<Entry, kNameCount>& Table() {
  static std::array<Entry, kNameCount> table;
  return table;
}
std::atomic_flag& Guard() {
  static std::atomic_flag guard = ATOMIC_FLAG_INIT;
  return guard;
}
struct Lock {
  Lock() {
    while (Guard().test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Lock() { Guard().clear(std::memory_order_release); }
};

// Set once by the composition before the first request; read without the lock afterwards.
RunTime& HostRunTime() {
  static RunTime run_time;
  return run_time;
}

struct Current {
  Slot slot;
  bool host;  // the slot is the host's binding
};

Current Find(Name name) {
  Lock lock;
  const Entry& e = Table()[static_cast<int>(name)];
  if (e.host.call != nullptr) return {e.host, true};
  return {e.builtin, false};
}

}  // namespace

std::string_view NameText(Name name) { return kNames[static_cast<int>(name)]; }

std::optional<Name> FindBindableName(std::string_view text) {
  for (int i = 0; i < kNameCount; ++i) {
    const auto name = static_cast<Name>(i);
    if (name != Name::kSdocr01 && kNames[i] == text) return name;
  }
  return std::nullopt;
}

void SetDefault(Name name, Routine call, CancelHook on_cancel) {
  Lock lock;
  Table()[static_cast<int>(name)].builtin = Slot{call, on_cancel};
}

void Bind(Name name, Routine call, CancelHook on_cancel) {
  Lock lock;
  Table()[static_cast<int>(name)].host = Slot{call, call != nullptr ? on_cancel : nullptr};
}

CallResult Call(Name name, void* const args[], int count) {
  const auto [slot, host] = Find(name);
  if (!host) {
    int value = 0;
    const RunTime& run_time = HostRunTime();
    if (run_time.call != nullptr && run_time.call(name, args, count, &value)) {
      return {true, value};
    }
  }
  if (slot.call == nullptr) {
    std::fprintf(stderr, "sdoc: routine %.*s is not available (nothing is bound to it)\n",
                 static_cast<int>(NameText(name).size()), NameText(name).data());
    return {false, -1};
  }
  return {true, slot.call(args, count)};
}

void Cancel(Name name) {
  const auto [slot, host] = Find(name);
  if (!host) {
    const RunTime& run_time = HostRunTime();
    if (run_time.cancel != nullptr && run_time.cancel(name)) return;
  }
  if (slot.on_cancel != nullptr) slot.on_cancel();
}

void SetRunTime(const RunTime& run_time) { HostRunTime() = run_time; }

namespace {
thread_local RoutineScope* t_innermost = nullptr;
}  // namespace

RoutineScope::RoutineScope(std::string_view routine) : routine_(routine), outer_(t_innermost) {
  t_innermost = this;
  if (HostRunTime().enter != nullptr) HostRunTime().enter(routine_);
}

RoutineScope::~RoutineScope() {
  t_innermost = outer_;
  if (pending_ != nullptr) pending_(routine_);
}

bool DeferCancel(std::string_view routine, void (*cancel)(std::string_view)) {
  // The outermost request of the routine takes the cancel: an inner one of the same routine
  // (a report routine calling it again) ends first.
  RoutineScope* outermost = nullptr;
  for (RoutineScope* s = t_innermost; s != nullptr; s = s->outer_) {
    if (s->routine_ == routine) outermost = s;
  }
  if (outermost == nullptr) return false;
  outermost->pending_ = cancel;
  return true;
}

}  // namespace sdoc::outside

extern "C" SDOC_EXPORT int sdoc_bind(const char* name, sdoc_routine call, void (*on_cancel)(void)) {
  if (name == nullptr) return -1;
  const auto found = sdoc::outside::FindBindableName(name);
  if (!found) return -1;
  sdoc::outside::Bind(*found, call, on_cancel);
  return 0;
}
