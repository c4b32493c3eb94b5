#include "measurement_data.hpp"

#include "kelmo/core/job_data.hpp"
#include "kelmo/service/accounts.hpp"
#include "measurement_refs.hpp"
#include "stored_files.hpp"

namespace kelmo::service {

JobDataSource measurement_data_source(std::filesystem::path folder) {
    return [folder = std::move(folder)](Db& db, const Job& job) -> Result<std::string> {
        if (!job.measurementId) return fail("The job carries no data to analyse.");
        const auto measurement = TRY(
            db.transaction([&](Connection& sql) { return find_measurement_ref(sql, *job.measurementId); }));
        if (!measurement) return fail("The job's measurement no longer exists.");
        if (!measurement->source_data_path || measurement->source_data_path->empty())
            return fail("The job's measurement has no synced result file.");
        const auto blobs = TRY(FileBlobs::open(folder / "files"));
        // The job's owner reads the file with their own rights, as the desktop would.
        const auto user =
            TRY(db.transaction([&](Connection& sql) { return find_user_by_id(sql, job.owner_id); }));
        if (!user) return fail("The job's owner no longer exists.");
        const Caller owner{user->id, user->username, user->userRole, ""};
        auto file = read_file(db, blobs, owner, *measurement->source_data_path);
        if (!file)
            return fail("The job's result file " + *measurement->source_data_path +
                        " could not be read: " + file.error().message);
        auto data =
            TRY_CONTEXT(kelmo::job_data_from_dataset(file->bytes, {job.freqMin, job.freqMax, std::nullopt}),
                        "reading " + *measurement->source_data_path);
        if (job.epochs) data["epochs"] = *job.epochs;
        if (job.learningRate) data["learningRate"] = *job.learningRate;
        data["maxAttempts"] = job.maxAttempts;
        json::Writer writer(json::Style::Compact);
        writer.value(json::Value(std::move(data)));
        return writer.take();
    };
}

}  // namespace kelmo::service
