/*
 * Makes errors in several ways and checks the kind they carry and the HTTP status that Refusal
 * derives from it.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "kelmo/service/answer.hpp"

namespace kelmo::service {
namespace {

TEST(Refusal, AFailureThatIsNoFaultOfTheServiceIsAnsweredByItsKind) {
    struct Case {
        const char* what;
        Error error;
        ErrorKind kind;
        int status;
    };
    // The kind decides, not the wording: an Error that merely holds the text kDiskFull stays Other
    // and gives 500, while a Busy error with other words gives 503. Adding context keeps the kind.
    const Case cases[] = {
        {"a full disk", os_error("writing", "/srv/x", ENOSPC), ErrorKind::DiskFull, 507},
        {"a full quota", os_error("writing", "/srv/x", EDQUOT), ErrorKind::DiskFull, 507},
        {"a refused write", os_error("writing", "/srv/x", EACCES), ErrorKind::Other, 500},
        {"a full disk under more context", disk_full("saving").context("uploading"), ErrorKind::DiskFull,
         507},
        {"a busy service", service_busy("checking a password").context("signing in"), ErrorKind::Busy, 503},
        {"a busy service in other words", Error(ErrorKind::Busy, "no place left"), ErrorKind::Busy, 503},
        {"only the words of a full disk", Error(std::string(kDiskFull)), ErrorKind::Other, 500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.what;
        EXPECT_EQ(Refusal(c.error).status, c.status) << c.what;
    }
    // For ENOSPC the text after the path is kDiskFull, the service's own wording.
    EXPECT_EQ(os_error("writing", "/srv/x", ENOSPC).message(), "writing /srv/x: " + std::string(kDiskFull));
    EXPECT_EQ(service_busy("signing in").root_cause(), kServiceBusy);
}

}  // namespace
}  // namespace kelmo::service
