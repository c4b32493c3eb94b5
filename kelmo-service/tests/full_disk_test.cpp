// The service on a disk that fills up: every write that finds no room is answered 507 with its reason, and
// leaves nothing behind that is half written. The service's folder lies on a small file system of its own,
// which only root may mount; elsewhere the test is skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "kelmo/service/db.hpp"
#include "kelmo/test_support/files.hpp"
#include "kelmo/test_support/temp_dir.hpp"
#include "service_fixture.hpp"

namespace kelmo::service::testing {
namespace {

namespace fs = std::filesystem;
using test_support::read_lines;

class SmallDisk {
  public:
    explicit SmallDisk(std::size_t bytes) {
        const auto options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    fs::path path() const { return dir_.path(); }

    // Takes every byte that is left with a file of the test's own.
    void fill() {
        const int fd = ::open((path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(1 << 20, 'f');
        for (std::size_t size = block.size(); size > 0;)
            if (::write(fd, block.data(), size) <= 0) size /= 2;
        ::close(fd);
    }
    void free() { fs::remove(path() / "filler"); }

  private:
    test_support::TempDir dir_;
    bool mounted_ = false;
};

TEST(ServiceDisk, AFullDiskIsSaidAndLeavesNothingHalfWritten) {
    SmallDisk disk(32 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "a small file system of the test's own needs root to mount";
    const auto folder = disk.path() / "service";
    ServiceProcess service(folder);
    ASSERT_TRUE(service.start()) << service.failure();
    const int port = service.port();
    const auto token =
        send_request(port, "POST", "/api/v1/auth/login", credentials("admin", admin_password(folder)))
            .json_text("jwtToken");
    ASSERT_FALSE(token.empty());
    auto create_project = [&](int n) {
        return send_request(port, "POST", "/api/v1/projects",
                            R"({"name":"Hall )" + std::to_string(n) + R"("})", token);
    };
    ASSERT_EQ(create_project(0).status, 201);
    auto [form, form_type] = form_body({{"file", "notes.txt", std::string(1 << 20, 'n')}});
    ASSERT_EQ(send_request(port, "POST", "/api/v1/files/upload", form, token, {}, form_type).status, 200);
    // Mails until the next one would cross into a page of the file system that is not there once it is full.
    const auto outbox = folder / "outbox.jsonl";
    auto reset = [&] {
        return send_request(port, "POST", "/api/v1/auth/password-reset/request", R"({"identifier":"admin"})");
    };
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(reset().status, 200);
        const auto size = fs::file_size(outbox);
        if (size % 4096 + size / read_lines(outbox).size() > 4096) break;
    }
    const auto mails = read_lines(outbox).size();

    disk.fill();
    auto [other_form, other_type] = form_body({{"file", "more.txt", std::string(1 << 20, 'm')}});
    Reply refused[] = {
        send_request(port, "POST", "/api/v1/files/upload", other_form, token, {}, other_type),
        reset(),
    };
    int projects = 1;
    for (; projects < 20'000; ++projects) {
        auto created = create_project(projects);
        if (created.status == 201) continue;
        EXPECT_EQ(created.status, 507) << created.body;
        EXPECT_EQ(created.json_text("details"), "The service's disk is full.");
        break;
    }
    for (const auto& reply : refused) {
        EXPECT_EQ(reply.status, 507) << reply.body;
        EXPECT_EQ(reply.json_text("message"), "Insufficient storage");
        EXPECT_EQ(reply.json_text("details"), "The service's disk is full.");
    }

    disk.free();
    EXPECT_EQ(read_lines(outbox).size(), mails) << "no half mail";
    for (const auto& line : read_lines(outbox)) EXPECT_TRUE(json::parse(line)) << line;
    auto files = send_request(port, "GET", "/api/v1/files", "", token).json();
    ASSERT_EQ(files.as_array()->size(), 1u);
    std::size_t blobs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "files"))
        if (entry.is_regular_file()) ++blobs;
    EXPECT_EQ(blobs, 1u) << "no bytes without a record";
    auto listed = send_request(port, "GET", "/api/v1/projects", "", token).json();
    EXPECT_EQ(listed.as_array()->size(), static_cast<std::size_t>(projects))
        << "every acknowledged project, no other";
    EXPECT_EQ(create_project(-1).status, 201) << "room again, work again";

    EXPECT_EQ(service.stop(), 0);
    ASSERT_TRUE(Db::open(folder / "service.db")) << "the database passes its check";
}

}  // namespace
}  // namespace kelmo::service::testing
