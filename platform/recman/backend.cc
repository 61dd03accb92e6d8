// Where backends are chosen: the first kind that claims the data root serves it. A new
// backend is a folder of its own and one line here.
#include "platform/recman/backend.h"
#include "platform/recman/suite_tables.h"

#include <cstdlib>
#include <string>

namespace sdoc::recman {
namespace {

// The SQLite backend last: it claims every root (a folder).
constexpr const BackendKind* kKinds[] = {&kPostgresBackend, &kSqliteBackend};

const BackendKind& KindOf(std::string_view root) {
  for (const BackendKind* kind : kKinds) {
    if (kind->claims(root)) return *kind;
  }
  return kSqliteBackend;
}

}  // namespace

Backend& BackendOfRoot() {
  const char* root = std::getenv("SDOC_ROOT");
  const std::string r = root != nullptr ? root : "";
  return KindOf(r).of(r);
}

void BackendsInChildAfterFork() {
  for (const BackendKind* kind : kKinds) kind->in_child_after_fork();
}

bool RootIsServer(std::string_view root) { return !KindOf(root).folder; }

std::string ShownRoot(std::string_view root) { return KindOf(root).shown(root); }

std::string ServerRootNow() {
  const char* root = std::getenv("SDOC_ROOT");
  if (root == nullptr || KindOf(root).folder) return {};
  return root;
}

SuiteTables* SuiteTablesOfRoot() {
  const char* root = std::getenv("SDOC_ROOT");
  if (root == nullptr) return nullptr;
  const BackendKind& kind = KindOf(root);
  if (kind.folder) return nullptr;
  return kind.of(root).Suite();
}

}  // namespace sdoc::recman
