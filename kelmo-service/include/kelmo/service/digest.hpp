#pragma once
// SHA-256 of bytes, as lower-case hex (file checksums, stored file names).

#include <string>
#include <string_view>

namespace kelmo::service {

std::string sha256_hex(std::string_view bytes);

}  // namespace kelmo::service
