/*
 * Reads the short form of a measurement for callers that don't need the whole view. Both queries
 * share one column list and one row reader, which finds columns by their alias, so a new field
 * must be added to both.
 */
#include "measurement_refs.hpp"

#include <fmt/format.h>

namespace kelmo::service {
namespace {

constexpr std::string_view kRefColumns =
    "id AS id, owner_id AS owner_id, title AS title, source_data_path AS source_data_path";

MeasurementRef ref_of_row(const Statement& row) {
    return {row.integer("id"), row.integer("owner_id"), row.text("title"),
            row.optional_text("source_data_path")};
}

}  // namespace

// An owner without active measurements gets an empty list, not an error.
Result<std::vector<MeasurementRef>> active_measurements(Connection& sql, std::int64_t owner_id) {
    auto rows = TRY(sql.query(
        fmt::format("SELECT {} FROM measurements WHERE owner_id = ? AND state = 'ACTIVE' ORDER BY id",
                    kRefColumns),
        owner_id));
    std::vector<MeasurementRef> out;
    while (TRY(rows.next())) out.push_back(ref_of_row(rows));
    return out;
}

// Finds a record in any state, trashed ones included, and doesn't check its owner. An unknown id
// gives an empty optional; an error means the query failed.
Result<std::optional<MeasurementRef>> find_measurement_ref(Connection& sql, std::int64_t id) {
    auto row = TRY(sql.query(fmt::format("SELECT {} FROM measurements WHERE id = ?", kRefColumns), id));
    if (!TRY(row.next())) return std::optional<MeasurementRef>();
    return std::optional<MeasurementRef>(ref_of_row(row));
}

}  // namespace kelmo::service
