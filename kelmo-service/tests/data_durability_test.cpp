#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "data_fixture.hpp"

namespace kelmo::service::testing {
namespace {

// Uploads and edits run on several connections while the service is killed with SIGKILL: after the restart
// every answered change is there, and every record's file is whole.
TEST_F(DataTest, EveryAnsweredUploadAndEditOutlivesAKill) {
    const auto edited = make_measurement("Edited");
    const std::string owner_token = token("operator");
    const int port_before = port();
    std::mutex mutex;
    std::condition_variable progress;
    std::map<std::string, std::string> synced;  // client id -> file bytes, for every answered upload
    std::int64_t last_note = -1;                // the last answered edit
    int answered = 0;
    int ended = 0;
    std::atomic<bool> stop{false};
    auto finished = [&] {
        std::lock_guard lock(mutex);
        ++ended;
        progress.notify_all();
    };

    auto uploader = [&](int worker) {
        for (int n = 0; !stop; ++n) {
            const std::string client = fmt::format("w{}-{}", worker, n);
            const std::string bytes = fmt::format(R"({{"clientMeasurementId":"{}","pad":"{}"}})", client,
                                                  std::string(static_cast<std::size_t>(20000 + n * 37), 'x'));
            const std::string meta = fmt::format(R"({{"clientMeasurementId":"{}","sourceSha256":"{}"}})",
                                                 client, sha256_text(bytes));
            auto reply =
                send_request(port_before, "POST", "/api/v1/desktop/measurements/sync",
                             upload_body({{"metadata", meta, "", ""},
                                          {"sourceJson", bytes, client + ".json", "application/json"}}),
                             owner_token, {}, kFormType);
            if (reply.status != 200) return finished();
            std::lock_guard lock(mutex);
            synced[client] = bytes;
            ++answered;
            progress.notify_all();
        }
    };
    auto editor = [&] {
        for (std::int64_t n = 0; !stop; ++n) {
            auto reply =
                send_request(port_before, "PATCH", fmt::format("/api/v1/measurements/{}/metadata", edited),
                             fmt::format(R"({{"notes":"{}"}})", n), owner_token);
            if (reply.status != 200) return finished();
            std::lock_guard lock(mutex);
            last_note = n;
            ++answered;
            progress.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) workers.emplace_back(uploader, w);
    workers.emplace_back(editor);
    bool failed_early = false;
    {
        std::unique_lock lock(mutex);
        progress.wait(lock, [&] { return (answered >= 40 && last_note >= 5) || ended > 0; });
        failed_early = ended > 0;
    }
    if (!failed_early) kill_and_restart();
    stop = true;
    for (auto& worker : workers) worker.join();
    ASSERT_FALSE(failed_early) << "a request failed before the kill";

    std::map<std::string, json::Value> records;
    for (const auto& m : elements(get("measurements", "operator").json()))
        records[text_of(m, "clientRef")] = m;
    for (const auto& [client, bytes] : synced) {
        ASSERT_TRUE(records.contains(client)) << client << " was answered but is gone";
        const auto& record = records[client];
        EXPECT_EQ(text_of(record, "receivedSha256"), sha256_text(bytes)) << client;
        auto content = get("files/content?path=" +
                               fmt::format("measurements%2F{}%2F{}.json", number_of(record, "id"), client),
                           "operator");
        EXPECT_EQ(content.body, bytes) << client;
    }
    // Whatever was stored without its answer reaching the client is whole too.
    for (const auto& [client, record] : records) {
        if (client.empty()) continue;
        auto content = get(
            fmt::format("files/content?path=measurements%2F{}%2F{}.json", number_of(record, "id"), client),
            "operator");
        ASSERT_EQ(content.status, 200) << client;
        EXPECT_EQ(sha256_text(content.body), text_of(record, "receivedSha256")) << client;
    }
    const auto note = std::stoll(text_of(listed(edited), "notes"));
    EXPECT_GE(note, last_note) << "an answered edit was lost";
    EXPECT_LE(note, last_note + 1) << "at most the one edit in flight may have landed unanswered";
}

}  // namespace
}  // namespace kelmo::service::testing
