/*
 * Opens and starts several servers in one process on one temporary folder, then reads the job
 * state of each to see which one lists the local compute node.
 */
#include "jobs_area.hpp"

#include <gtest/gtest.h>

#include "kelmo/service/server.hpp"
#include "kelmo/test_support/temp_dir.hpp"

namespace kelmo::service {
namespace {

TEST(JobsArea, OnlyOneServiceOfAFolderRunsItsComputeNode) {
    test_support::TempDir dir;
    auto first = Server::open(dir.path(), real_clock());
    auto second = Server::open(dir.path(), real_clock());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE((*first)->start(0));
    ASSERT_TRUE((*second)->start(0));
    ASSERT_EQ((*first)->state().jobs->compute_servers().size(), 1u);
    EXPECT_EQ((*first)->state().jobs->compute_servers().front().name, "local-cpu");
    EXPECT_TRUE((*second)->state().jobs->compute_servers().empty());

    // Once the first has gone, the next start of the folder runs it.
    first->reset();
    // Both servers must be destroyed before the folder is opened again: a start beside a running
    // first server lists no node, as the second's did.
    second->reset();
    auto third = Server::open(dir.path(), real_clock());
    ASSERT_TRUE(third && (*third)->start(0));
    EXPECT_EQ((*third)->state().jobs->compute_servers().size(), 1u);
}

}  // namespace
}  // namespace kelmo::service
