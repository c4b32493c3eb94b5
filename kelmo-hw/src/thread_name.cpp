/*
 * Names the calling thread through pthread_setname_np, which returns its error code instead of
 * setting errno; the reporting variant prints a failure to stderr and lets the thread carry on.
 */
#include "kelmo/hw/thread_name.hpp"

#include <pthread.h>

#include <fmt/format.h>
#include <cstdio>
#include <cstring>

namespace kelmo::hw {

Status name_this_thread(ThreadName name) {
    if (const int rc = ::pthread_setname_np(::pthread_self(), name.c_str()); rc != 0)
        return fail(fmt::format("naming thread {} failed: {}", name.view(), std::strerror(rc)));
    return {};
}

void name_this_thread_or_report(ThreadName name) {
    if (auto named = name_this_thread(name); !named)
        std::fprintf(stderr, "%s\n", named.error().message().c_str());
}

}  // namespace kelmo::hw
