/*
 * Checks that secrets are kept apart by part and limited to known keys, first on the store itself,
 * then through commands dispatched to an App that manages it. Replies come from pool threads, so
 * answer_of waits on a promise for a single call, while Answers gathers named replies under a
 * mutex for calls in flight together. Two fake keyrings, one stalling its first write and one
 * throwing from it, wrap a memory backend and show that the caller is not blocked, calls keep
 * their order and a fault spares the later calls.
 */
#include "kelmo/gui/protected_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kelmo/gui/commands.hpp"
#include "kelmo/gui/headless_shell.hpp"

namespace kelmo::gui {
namespace {

TEST(ProtectedStore, PartsAreSeparateAndOnlyTheFourKeysAreHeld) {
    ProtectedStore store(nullptr);
    ASSERT_TRUE(store.set(StorePart::Persistent, "kelmo_beta_web_token", "t1"));
    EXPECT_EQ(store.get(StorePart::Persistent, "kelmo_beta_web_token").value(), "t1");
    // A key that was not set is a success holding nullopt, not an error; value() would throw on an
    // error.
    EXPECT_EQ(store.get(StorePart::UntilExit, "kelmo_beta_web_token").value(), std::nullopt);
    ASSERT_TRUE(store.remove(StorePart::Persistent, "kelmo_beta_web_token"));
    EXPECT_EQ(store.get(StorePart::Persistent, "kelmo_beta_web_token").value(), std::nullopt);
    EXPECT_FALSE(store.set(StorePart::Persistent, "kelmo_beta_web_theme", "dark"));
}

// The answer of one call, waited for: the store answers from the blocking pool.
CommandOutcome answer_of(App& app, const char* name, const char* args) {
    // Shared with the callback, because get() can return while set_value is still finishing on the
    // pool thread; the callback's copy keeps the promise alive until then.
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    auto got = answer->get_future();
    if (!dispatch_command(app, CommandCall{name, args},
                          [answer](CommandOutcome o) { answer->set_value(std::move(o)); }))
        return std::unexpected(std::string("not dispatched"));
    // Blocks with no time limit, so a command that is accepted but never replies hangs the test
    // here.
    return got.get();
}

TEST(ProtectedStore, CommandsAnswerAsTheInterfaceExpects) {
    HeadlessShell shell;
    AppDefinition definition;
    App app(shell, definition, std::filesystem::path("/nonexistent"));
    ASSERT_TRUE(app.manage(std::make_shared<ProtectedStore>(nullptr)));
    struct Case {
        const char* name;
        const char* args;
        CommandOutcome expected;
    };
    // The cases run in order against one store, so each builds on those before: empty, set, read
    // back, absent from the other part, removed, empty again. The value r"1 carries a quote to
    // show that it is unescaped on the way in and escaped again on the way out.
    const Case cases[] = {
        {"protected_store_get", R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token"}})",
         "null"},
        {"protected_store_set",
         R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token","value":"r\"1"}})", "null"},
        {"protected_store_get", R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token"}})",
         R"("r\"1")"},
        {"protected_store_get", R"({"request":{"part":"session","key":"kelmo_desktop_refresh_token"}})",
         "null"},
        {"protected_store_remove", R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token"}})",
         "null"},
        {"protected_store_get", R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token"}})",
         "null"},
        {"protected_store_set", R"({"request":{"part":"local","key":"kelmo_view_zoom","value":"1"}})",
         std::unexpected(std::string("unknown protected store key: kelmo_view_zoom"))},
        {"protected_store_get", R"({"request":{"part":"disk","key":"kelmo_beta_web_token"}})",
         std::unexpected(std::string("unknown protected store part: disk"))},
        {"protected_store_set", R"({"request":{"part":"local","key":"kelmo_beta_web_token"}})",
         std::unexpected(std::string("protected store request needs a text value"))},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_of(app, c.name, c.args), c.expected) << c.args;
    // An unknown command is refused by dispatch itself, so there is no reply to wait for and the
    // callback can be empty.
    EXPECT_FALSE(dispatch_command(app, CommandCall{"protected_store_list", "{}"}, [](CommandOutcome) {}));
}

