#include "commands/command_answer.hpp"

#include <atomic>
#include <memory>

namespace kelmo::gui {

CommandReply first_answer_only(CommandReply reply) {
    struct Once {
        CommandReply reply;
        std::atomic<bool> answered{false};
    };
    auto once = std::make_shared<Once>();
    once->reply = std::move(reply);
    return [once](CommandOutcome outcome) {
        if (!once->answered.exchange(true)) once->reply(std::move(outcome));
    };
}

std::string unexpected_failure_text(std::string_view command, std::exception_ptr error) {
    std::string why = "an exception of unknown type";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    return "command " + std::string(command) + " failed unexpectedly: " + why;
}

}  // namespace kelmo::gui
