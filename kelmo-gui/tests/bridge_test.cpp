#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "kelmo/gui/serve.hpp"

namespace kelmo::gui {
namespace {

// Echoes its arguments for "echo", fails "broken" with a text, answers "later" from another thread, and emits
// two events in order for "notify"; declines everything else.
bool test_dispatcher(App& app, const CommandCall& call, CommandReply reply) {
    if (call.name == "echo") {
        reply(call.args_json);
    } else if (call.name == "broken") {
        reply(std::unexpected(std::string("invalid args `request` for command `broken`: \"quoted\"")));
    } else if (call.name == "later") {
        std::thread([reply] { reply(std::string("42")); }).detach();
    } else if (call.name == "notify") {
        app.emit("first-event", "{\"n\":1}");
        app.emit("second-event", "\"two\nlines\"");
        reply(std::string("null"));
    } else {
        return false;
    }
    return true;
}

TEST(RouteInvoke, ShellCommandsDispatcherAndUnknownNames) {
    HeadlessShell shell;
    AppDefinition definition;
    definition.dispatcher = test_dispatcher;
    App app(shell, definition, fail("none"));
    struct Case {
        const char* name;
        const char* args;
        CommandOutcome outcome;
    };
    const Case cases[] = {
        {"echo", "{\"a\":1}", std::string("{\"a\":1}")},
        {"broken", "{}",
         std::unexpected(std::string("invalid args `request` for command `broken`: \"quoted\""))},
        {"Echo", "{}", std::unexpected(std::string("Command Echo not found"))},
        {"plugin:event|listen", "{\"event\":\"x\"}", std::string("null")},
        {"plugin:event|unlisten", "{}", std::string("null")},
        {"plugin:updater|check", "{}", std::unexpected(std::string("updater not available"))},
        {"plugin:updater|download_and_install", "{}", std::unexpected(std::string("updater not available"))},
        {"plugin:window|title", "{}", std::unexpected(std::string("plugin:window|title not allowed"))},
    };
    for (const auto& c : cases) {
        std::optional<CommandOutcome> got;
        int answers = 0;
        route_invoke(app, {c.name, c.args}, [&](CommandOutcome o) {
            got = std::move(o);
            ++answers;
        });
        EXPECT_EQ(answers, 1) << c.name;
        EXPECT_EQ(got, c.outcome) << c.name;
    }
}

// The loopback server with the test dispatcher, its main loop on a thread of the test.
class ServeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        definition.dispatcher = test_dispatcher;
        app = std::make_unique<App>(shell, definition, fail("none"));
        server =
            std::make_unique<BridgeServer>(*app, shell, AssetTable{}, "0123456789abcdef0123456789abcdef");
        ASSERT_TRUE(server->start(0));
        loop = std::thread([this] { shell.run(); });
    }
    void TearDown() override {
        server->stop();
        shell.quit();
        loop.join();
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(30, 0);
        return c;
    }
    httplib::Headers with_token() { return {{"X-Kelmo-Bridge-Token", server->token()}}; }

    HeadlessShell shell;
    AppDefinition definition;
    std::unique_ptr<App> app;
    std::unique_ptr<BridgeServer> server;
    std::thread loop;
};

