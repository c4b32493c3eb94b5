#pragma once
// Where long-lived pieces send what they report, so that each is wired to the shell, a log or a test alike.

#include <functional>
#include <string_view>

namespace kelmo {

// One line of text for a log (the hardware log, the store's diagnostics).
using LineSink = std::function<void(std::string_view line)>;

// One named event with its JSON payload, for the page's `listen` handlers.
using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

}  // namespace kelmo
