#include "platform/cobol/run_unit.h"


#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "outside/registry.h"
#include "platform/host/host.h"
#include "platform/suite/error_log.h"
#include "sdoc/sdoc.h"

// libcob's own header gives the layout of its module structure, the one thing of libcob that
// is not a plain C call. Without the header the cancel entries are not registered.
#if __has_include(<libcob.h>)
#include <libcob.h>
#define SDOC_HAVE_LIBCOB_HEADER 1
#else
#define SDOC_HAVE_LIBCOB_HEADER 0
#endif

namespace sdoc::platform::cobol {

namespace {

using outside::Name;

// libcob's calls that the library makes, found by name in the process.
struct Libcob {
  int (*is_initialized)() = nullptr;
  const char* (*version)() = nullptr;
  void* (*resolve_cobol)(const char* name, int fold_case, int error_is_fatal) = nullptr;
  int (*call)(const char* name, int argc, void** argv) = nullptr;
  void (*cancel)(const char* name) = nullptr;
  void (*set_exception)(int id) = nullptr;
  void (*stop_run)(int status) = nullptr;  // does not return
  void (*set_cancel)(void* module) = nullptr;
};

struct Host {
  Libcob cob;
  bool calls = false;           // libcob is there and its calls may be used
  bool cancel_entries = false;  // the routines' cancel entries may be registered
  bool lookup = true;           // outside names go to the run unit's programs
};

// The process's own view of loaded libraries: a libcob already there (its programs link it,
// so its symbols are among the global ones), never one loaded from here.
void* Symbol(void* handle, const char* symbol) { return platform::LibrarySymbol(handle, symbol); }

std::optional<void*> LibcobHandle() {
  return platform::LoadedLibrary("cob_is_initialized",
                                 {"libcob.so.4", "libcob.so", "libcob-4.dll", "libcob.dll"});
}

template <typename F>
bool Find(void* handle, const char* symbol, F& into) {
  void* p = Symbol(handle, symbol);
  into = reinterpret_cast<F>(p);
  return p != nullptr;
}

void LogOnce(const std::string& note) {
  (void)AppendErrorLine(LogTimestamp() + " RUNUNIT " + note);
}

Host Discover() {
  Host host;
  const char* setting = std::getenv(kLookupSetting);
  host.lookup = setting == nullptr || std::strcmp(setting, "off") != 0;
  const std::optional<void*> found = LibcobHandle();
  if (!found) return host;
  void* handle = *found;
  Libcob& c = host.cob;
  const bool complete =
      Find(handle, "cob_is_initialized", c.is_initialized) &&
      Find(handle, "libcob_version", c.version) &&
      Find(handle, "cob_resolve_cobol", c.resolve_cobol) && Find(handle, "cob_call", c.call) &&
      Find(handle, "cob_cancel", c.cancel) && Find(handle, "cob_set_exception", c.set_exception) &&
      Find(handle, "cob_stop_run", c.stop_run) && Find(handle, "cob_set_cancel", c.set_cancel);
  if (!complete) {
    LogOnce(
        "the libcob in this process lacks calls this library uses: the module acts as "
        "outside a run unit");
    return host;
  }
  const Support support = SupportFor(c.version());
  host.calls = support.calls;
  host.cancel_entries = support.cancel_entries;
  if (!support.note.empty()) LogOnce(support.note);
  return host;
}

// Decided at the first request (libcob is initialised by then in every COBOL host) and kept.
const Host& TheHost() {
  static const Host host = Discover();
  return host;
}

bool InRunUnit(const Host& host) { return host.calls && host.cob.is_initialized() != 0; }

// The routines of the module whose cancel entries libcob calls, in entry order.
constexpr int kRoutineCount = 24;
constexpr std::array<const char*, kRoutineCount> kRoutines = {
    "SDOCA01", "SDOCA02", "SDOCA03", "SDOCA04", "SDOCA05", "SDOCA06", "SDOCA07", "SDOCA08",
    "SDOCA09", "SDOCA10", "SDOCA11", "SDOCA12", "SDOCA13", "SDOCA14", "SDOCA15", "SDOCA16",
    "SDOCA17", "SDOCA18", "SDOCA19", "SDOCA20", "SDOCA21", "SDOCA22", "SDOCA23", "SDOCR01"};

// Read off the name ("SDOCA01".."SDOCA23", "SDOCR01"): every request asks twice, on its way
// in and out, and comparing it with all 24 names cost more than the rest of the run unit's
// part of a request.
constexpr int RoutineIndex(std::string_view routine) {
  if (routine.size() != 7 || routine.substr(0, 4) != "SDOC") return -1;
  const char tens = routine[5];
  const char units = routine[6];
  if (tens < '0' || tens > '9' || units < '0' || units > '9') return -1;
  const int n = (tens - '0') * 10 + (units - '0');
  if (routine[4] == 'A' && n >= 1 && n <= 23) return n - 1;
  if (routine[4] == 'R' && n == 1) return kRoutineCount - 1;
  return -1;
}
constexpr bool EveryNameReadsItsPlace() {
  for (int i = 0; i < kRoutineCount; ++i) {
    if (RoutineIndex(kRoutines[i]) != i) return false;
  }
  return RoutineIndex("SDOCA00") < 0 && RoutineIndex("SDOCA24") < 0 && RoutineIndex("SDOCR02") < 0;
}
static_assert(EveryNameReadsItsPlace());

// libcob forgets a program's cancel entry each time it calls it: registered again at the
// routine's next request.
std::array<std::atomic<bool>, kRoutineCount> g_registered{};

// libcob calls a cancel entry with -1 (and, in some versions, null arguments after it).
template <int I>
int CancelEntry(int) {
  g_registered[I].store(false);
  // Within the routine's own request (a COBOL report routine's CANCEL) it waits for its end.
  (void)sdoc_cancel(kRoutines[I]);
  return 0;
}

template <int... I>
constexpr std::array<int (*)(int), kRoutineCount> CancelEntries(std::integer_sequence<int, I...>) {
  return {&CancelEntry<I>...};
}
constexpr auto kCancelEntries = CancelEntries(std::make_integer_sequence<int, kRoutineCount>());

using Entry = void (*)();
[[maybe_unused]] const std::array<Entry, kRoutineCount>& Entries() {
  static const std::array<Entry, kRoutineCount> entries = {
      reinterpret_cast<Entry>(&SDOCA01), reinterpret_cast<Entry>(&SDOCA02),
      reinterpret_cast<Entry>(&SDOCA03), reinterpret_cast<Entry>(&SDOCA04),
      reinterpret_cast<Entry>(&SDOCA05), reinterpret_cast<Entry>(&SDOCA06),
      reinterpret_cast<Entry>(&SDOCA07), reinterpret_cast<Entry>(&SDOCA08),
      reinterpret_cast<Entry>(&SDOCA09), reinterpret_cast<Entry>(&SDOCA10),
      reinterpret_cast<Entry>(&SDOCA11), reinterpret_cast<Entry>(&SDOCA12),
      reinterpret_cast<Entry>(&SDOCA13), reinterpret_cast<Entry>(&SDOCA14),
      reinterpret_cast<Entry>(&SDOCA15), reinterpret_cast<Entry>(&SDOCA16),
      reinterpret_cast<Entry>(&SDOCA17), reinterpret_cast<Entry>(&SDOCA18),
      reinterpret_cast<Entry>(&SDOCA19), reinterpret_cast<Entry>(&SDOCA20),
      reinterpret_cast<Entry>(&SDOCA21), reinterpret_cast<Entry>(&SDOCA22),
      reinterpret_cast<Entry>(&SDOCA23), reinterpret_cast<Entry>(&SDOCR01)};
  return entries;
}

#if SDOC_HAVE_LIBCOB_HEADER
// The module structures lent to libcob: the name it files the routine under, the entry it
// calls for a CALL that finds the name in its table, and the cancel entry. "No physical
// cancel": libcob must never unload the library for a CANCEL of one of its names.
cob_module* Module(int i) {
  static std::array<cob_module, kRoutineCount> modules = [] {
    std::array<cob_module, kRoutineCount> m;
    std::memset(static_cast<void*>(m.data()), 0, sizeof(m));
    for (int k = 0; k < kRoutineCount; ++k) {
      m[k].module_name = kRoutines[k];
      m[k].module_entry.funcvoid = reinterpret_cast<void*>(Entries()[k]);
      m[k].module_cancel.funcvoid = reinterpret_cast<void*>(kCancelEntries[k]);
      m[k].module_type = COB_MODULE_TYPE_PROGRAM;
      m[k].flag_no_phys_canc = 1;
    }
    return m;
  }();
  return &modules[i];
}
#endif

// libcob closes every module file it loaded when the run ends, and may close one at a
// CANCEL; the library stays mapped until the process ends, whatever names it was loaded by.
void KeepLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::KeepLibraryLoaded(reinterpret_cast<const void*>(&InstallRunUnit));
  });
}

