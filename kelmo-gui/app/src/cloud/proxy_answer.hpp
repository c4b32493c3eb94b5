#pragma once
// The cloud commands' answer as the page receives it: an `ApiProxyResponse` as compact JSON text, written
// in the storage of the body it was received into. The answer of an n-byte body is its text and its base64,
// about 2.3 n for a text body, and nothing of that size is held beside it: the base64 and the escaped text
// are written from the back of the one buffer, each over bytes already read, and the head in front.

#include <cstddef>
#include <string>
#include <string_view>

#include "cloud/http_client.hpp"

namespace kelmo::gui {

// The length of the base64 of `size` bytes.
constexpr std::size_t base64_size(std::size_t size) {
    return (size + 2) / 3 * 4;
}

// Writes the base64 of `bytes` (`base64_size` characters) at `out`, from the back, so `out` may lie in the
// same buffer as the bytes as long as it starts no earlier than they do.
void base64_encode_from_back(std::string_view bytes, char* out);

// The room to reserve for a body of `announced` bytes so that its answer is built without moving it: its
// base64 and a quarter more for escapes beside it. Only the pages written are ever taken from the system.
std::size_t proxy_answer_room(std::size_t announced);

// The compact JSON of the `ApiProxyResponse` of `raw`, byte for byte what `json::write_compact` writes for
// it, in `raw.body`'s own storage (moved again only when its capacity falls short).
std::string proxy_answer_text(HttpClientResponse raw);

}  // namespace kelmo::gui
