#include "platform/recman/backend.h"

#include <cstdlib>
#include <string>

#include "platform/recman/sqlite_backend.h"
#ifdef SDOC_WITH_POSTGRESQL
#include "platform/recman/pg_backend.h"
#include "platform/recman/pg_session.h"
#endif

namespace sdoc::recman {
namespace {

// A backend that answers every request as a server that cannot be reached: a root that names
// a server in a build without a client for it.
class [[maybe_unused]] NoServer final : public Backend {
 public:
  FileStatus Open(ConstBytes, OpenMode, OpenedFile&) override { return FileStatus::kUnavailable; }
  FileStatus Create(ConstBytes, const FileDef&, bool) override { return FileStatus::kUnavailable; }
  void InChildAfterFork() override {}
};

[[maybe_unused]] bool NamesServer(const char* root) {
  if (root == nullptr) return false;
  const std::string_view r(root);
  return r.starts_with("postgresql://") || r.starts_with("postgres://");
}

}  // namespace

Backend& BackendOfRoot() {
  const char* root = std::getenv("SDOC_ROOT");
#ifdef SDOC_WITH_POSTGRESQL
  if (root != nullptr && pg::IsServerRoot(root)) return PgBackendOf(root);
#else
  static auto* none = new NoServer;
  if (NamesServer(root)) return *none;
#endif
  return SqliteBackendInstance();
}

void BackendsInChildAfterFork() {
  SqliteBackendInstance().InChildAfterFork();
#ifdef SDOC_WITH_POSTGRESQL
  PgBackendsInChildAfterFork();
#endif
}

}  // namespace sdoc::recman