TEST_F(ServeFixture, InvokeAnswersResultsErrorsAndRefusals) {
    EXPECT_EQ(server->address(), "http://127.0.0.1:" + std::to_string(server->port()) +
                                     "/?token=0123456789abcdef0123456789abcdef");
    struct Case {
        std::string path;
        std::string body;
        httplib::Headers headers;
        int status;
        std::string answer;
    };
    const std::string token = server->token();
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    const Case cases[] = {
        {"/bridge/invoke/echo", "{\"x\":[1,2]}", with_token(), 200, "{\"x\":[1,2]}"},
        {"/bridge/invoke/later", "{}", with_token(), 200, "42"},
        {"/bridge/invoke/broken", "{}", with_token(), 422,
         "\"invalid args `request` for command `broken`: \\\"quoted\\\"\""},
        {"/bridge/invoke/nope", "{}", with_token(), 422, "\"Command nope not found\""},
        {"/bridge/invoke/plugin%3Aupdater%7Ccheck", "{}", with_token(), 422, "\"updater not available\""},
        {"/bridge/invoke/echo", "{}", {}, 401, "\"missing or wrong bridge token\""},
        {"/bridge/invoke/echo",
         "{}",
         {{"X-Kelmo-Bridge-Token", token.substr(1) + "0"}},
         401,
         "\"missing or wrong bridge token\""},
        {"/bridge/invoke/echo?token=" + token, "{}", {}, 401, "\"missing or wrong bridge token\""},
        {"/bridge/invoke/echo",
         "{}",
         {{"X-Kelmo-Bridge-Token", token}, {"Origin", "http://evil.example"}},
         403,
         "\"forbidden host or origin\""},
        {"/bridge/invoke/echo",
         "{}",
         {{"X-Kelmo-Bridge-Token", token}, {"Host", "evil.example"}},
         403,
         "\"forbidden host or origin\""},
        {"/bridge/invoke/echo",
         "{}",
         {{"X-Kelmo-Bridge-Token", token}, {"Origin", "http://" + host}},
         200,
         "{}"},
    };
    for (const auto& c : cases) {
        auto c_client = client();
        auto res = c_client.Post(c.path.c_str(), c.headers, c.body, "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        EXPECT_EQ(res->body, c.answer) << c.path;
    }
}

TEST_F(ServeFixture, RefusedCallsRunNothing) {
    int ran = 0;
    definition.dispatcher = [&](App& a, const CommandCall& call, CommandReply reply) {
        ++ran;
        return test_dispatcher(a, call, std::move(reply));
    };
    auto c = client();
    ASSERT_EQ(c.Post("/bridge/invoke/echo", "{}", "application/json")->status, 401);
    ASSERT_EQ(c.Post("/bridge/invoke/echo", with_token(), "{}", "application/json")->status, 200);
    std::promise<void> done;
    shell.post([&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(ran, 1);
}

TEST_F(ServeFixture, AByteBodyReachesTheDispatcherAsARawPayload) {
    definition.dispatcher = [](App&, const CommandCall& call, CommandReply reply) {
        reply(call.raw_payload ? std::string("\"bytes " + call.args_json + "\"") : call.args_json);
        return true;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"application/octet-stream", "\"bytes {}\""},
        {"Application/Octet-Stream; x=1", "\"bytes {}\""},
        {"application/json", "{\"a\":1}"},
        {"text/plain", "{\"a\":1}"},
    };
    for (auto [type, answer] : cases) {
        auto c = client();
        auto res = c.Post("/bridge/invoke/any", with_token(), "{\"a\":1}", type);
        ASSERT_TRUE(res) << type;
        EXPECT_EQ(res->body, answer) << type;
    }
}

TEST_F(ServeFixture, StoppingAnswersCallsStillWaitingForTheirCommand) {
    std::promise<void> started;
    CommandReply kept;  // never answered: a command that outlives the run
    definition.dispatcher = [&](App&, const CommandCall&, CommandReply reply) {
        kept = std::move(reply);
        started.set_value();
        return true;
    };
    int status = 0;
    std::string body;
    std::thread caller([&] {
        auto c = client();
        if (auto res =
                c.Post("/bridge/invoke/start_measurement_command", with_token(), "{}", "application/json")) {
            status = res->status;
            body = res->body;
        }
    });
    started.get_future().wait();
    server->stop();
    caller.join();
    EXPECT_EQ(status, 422);
    EXPECT_EQ(body, "\"the application is shutting down\"");
}

TEST_F(ServeFixture, EventsStreamInOrderAsServerSentEvents) {
    auto c = client();
    EXPECT_EQ(c.Get("/bridge/events")->status, 401);

    std::promise<std::string> received;
    std::thread reader([&] {
        auto stream = client();
        std::string text;
        bool sent = false;
        stream.Get(("/bridge/events?token=" + server->token()).c_str(), [&](const char* data, std::size_t n) {
            text.append(data, n);
            if (text.find(": connected\n\n") != std::string::npos && !sent) {
                sent = true;
                std::thread([this] {
                    auto trigger = client();
                    trigger.Post("/bridge/invoke/notify", with_token(), "{}", "application/json");
                }).detach();
            }
            if (text.find("event: second-event") != std::string::npos && text.ends_with("\n\n")) {
                received.set_value(text);
                return false;
            }
            return true;
        });
    });
    std::string text = received.get_future().get();
    reader.join();
    EXPECT_EQ(text,
              ": connected\n\n"
              "event: first-event\ndata: {\"n\":1}\n\n"
              "event: second-event\ndata: \"two\ndata: lines\"\n\n");
}

TEST_F(ServeFixture, AssetsAreServedWithTheAppOriginAnd500OnAMiss) {
    auto res = client().Get("/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "asset not found: index.html");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"),
              "http://127.0.0.1:" + std::to_string(server->port()));
}

}  // namespace
}  // namespace kelmo::gui
