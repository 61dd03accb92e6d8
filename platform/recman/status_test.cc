// The one table of the record manager's statuses: every status it can answer has its words.
#include "platform/recman/status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sdoc::recman::status {
namespace {

// A status added to the record manager without its name and meaning fails here (and one
// answered without a row fails the operation fuzzer, which refuses any answer not in kEvery).
TEST(StatusTable, EveryStatusHasItsNameAndMeaning) {
  std::set<std::string_view> names;
  int previous = -1;
  for (const int number : kEvery) {
    SCOPED_TRACE(number);
    const Described* d = Describe(number);
    ASSERT_NE(d, nullptr);
    EXPECT_GT(number, previous) << "in order, each once";
    previous = number;
    EXPECT_FALSE(d->name.empty());
    EXPECT_TRUE(names.insert(d->name).second) << "a name of its own: " << d->name;
    EXPECT_TRUE(d->meaning.size() > 10 && d->meaning.ends_with('.')) << d->meaning;
    EXPECT_TRUE(d->advice.empty() || d->advice.ends_with('.') || d->advice.ends_with(')'))
        << d->advice;
  }
  // The numbers that the operations and the backends name are in it.
  for (const int number : {kOk, kIoError, kBadPageSize, kBadKeyLength, kNoTransaction,
                           kRejectCount, kDeadlock, kSessionGone}) {
    EXPECT_NE(Describe(number), nullptr) << number;
  }
  EXPECT_EQ(Describe(13), nullptr);
  EXPECT_EQ(Describe(-1), nullptr);
  EXPECT_EQ(NameOf(13), "not a status of this record manager");
  EXPECT_EQ(NameOf(39), Describe(39)->name);
}

}  // namespace
}  // namespace sdoc::recman::status
