// The guard at the command boundary: whatever a command's body throws becomes its one answer, on the calling
// thread and inside an async task alike.

#include "commands/command_answer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kelmo/gui/async_runtime.hpp"

namespace kelmo::gui {
namespace {

// Every answer a reply was given, in order.
struct Answers {
    std::mutex mutex;
    std::vector<CommandOutcome> given;
    CommandReply reply() {
        return first_answer_only([this](CommandOutcome outcome) {
            std::lock_guard lock(mutex);
            given.push_back(std::move(outcome));
        });
    }
    std::vector<CommandOutcome> all() {
        command_runtime().wait_idle();
        std::lock_guard lock(mutex);
        return given;
    }
};

using Body = std::function<void(CommandReply&)>;

TEST(CommandGuard, AnExceptionBecomesTheOneAnswer) {
    const std::string broken = "command read_text_file failed unexpectedly: basic_filebuf::underflow";
    struct Case {
        const char* what;
        Body body;
        std::vector<CommandOutcome> answers;
    };
    const Case cases[] = {
        {"throws a standard exception",
         [](CommandReply&) { throw std::runtime_error("basic_filebuf::underflow"); },
         {std::unexpected(broken)}},
        {"throws something else",
         [](CommandReply&) { throw 7; },
         {std::unexpected(std::string("command read_text_file failed unexpectedly: an exception of unknown "
                                      "type"))}},
        {"answers, then throws",
         [](CommandReply& reply) {
             reply(std::string("\"ok\""));
             throw std::runtime_error("late");
         },
         {std::string("\"ok\"")}},
        {"hands the reply on, then throws",
         [](CommandReply& reply) {
             CommandReply taken = std::move(reply);
             throw std::runtime_error("basic_filebuf::underflow");
         },
         {std::unexpected(broken)}},
        {"answers twice",
         [](CommandReply& reply) {
             reply(std::string("1"));
             reply(std::string("2"));
         },
         {std::string("1")}},
    };
    for (const auto& c : cases) {
        Answers answers;
        CommandReply reply = answers.reply();
        answer_failures("read_text_file", reply, c.body);
        EXPECT_EQ(answers.all(), c.answers) << c.what;
        Answers async_answers;
        CommandReply async_reply = async_answers.reply();
        spawn_command("read_text_file", async_reply, c.body);
        EXPECT_EQ(async_answers.all(), c.answers) << c.what << " (async)";
    }
}

}  // namespace
}  // namespace kelmo::gui
