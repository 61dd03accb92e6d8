#include "platform/recman/backend.h"

#include "platform/recman/sqlite_backend.h"

namespace sdoc::recman {

Backend& BackendOfRoot() { return SqliteBackendInstance(); }

void BackendsInChildAfterFork() { SqliteBackendInstance().InChildAfterFork(); }

}  // namespace sdoc::recman
