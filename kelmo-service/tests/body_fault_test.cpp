/*
 * Feeds faulty request bodies to `read_body` and checks that each gives a 400 whose details begin
 * with the top-level member at fault, even when the fault lies deeper, or with the name of the
 * missing field.
 */
#include <gtest/gtest.h>

#include "kelmo/service/answer.hpp"

namespace kelmo::service {
namespace {

struct Inner {
    double rate = 0;
};
KELMO_JSON_RECORD(Inner, "Inner", field("rate", &Inner::rate));

struct Body {
    std::string name;
    std::optional<Inner> inner;
    std::optional<std::vector<double>> values;
};
KELMO_JSON_RECORD(Body, "Body", field("name", &Body::name), field("inner", &Body::inner),
                  field("values", &Body::values));

TEST(BodyFault, NamesTheTopLevelMemberTheReaderStoodIn) {
    // Only the start is compared, so the reader's wording after it is free. A bad `rate` is
    // reported under `inner`, and the unknown name with an escaped quote must not shift the blame
    // from `name`.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":7})", "name: invalid type: "},
        {R"({"name":"a","inner":{"rate":"x"}})", "inner: invalid type: "},
        {R"({"name":"a","values":[1,2,"3"]})", "values: invalid type: "},
        {R"({"na\"me":1,"name":true})", "name: invalid type: "},
        {"{\n  \"name\": \"a\",\n  \"inner\": []\n}", "inner: "},
        {R"({"inner":{"rate":1}})", "missing field `name`"},
    };
    for (auto [body, start] : cases) {
        Request request;
        request.body = body;
        auto read = read_body<Body>(request);
        ASSERT_FALSE(read) << body;
        EXPECT_EQ(read.error().status, 400);
        ASSERT_TRUE(read.error().details) << body;
        EXPECT_TRUE(read.error().details->starts_with(start)) << body << " -> " << *read.error().details;
    }
}

}  // namespace
}  // namespace kelmo::service
