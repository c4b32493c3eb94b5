// Path segments and field values decoded as the HTTP library decodes the ones its handlers see.

#include "kelmo/loopback/percent_decode.hpp"

#include <gtest/gtest.h>

namespace kelmo::loopback {
namespace {

TEST(PercentDecode, DecodesEscapesAndLeavesEverythingElseAsItIs) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},         {"a%20b", "a b"},
        {"%2Fraw%2f", "/raw/"},     {"a+b", "a+b"},
        {"100%", "100%"},           {"%4", "%4"},
        {"%zz1", "%zz1"},           {"%u00E9t%u00e9", "\xC3\xA9t\xC3\xA9"},
        {"%u20AC", "\xE2\x82\xAC"}, {"%uD800x", "x"},
        {"%u12", "%u12"},           {"%2532", "%32"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace kelmo::loopback
