#include "body_members.hpp"
#include "job_store.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

// The full record; what a user has not saved yet has these values. Numbers as the page sends them (a field
// may hold any number).
struct Preferences {
    double training_epochs = 2500;
    double validation_epochs = 1000;
    double learning_rate = 0.001;
    bool show_reference = false;
};
KELMO_JSON_RECORD(Preferences, "Preferences", field("trainingEpochs", &Preferences::training_epochs),
                  field("validationEpochs", &Preferences::validation_epochs),
                  field("learningRate", &Preferences::learning_rate),
                  field("showReference", &Preferences::show_reference));

// A save may leave members out: they take the default values.
struct SavedPreferences {
    std::optional<double> training_epochs;
    std::optional<double> validation_epochs;
    std::optional<double> learning_rate;
    std::optional<bool> show_reference;
};
KELMO_JSON_RECORD(SavedPreferences, "Preferences",
                  field("trainingEpochs", &SavedPreferences::training_epochs),
                  field("validationEpochs", &SavedPreferences::validation_epochs),
                  field("learningRate", &SavedPreferences::learning_rate),
                  field("showReference", &SavedPreferences::show_reference));

Checked<Answer> read_preferences(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto stored = TRY(ctx.db().read([&](Connection& sql) -> Result<std::optional<std::string>> {
        auto row =
            TRY(sql.query("SELECT record AS record FROM preferences WHERE user_id = ?", caller.user_id));
        if (!TRY(row.next())) return std::nullopt;
        return row.text("record");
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
    if (saved.training_epochs) TRY(whole_in_range("trainingEpochs", *saved.training_epochs, 1, kMaxEpochs));
    Preferences record;
    record.training_epochs = saved.training_epochs.value_or(record.training_epochs);
    record.validation_epochs = saved.validation_epochs.value_or(record.validation_epochs);
    record.learning_rate = saved.learning_rate.value_or(record.learning_rate);
    record.show_reference = saved.show_reference.value_or(record.show_reference);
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
