// An analysis job's body: read into what the impedance estimate needs, every fault naming its member, and
// written as the job builder writes it.

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "kelmo/core/estimate/surface_impedance.hpp"

namespace kelmo {
namespace {

// The returned pointer looks into `value`'s own tree and owns nothing, so it may be used only
// while the parsed body is alive. `read_impedance_job` holds that body in a local for its whole
// run.
Result<const json::Array*> array_at(const json::Value& value, const std::string& name) {
    const auto* array = value.as_array();
    if (!array) return fail(fmt::format("`{}` must be a list", name));
    return array;
}

// Callers index the result, or take its front, with no check of their own, so the length test here
// is what keeps those accesses in range.
Result<const json::Array*> sized_array_at(const json::Value& value, const std::string& name,
                                          std::size_t size) {
    const json::Array* array = TRY(array_at(value, name));
    if (array->size() != size)
        return fail(fmt::format("`{}` must hold {} values, it holds {}", name, size, array->size()));
    return array;
}

Result<double> number_at(const json::Value& value, const std::string& name) {
    const auto* number = value.as_number();
    if (!number) return fail(fmt::format("`{}` must be a finite number", name));
    return number->as_double();
}

// A member set to null counts as missing, so a required one fails here just as if its key were
// absent.
Result<const json::Value*> member(const json::Value& body, const char* name) {
    const json::Value* value = body.find(name);
    if (!value || value->is_null()) return fail(fmt::format("the job has no `{}`", name));
    return value;
}

// An absent or null member gives `fallback`, while one that is present but malformed is an error
// and never falls back.
Result<int> positive_count(const json::Value& body, const char* name, int fallback) {
    const json::Value* value = body.find(name);
    if (!value || value->is_null()) return fallback;
    const double number = TRY(number_at(*value, name));
    // The test runs on the double, before the cast: the 1e9 ceiling keeps the value inside a
    // 32-bit int, and the negated form also turns away NaN. 3.0 passes and becomes 3; 2.5 fails
    // because its floor is 2.
    if (!(number >= 1.0 && number <= 1e9 && number == std::floor(number)))
        return fail(fmt::format("`{}` must be a whole number of at least 1", name));
    return static_cast<int>(number);
}

Result<std::array<double, 3>> point_at(const json::Value& value, const std::string& name) {
    const json::Array* xyz = TRY(sized_array_at(value, name, 3));
    std::array<double, 3> point{};
    for (std::size_t axis = 0; axis < 3; ++axis)
        point[axis] = TRY(number_at((*xyz)[axis], fmt::format("{}[{}]", name, axis)));
    return point;
}

// One microphone's coordinates: three lists (x, y, z), the position repeated once per frequency.
Result<std::array<double, 3>> microphone_at(const json::Value& value, std::size_t index, std::size_t count) {
    const std::string name = fmt::format("coordinates[{}]", index);
    const json::Array* axes = TRY(sized_array_at(value, name, 3));
    std::array<double, 3> point{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const std::string axis_name = fmt::format("{}[{}]", name, axis);
        const json::Array* repeats = TRY(sized_array_at((*axes)[axis], axis_name, count));
        // `front()` needs `count` to be at least 1, which holds because `read_impedance_job`
        // refuses an empty `frequencies` before it reads any coordinates.
        point[axis] = TRY(number_at(repeats->front(), axis_name + "[0]"));
        // The comparison is exact, with no tolerance. With three frequencies, [0.2, 0.2, 0.2]
        // gives 0.2, while [0.2, 0.2, 0.21] is refused.
        for (std::size_t k = 1; k < count; ++k)
            if (TRY(number_at((*repeats)[k], fmt::format("{}[{}]", axis_name, k))) != point[axis])
                return fail(fmt::format("`{}` must repeat one position for every frequency", axis_name));
    }
    return point;
}

// A row arrives as two parallel lists, real parts then imaginary parts, and is zipped into one
// complex value per frequency: [[1, 2], [3, 4]] becomes 1+3i and 2+4i. Entry k belongs to
// `frequencies[k]`.
Result<std::vector<std::complex<double>>> pressure_row_at(const json::Value& value, std::size_t index,
                                                          std::size_t count) {
    const std::string name = fmt::format("pressures[{}]", index);
    const json::Array* parts = TRY(sized_array_at(value, name, 2));
    const json::Array* real = TRY(sized_array_at((*parts)[0], name + "[0]", count));
    const json::Array* imag = TRY(sized_array_at((*parts)[1], name + "[1]", count));
    std::vector<std::complex<double>> row(count);
    for (std::size_t k = 0; k < count; ++k)
        row[k] = {TRY(number_at((*real)[k], fmt::format("{}[0][{}]", name, k))),
                  TRY(number_at((*imag)[k], fmt::format("{}[1][{}]", name, k)))};
    return row;
}

}  // namespace

// Reading stops at the first fault. Frequencies come first because their number fixes the length
// demanded of each coordinate axis and pressure row. Optional members that are absent or null
// leave the values `ImpedanceJob` starts with.
Result<ImpedanceJob> read_impedance_job(std::string_view job_body_json) {
    const json::Value body = TRY_CONTEXT(json::parse(job_body_json), "reading the job body");
    if (!body.is_object()) return fail("the job body must be a JSON object");
    ImpedanceJob job;

    const json::Array* frequencies = TRY(array_at(*TRY(member(body, "frequencies")), "frequencies"));
    if (frequencies->empty()) return fail("`frequencies` is empty");
    for (std::size_t k = 0; k < frequencies->size(); ++k) {
        const double f = TRY(number_at((*frequencies)[k], fmt::format("frequencies[{}]", k)));
        // Written as a negation so that NaN would fail too, not just zero and negatives.
        if (!(f > 0.0)) return fail(fmt::format("`frequencies[{}]` must be above 0 Hz", k));
        job.frequencies.push_back(f);
    }
    const std::size_t count = job.frequencies.size();

    const json::Array* coordinates = TRY(array_at(*TRY(member(body, "coordinates")), "coordinates"));
    for (std::size_t i = 0; i < coordinates->size(); ++i)
        job.microphones.push_back(TRY(microphone_at((*coordinates)[i], i, count)));

    const json::Array* pressures = TRY(array_at(*TRY(member(body, "pressures")), "pressures"));
    // Rows and microphones are paired by index alone, so the two lists must match in length before
    // any row is read.
    if (pressures->size() != coordinates->size())
        return fail(fmt::format("`pressures` must hold one row per microphone ({}), it holds {}",
                                coordinates->size(), pressures->size()));
    for (std::size_t i = 0; i < pressures->size(); ++i)
        job.pressures.push_back(TRY(pressure_row_at((*pressures)[i], i, count)));

    // A vertex is a plain [x, y, z] of numbers, unlike a microphone, whose axes are each a list
    // repeated per frequency.
    const json::Array* vertices = TRY(array_at(*TRY(member(body, "surfaceVertices")), "surfaceVertices"));
    for (std::size_t v = 0; v < vertices->size(); ++v)
        job.surface_vertices.push_back(TRY(point_at((*vertices)[v], fmt::format("surfaceVertices[{}]", v))));

    if (const json::Value* temperature = body.find("temperature"); temperature && !temperature->is_null())
        job.temperature = TRY(number_at(*temperature, "temperature"));
    // The job's current value is passed as the fallback, so a body without the member assigns the
    // default back to itself.
    job.epochs = TRY(positive_count(body, "epochs", job.epochs));
    job.max_attempts = TRY(positive_count(body, "maxAttempts", job.max_attempts));
    // The bounds the job was asked for; the body's frequencies already lie inside them.
    for (auto [name, bound] :
         {std::pair{"freqMin", &job.report_min_hz}, std::pair{"freqMax", &job.report_max_hz}})
        if (const json::Value* value = body.find(name); value && !value->is_null())
            *bound = TRY(number_at(*value, name));
    if (const json::Value* rate = body.find("learningRate"); rate && !rate->is_null()) {
        job.learning_rate = TRY(number_at(*rate, "learningRate"));
        if (!(job.learning_rate > 0.0)) return fail("`learningRate` must be above 0");
    }
    return job;
}

// Mirrors the layout `read_impedance_job` accepts. `job.pressures` must have a row for each
// microphone, since it is indexed without a check, and each row needs one value per frequency or
// the body will be refused when read back.
std::string impedance_job_body(const ImpedanceJob& job) {
    json::Array coordinates, pressures, vertices;
    for (std::size_t i = 0; i < job.microphones.size(); ++i) {
        // Declared inside the loop so each microphone starts with empty lists; the previous ones
        // have been moved from.
        json::Array axes, real, imag;
        // The count-and-value constructor needs its parentheses: x = 0.2 with three frequencies
        // gives [0.2, 0.2, 0.2], where braces would list the two arguments as elements.
        for (double value : job.microphones[i])
            axes.emplace_back(json::Array(job.frequencies.size(), json::Value(value)));
        for (const auto& p : job.pressures[i]) {
            real.emplace_back(p.real());
            imag.emplace_back(p.imag());
        }
        coordinates.emplace_back(std::move(axes));
        pressures.emplace_back(json::Array{std::move(real), std::move(imag)});
    }
    for (const Point3& v : job.surface_vertices) vertices.emplace_back(json::Array{v[0], v[1], v[2]});
    json::Object body;
    body["epochs"] = job.epochs;
    body["learningRate"] = job.learning_rate;
    // An unset bound is written as an explicit null, so the key is always present; the reader
    // treats null like an absent member and leaves its bound untouched.
    body["freqMin"] = job.report_min_hz ? json::Value(*job.report_min_hz) : json::Value();
    body["freqMax"] = job.report_max_hz ? json::Value(*job.report_max_hz) : json::Value();
    body["frequencies"] = json::Array(job.frequencies.begin(), job.frequencies.end());
    body["coordinates"] = std::move(coordinates);
    body["pressures"] = std::move(pressures);
    body["temperature"] = job.temperature;
    body["surfaceVertices"] = std::move(vertices);
    body["maxAttempts"] = job.max_attempts;
    return json::write_compact(json::Value(std::move(body)));
}

}  // namespace kelmo
