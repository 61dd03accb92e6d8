// The SDOCxxx.so names that GnuCOBOL loads from COB_LIBRARY_PATH: every one of them must give
// the one library already loaded, so that the routines' state and the bindings are one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kNames[] = {"SDOCA01", "SDOCA02", "SDOCA03", "SDOCA04", "SDOCA05",
                                  "SDOCA06", "SDOCA07", "SDOCA08", "SDOCA09", "SDOCA10",
                                  "SDOCA11", "SDOCA12", "SDOCA13", "SDOCA14", "SDOCA15",
                                  "SDOCA16", "SDOCA17", "SDOCA18", "SDOCA19", "SDOCA20",
                                  "SDOCA21", "SDOCA22", "SDOCA23", "SDOCR01", "SDOCCANC"};

TEST(ModuleLinks, EveryNameLoadsTheOneLibraryAndFindsItsEntry) {
  void* library = dlopen(SDOC_LIBRARY_FILE, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : kNames) {
    const std::string file = std::string(SDOC_MODULE_DIR) + "/" + name + ".so";
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(handle, nullptr) << file << ": " << dlerror();
    EXPECT_EQ(handle, library) << file << " loaded a second copy of the library";
    // The entry a COBOL CALL looks up in the file it loaded for that name.
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
    EXPECT_EQ(dlsym(handle, name), dlsym(library, name)) << name;
    dlclose(handle);
  }
  dlclose(library);
}

}  // namespace
