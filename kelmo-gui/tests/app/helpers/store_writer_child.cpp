// Imports, marks and renames its own result files in one store folder that another process changes at the
// same time, printing a line for every change the store acknowledged: "I <n>" after the import of file n,
// "M <n>" after its upload mark, "R <n>" after its rename.
//
//   kelmo-store-writer-child <app data folder> <results folder> <tag> <count>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "kelmo/gui/local_store.hpp"

int main(int argc, char** argv) {
    using namespace kelmo::gui;
    if (argc != 5) return 2;
    const std::filesystem::path results = argv[2];
    const std::string tag = argv[3];
    const int count = std::atoi(argv[4]);
    LocalStoreOptions options;
    options.app_data_dir = std::filesystem::path(argv[1]);
    auto store = LocalStore::open(options);
    if (!store) return 3;
    const auto acknowledged = [](char kind, int n) {
        std::printf("%c %d\n", kind, n);
        std::fflush(stdout);
    };
    for (int n = 0; n < count; ++n) {
        const auto path = (results / fmt::format("{}-{}.json", tag, n)).string();
        std::ofstream(path) << fmt::format(R"({{"clientMeasurementId":"{}-{}"}})", tag, n);
        ImportLocalMeasurementRequest request;
        request.owner_username = "writer";
        request.path = path;
        if (!store->import_local_measurement_path({}, request)) return 4;
        acknowledged('I', n);
        if (!store->mark_local_measurement_uploaded({},
                                                    {"writer", path, fmt::format("{}-{}", tag, n), {}, {}}))
            return 5;
        acknowledged('M', n);
        if (!store->rename_local_measurement({}, {"writer", path, fmt::format("{} {} renamed", tag, n)}))
            return 6;
        acknowledged('R', n);
    }
}