void Enter(std::string_view routine) {
  const Host& host = TheHost();
  if (!InRunUnit(host)) return;
  KeepLoaded();
#if SDOC_HAVE_LIBCOB_HEADER
  const int i = RoutineIndex(routine);
  if (i >= 0 && host.cancel_entries && !g_registered[i].exchange(true)) {
    host.cob.set_cancel(Module(i));
  }
#else
  (void)routine;
#endif
}

// The suite's routines that a run unit may hold.
bool IsSuiteName(Name name) {
  switch (name) {
    case Name::kFerrmsg:
    case Name::kFprobe:
    case Name::kAudprep:
    case Name::kAudfile:
    case Name::kCatfile:
    case Name::kPathmap:
    case Name::kPathchk:
      return true;
    default:
      return false;
  }
}

// What the run unit was found to hold of each name: a name it lacks is looked for once.
constexpr std::uint8_t kUnknown = 0, kMissing = 1, kFound = 2;
std::array<std::atomic<std::uint8_t>, outside::kNameCount> g_resolution{};
// The run unit answered the last call of the name: the module's cancel goes to libcob.
std::array<std::atomic<bool>, outside::kNameCount> g_answered{};

constexpr int kMaxArgs = 16;

bool Call(Name name, void* const args[], int count, int* value) {
  const Host& host = TheHost();
  if (name == Name::kEndRun) {
    if (!InRunUnit(host) || count < 1 || args == nullptr || args[0] == nullptr) return false;
    int code = 0;
    std::memcpy(&code, args[0], sizeof code);
    // STOP RUN: the run unit's exit handlers, its open files closed, then exit with `code`.
    host.cob.stop_run(code);
  }
  if (!host.lookup || !IsSuiteName(name) || count < 0 || count > kMaxArgs) return false;
  const auto n = static_cast<std::size_t>(name);
  if (g_resolution[n].load() == kMissing || !InRunUnit(host)) return false;
  const std::string text(outside::NameText(name));
  if (host.cob.resolve_cobol(text.c_str(), 0, 0) == nullptr) {
    // Not in the run unit: the built-in for the rest of the run, and no trace of the failed
    // search in the caller's exception status.
    host.cob.set_exception(0);
    std::uint8_t expected = kUnknown;
    (void)g_resolution[n].compare_exchange_strong(expected, kMissing);
    return false;
  }
  g_resolution[n].store(kFound);
  std::array<void*, kMaxArgs> argv{};
  for (int i = 0; i < count; ++i) argv[i] = args[i];
  g_answered[n].store(true);
  *value = host.cob.call(text.c_str(), count, argv.data());
  return true;
}

