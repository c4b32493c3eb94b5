/*
 * Stores the result of a job and reads results back, by owner or by run id. Both reads share one
 * SELECT, joined to users for the owner's name, and one row reader. insert_result() ends in
 * find_result(), so a new result comes back with that name too, which the insert itself does not
 * have.
 */
#include "result_store.hpp"

#include <fmt/format.h>

namespace kelmo::service {
namespace {

// Read by position in result_of_row(), so both must keep the same order. The inner JOIN drops a
// result whose owner has no users row.
constexpr const char* kSelectResults =
    "SELECT r.run_id, r.job_id, r.measurement_id, r.run_mode, r.data_file, r.generated_at, r.freq_min, "
    "r.freq_max, "
    "r.epochs, r.experiment_profile_id, r.experiment_profile_name, r.experiment_profile_version, u.username, "
    "r.artifact_json, r.owner_id FROM results r JOIN users u ON u.id = r.owner_id ";

AnalysisResult result_of_row(const Statement& row) {
    AnalysisResult r;
    int c = 0;
    r.run_id = row.text(c++);
    r.job_id = row.optional_integer(c++);
    r.measurement_id = row.optional_integer(c++);
    r.run_mode = row.text(c++);
    r.data_file = row.optional_text(c++);
    r.generated_at = row.text(c++);
    // No creation time is selected; both fields carry the one time.
    r.created_at = r.generated_at;
    r.freq_min = row.optional_real(c++);
    r.freq_max = row.optional_real(c++);
    r.epochs = row.optional_integer(c++);
    r.experiment_profile_id = row.optional_integer(c++);
    r.experiment_profile_name = row.optional_text(c++);
    r.experiment_profile_version = row.optional_integer(c++);
    r.owner_username = row.text(c++);
    r.artifact_json = row.text(c++);
    r.owner_id = row.integer(c++);
    return r;
}

}  // namespace

Result<AnalysisResult> insert_result(Connection& sql, const Job& job, std::string_view artifact_json,
                                     std::optional<std::string> data_file, std::string_view now) {
    // Derived from the job alone: job 42 gives "run-42", so a second result for the same job would
    // carry the same run id.
    const auto run_id = fmt::format("run-{}", job.id);
    // The profile's name and version are copied from the job, so a later rename or edit of the
    // profile leaves this result as it was. The arguments follow the column list one for one.
    TRY(sql.run(
        "INSERT INTO results (run_id, job_id, owner_id, measurement_id, run_mode, data_file, freq_min, "
        "freq_max, epochs, experiment_profile_id, experiment_profile_name, experiment_profile_version, "
        "artifact_json, generated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        run_id, job.id, job.owner_id, job.measurement_id, job.run_mode, data_file, job.freq_min, job.freq_max,
        job.epochs, job.experiment_profile_id, job.experiment_profile_name, job.experiment_profile_version,
        artifact_json, now));
    auto stored = TRY(find_result(sql, run_id));
    if (!stored) return fail("a new result could not be read back");
    return std::move(*stored);
}

Result<std::vector<AnalysisResult>> owner_results(Connection& sql, std::int64_t owner_id,
                                                  const ResultFilter& filter) {
    // Each filter is bound twice, once for the NULL test and once for the comparison. An unset
    // job_id makes its test true for every row; job_id 7 leaves only that job's results. Equal
    // times are ordered by run_id as text, where "run-10" comes before "run-9".
    auto rows = TRY(sql.query(
        std::string(kSelectResults) +
            "WHERE r.owner_id = ? AND (? IS NULL OR r.run_mode = ?) AND (? IS NULL OR r.job_id = ?) "
            "AND (? IS NULL OR r.measurement_id = ?) ORDER BY r.generated_at DESC, r.run_id",
        owner_id, filter.mode, filter.mode, filter.job_id, filter.job_id, filter.measurement_id,
        filter.measurement_id));
    std::vector<AnalysisResult> out;
    while (TRY(rows.next())) out.push_back(result_of_row(rows));
    return out;
}

Result<std::optional<AnalysisResult>> find_result(Connection& sql, std::string_view run_id) {
    auto row = TRY(sql.query(std::string(kSelectResults) + "WHERE r.run_id = ?", run_id));
    // No such run is an empty optional, not a failure.
    if (!TRY(row.next())) return std::optional<AnalysisResult>();
    return std::optional<AnalysisResult>(result_of_row(row));
}

}  // namespace kelmo::service
