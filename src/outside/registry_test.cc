// Who answers an outside name: the host's binding, then the host's run time, then the built-in;
// and who gets the cancel: the one that answered.
#include "outside/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace sdoc::outside {
namespace {

std::string g_trace;

int Builtin(void* const[], int) {
  g_trace += "builtin ";
  return 1;
}
void BuiltinCancel() { g_trace += "~builtin "; }
int Host(void* const[], int) {
  g_trace += "host ";
  return 2;
}
void HostCancel() { g_trace += "~host "; }

bool g_run_time_has = true;
bool RunTimeCall(Name, void* const[], int, int* value) {
  if (!g_run_time_has) return false;
  g_trace += "run-time ";
  *value = 3;
  return true;
}
bool RunTimeCancel(Name) {
  if (!g_run_time_has) return false;
  g_trace += "~run-time ";
  return true;
}
void Enter(std::string_view routine) { g_trace += "enter " + std::string(routine) + " "; }
void Cancelled(std::string_view routine) { g_trace += "cancel " + std::string(routine) + " "; }

class Order : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    g_run_time_has = true;
    SetDefault(Name::kPathmap, &Builtin, &BuiltinCancel);
  }
  void TearDown() override {
    SetRunTime(RunTime{});
    Bind(Name::kPathmap, nullptr, nullptr);
    SetDefault(Name::kPathmap, nullptr, nullptr);
  }
  static RunTime Full() { return RunTime{&RunTimeCall, &RunTimeCancel, &Enter}; }
  static int CallAndCancel() {
    const CallResult r = Call(Name::kPathmap, nullptr, 0);
    Cancel(Name::kPathmap);
    return r.value;
  }
};

TEST_F(Order, HostBindingComesFirstThenTheRunTimeThenTheBuiltin) {
  SetRunTime(Full());
  Bind(Name::kPathmap, &Host, &HostCancel);
  EXPECT_EQ(CallAndCancel(), 2);
  Bind(Name::kPathmap, nullptr, nullptr);
  EXPECT_EQ(CallAndCancel(), 3);
  g_run_time_has = false;  // the run unit holds no routine of that name
  EXPECT_EQ(CallAndCancel(), 1);
  EXPECT_EQ(g_trace, "host ~host run-time ~run-time builtin ~builtin ");
}

TEST_F(Order, WithoutARunTimeTheBuiltinAnswers) {
  EXPECT_EQ(CallAndCancel(), 1);
  { const RoutineScope scope("SDOCA11"); }
  EXPECT_EQ(g_trace, "builtin ~builtin ");
}

TEST_F(Order, TheRunTimeIsToldOfEveryRequest) {
  SetRunTime(Full());
  {
    const RoutineScope scope("SDOCA11");
    g_trace += "request ";
  }
  EXPECT_EQ(g_trace, "enter SDOCA11 request ");
}

// A cancel asked while the routine's own request runs (from its report routine) waits for the
// outermost request of that routine to end; other routines are cancelled at once.
TEST(DeferredCancel, WaitsForTheRoutinesOwnRequestToEnd) {
  g_trace.clear();
  EXPECT_FALSE(DeferCancel("SDOCA11", &Cancelled)) << "no request in progress";
  {
    const RoutineScope outer("SDOCA11");
    {
      const RoutineScope other("SDOCA12");
      EXPECT_FALSE(DeferCancel("SDOCA04", &Cancelled));
      {
        const RoutineScope inner("SDOCA11");  // called again from inside its own request
        EXPECT_TRUE(DeferCancel("SDOCA11", &Cancelled));
        EXPECT_TRUE(DeferCancel("SDOCA11", &Cancelled));  // once, however often asked
        EXPECT_TRUE(DeferCancel("SDOCA12", &Cancelled));
        g_trace += "inner-end ";
      }
      g_trace += "other-end ";
    }
    g_trace += "outer-end ";
  }
  EXPECT_EQ(g_trace, "inner-end other-end cancel SDOCA12 outer-end cancel SDOCA11 ");
  EXPECT_FALSE(DeferCancel("SDOCA11", &Cancelled));
}

}  // namespace
}  // namespace sdoc::outside
