/*
 * Passes a cancelled failure up through two callers, one adding context and one handing it on as
 * it is, then checks that its kind survives and its message gains the prefix.
 */
#include "kelmo/core/error.hpp"

#include <gtest/gtest.h>

namespace kelmo {
namespace {

Status stopped_work() {
    return fail_cancelled();
}
Status step_of_a_batch() {
    TRY_CONTEXT(stopped_work(), "fitting band 3");
    return {};
}
Status batch() {
    TRY(step_of_a_batch());
    return {};
}

TEST(Error, TheRootCauseKindOutlivesEveryContextAroundIt) {
    const auto failed = batch();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(failed.error().message(), "fitting band 3: cancelled");
    EXPECT_EQ(Error("no such file").context("reading a.json").kind(), ErrorKind::Other);
    // Equal messages do not make equal errors.
    EXPECT_NE(Error(ErrorKind::Busy, "x"), Error("x"));
}

}  // namespace
}  // namespace kelmo
