/*
 * Feeds split_form a content type and a body and checks the two ways it can answer: the list of
 * parts, or an error with a status and a detail text. The first test flattens the parts it gets
 * back into one string with shown, so a case can state its whole expected result as a literal. The
 * second builds broken bodies from one well-formed part, so that each case departs from a good
 * form in a known way.
 */
#include "form_parts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmo::service {
namespace {

constexpr const char* kType = "multipart/form-data; boundary=b0";

// Writes each part as [name|file name|content type|bytes]. A field that was not sent leaves its
// place empty, so "[f|||x]" is a part f with the byte x and neither file name nor type. Nothing is
// escaped, so a case's values should hold no bar or bracket.
std::string shown(const std::vector<UploadPart>& parts) {
    std::string out;
    for (const auto& p : parts)
        out += "[" + p.name + "|" + p.file_name + "|" + p.content_type + "|" + p.bytes + "]";
    return out;
}

// The forms browsers and the desktop send are taken apart part by part, the bytes exactly as sent (line
// breaks and a boundary's look-alikes inside a part included).
TEST(FormParts, APartsBytesEndOnlyAtTheDelimiterThatBeginsALine) {
    struct Case {
        const char* what;
        std::string type;
        std::string body;
        std::string parts;
    };
    // The line break before a delimiter belongs to the delimiter, not to the part. In the third
    // case the bytes begin and end with a line break: of the two that stand before the closing
    // --b0--, the first is kept and the second is dropped. The empty part has nothing between the
    // blank line after its head and that last break.
    const Case cases[] = {
        {"a field and a file", kType,
         "--b0\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n{\"a\":1}\r\n"
         "--b0\r\nContent-Disposition: form-data; name=\"sourceJson\"; filename=\"run.json\"\r\n"
         "Content-Type: application/json\r\n\r\n{}\r\n--b0--\r\n",
         "[metadata|||{\"a\":1}][sourceJson|run.json|application/json|{}]"},
        {"the boundary quoted, a preamble and an epilogue",
         "multipart/form-data; boundary=\"b0\"; charset=utf-8",
         "ignored\r\n--b0\r\ncontent-disposition: FORM-DATA; name=f\r\n\r\nx\r\n--b0--ignored too",
         "[f|||x]"},
        {"line breaks and the boundary inside a part", kType,
         "--b0\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\r\n--b1\r\n-b0\r\n\r\n--b0--",
         "[f|||\r\n--b1\r\n-b0\r\n]"},
        {"an empty part and other header fields", kType,
         "--b0\r\nContent-Disposition: form-data; name=\"f\"\r\nContent-Transfer-Encoding: binary\r\n\r\n"
         "\r\n--b0--",
         "[f|||]"},
        {"a semicolon inside a quoted file name", kType,
         "--b0\r\nContent-Disposition: form-data; filename=\"a;b.json\"; name=\"file\"\r\n\r\nz\r\n--b0--",
         "[file|a;b.json||z]"},
    };
    for (const auto& c : cases) {
        const auto parts = split_form(c.type, c.body);
        ASSERT_TRUE(parts) << c.what << ": " << parts.error().details;
        EXPECT_EQ(shown(*parts), c.parts) << c.what;
    }
}

// A body that is not a whole form is refused before any route sees a part of it.
TEST(FormParts, ABodyThatIsNoWholeFormIsRefused) {
    // One whole part with its trailing line break but no closing delimiter. Cutting its last three
    // bytes removes "x" and the break, which leaves a complete head with no delimiter after it.
    const std::string part = "--b0\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n";
    std::string sixty_five;
    for (int i = 0; i < 65; ++i) sixty_five += part;
    struct Case {
        const char* what;
        std::string type;
        std::string body;
        int status;
        const char* details;
    };
    const char* unreadable = "The request body could not be read.";
    const Case cases[] = {
        {"no boundary", "multipart/form-data", part + "--b0--", 400, unreadable},
        {"an empty boundary", "multipart/form-data; boundary=", part + "--b0--", 400, unreadable},
        {"an unclosed quote", "multipart/form-data; boundary=\"b0", part + "--b0--", 400, unreadable},
        {"another boundary", "multipart/form-data; boundary=b1", part + "--b0--", 400, unreadable},
        {"no closing delimiter", kType, part, 400, unreadable},
        {"a part cut short", kType, part.substr(0, part.size() - 3), 400, unreadable},
        {"a head cut short", kType, "--b0\r\nContent-Disposition: form-data; name=\"f\"\r\n", 400,
         unreadable},
        {"no part at all", kType, "--b0--\r\n", 400, unreadable},
        {"an empty body", kType, "", 400, unreadable},
        {"a part without a name", kType, "--b0\r\nContent-Type: text/plain\r\n\r\nx\r\n--b0--", 400,
         unreadable},
        {"a part that is no form-data", kType,
         "--b0\r\nContent-Disposition: attachment; name=\"f\"\r\n\r\nx\r\n--b0--", 400, unreadable},
        {"a header line without a colon", kType,
         "--b0\r\nContent-Disposition: form-data; name=\"f\"\r\nbroken\r\n\r\nx\r\n--b0--", 400, unreadable},
        {"a head longer than 8 KiB", kType,
         "--b0\r\nContent-Disposition: form-data; name=\"" + std::string(9000, 'n') + "\"\r\n\r\nx\r\n--b0--",
         400, unreadable},
        {"something else after a delimiter", kType, part + "--b0 \r\n", 400, unreadable},
        {"65 parts", kType, sixty_five + "--b0--", 413, "A form may have at most 64 parts."},
    };
    for (const auto& c : cases) {
        const auto parts = split_form(c.type, c.body);
        ASSERT_FALSE(parts) << c.what;
        EXPECT_EQ(parts.error().status, c.status) << c.what;
        EXPECT_EQ(parts.error().details, c.details) << c.what;
    }
    // Dropping one copy from the front leaves 64 parts, so the bound is checked from both sides:
    // 64 pass and 65 get 413.
    EXPECT_TRUE(split_form(kType, sixty_five.substr(part.size()) + "--b0--")) << "64 parts are a form";
}

}  // namespace
}  // namespace kelmo::service
