#include "body_members.hpp"
#include "job_store.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

// The full record; what a user has not saved yet has these values. Numbers as the page sends them (a field
// may hold any number).
struct Preferences {
    double trainingEpochs = 2500;
    double validationEpochs = 1000;
    double learningRate = 0.001;
    bool showReference = false;
};
KELMO_JSON_RECORD(Preferences, "Preferences", field("trainingEpochs", &Preferences::trainingEpochs),
                  field("validationEpochs", &Preferences::validationEpochs),
                  field("learningRate", &Preferences::learningRate),
                  field("showReference", &Preferences::showReference));

// A save may leave members out: they take the default values.
struct SavedPreferences {
    std::optional<double> trainingEpochs;
    std::optional<double> validationEpochs;
    std::optional<double> learningRate;
    std::optional<bool> showReference;
};
KELMO_JSON_RECORD(SavedPreferences, "Preferences", field("trainingEpochs", &SavedPreferences::trainingEpochs),
                  field("validationEpochs", &SavedPreferences::validationEpochs),
                  field("learningRate", &SavedPreferences::learningRate),
                  field("showReference", &SavedPreferences::showReference));

Checked<Answer> read_preferences(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto stored = TRY(ctx.db().transaction([&](Connection& sql) -> Result<std::optional<std::string>> {
        auto row = TRY(sql.query("SELECT record FROM preferences WHERE user_id = ?", caller.user_id));
        if (!TRY(row.next())) return std::nullopt;
        return row.text(0);
    }));
    if (!stored) return record_answer(200, Preferences{});
    return json_text_answer(200, *stored);
}

// A save replaces the whole record.
Checked<Answer> save_preferences(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto saved = TRY(read_body<SavedPreferences>(ctx.request));
    // The page keeps what it sends without looking at the answer: a count no job could run with is refused
    // here, before every later analysis would be.
    if (saved.trainingEpochs) TRY(whole_in_range("trainingEpochs", *saved.trainingEpochs, 1, kMaxEpochs));
    Preferences record;
    record.trainingEpochs = saved.trainingEpochs.value_or(record.trainingEpochs);
    record.validationEpochs = saved.validationEpochs.value_or(record.validationEpochs);
    record.learningRate = saved.learningRate.value_or(record.learningRate);
    record.showReference = saved.showReference.value_or(record.showReference);
    auto text = json::write_compact(record);
    TRY(ctx.db().transaction([&](Connection& sql) -> Status {
        TRY(
            sql.run("INSERT INTO preferences (user_id, record) VALUES (?1, ?2) "
                    "ON CONFLICT (user_id) DO UPDATE SET record = ?2",
                    caller.user_id, text));
        return {};
    }));
    return json_text_answer(200, text);
}

}  // namespace

void register_preferences_routes(Routes& routes) {
    routes.add("GET", "preferences", read_preferences);
    routes.add("PUT", "preferences", save_preferences);
}

}  // namespace kelmo::service
