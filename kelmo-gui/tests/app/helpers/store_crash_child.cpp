// Imports and marks result files in a loop until it is killed, printing a line for every change the store
// reported as committed: "I <slot> <counter>" after an import, "M <slot> <counter>" after an upload mark.
//
//   kelmo-store-crash-child <app data folder> <results folder> <first counter>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "kelmo/gui/local_store.hpp"

int main(int argc, char** argv) {
    using namespace kelmo::gui;
    if (argc != 4) return 2;
    const std::filesystem::path results = argv[2];
    LocalStoreOptions options;
    options.app_data_dir = std::filesystem::path(argv[1]);
    auto store = LocalStore::open(options);
    if (!store) return 3;
    for (long long counter = std::atoll(argv[3]);; ++counter) {
        const int slot = static_cast<int>(counter % 6);
        const auto path = results / fmt::format("slot{}.json", slot);
        {
            std::ofstream out(path, std::ios::trunc);
            out << fmt::format(
                R"({{"clientMeasurementId":"slot-{}","metadata":{{"measurement":{{"counter":{}}}}}}})", slot,
                counter);
        }
        ImportLocalMeasurementRequest request;
        request.owner_username = "crash";
        request.path = path.string();
        if (!store->import_local_measurement_path({}, request)) return 4;
        std::printf("I %d %lld\n", slot, counter);
        std::fflush(stdout);
        UploadResultRequest mark{"crash", path.string(), std::to_string(counter), {}, {}};
        if (!store->mark_local_measurement_uploaded({}, mark)) return 5;
        std::printf("M %d %lld\n", slot, counter);
        std::fflush(stdout);
    }
}
