// The console's index of the audit trail on any file, read in two appends: every span it
// scans holds what the whole-trail reader of `sdoc audit` reads there, in the same order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "console/trail_index.h"
#include "fuzz_input.h"
#include "platform/suite/audit_trail.h"
#include "platform/root/suite_files.h"

namespace {

std::vector<std::uint64_t> Scanned(const sdoc::console::TrailIndex& index,
                                   sdoc::console::TimeKey from, sdoc::console::TimeKey to) {
  std::vector<std::uint64_t> out;
  std::string error;
  if (!index.Scan(from, to, [&](std::uint64_t seq, const std::uint8_t*) {
        out.push_back(seq);
        return true;
      }, error)) {
    std::fprintf(stderr, "a scan failed: %s\n", error.c_str());
    std::abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sdoc::fuzzing::RemoveRootAtExit();
  (void)sdoc::fuzzing::Root();  // SDOC_ROOT, below which the index opens the trail
  const std::filesystem::path file = sdoc::platform::AuditTrailPath();
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::remove(file);
  // The first byte says where the rest is cut in two: what a reader sees mid-append.
  if (size == 0) return 0;
  const std::size_t cut = (data[0] * (size - 1)) / 256;
  ++data;
  --size;
  sdoc::console::TrailIndex index(file);
  std::string error;
  for (const auto& [from, to] : {std::pair{std::size_t{0}, cut}, std::pair{cut, size}}) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(data + from), static_cast<std::streamsize>(to - from));
    out.close();
    if (!index.Refresh(error, nullptr)) {
      std::fprintf(stderr, "a readable trail was refused: %s\n", error.c_str());
      std::abort();
    }
  }
  const sdoc::platform::AuditTrailRead read = sdoc::platform::ReadAuditTrail(file);
  // Spans: everything, and from the first record's moment to the last's.
  sdoc::console::TimeKey low = ~sdoc::console::TimeKey{0}, high = 0;
  for (const auto& e : read.entries) {
    const auto k = sdoc::console::BeginKey(e.record.data());
    low = std::min(low, k);
    high = std::max(high, k);
  }
  for (const auto& [from, to] : {std::pair{sdoc::console::TimeKey{0}, ~sdoc::console::TimeKey{0}},
                                 std::pair{low, high}, std::pair{high, high}}) {
    std::vector<std::uint64_t> want;
    for (const auto& e : read.entries) {
      const auto k = sdoc::console::BeginKey(e.record.data());
      if (k >= from && k <= to) want.push_back(e.sequence);
    }
    if (Scanned(index, from, to) != want) {
      std::fprintf(stderr, "the index reads other records than the whole-trail reader\n");
      std::abort();
    }
  }
  if (index.records() != read.entries.size()) {
    std::fprintf(stderr, "the index counts %llu records, the reader %zu\n",
                 static_cast<unsigned long long>(index.records()), read.entries.size());
    std::abort();
  }
  return 0;
}
