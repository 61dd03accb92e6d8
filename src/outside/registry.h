// The suite's calling mechanism: outside routines called by name with their arguments by
// reference, cancelled by name. Each name has a built-in default (installed by the shared
// library's composition, or by a test) and may be replaced by the host through sdoc_bind.
// Between the two may stand the host's own run time (a GnuCOBOL run unit): who answers a
// name is, in this order, the host's binding, the run time's routine of that name, the
// built-in.
#ifndef SDOC_OUTSIDE_REGISTRY_H_
#define SDOC_OUTSIDE_REGISTRY_H_

#include <optional>
#include <string_view>

namespace sdoc::outside {

// Same shape as sdoc_routine in the public header.
using Routine = int (*)(void* const args[], int count);
using CancelHook = void (*)();

enum class Name : int {
  kBtrv,         // "_BTRV"
  kFerrmsg,      // "FERRMSG"
  kFprobe,       // "FPROBE"
  kAudprep,      // "AUDPREP"
  kAudfile,      // "AUDFILE"
  kCatfile,      // "CATFILE"
  kPathmap,      // "PATHMAP"
  kPathchk,      // "PATHCHK"
  kLoadLibrary,  // "load_library"
  kUpperCase,    // "upper_case"
  kClock,        // "clock"
  kEndRun,       // "end_run"
  kSdocr01,      // "SDOCR01": the module's own creation routine, called and cancelled by name
};
inline constexpr int kNameCount = 13;

[[nodiscard]] std::string_view NameText(Name name);
// Names a host may bind (every name but the module's own SDOCR01); exact match.
[[nodiscard]] std::optional<Name> FindBindableName(std::string_view text);

// The built-in routine of `name`, used whenever the host bound nothing.
void SetDefault(Name name, Routine call, CancelHook on_cancel);
// Replaces `name` for the rest of the process; a null `call` brings the default back.
void Bind(Name name, Routine call, CancelHook on_cancel);

struct CallResult {
  bool found;  // false: nothing is bound and there is no default; `value` is then -1
  int value;
};
// Calls the routine bound to `name`. A missing routine writes one line on stderr.
[[nodiscard]] CallResult Call(Name name, void* const args[], int count);
// Cancels `name`: runs its cancel hook, if any, so that its next call starts afresh.
void Cancel(Name name);

// The host's run time, asked for every name that the host did not bind. Any member may be
// null. The run time is told around every request of a routine of the module, so that a
// cancel it delivers while that routine runs can wait for the request to end.
struct RunTime {
  // Calls the run time's own routine `name`: true with `*value` set, or false when the run
  // time has no routine of that name (the built-in answers then).
  bool (*call)(Name name, void* const args[], int count, int* value) = nullptr;
  // Cancels `name` in the run time: true when the run time answered its last call.
  bool (*cancel)(Name name) = nullptr;
  // A routine of the module ("SDOCA11") is entered / has returned.
  void (*enter)(std::string_view routine) = nullptr;
  void (*leave)(std::string_view routine) = nullptr;
};
// Installed once by the shared library's composition; a test may install its own.
void SetRunTime(const RunTime& run_time);

// Tells the run time that a routine of the module runs for as long as the scope lasts.
class RoutineScope {
 public:
  explicit RoutineScope(std::string_view routine);
  ~RoutineScope();
  RoutineScope(const RoutineScope&) = delete;
  RoutineScope& operator=(const RoutineScope&) = delete;

 private:
  std::string_view routine_;
  void (*leave_)(std::string_view);
};

}  // namespace sdoc::outside

#endif  // SDOC_OUTSIDE_REGISTRY_H_
