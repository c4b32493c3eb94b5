#include "measurement_refs.hpp"

namespace kelmo::service {
namespace {

MeasurementRef ref_of_row(const Statement& row) {
    return {row.integer(0), row.integer(1), row.text(2), row.optional_text(3)};
}

}  // namespace

Result<std::vector<MeasurementRef>> active_measurements(Connection& sql, std::int64_t owner_id) {
    auto rows =
        TRY(sql.query("SELECT id, owner_id, title, source_data_path FROM measurements "
                      "WHERE owner_id = ? AND state = 'ACTIVE' ORDER BY id",
                      owner_id));
    std::vector<MeasurementRef> out;
    while (TRY(rows.next())) out.push_back(ref_of_row(rows));
    return out;
}

Result<std::optional<MeasurementRef>> find_measurement_ref(Connection& sql, std::int64_t id) {
    auto row =
        TRY(sql.query("SELECT id, owner_id, title, source_data_path FROM measurements WHERE id = ?", id));
    if (!TRY(row.next())) return std::optional<MeasurementRef>();
    return std::optional<MeasurementRef>(ref_of_row(row));
}

}  // namespace kelmo::service
