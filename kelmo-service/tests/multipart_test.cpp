/*
 * Feeds check_form small hand-made uploads together with one set of limits, and compares the
 * refusal's status and text with a table. A row of status 0 has to be accepted.
 */
#include "multipart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmo::service {
namespace {

UploadPart part(std::string name, std::string file_name, std::size_t bytes) {
    return {std::move(name), std::move(file_name), "application/json", std::string(bytes, 'x')};
}

// A form the server took apart is checked against the upload bounds: too many parts, a part or the whole
// too large (413), a name or file name that could smuggle a header line (400).
TEST(UploadForm, PartsBeyondTheBoundsOrWithLineBreaksInNamesAreRefused) {
    // The sizes in the table sit right at these bounds. Parts of 5 and 10 bytes reach both the
    // part limit and the total of 15 and still pass, while two parts of 8 bytes each keep the part
    // limit but add up to 16.
    const MultipartLimits limits{.max_parts = 3, .max_part_bytes = 10, .max_total_bytes = 15};
    struct Case {
        const char* what;
        std::vector<UploadPart> parts;
        int status;  // 0: accepted
        std::string details;
    };
    // The NUL case gives the length 7 to std::string, because a string built from the bare literal
    // would end at the NUL and hold just "a".
    const Case cases[] = {
        {"within the bounds", {part("metadata", "", 5), part("sourceJson", "a.json", 10)}, 0, ""},
        {"no part at all", {}, 0, ""},
        {"one part too many",
         {part("a", "", 1), part("b", "", 1), part("c", "", 1), part("d", "", 1)},
         413,
         "The upload has more than 3 parts."},
        {"a part too large", {part("sourceJson", "a.json", 11)}, 413, "A part is larger than 10 bytes."},
        {"the whole too large",
         {part("a", "", 8), part("b", "", 8)},
         413,
         "The upload is larger than 15 bytes."},
        {"a line break in a name",
         {part("meta\r\nX-Injected: 1", "", 1)},
         400,
         "multipart part name or file name holds a line break or NUL"},
        {"a NUL in a file name",
         {part("sourceJson", std::string("a\0.json", 7), 1)},
         400,
         "multipart part name or file name holds a line break or NUL"},
    };
    for (const auto& c : cases) {
        auto checked = check_form(c.parts, limits);
        if (c.status == 0) {
            EXPECT_TRUE(checked) << c.what;
            continue;
        }
        // Stops the test here if the form was accepted, since the next lines read error().
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error().status, c.status) << c.what;
        EXPECT_EQ(checked.error().details, c.details) << c.what;
    }
}

}  // namespace
}  // namespace kelmo::service
