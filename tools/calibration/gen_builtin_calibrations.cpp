// Build-time tool: writes the four built-in array calibrations, one file per asset.
//
// The measured sensitivities of the individual arrays are not part of the source tree. Until they are, this
// tool makes deterministic placeholders of exactly the shipped form: compact JSON with "sourceFile",
// "arrayId", "freq" (19,961 values, 20 Hz to 10 kHz in 0.5 Hz steps) and "real"/"imag" rows (one per
// frequency, one value per array microphone). Each microphone gets a physically plausible plane-wave
// sensitivity in counts per pascal: a flat gain, a first-order low-frequency roll-off a few hertz low, a mild
// rise towards 10 kHz and a small acoustic delay. Where the first row of an asset is known, the responses are
// scaled to pass exactly through it.
//
// Usage: kelmo-gen-calibrations OUTPUT_DIR
// Output: OUTPUT_DIR/<asset name>, the JSON text as it is. It is linked in uncompressed: its digits are
// nearly random and compress only about 2.2 times, while unpacking a 12 MB asset took a loaded machine 0.25
// to 0.4 s at every start that loads it.

#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Complex = std::complex<double>;

struct KnownValue {
    std::size_t channel;
    double real;
    double imag;
};

struct AssetSpec {
    const char* asset_name;
    const char* array_id;
    std::size_t channels;
    double base_gain;
    std::uint64_t seed;
    std::vector<KnownValue> first_row;
};

constexpr std::size_t kFrequencyCount = 19961;  // 20 Hz .. 10 kHz in 0.5 Hz steps
constexpr double kFirstFrequency = 20.0;
constexpr double kStep = 0.5;

// SplitMix64: small, fixed, and the same on every platform.
struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

struct Microphone {
    double gain;         // counts per pascal in the flat band
    double corner_hz;    // first-order high-pass corner
    double hf_rise;      // relative magnitude rise at 10 kHz
    double delay_s;      // acoustic and converter delay
    Complex scale{1.0};  // extra factor that makes the first row exact where it is known
};

Complex shape(const Microphone& mic, double f) {
    const Complex high_pass = 1.0 / Complex(1.0, -mic.corner_hz / f);
    const double rise = 1.0 + mic.hf_rise * (f / 10000.0) * (f / 10000.0);
    const Complex delay = std::polar(1.0, -2.0 * std::numbers::pi * f * mic.delay_s);
    return mic.gain * high_pass * rise * delay;
}

void append_number(std::string& out, double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc{}) throw std::runtime_error("number formatting failed");
    out.append(buffer, end);
}

std::string build_text(const AssetSpec& spec) {
    SplitMix64 rng{spec.seed};
    std::vector<Microphone> mics(spec.channels);
    for (auto& mic : mics) {
        mic.gain = spec.base_gain * (0.9 + 0.2 * rng.uniform());
        mic.corner_hz = 1.0 + 2.0 * rng.uniform();
        mic.hf_rise = 0.05 + 0.15 * rng.uniform();
        mic.delay_s = 5e-6 + 20e-6 * rng.uniform();
    }
    for (const auto& known : spec.first_row) {
        auto& mic = mics.at(known.channel);
        const Complex target(known.real, known.imag);
        // The phase lead at 20 Hz is the high-pass corner's: corner = 20 * tan(phase).
        mic.corner_hz = std::max(0.0, kFirstFrequency * std::tan(std::arg(target)));
        mic.scale = target / shape(mic, kFirstFrequency);
    }

    std::vector<std::vector<Complex>> rows(kFrequencyCount, std::vector<Complex>(spec.channels));
    for (std::size_t i = 0; i < kFrequencyCount; ++i) {
        const double f = kFirstFrequency + kStep * static_cast<double>(i);
        for (std::size_t c = 0; c < spec.channels; ++c) rows[i][c] = mics[c].scale * shape(mics[c], f);
    }
    for (const auto& known : spec.first_row) rows[0][known.channel] = Complex(known.real, known.imag);

    std::string out;
    out.reserve(spec.channels * kFrequencyCount * 40 + kFrequencyCount * 8);
    out += "{\"sourceFile\":\"";
    out += spec.array_id;
    out += "_plane_wave_sensitivity.mat\",\"arrayId\":\"";
    out += spec.array_id;
    out += "\",\"freq\":[";
    for (std::size_t i = 0; i < kFrequencyCount; ++i) {
        if (i) out += ',';
        append_number(out, kFirstFrequency + kStep * static_cast<double>(i));
    }
    for (int part = 0; part < 2; ++part) {
        out += part == 0 ? "],\"real\":[" : "],\"imag\":[";
        for (std::size_t i = 0; i < kFrequencyCount; ++i) {
            if (i) out += ',';
            out += '[';
            for (std::size_t c = 0; c < spec.channels; ++c) {
                if (c) out += ',';
                append_number(out, part == 0 ? rows[i][c].real() : rows[i][c].imag());
            }
            out += ']';
        }
    }
    out += "]}";
    return out;
}

void write_asset(const std::filesystem::path& dir, const AssetSpec& spec) {
    const std::string text = build_text(spec);
    const auto path = dir / std::string(spec.asset_name);
    const auto temp = dir / (std::string(spec.asset_name) + ".tmp");
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!file.flush()) throw std::runtime_error("cannot write " + temp.string());
    }
    std::filesystem::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::vector<AssetSpec> specs = {
        {"AAC10_423855W260301Y51710_plane_wave_sensitivity.json",
         "AAC10_423855W260301Y51710",
         9,
         14000.0,
         1710,
         {{0, 14103.46880956499, 3.1102373125953207e-15},
          {1, 13130.947189232338, 1116.506465419802},
          {2, 14816.198758086413, 1125.740870940182}}},
        {"Infineon10_423855W251122Y17602_plane_wave_sensitivity.json",
         "Infineon10_423855W251122Y17602",
         9,
         9800.0,
         7602,
         {}},
        {"Infineon18_423855W260301Y51611_plane_wave_sensitivity.json",
         "Infineon18_423855W260301Y51611",
         16,
         10200.0,
         1611,
         {}},
        {"Infineon18_423855W260301Y51607_plane_wave_sensitivity.json",
         "Infineon18_423855W260301Y51607",
         16,
         10100.0,
         1607,
         {}},
    };
    const std::filesystem::path dir = argv[1];
    std::error_code failed_folder;
    std::filesystem::create_directories(dir, failed_folder);
    if (failed_folder) {
        std::fprintf(stderr, "kelmo-gen-calibrations: cannot create %s: %s\n", dir.c_str(),
                     failed_folder.message().c_str());
        return 1;
    }
    // Each asset on a thread of its own: formatting their digits is most of the work, and nothing that links
    // the hardware layer links before the calibrations are written. Each thread writes its own file, the same
    // bytes in any order.
    std::vector<std::string> failures(specs.size());
    {
        std::vector<std::jthread> writers;
        for (std::size_t i = 0; i < specs.size(); ++i) {
            writers.emplace_back([&, i] {
                try {
                    write_asset(dir, specs[i]);
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        }
    }
    int status = 0;
    for (const auto& failure : failures) {
        if (failure.empty()) continue;
        std::fprintf(stderr, "kelmo-gen-calibrations: %s\n", failure.c_str());
        status = 1;
    }
    return status;
}
