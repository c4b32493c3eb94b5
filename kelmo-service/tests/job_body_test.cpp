// A job body read without a generic value of its lists: it answers as the generic body reader does (the same
// faults, the same texts beyond their bound), refuses what does not fit the frequencies, and keeps for the
// node exactly what a generic value of the same members writes.

#include "job_body.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelmo::service {
namespace {

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// The brackets sit inside the body's object, so the whole body is one level deeper than depth:
// nested(126) opens 127 levels. They stand in a member that is not among the node's, so the limit
// has to hold for skipped values too.
std::string nested(std::size_t depth) {
    return R"({"frequencies":[500],"extra":)" + repeated("[", depth) + repeated("]", depth) + "}";
}

// The node's members of a generic value of the body, written compact: what a job kept before its lists were
// read as text.
std::string generic_data(const json::Value& body) {
    // A body whose frequencies are absent or null keeps nothing at all, whatever else it holds.
    // The result is then an empty string, not an empty object.
    const auto* frequencies = body.find("frequencies");
    if (frequencies == nullptr || frequencies->is_null()) return {};
    json::Object data;
    // A member is copied when it is present, even if its value is null, so "coordinates":null
    // stays in the text while an absent list adds no key. Members outside this list, such as
    // jobName and parameters, are dropped.
    for (const char* key :
         {"frequencies", "coordinates", "pressures", "temperature", "surfaceVertices",
          "referenceImpedanceReal", "referenceImpedanceImag", "epochs", "learningRate", "maxAttempts"})
        if (const auto* v = body.find(key)) data[key] = *v;
    return json::write_compact(json::Value(std::move(data)));
}

Request request_of(std::string body) {
    Request request;
    request.method = "POST";
    request.path = "jobs";
    request.body = std::move(body);
    return request;
}

// Both readers get the same request, and the generic one is the reference. A case therefore
// doesn't say whether its body can be read at all; it states only the refusal expected once both
// have read it.
TEST(JobBody, AnswersEveryBodyAsTheGenericReaderDoesAndKeepsTheSameData) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> refusal;
    };
    // In the whole job, two frequencies set the length of every inner list: coordinates hold one
    // position with three lists of two numbers, pressures one position with a real and an
    // imaginary list of two. With a repeated member the last value counts: one frequency and an
    // impedance of [1] would fit, but the later [1,2] replaces it and is refused. A nullopt stands
    // both for a body that is accepted and for one that neither reader can read, since the loop
    // never looks at the refusal of the latter.
    const Case cases[] = {
        {"numbers in every form", R"({"frequencies":[500,1000.50,1e3,-0,-7,18446744073709551616,1E-7,0.0]})",
         std::nullopt},
        {"a whole job, spaced over lines",
         "{ \"jobName\": \"Hall\", \"frequencies\" : [500, 1000],\n\"coordinates\": [[[0, 1], [0.5, 2], "
         "[1e-3, "
         "3]]],\r\n\t\"pressures\": [[[1, 2], [-1, -2]]], \"surfaceVertices\": [[0, 0, 1], [1, 1, 0]],"
         "\"referenceImpedanceReal\": [1, 2], \"referenceImpedanceImag\": [0, -0.5], \"temperature\": 21.5,"
         "\"epochs\": 3, \"learningRate\": 0.01, \"maxAttempts\": 2, \"parameters\": {\"values\": [1, 2]}}",
         std::nullopt},
        {"a repeated list keeps its last value",
         R"({"frequencies":[500],"frequencies":[500,1000],"referenceImpedanceReal":[1],"referenceImpedanceReal":[1,2]})",
         std::nullopt},
        {"a repeated list whose last value is refused",
         R"({"frequencies":[500],"referenceImpedanceReal":[1],"referenceImpedanceReal":[1,2]})",
         "referenceImpedanceReal must hold one number per frequency."},
        {"null lists are kept as null", R"({"frequencies":[500],"coordinates":null,"pressures":null})",
         std::nullopt},
        {"without frequencies nothing is checked or kept", R"({"coordinates":"garbage","temperature":[1]})",
         std::nullopt},
        {"a text in the frequencies", R"({"frequencies":[500,"1000"]})",
         "frequencies must be a non-empty list of numbers."},
        {"an object in the coordinates", R"({"frequencies":[500],"coordinates":[[[0],[0],[{"x":0}]]]})",
         "coordinates must hold three lists per position, one number per frequency."},
        {"a bare number for the coordinates", R"({"frequencies":[500],"coordinates":3})",
         "coordinates must hold three lists per position, one number per frequency."},
        {"more pressures than positions", R"({"frequencies":[500],"pressures":[[[1],[1]]]})",
         "pressures must hold a real and an imaginary list per position, one number per frequency."},
        {"a vertex of four numbers", R"({"frequencies":[500],"surfaceVertices":[[0,0,0,0]]})",
         "surfaceVertices must hold three numbers each."},
        {"an impedance list of lists", R"({"frequencies":[500],"referenceImpedanceImag":[[0]]})",
         "referenceImpedanceImag must hold one number per frequency."},
        {"a number beyond the double range", R"({"frequencies":[500,1e999]})", std::nullopt},
        {"NaN for a number", R"({"frequencies":[500,NaN]})", std::nullopt},
        {"an infinity for a number", R"({"frequencies":[500,-Infinity]})", std::nullopt},
        {"a list cut short", R"({"frequencies":[500,1000})", std::nullopt},
        {"a missing element", R"({"frequencies":[500,,1000]})", std::nullopt},
        {"a number with a leading zero", R"({"frequencies":[500,01]})", std::nullopt},
        {"characters after the body", R"({"frequencies":[500]} [])", std::nullopt},
        {"a member without its value", R"({"frequencies":[500],"coordinates":})", std::nullopt},
        {"lists nested past the limit", nested(130), std::nullopt},
        {"lists nested to the limit", nested(126), std::nullopt},
        {"an empty body", "", std::nullopt},
        {"only spaces", "   ", std::nullopt},
        {"a list for a body", "[1, 2]", "A job body is required."},
        {"null for a body", "null", "A job body is required."},
        {"a long text for a body", "[\"" + repeated("d", 16385) + "\"]", std::nullopt},
        {"a long text in an unread member", R"({"parameters":{"note":")" + repeated("d", 16385) + "\"}}",
         std::nullopt},
        {"a long text later replaced",
         R"({"parameters":{"note":")" + repeated("d", 16385) + R"(","note":"x"}})", std::nullopt},
        {"a long text in a list", R"({"frequencies":[500],"coordinates":[")" + repeated("d", 16385) + "\"]}",
         std::nullopt},
        {"a long description beside a long list text",
         R"({"description":")" + repeated("d", 16385) + R"(","coordinates":[")" + repeated("c", 16385) +
             "\"]}",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto request = request_of(c.body);
        const auto generic = read_json_body(request);
        const auto read = read_job_body(request);
        // Agreement on success comes first, because the lines below take the error of both or the
        // value of both.
        ASSERT_EQ(read.has_value(), generic.has_value()) << c.what;
        if (!generic) {
            // The detail text has to match as well as the status. This matters for bodies with two
            // faults, such as the long description beside a long list text, where both readers
            // must report the same one.
            EXPECT_EQ(read.error().status, generic.error().status) << c.what;
            EXPECT_EQ(read.error().details, generic.error().details) << c.what;
            continue;
        }
        // A list or null for a body is read without error by both readers and turned away only
        // here, so a wrong kind of body is a refusal and not a reading fault.
        EXPECT_EQ(job_body_refusal(*read), c.refusal) << c.what;
        if (c.refusal) continue;
        // The comparison is byte for byte, so spacing, number forms and the order of members must
        // all agree with the generic writer.
        EXPECT_EQ(node_data(*read), generic_data(*generic)) << c.what;
    }
}

// Pins the text itself, which the comparison with the generic reader can't do: if both changed
// together, the test above would still pass. 1.50 loses its spare zero, 2E2 becomes 200.0 because
// an exponent makes it a floating-point number, and -3 stays an integer. The empty coordinates are
// kept as [], jobName is dropped, and coordinates comes first although the body starts with
// temperature.
TEST(JobBody, KeepsNumbersInTheWritersFormWithTheMembersInByteOrder) {
    const auto read = read_job_body(request_of(
        R"({"temperature":20,"frequencies":[1.50, 2E2, -3],"epochs":4,"coordinates":[],"jobName":"x"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(node_data(*read),
              R"({"coordinates":[],"epochs":4,"frequencies":[1.5,200.0,-3],"temperature":20})");
}

}  // namespace
}  // namespace kelmo::service
