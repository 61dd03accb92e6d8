// The audit writer's store of one record (AppendAuditRecord, what every module request ends
// with) under each SDOC_SYNC mode: full syncs the record before it answers, normal leaves it to
// the flusher. bench/audit.sh prints the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/host/host.h"
#include "platform/suite/audit_trail.h"

namespace {

void Append(benchmark::State& state, const char* mode) {
  const auto root = sdoc::platform::MakeTemporaryFolder("sdoc-audit-bench-");
  if (!root) {
    state.SkipWithError("no temporary folder");
    return;
  }
  ::setenv("SDOC_ROOT", root->c_str(), 1);
  ::setenv("SDOC_SYNC", mode, 1);
  sdoc::platform::ForgetAuditWriter();
  std::array<std::uint8_t, sdoc::kAuditRecordSize> record;
  record.fill(' ');
  for (auto _ : state) {
    if (sdoc::platform::AppendAuditRecord(record) != 0) {
      state.SkipWithError("the record was not stored");
      break;
    }
  }
  sdoc::platform::ForgetAuditWriter();
  std::error_code ec;
  std::filesystem::remove_all(*root, ec);
}

BENCHMARK_CAPTURE(Append, normal, "normal")->Name("Audit/Append/normal");
BENCHMARK_CAPTURE(Append, full, "full")->Name("Audit/Append/full");

}  // namespace

BENCHMARK_MAIN();
