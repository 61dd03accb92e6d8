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
// null.
struct RunTime {
  // Calls the run time's own routine `name`: true with `*value` set, or false when the run
  // time has no routine of that name (the built-in answers then).
  bool (*call)(Name name, void* const args[], int count, int* value) = nullptr;
  // Cancels `name` in the run time: true when the run time answered its last call.
  bool (*cancel)(Name name) = nullptr;
  // A request of a routine of the module ("SDOCA11") begins.
  void (*enter)(std::string_view routine) = nullptr;
};
// Installed once by the shared library's composition; a test may install its own.
void SetRunTime(const RunTime& run_time);

// A request of a routine of the module, for as long as the scope lasts on this thread. A
// cancel of that routine asked meanwhile (a report routine cancelling the routine that
// reports) waits for the request to end: cancelling under a request in progress would take
// its open file, its position and its audit record from under it.
class RoutineScope {
 public:
  explicit RoutineScope(std::string_view routine);
  ~RoutineScope();
  RoutineScope(const RoutineScope&) = delete;
  RoutineScope& operator=(const RoutineScope&) = delete;

 private:
  friend bool DeferCancel(std::string_view routine, void (*cancel)(std::string_view));
  std::string_view routine_;
  void (*pending_)(std::string_view) = nullptr;
  RoutineScope* outer_;
};
// When `routine` has a request in progress on this thread, `cancel` is kept to run (once) when
// the outermost such request ends, and the answer is true; otherwise false, and the caller
// cancels at once.
[[nodiscard]] bool DeferCancel(std::string_view routine, void (*cancel)(std::string_view));

}  // namespace sdoc::outside

#endif  // SDOC_OUTSIDE_REGISTRY_H_