bool Cancel(Name name) {
  const auto n = static_cast<std::size_t>(name);
  if (!g_answered[n].exchange(false)) return false;
  const Host& host = TheHost();
  if (!InRunUnit(host)) return true;
  const std::string text(outside::NameText(name));
  host.cob.cancel(text.c_str());
  return true;
}

struct Version {
  int major = -1;
  int minor = -1;
};

Version ParseVersion(std::string_view text) {
  Version v;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  auto r = std::from_chars(p, end, v.major);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '.') return Version{};
  r = std::from_chars(r.ptr + 1, end, v.minor);
  if (r.ec != std::errc()) return Version{};
  return v;
}

}  // namespace

Support SupportFor(std::string_view version) {
  Support s;
  const Version v = ParseVersion(version);
  const std::string seen = "libcob " + std::string(version);
  if (v.major != 3) {
    s.note = seen +
             " is not a libcob 3: the module acts as outside a run unit (built-in "
             "routines, the run ends with exit)";
    return s;
  }
  s.calls = true;
#if SDOC_HAVE_LIBCOB_HEADER
  if (v.minor == __LIBCOB_VERSION_MINOR) {
    s.cancel_entries = true;
    return s;
  }
  s.note = seen + " is not the libcob " + std::to_string(__LIBCOB_VERSION) + "." +
           std::to_string(__LIBCOB_VERSION_MINOR) +
           " this library was built for: a COBOL CANCEL of a routine of the module does not "
           "reach it; CALL \"SDOCCANC\" USING the routine's name does";
#else
  s.note = seen +
           ": this library was built without libcob's header: a COBOL CANCEL of a "
           "routine of the module does not reach it; CALL \"SDOCCANC\" USING the routine's "
           "name does";
#endif
  return s;
}

void InstallRunUnit() {
  outside::RunTime run_time;
  run_time.call = &Call;
  run_time.cancel = &Cancel;
  run_time.enter = &Enter;
  outside::SetRunTime(run_time);
}

}  // namespace sdoc::platform::cobol