// The answers of calls dispatched one after another, each named by its call, in the order they came from the
// blocking pool.
class Answers {
  public:
    CommandReply record(std::string what) {
        // The reply captures a plain pointer to this object, which therefore has to outlive any
        // reply still pending.
        return [this, what](CommandOutcome o) {
            std::lock_guard lock(mutex_);
            // Success and failure share one form: a set that worked becomes "set=null", a failed
            // one "set=" and the error text.
            answers_.push_back(what + "=" + (o ? *o : o.error()));
            answered_.notify_all();
        };
    }
    std::vector<std::string> so_far() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    // A queue left busy answers nothing more; the bound only turns that hang into a failure.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping too, so answers that came before this call
        // count. The result is false only if the count is still short at the timeout.
        return answered_.wait_for(lock, std::chrono::minutes(2), [&] { return answers_.size() >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<std::string> answers_;
};

// A keyring whose first write waits for the test to let it go, as one waiting for the user to unlock it does.
// (The wait gives up after a while only so that a store that works on the caller's thread fails the test
// instead of hanging it.)
class HeldKeyring final : public SecretBackend {
  public:
    Result<std::optional<std::string>> lookup(std::string_view key) override { return memory_.lookup(key); }
    Status store(std::string_view key, std::string_view value) override {
        std::unique_lock lock(mutex_);
        // Once let go, the flag stays true and later writes pass straight through. The ten seconds
        // stay well under the two minutes of Answers::wait_for, so this wait runs out first.
        released_.wait_for(lock, std::chrono::seconds(10), [this] { return let_go_; });
        return memory_.store(key, value);
    }
    Status clear(std::string_view key) override { return memory_.clear(key); }
    void let_go() {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the change cannot slip in between the writer's check of the flag
        // and its sleep and leave the notification unheard.
        let_go_ = true;
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool let_go_ = false;
    MemorySecretBackend memory_;
};

TEST(ProtectedStore, AKeyringThatWaitsHoldsNeitherTheCallerNorTheOrderOfTheCalls) {
    HeadlessShell shell;
    AppDefinition definition;
    App app(shell, definition, std::filesystem::path("/nonexistent"));
    auto keyring = std::make_unique<HeldKeyring>();
    // Taken before the pointer is moved into the store: ownership changes but the object stays
    // where it is, so the test can still release it.
    HeldKeyring& held = *keyring;
    ASSERT_TRUE(app.manage(std::make_shared<ProtectedStore>(std::move(keyring))));

    Answers answers;
    // Just the inner members, without braces, so set can append a value and get can use them as
    // they are. In the format strings below, doubled braces print as single ones.
    const char* key = R"("part":"local","key":"kelmo_desktop_refresh_token")";
    ASSERT_TRUE(dispatch_command(
        app, CommandCall{"protected_store_set", fmt::format(R"({{"request":{{{},"value":"r1"}}}})", key)},
        answers.record("set")));
    ASSERT_TRUE(
        dispatch_command(app, CommandCall{"protected_store_get", fmt::format(R"({{"request":{{{}}}}})", key)},
                         answers.record("get")));
    // Lookups do not wait in this keyring, so a get that overtook the held set would already show
    // up here as "get=null".
    EXPECT_EQ(answers.so_far(), std::vector<std::string>{})
        << "answered on the caller's thread while the keyring waited";
    held.let_go();
    ASSERT_TRUE(answers.wait_for(2));
    // Reading "r1" proves that the get ran after the write had finished, not merely that its reply
    // came second.
    EXPECT_EQ(answers.so_far(), (std::vector<std::string>{"set=null", R"(get="r1")"}));
}

// A keyring whose first write throws, as a backend library's fault would.
class ThrowingOnceKeyring final : public SecretBackend {
  public:
    Result<std::optional<std::string>> lookup(std::string_view key) override { return memory_.lookup(key); }
    Status store(std::string_view key, std::string_view value) override {
        if (!thrown_) {
            // Set before the throw, so the next write finds it true and goes through.
            thrown_ = true;
            throw std::runtime_error("keyring fault");
        }
        return memory_.store(key, value);
    }
    Status clear(std::string_view key) override { return memory_.clear(key); }

  private:
    bool thrown_ = false;
    MemorySecretBackend memory_;
};

TEST(ProtectedStore, ACallThatThrowsAnswersItsErrorAndTheCallsAfterItGoOn) {
    HeadlessShell shell;
    AppDefinition definition;
    App app(shell, definition, std::filesystem::path("/nonexistent"));
    ASSERT_TRUE(app.manage(std::make_shared<ProtectedStore>(std::make_unique<ThrowingOnceKeyring>())));

    Answers answers;
    const char* key = R"("part":"local","key":"kelmo_desktop_refresh_token")";
    const std::string set = fmt::format(R"({{"request":{{{},"value":"r1"}}}})", key);
    ASSERT_TRUE(dispatch_command(app, CommandCall{"protected_store_set", set}, answers.record("set")));
    // The same request again: the first attempt used up the fault, so this one has to succeed.
    ASSERT_TRUE(dispatch_command(app, CommandCall{"protected_store_set", set}, answers.record("again")));
    ASSERT_TRUE(
        dispatch_command(app, CommandCall{"protected_store_get", fmt::format(R"({{"request":{{{}}}}})", key)},
                         answers.record("get")));
    ASSERT_TRUE(answers.wait_for(3)) << "answers: " << answers.so_far().size();
    const auto got = answers.so_far();
    // Stops the test before the indexing below if the count is off.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find("set=protected store"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("keyring fault"), std::string::npos) << got[0];
    EXPECT_EQ(got[1], "again=null");
    // The first write threw before reaching the memory backend, so this value can only come from
    // the second.
    EXPECT_EQ(got[2], R"(get="r1")");
}

}  // namespace
}  // namespace kelmo::gui
