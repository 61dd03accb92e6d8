// No combiner on Windows yet: every write commits (and syncs) on its own there.
#include "platform/recman/sqlite/combiner.h"

namespace sdoc::recman {

std::unique_ptr<Combiner> OpenCombiner(const std::filesystem::path&) { return nullptr; }

void SetCombinerStageHook(void (*)(int)) {}

int CombinerPostedWrites(const std::filesystem::path&) { return -1; }

}  // namespace sdoc::recman
