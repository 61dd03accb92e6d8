#include "platform/root/path_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/cat.h"
#include "platform/host/host.h"

namespace sdoc::platform {
namespace {

namespace fs = std::filesystem;

class PathMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = Cat("pathmap-", ProcessId()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
    for (char& c : name) c = c == '/' ? '_' : c;  // a parameterised test's name holds '/'
    root_ = fs::path(::testing::TempDir()) / name;
    // A folder of its own: a name from the pid alone can meet an earlier process's leftover.
    const auto made = MakeUniqueFolder(root_.string());
    ASSERT_TRUE(made.has_value()) << root_;
    root_ = fs::canonical(*made);
    sdoc::platform::SetEnvironment("SDOC_ROOT", root_.string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static std::optional<fs::path> Map(const std::string& text, PathUse use = PathUse::kLookup) {
    std::string field = text;
    field.resize(std::max<std::size_t>(44, text.size()), ' ');
    return MapPath(ConstBytes(reinterpret_cast<const std::uint8_t*>(field.data()), field.size()),
                   use);
  }
  void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  fs::path root_;
};

TEST_F(PathMapTest, RefusesWhatCannotNameAFileInsideTheRoot) {
  for (const char* bad :
       {"", "   ", "\\", "C:", "C:\\", "C:foo", "\\A\\..\\B", "\\A\\.\\B", "..\\x", "\\A\\\\B",
        "\\A\\", "\\\\server\\share", "a/b", "\\A:B", "1:\\x", "\\a\tb"}) {
    EXPECT_FALSE(Map(bad).has_value()) << '"' << bad << '"';
  }
  const std::uint8_t with_nul[] = {'\\', 'A', 0, 'B'};
  EXPECT_FALSE(MapPath(ConstBytes(with_nul, sizeof with_nul), PathUse::kLookup).has_value());
}

TEST_F(PathMapTest, MapsBelowTheRootWithTheDriveAsFirstFolder) {
  EXPECT_EQ(Map("\\QORN\\SISTEMAS\\SDOCA01.DAT"), root_ / "QORN" / "SISTEMAS" / "SDOCA01.DAT");
  EXPECT_EQ(Map("C:\\QORN\\SDOCA01.DAT"), root_ / "C" / "QORN" / "SDOCA01.DAT");
  EXPECT_EQ(Map("SDOCA01.DAT"), root_ / "SDOCA01.DAT");
}

// Names of both spellings side by side and links are what a POSIX file system has; the
// Windows build has its own cases (below).
#if !defined(_WIN32)
TEST_F(PathMapTest, MatchesExistingNamesIgnoringCaseAndPrefersTheExactOne) {
  Touch(root_ / "Qorn" / "Sistemas" / "sdoca11.dat");
  EXPECT_EQ(Map("\\QORN\\SISTEMAS\\SDOCA11.Dat"), root_ / "Qorn" / "Sistemas" / "sdoca11.dat");
  Touch(root_ / "Qorn" / "Sistemas" / "SDOCA11.Dat");
  EXPECT_EQ(Map("\\QORN\\SISTEMAS\\SDOCA11.Dat"), root_ / "Qorn" / "Sistemas" / "SDOCA11.Dat");
  // A new name below an existing folder keeps the folder's spelling and its own.
  EXPECT_EQ(Map("\\qorn\\NEW.DAT"), root_ / "Qorn" / "NEW.DAT");
}

#endif  // !_WIN32

TEST_F(PathMapTest, CreateMakesMissingFoldersAndLookupDoesNot) {
  EXPECT_EQ(Map("\\A\\B\\F.DAT"), root_ / "A" / "B" / "F.DAT");
  EXPECT_FALSE(fs::exists(root_ / "A"));
  EXPECT_EQ(Map("\\A\\B\\F.DAT", PathUse::kCreate), root_ / "A" / "B" / "F.DAT");
  EXPECT_TRUE(fs::is_directory(root_ / "A" / "B"));
  EXPECT_FALSE(fs::exists(root_ / "A" / "B" / "F.DAT"));
}

#if !defined(_WIN32)
TEST_F(PathMapTest, LinksMayNotLeadOutOfTheRoot) {
  const fs::path outside = root_.parent_path() / (root_.filename().string() + "-outside");
  fs::create_directories(outside);
  Touch(outside / "F.DAT");
  fs::create_directory_symlink(outside, root_ / "OUT");
  fs::create_symlink(outside / "F.DAT", root_ / "LINK.DAT");
  fs::create_symlink(root_ / "nowhere", root_ / "DANGLING.DAT");
  EXPECT_FALSE(Map("\\OUT\\F.DAT").has_value());
  EXPECT_FALSE(Map("\\out\\NEW.DAT", PathUse::kCreate).has_value());
  EXPECT_FALSE(Map("\\LINK.DAT").has_value());
  EXPECT_FALSE(Map("\\DANGLING.DAT").has_value());
  // A link that stays inside is followed.
  Touch(root_ / "real" / "F.DAT");
  fs::create_directory_symlink(root_ / "real", root_ / "IN");
  EXPECT_EQ(Map("\\in\\f.dat"), root_ / "real" / "F.DAT");
  fs::remove_all(outside);
}

#endif  // !_WIN32

#if defined(_WIN32)
// Names that open a device in every folder, names that Windows changes without saying so and
// characters that no name may hold: none of them can name a data file.
TEST_F(PathMapTest, RefusesNamesThatWindowsDoesNotKeepAsWritten) {
  for (const char* bad :
       {"\\QORN\\CON", "\\QORN\\con.dat", "NUL", "\\A\\COM1.TXT", "LPT9", "aux .dat", "\\CONOUT$",
        "\\A.\\B", "\\A \\B", "\\A\\B?", "\\A\\B*", "\\A<B", "\\A|B", "\\A\"B"}) {
    EXPECT_FALSE(Map(bad).has_value()) << '"' << bad << '"';
    EXPECT_FALSE(Map(bad, PathUse::kCreate).has_value()) << '"' << bad << '"';
  }
  for (const char* good : {"\\CONSOLE.DAT", "\\COM10", "\\A\\NULL.DAT", "F.DAT   "}) {
    EXPECT_TRUE(Map(good).has_value()) << '"' << good << '"';
  }
}

// The file system itself matches names ignoring case: a name of any spelling reaches the
// file that exists, and a new one is made as written.
TEST_F(PathMapTest, ReachesExistingNamesOfAnyCase) {
  Touch(root_ / "Qorn" / "Sistemas" / "sdoca11.dat");
  const auto mapped = Map("\\QORN\\SISTEMAS\\SDOCA11.Dat");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_TRUE(fs::equivalent(*mapped, root_ / "Qorn" / "Sistemas" / "sdoca11.dat"));
  const auto made = Map("\\qorn\\Nuevo\\F.DAT", PathUse::kCreate);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(fs::is_directory(root_ / "Qorn" / "Nuevo"));
  EXPECT_EQ(made->filename(), "F.DAT");
}
#endif  // _WIN32

TEST_F(PathMapTest, RootComesFromTheEnvironmentAtEveryCall) {
  EXPECT_EQ(DataRoot(), root_);
  sdoc::platform::UnsetEnvironment("SDOC_ROOT");
  EXPECT_EQ(DataRoot(), fs::current_path());
  sdoc::platform::SetEnvironment("SDOC_ROOT", root_.string());
}

}  // namespace
}  // namespace sdoc::platform
