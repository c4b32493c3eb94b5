/*
 * Checks two text comparisons by table: a host against this server's port, and an origin with or
 * without a required port. Each row holds a text and its expected verdicts. The text is printed on
 * failure to tell which row it was, and EXPECT lets the remaining rows run.
 */
#include "kelmo/loopback/guard.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kelmo::loopback {
namespace {

// The match is exact: 8123 with a digit changed or added, a missing port, upper case and text
// after the name or the port must all fail. A comparison by prefix or without regard to case would
// therefore break a row.
TEST(LoopbackHost, OnlyTheTwoLoopbackNamesWithThisPort) {
    struct Case {
        std::string_view host;
        bool allowed;
    };
    for (const auto& [host, allowed] : std::initializer_list<Case>{{"127.0.0.1:8123", true},
                                                                   {"localhost:8123", true},
                                                                   {"127.0.0.1:8124", false},
                                                                   {"127.0.0.1:81230", false},
                                                                   {"127.0.0.1", false},
                                                                   {"localhost", false},
                                                                   {"LOCALHOST:8123", false},
                                                                   {"evil.example:8123", false},
                                                                   {"127.0.0.1.evil.example:8123", false},
                                                                   {"localhost:8123.evil.example", false},
                                                                   {"", false}})
        EXPECT_EQ(names_this_server(host, 8123), allowed) << host;
}

TEST(LoopbackOrigin, AnyPortOrExactlyTheOneGiven) {
    struct Case {
        std::string_view origin;
        bool any_port;
        bool port_8123;
    };
    for (const auto& [origin, any_port, port_8123] :
         std::initializer_list<Case>{{"http://127.0.0.1:8123", true, true},
                                     {"http://localhost:8123", true, true},
                                     {"http://127.0.0.1", true, false},
                                     {"http://localhost", true, false},
                                     {"http://localhost:1", true, false},
                                     {"http://localhost:65535", true, false},
                                     {"http://localhost:65536", false, false},
                                     {"http://localhost:99999999999999999999", false, false},
                                     {"http://localhost:", false, false},
                                     {"http://localhost:+80", false, false},
                                     {"http://localhost:80/", false, false},
                                     {"http://localhost.evil.example", false, false},
                                     {"http://127.0.0.1.evil.example:8123", false, false},
                                     {"https://127.0.0.1:8123", false, false},
                                     {"kelmo://localhost", false, false},
                                     {"null", false, false},
                                     {"", false, false}}) {
        EXPECT_EQ(loopback_origin(origin), any_port) << origin;
        EXPECT_EQ(loopback_origin(origin, 8123), port_8123) << origin;
    }
}

}  // namespace
}  // namespace kelmo::loopback
