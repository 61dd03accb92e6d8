// The few services of the operating system that the platform, the tool and the tests need
// and that POSIX and Windows spell differently: the environment, the process, temporary
// folders, the local clock. host_posix.cc and host_windows.cc implement them.
#ifndef SDOC_PLATFORM_HOST_HOST_H_
#define SDOC_PLATFORM_HOST_HOST_H_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace sdoc::platform {

// Sets or removes a variable of this process's environment (what getenv and the programs it
// starts see). false when the system refused.
bool SetEnvironment(const char* name, const std::string& value);
bool UnsetEnvironment(const char* name);

// A variable of the environment as a path: nullopt when it is unset or empty. Windows reads
// the wide environment, so that no character of a name is lost to the code page.
[[nodiscard]] std::optional<std::filesystem::path> EnvironmentPath(const char* name);

[[nodiscard]] long ProcessId();

// Whether the process `pid` of this machine is running (one this user may not look at is).
[[nodiscard]] bool ProcessAlive(long pid);

// Runs `prepare` in the process before each fork, `parent` after it in the parent and `child`
// in the child (pthread_atfork); nothing on a system without fork (Windows). Any may be null.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());

// A library already loaded in this process: the first of `files` (their names as the system
// knows them), or where the system can tell, whichever defines `symbol` among the process's
// global symbols. nullopt when none is; never loads one. (A handle may be a null pointer on
// POSIX: the global symbols.)
[[nodiscard]] std::optional<void*> LoadedLibrary(const char* symbol,
                                                 std::initializer_list<const char*> files);
// The address of `symbol` in the library `handle` (LoadedLibrary's), or nullptr.
[[nodiscard]] void* LibrarySymbol(void* handle, const char* symbol);
// Keeps the library holding `address` loaded until the process ends, whoever unloads it.
void KeepLibraryLoaded(const void* address);

// A new, empty folder named `prefix` (a path) and a unique ending; nullopt when none could be
// made.
[[nodiscard]] std::optional<std::filesystem::path> MakeUniqueFolder(const std::string& prefix);

// A new, empty folder below the system's temporary folder, named `prefix` and a unique
// ending; nullopt when none could be made.
[[nodiscard]] std::optional<std::filesystem::path> MakeTemporaryFolder(const std::string& prefix);

// Creates a new file for writing (binary) named `prefix` and a unique ending, where no file
// of that name exists; `path` gets its name. nullptr when none could be made.
[[nodiscard]] std::FILE* CreateUniqueFile(const std::string& prefix, std::string& path);

// Writes what the file's buffers hold to its storage (fsync, FlushFileBuffers): false when
// the system reports a failure.
[[nodiscard]] bool SyncStream(std::FILE* file);

// Copies the first `bytes` of `from` (all of it when shorter) into the new file `to`, synced
// to its storage: 0, or an errno-style code.
[[nodiscard]] int CopyFilePrefix(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::uint64_t bytes);

// Makes the names in `folder` durable (a renamed or new file's name), where the system needs
// to be asked.
void SyncFolder(const std::filesystem::path& folder);

// Makes a folder that was just made durable before anything in it is: the folder itself,
// then its name in its parent. Under POSIX rules a name is durable only once its directory
// is synced, so a power cut would otherwise take a new folder away with every file in it,
// acknowledged writes included. Call it before the first write in the folder is answered.
void SyncNewFolder(const std::filesystem::path& folder);

// Makes `folder` and its missing parents, each synced with its parent (SyncNewFolder):
// false when one cannot be made.
[[nodiscard]] bool MakeDurableFolders(const std::filesystem::path& folder);

// For tests: every folder sync above is told to `observer` first (nullptr: none), on every
// system, also where the system is not asked (Windows).
void ObserveFolderSyncs(void (*observer)(const std::filesystem::path& folder));

// Standard input and output carry bytes as they are: no CR added before LF, and no Ctrl-Z
// taken for the end (Windows' text mode would damage a save file written to stdout).
void UseBinaryStandardStreams();

// One reading of the clock in local time, to the hundredth of a second.
struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
[[nodiscard]] LocalTime NowLocal();
// The local time of `seconds` since 1970 (hundredths 0); false when the system cannot say.
[[nodiscard]] bool LocalTimeOf(std::int64_t seconds, LocalTime& out);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_HOST_HOST_H_
