// The audit-trail reader of `sdoc audit` on any file: it hands out only whole frames whose
// checks hold, and accounts for every other byte as damaged frames or a torn tail.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fuzz_input.h"
#include "platform/suite/audit_trail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sdoc::fuzzing::RemoveRootAtExit();
  const auto file = sdoc::fuzzing::Root() / "audit.log";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const sdoc::platform::AuditTrailRead read = sdoc::platform::ReadAuditTrail(file);
  if (!read.ok) {
    std::fprintf(stderr, "a readable trail was refused: %s\n", read.error.c_str());
    std::abort();
  }
  if (read.entries.size() * sdoc::platform::kAuditFrameSize + read.torn_tail_bytes > size) {
    std::fprintf(stderr, "%zu entries and %zu torn bytes from %zu bytes\n", read.entries.size(),
                 read.torn_tail_bytes, size);
    std::abort();
  }
  // What was read back is what a frame of it holds.
  for (const auto& e : read.entries) {
    const auto frame = sdoc::platform::BuildAuditFrame(e.sequence, e.record);
    bool found = false;
    for (std::size_t at = 0; !found && at + frame.size() <= size; ++at) {
      found = std::memcmp(data + at, frame.data(), frame.size()) == 0;
    }
    if (!found) {
      std::fprintf(stderr, "entry %llu is in no frame of the file\n",
                   static_cast<unsigned long long>(e.sequence));
      std::abort();
    }
  }
  return 0;
}
