#pragma once
// The loopback server of `--serve` over a given asset table and dispatcher, its main loop on a thread of the
// test and its connections' deadlines on a virtual clock: the fixture of the bridge's and the served
// interface's tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "kelmo/core/clock.hpp"
#include "kelmo/gui/headless_shell.hpp"
#include "kelmo/gui/serve.hpp"

namespace kelmo::gui::testing {

class ServeFixtureBase : public ::testing::Test {
  protected:
    // Starts the server on a free port; called from the test's SetUp.
    void start(CommandDispatcher dispatcher, AssetTable assets, std::string token) {
        definition.dispatcher = std::move(dispatcher);
        app = std::make_unique<App>(shell, definition, fail("none"));
        server = std::make_unique<BridgeServer>(*app, shell, std::move(assets), std::move(token), clock);
        ASSERT_TRUE(server->start(0));
        loop = std::thread([this] { shell.run(); });
    }
    void TearDown() override {
        if (server) server->stop();
        shell.quit();
        if (loop.joinable()) loop.join();
    }

    // The connections' head deadlines: time moves only when a test advances it.
    VirtualClock clock;
    HeadlessShell shell;
    AppDefinition definition;
    std::unique_ptr<App> app;
    std::unique_ptr<BridgeServer> server;
    std::thread loop;
};

}  // namespace kelmo::gui::testing
