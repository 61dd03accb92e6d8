#include "platform/defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "outside/registry.h"
#include "platform/root/suite_files.h"
#include "platform/suite/test_root.h"

namespace sdoc::platform {
namespace {

constexpr int kFakeAnswer = 12345;
int Fake(void* const[], int) { return kFakeAnswer; }

// Every outside name has a built-in routine, and a host's binding undone with a null call
// brings that routine back.
TEST(Defaults, EveryNameHasABuiltinThatANullBindingRestores) {
  // The built-ins called without arguments still report it in the error log: under this
  // test's own root, never the current directory.
  testing_support::TempRoot root;
  InstallDefaults();
  InstallDefaults();  // twice changes nothing
  for (int i = 0; i < outside::kNameCount; ++i) {
    const auto name = static_cast<outside::Name>(i);
    if (name == outside::Name::kSdocr01) continue;  // the module's own, not ours
    SCOPED_TRACE(std::string(outside::NameText(name)));
    // Called with no arguments: every built-in answers without touching anything.
    const auto builtin = outside::Call(name, nullptr, 0);
    EXPECT_TRUE(builtin.found);
    EXPECT_NE(builtin.value, kFakeAnswer);

    outside::Bind(name, Fake, nullptr);
    EXPECT_EQ(outside::Call(name, nullptr, 0).value, kFakeAnswer);
    outside::Bind(name, nullptr, nullptr);
    const auto back = outside::Call(name, nullptr, 0);
    EXPECT_TRUE(back.found);
    EXPECT_EQ(back.value, builtin.value);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(root.path() / "_sdoc" / "errors.log"));
  EXPECT_EQ(ErrorLogPath(), root.path() / "_sdoc" / "errors.log");
}

}  // namespace
}  // namespace sdoc::platform
