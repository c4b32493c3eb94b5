#pragma once
// How long the texts a request brings may be, and that they are UTF-8. The bounds lie far beyond anything a
// user types or a file is named, so that only a runaway or hostile client meets them: a name 256 characters
// (titles, names, e-mails, roles, versions, times), a stored path 1,024, a password 1,024, a configuration
// text (`configJson`, `metadataJson`, a sync's `metadata`) 1 MiB, any other text (notes, descriptions,
// conditions, reasons) 16,384. A text beyond its bound, or bytes that are not UTF-8, answer 400 naming the
// member; nothing is stored.

#include <cstddef>
#include <string_view>
#include <vector>

#include "kelmo/core/json.hpp"
#include "kelmo/service/answer.hpp"
#include "kelmo/service/request.hpp"

namespace kelmo::service {

enum class TextKind { Name, Path, Password, Document, Text };

// The most characters (code points) a text of that kind may have.
std::size_t max_characters(TextKind kind);

// The kind of the text a member (of a JSON body, or a form field) of that name holds.
TextKind text_kind(std::string_view member);

// 400 "Bad request" naming the member when the text is not UTF-8 or longer than its kind allows.
Checked<void> check_text(std::string_view member, std::string_view text, TextKind kind);

// Every text in a JSON body (at any depth), each by the member it stands in.
Checked<void> check_texts(const json::Value& body);

// Every field of a form (the parts without a file name) and every file name.
Checked<void> check_form_texts(const std::vector<UploadPart>& parts);

}  // namespace kelmo::service
