#pragma once
// What the browser bridge makes of a request from its head alone, before a body is read: the request as the
// library will read it (for the bridge's guard to look at), and the bridge's own answer to a request the
// loopback front refuses itself.

#include <httplib.h>

#include <cstddef>
#include <string>

#include "kelmo/loopback/request_framing.hpp"

namespace kelmo::gui {

// Above the largest argument a command takes (an upload's base64 text of a result file): a longer body is
// refused from its announced length before any of it is read, and a chunked one once it grows past it.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// A request refused before any handler runs and before its body is read.
struct Refusal {
    int status;
    std::string message;
};

// The fields as the library decodes them and the query's parameters ("+" a blank, then percent-decoded).
httplib::Request request_of(const loopback::RequestHead& head);

// The whole answer, status line to body, with the bridge's texts (a JSON string, as every refusal of the
// bridge); the connection closes after it.
std::string closing_answer(const loopback::RequestHead* head, const loopback::Refusal& refused);

}  // namespace kelmo::gui
