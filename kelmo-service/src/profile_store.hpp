#pragma once
// Experiment profiles: named analysis configurations, one of them the global default whose training range
// and frequency count standard runs take. A new installation starts with one built-in global default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

struct ExperimentProfile {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::string scope;
    std::int64_t config_version = 1;
    std::string config_json;
    bool auto_run_enabled = false;
    bool is_global_default = false;
    std::optional<std::string> archived_at;
    std::string created_at;
    std::string updated_at;
};
KELMO_JSON_RECORD(ExperimentProfile, "ExperimentProfile", field("id", &ExperimentProfile::id),
                  field("name", &ExperimentProfile::name),
                  field("description", &ExperimentProfile::description),
                  field("scope", &ExperimentProfile::scope),
                  field("configVersion", &ExperimentProfile::config_version),
                  field("configJson", &ExperimentProfile::config_json),
                  field("autoRunEnabled", &ExperimentProfile::auto_run_enabled),
                  field("isGlobalDefault", &ExperimentProfile::is_global_default),
                  field("archivedAt", &ExperimentProfile::archived_at),
                  field("createdAt", &ExperimentProfile::created_at),
                  field("updatedAt", &ExperimentProfile::updated_at));

Result<std::vector<ExperimentProfile>> all_profiles(Connection& sql);
Result<std::optional<ExperimentProfile>> find_profile(Connection& sql, std::int64_t id);
// A custom copy under `name`, at configuration version 1.
Result<ExperimentProfile> copy_profile(Connection& sql, const ExperimentProfile& from, std::string_view name,
                                       std::string_view now);
struct ProfileEdit {
    std::string name;
    std::optional<std::string> description;
    bool auto_run_enabled = false;
    std::string config_json;
};
// Saves the edit as the next configuration version.
Result<ExperimentProfile> save_profile(Connection& sql, std::int64_t id, const ProfileEdit& edit,
                                       std::string_view now);
Result<ExperimentProfile> archive_profile(Connection& sql, std::int64_t id, std::string_view now);
// Makes the profile the one global default.
Result<ExperimentProfile> make_global_default(Connection& sql, std::int64_t id, std::string_view now);

}  // namespace kelmo::service
