// Texts that would go into the state file are bounded: every later change rewrites the whole file, so an
// oversized text is refused before anything changes, with an error that names the member.

#include <gtest/gtest.h>

#include <functional>

#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::read_text_if_present;
using testing::StoreFixture;
using testing::write_text;

TEST(TextBounds, TextsOverTheirBoundAreRefusedByNameAndChangeNothing) {
    StoreFixture f;
    auto store = f.open();
    const auto path = (f.dir / "results" / "hall.json").string();
    write_text(path, R"({"clientMeasurementId":"hall"})");
    ASSERT_TRUE(store.import_local_measurement_path({}, testing::import_request("alice", path)));
    const auto before = read_text_if_present(f.state_path());
    f.log.events.clear();

    const std::string name(4097, 'n');
    const std::string long_text(65537, 't');
    // The file itself followed by a NUL and more: cut at the NUL, it would name the stored file.
    const std::string cut_path = path + std::string(1, '\0') + ".bak";
    const auto import_with = [&](auto set) {
        auto request = testing::import_request("alice", path);
        set(request);
        return store.import_local_measurement_path(f.log.sink(), request).error().message();
    };
    struct Case {
        const char* what;
        std::function<std::string()> refused;
        std::string error;
    };
    const Case cases[] = {
        {"import displayName", [&] { return import_with([&](auto& r) { r.display_name = name; }); },
         "displayName is too long: 4097 bytes, at most 4096"},
        {"import ownerUsername", [&] { return import_with([&](auto& r) { r.owner_username = name; }); },
         "ownerUsername is too long: 4097 bytes, at most 4096"},
        {"import path", [&] { return import_with([&](auto& r) { r.path = "/" + name; }); },
         "path is too long: 4098 bytes, at most 4096"},
        {"import path holding a NUL", [&] { return import_with([&](auto& r) { r.path = cut_path; }); },
         "path contains a NUL character"},
        {"delete path holding a NUL",
         [&] {
             return store.delete_local_measurements(f.log.sink(), {"alice", {path, cut_path}})
                 .error()
                 .message();
         },
         "paths[1] contains a NUL character"},
        {"import calibrationChecksum",
         [&] { return import_with([&](auto& r) { r.calibration_checksum = name; }); },
         "calibrationChecksum is too long: 4097 bytes, at most 4096"},
        {"rename displayName",
         [&] {
             return store.rename_local_measurement(f.log.sink(), {"alice", path, name}).error().message();
         },
         "displayName is too long: 4097 bytes, at most 4096"},
        {"assign second path",
         [&] {
             return store.assign_local_measurements(f.log.sink(), {"alice", {path, name}, "7", "A"})
                 .error()
                 .message();
         },
         "paths[1] is too long: 4097 bytes, at most 4096"},
        {"assign project path",
         [&] {
             return store.assign_local_measurements(f.log.sink(), {"alice", {path}, "7", long_text})
                 .error()
                 .message();
         },
         "targetProjectPathSnapshot is too long: 65537 bytes, at most 65536"},
        {"delete path",
         [&] {
             return store.delete_local_measurements(f.log.sink(), {"alice", {name}}).error().message();
         },
         "paths[0] is too long: 4097 bytes, at most 4096"},
        {"uploaded cloud id",
         [&] {
             return store.mark_local_measurement_uploaded(f.log.sink(), {"alice", path, name, {}, {}})
                 .error()
                 .message();
         },
         "cloudMeasurementId is too long: 4097 bytes, at most 4096"},
        {"failure text",
         [&] {
             return store
                 .mark_local_measurement_upload_failed(f.log.sink(), {"alice", path, {}, long_text, {}})
                 .error()
                 .message();
         },
         "error is too long: 65537 bytes, at most 65536"},
        {"project name",
         [&] {
             return store.sync_project_snapshots({"alice", {{"1", {}, name, {}, {}, {}}}}).error().message();
         },
         "projects[0].name is too long: 4097 bytes, at most 4096"},
        {"second project's path",
         [&] {
             return store
                 .sync_project_snapshots(
                     {"alice", {{"1", {}, "P", {}, {}, {}}, {"2", {}, "Q", long_text, {}, {}}}})
                 .error()
                 .message();
         },
         "projects[1].path is too long: 65537 bytes, at most 65536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.refused(), c.error);
        EXPECT_EQ(read_text_if_present(f.state_path()), before);
    }
    EXPECT_TRUE(f.log.events.empty());
    EXPECT_EQ(store.list_local_measurements({"alice"}).value().at(0).display_name, "hall");

    // A text at its bound is taken.
    const std::string longest(4096, 'n');
    EXPECT_EQ(store.rename_local_measurement({}, {"alice", path, longest}).value()->display_name, longest);
}

TEST(TextBounds, AResultFileBringingOversizedTextsIsRefused) {
    StoreFixture f;
    auto store = f.open();
    const auto path = (f.dir / "results" / "big.json").string();
    const std::pair<std::string, std::string> cases[] = {
        {fmt::format(R"({{"clientMeasurementId":"{}"}})", std::string(4097, 'i')),
         "clientMeasurementId is too long: 4097 bytes, at most 4096"},
        {fmt::format(R"({{"metadata":{{"hardware":{{"notes":"{}"}}}}}})", std::string(65536, 'h')),
         "metadata.hardware is too long: 65548 bytes, at most 65536"},
        {fmt::format(R"({{"metadata":{{"measurement":{{"profile":"{}"}}}}}})", std::string(65536, 'p')),
         "metadata.measurement is too long: 65550 bytes, at most 65536"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(why);
        write_text(path, text);
        auto imported =
            store.import_local_measurement_path(f.log.sink(), testing::import_request("alice", path));
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error().message(), "storing measurement JSON " + path + " failed: " + why);
    }
    EXPECT_FALSE(read_text_if_present(f.state_path()));
    EXPECT_TRUE(f.log.events.empty());
}

}  // namespace
}  // namespace kelmo::gui
