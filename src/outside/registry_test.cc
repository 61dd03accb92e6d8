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
void Leave(std::string_view routine) { g_trace += "leave " + std::string(routine) + " "; }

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
  static RunTime Full() { return RunTime{&RunTimeCall, &RunTimeCancel, &Enter, &Leave}; }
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

TEST_F(Order, TheRunTimeIsToldAroundARequest) {
  SetRunTime(Full());
  {
    const RoutineScope scope("SDOCA11");
    g_trace += "request ";
  }
  EXPECT_EQ(g_trace, "enter SDOCA11 request leave SDOCA11 ");
}

}  // namespace
}  // namespace sdoc::outside
