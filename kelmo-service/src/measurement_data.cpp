/*
 * Builds the function that fetches a job's synced result file as text. Each call goes from the job
 * to its measurement, then to the job's owner and last to the stored bytes, and the first step
 * that fails ends it with its reason. The two lookups run in separate transactions, and the file
 * is read after both have ended.
 */
#include "measurement_data.hpp"

#include "kelmo/core/job_data.hpp"
#include "kelmo/service/accounts.hpp"
#include "measurement_refs.hpp"
#include "stored_files.hpp"

namespace kelmo::service {

MeasurementFileSource measurement_file_source(std::filesystem::path folder) {
    return [folder = std::move(folder)](Db& db, const Job& job) -> Result<std::string> {
        if (!job.measurement_id) return fail("The job names no measurement.");
        const auto measurement = TRY(
            db.transaction([&](Connection& sql) { return find_measurement_ref(sql, *job.measurement_id); }));
        if (!measurement) return fail("The job's measurement no longer exists.");
        if (!measurement->source_data_path || measurement->source_data_path->empty())
            return fail("The job's measurement has no synced result file.");
        const auto blobs = TRY(FileBlobs::open(folder / "files"));
        // The job's owner reads the file with their own rights, as the desktop would.
        const auto user =
            TRY(db.transaction([&](Connection& sql) { return find_user_by_id(sql, job.owner_id); }));
        if (!user) return fail("The job's owner no longer exists.");
        // Name and role come from the account as it is now, so a change made after the job was
        // queued counts.
        const Caller owner{user->id, user->username, user->user_role, ""};
        auto file = read_file(db, blobs, owner, *measurement->source_data_path);
        if (!file)
            return fail("The job's result file " + *measurement->source_data_path +
                        " could not be read: " + file.error().message);
        return std::move(file->bytes);
    };
}

}  // namespace kelmo::service
