#include "kelmo/core/fft_utils.hpp"

#include "fft_kernels.hpp"

#include <fftw3.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace kelmo {

namespace {

// FFTW's planner keeps global state: every plan creation and destruction in the process goes through this
// lock. It is never destroyed, so thread-exit destruction of plan caches can still take it.
std::mutex& planner_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every transform executed in the process; relaxed, as nothing is ordered by it.
std::atomic<std::uint64_t> g_transforms_done{0};

void count_transform() {
    g_transforms_done.fetch_add(1, std::memory_order_relaxed);
}

// Memory to plan on, with the alignment every ComplexVector and RealVector has. FFTW_ESTIMATE never touches
// it, so it is then left uninitialised: zeroing megabytes for every plan cost each new thread its page
// faults. Measuring runs the transforms on it, so it is zeroed for that.
class PlanningBuffer {
  public:
    PlanningBuffer(std::size_t bytes, bool zeroed) : data_(::operator new(bytes, kAlignment)) {
        if (zeroed) std::memset(data_, 0, bytes);
    }
    ~PlanningBuffer() { ::operator delete(data_, kAlignment); }
    PlanningBuffer(const PlanningBuffer&) = delete;
    PlanningBuffer& operator=(const PlanningBuffer&) = delete;
    template <class T>
    T* as() const {
        return static_cast<T*>(data_);
    }

  private:
    static constexpr std::align_val_t kAlignment = AlignedAllocator<double>::alignment;
    void* data_;
};

// The time the planner may spend timing the candidates of one measured plan.
constexpr double kMeasuringSecondsPerPlan = 0.25;

// How plans are made; guarded by the planner lock.
struct Planning {
    bool measured = false;
    std::filesystem::path wisdom_file;
    std::string wisdom_written;  // what the file holds as this process last wrote or read it
};

Planning& planning() {
    static auto* state = new Planning;
    return *state;
}

// Bumped whenever the way plans are made changes: every thread's cache then starts afresh.
std::atomic<std::uint64_t> g_planning_generation{0};

unsigned planner_flags() {
    return planning().measured ? FFTW_MEASURE : FFTW_ESTIMATE;
}

// After a measured plan: the wisdom, when it has grown, replaces the file whole (through a sibling, so a
// reader never sees half of it). Wisdom only saves time: a file that can't be written is measured again by
// the next run. The caller holds the planner lock.
void keep_wisdom() {
    Planning& state = planning();
    if (!state.measured || state.wisdom_file.empty()) return;
    char* text = fftw_export_wisdom_to_string();
    if (text == nullptr) return;
    std::string wisdom(text);
    fftw_free(text);
    if (wisdom == state.wisdom_written) return;
    // A sibling of this process's own, so that two processes keeping plans at once never write into one.
    std::filesystem::path tmp = state.wisdom_file;
    tmp += fmt::format(".{}.tmp", ::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << wisdom;
        if (!out.flush()) return;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, state.wisdom_file, ec);
    if (!ec) state.wisdom_written = std::move(wisdom);
}

}  // namespace

void use_measured_fft_plans(const std::filesystem::path& wisdom_file) {
    std::lock_guard lock(planner_mutex());
    Planning& state = planning();
    state.measured = true;
    state.wisdom_file = wisdom_file;
    state.wisdom_written.clear();
    // Timing every candidate of a 2^18 or 2^19 point transform takes 2 to 7 s of processor time a length; the
    // first analysis on a machine would carry half a minute of it while the transforms gain a few per cent.
    // Under this limit the planner keeps the fastest plan it timed so far, and the wisdom records the limit,
    // so later runs find the same plans.
    fftw_set_timelimit(kMeasuringSecondsPerPlan);
    std::ifstream in(wisdom_file, std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A damaged file may have been taken in part: every length is then measured anew and the file replaced.
    const bool imported = !kept.empty() && fftw_import_wisdom_from_string(kept.c_str()) != 0;
    if (imported)
        state.wisdom_written = std::move(kept);
    else
        fftw_forget_wisdom();
    g_planning_generation.fetch_add(1);
}

void use_estimated_fft_plans() {
    std::lock_guard lock(planner_mutex());
    planning() = {};
    fftw_set_timelimit(FFTW_NO_TIMELIMIT);
    fftw_forget_wisdom();
    g_planning_generation.fetch_add(1);
}

std::uint64_t fft_transforms_done() {
    return g_transforms_done.load(std::memory_order_relaxed);
}

std::uint64_t next_pow2(std::uint64_t n) {
    constexpr std::uint64_t largest = std::uint64_t{1} << 63;
    if (n <= 1) return 1;
    if (n > largest) return largest;
    std::uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

FftPlan::FftPlan(std::size_t n, bool inverse) : n_(n), inverse_(inverse) {
    if (n == 0) return;
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error(fmt::format("transform length {} is too large", n));
    std::lock_guard lock(planner_mutex());
    const PlanningBuffer scratch(n * sizeof(fftw_complex), planning().measured);
    auto* data = scratch.as<fftw_complex>();
    plan_ = fftw_plan_dft_1d(static_cast<int>(n), data, data, inverse ? FFTW_BACKWARD : FFTW_FORWARD,
                             planner_flags());
    if (plan_ == nullptr) throw std::runtime_error(fmt::format("FFTW could not plan a transform of {}", n));
    keep_wisdom();
}

FftPlan::~FftPlan() {
    if (plan_ == nullptr) return;
    std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(static_cast<fftw_plan>(plan_));
}

void FftPlan::execute(Complex* data) const {
    if (n_ == 0) return;
    count_transform();
    auto* d = reinterpret_cast<fftw_complex*>(data);
    fftw_execute_dft(static_cast<fftw_plan>(plan_), d, d);
}

RealFftPlan::RealFftPlan(std::size_t n, bool inverse) : n_(n), inverse_(inverse) {
    if (n == 0) return;
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error(fmt::format("transform length {} is too large", n));
    std::lock_guard lock(planner_mutex());
    const PlanningBuffer real(n * sizeof(double), planning().measured);
    const PlanningBuffer half((n / 2 + 1) * sizeof(fftw_complex), planning().measured);
    auto* r = real.as<double>();
    auto* c = half.as<fftw_complex>();
    plan_ = inverse ? fftw_plan_dft_c2r_1d(static_cast<int>(n), c, r, planner_flags())
                    : fftw_plan_dft_r2c_1d(static_cast<int>(n), r, c, planner_flags());
    if (plan_ == nullptr)
        throw std::runtime_error(fmt::format("FFTW could not plan a real transform of {}", n));
    keep_wisdom();
}

RealFftPlan::~RealFftPlan() {
    if (plan_ == nullptr) return;
    std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(static_cast<fftw_plan>(plan_));
}

void RealFftPlan::forward(const double* in, Complex* out) const {
    if (n_ == 0) return;
    count_transform();
    // r2c plans leave their input alone; FFTW's interface is not const-qualified.
    fftw_execute_dft_r2c(static_cast<fftw_plan>(plan_), const_cast<double*>(in),
                         reinterpret_cast<fftw_complex*>(out));
}

void RealFftPlan::inverse(Complex* in, double* out) const {
    if (n_ == 0) return;
    count_transform();
    in[0] = Complex(in[0].real(), 0.0);
    if (n_ % 2 == 0) in[n_ / 2] = Complex(in[n_ / 2].real(), 0.0);
    fftw_execute_dft_c2r(static_cast<fftw_plan>(plan_), reinterpret_cast<fftw_complex*>(in), out);
}

namespace {

struct PlanCache {
    std::uint64_t generation = 0;
    std::map<std::pair<std::size_t, bool>, std::shared_ptr<const FftPlan>> plans;
    std::map<std::pair<std::size_t, bool>, std::shared_ptr<const RealFftPlan>> real_plans;
};

PlanCache& thread_plan_cache() {
    thread_local PlanCache cache;
    if (const std::uint64_t now = g_planning_generation.load(); cache.generation != now) {
        cache.plans.clear();
        cache.real_plans.clear();
        cache.generation = now;
    }
    return cache;
}

}  // namespace

std::shared_ptr<const FftPlan> fft_plan(std::size_t n, bool inverse) {
    auto& plans = thread_plan_cache().plans;
    const auto key = std::make_pair(n, inverse);
    if (auto it = plans.find(key); it != plans.end()) return it->second;
    auto plan = std::make_shared<const FftPlan>(n, inverse);
    plans.emplace(key, plan);
    return plan;
}

std::shared_ptr<const RealFftPlan> real_fft_plan(std::size_t n, bool inverse) {
    auto& plans = thread_plan_cache().real_plans;
    const auto key = std::make_pair(n, inverse);
    if (auto it = plans.find(key); it != plans.end()) return it->second;
    auto plan = std::make_shared<const RealFftPlan>(n, inverse);
    plans.emplace(key, plan);
    return plan;
}

void fft_complex(ComplexVector& buffer, bool inverse) {
    const std::size_t n = buffer.size();
    if (n == 0) return;
    fft_plan(n, inverse)->execute(buffer.data());
    if (inverse) {
        const double scale = static_cast<double>(n);
        for (auto& v : buffer) v = Complex(v.real() / scale, v.imag() / scale);
    }
}

ComplexVector fft_real(const std::vector<double>& values, std::size_t n) {
    ComplexVector out(n);
    const std::size_t used = std::min(values.size(), n);
    for (std::size_t i = 0; i < used; ++i) out[i] = Complex(values[i], 0.0);
    fft_complex(out, false);
    return out;
}

ComplexVector ifft_complex(const ComplexVector& spectrum) {
    ComplexVector out = spectrum;
    fft_complex(out, true);
    return out;
}

std::vector<double> ifft_symmetric_real(const ComplexVector& x) {
    const std::size_t n = x.size();
    if (n == 0) return {};
    ComplexVector b(n);
    b[0] = Complex(x[0].real(), 0.0);
    const std::size_t upper = (n % 2 == 1) ? (n - 1) / 2 : n / 2 - 1;
    for (std::size_t k = 1; k <= upper; ++k) {
        b[k] = x[k];
        b[n - k] = std::conj(x[k]);
    }
    if (n % 2 == 0 && n >= 2) b[n / 2] = Complex(x[n / 2].real(), 0.0);
    fft_complex(b, true);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = b[i].real();
    return out;
}

std::vector<double> cosine_window(std::size_t n) {
    if (n == 0) return {};
    if (n == 1) return {1.0};
    std::vector<double> w(n);
    const double denom = static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = (static_cast<double>(i) * 6.283185307179586) / denom;
        w[i] = 0.5 - std::cos(a) * 0.5;
    }
    return w;
}

namespace {

// Shared by the real and the complex interpolation: the bracketing index and weight, or nothing.
struct Bracket {
    bool valid = false;
    bool exact = false;
    std::size_t i = 0;  // exact: the matching index; else the upper index of the pair (i - 1, i)
    double t = 0.0;
};

Bracket bracket(const std::vector<double>& xs, double x) {
    Bracket out;
    if (xs.empty()) return out;
    if (x < xs.front() || x > xs.back() || std::isnan(x)) return out;
    std::size_t size = xs.size();
    std::size_t base = 0;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (!(xs[mid] > x)) base = mid;
        size -= half;
    }
    if (xs[base] == x) {
        out.valid = out.exact = true;
        out.i = base;
        return out;
    }
    const std::size_t i = xs[base] < x ? base + 1 : base;
    if (i == 0 || i >= xs.size()) return out;
    out.valid = true;
    out.i = i;
    out.t = (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
    return out;
}

}  // namespace

double interp_linear(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
    if (xs.size() != ys.size()) return kNaN;
    const Bracket b = bracket(xs, x);
    if (!b.valid) return kNaN;
    if (b.exact) return ys[b.i];
    return (1.0 - b.t) * ys[b.i - 1] + b.t * ys[b.i];
}

Complex interp_linear_complex(const std::vector<double>& xs, const std::vector<Complex>& ys, double x) {
    if (ys.empty() || xs.size() != ys.size()) return Complex(kNaN, kNaN);
    const Bracket b = bracket(xs, x);
    if (!b.valid) return Complex(kNaN, kNaN);
    if (b.exact) return ys[b.i];
    const double re = (1.0 - b.t) * ys[b.i - 1].real() + b.t * ys[b.i].real();
    const double im = (1.0 - b.t) * ys[b.i - 1].imag() + b.t * ys[b.i].imag();
    return Complex(re, im);
}

namespace {

template <class T>
std::vector<T> column_of(const std::vector<std::vector<T>>& rows, std::size_t index) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        if (index >= row.size())
            throw std::out_of_range(fmt::format(
                "index out of range: the index is {} but the row length is {}", index, row.size()));
        out.push_back(row[index]);
    }
    return out;
}

}  // namespace

std::vector<double> take_column(const std::vector<std::vector<double>>& rows, std::size_t index) {
    return column_of(rows, index);
}

std::vector<Complex> take_column(const std::vector<std::vector<Complex>>& rows, std::size_t index) {
    return column_of(rows, index);
}

namespace analysis_detail {

void channel_major_into(const Capture& capture, std::size_t channels, ChannelMajor& out, std::size_t first) {
    out.frames = capture.size();
    out.channels = channels;
    out.data.resize(out.frames * channels);
    out.means.clear();  // of the values this replaces
    for (std::size_t k = 0; k < out.frames; ++k) {
        const Frame& frame = capture[k];
        if (frame.size() < first + channels)
            throw std::out_of_range(
                fmt::format("index out of range: the index is {} but the row length is {}",
                            first + channels - 1, frame.size()));
        for (std::size_t j = 0; j < channels; ++j) out.data[j * out.frames + k] = frame[first + j];
    }
}

void set_channel_means(ChannelMajor& capture) {
    const std::size_t frames = capture.frames;
    capture.means.resize(capture.channels);
    constexpr std::size_t kSide = 4;
    std::size_t j = 0;
    for (; j + kSide <= capture.channels; j += kSide) {
        const double* v[kSide];
        double sum[kSide];
        for (std::size_t i = 0; i < kSide; ++i) {
            v[i] = capture.channel(j + i);
            sum[i] = -0.0;
        }
        // Unrolled, so that the sums stay in registers (GCC at -O2 leaves the short loop rolled and the
        // sums in memory, four times slower).
        for (std::size_t k = 0; k < frames; ++k)
#pragma GCC unroll 4
            for (std::size_t i = 0; i < kSide; ++i) sum[i] += v[i][k];
        for (std::size_t i = 0; i < kSide; ++i)
            capture.means[j + i] = frames == 0 ? 0.0 : sum[i] / static_cast<double>(frames);
    }
    for (; j < capture.channels; ++j) capture.means[j] = mean_of(capture.channel(j), frames);
}

ChannelMajor channel_major(const Capture& capture, std::size_t channels) {
    ChannelMajor out;
    channel_major_into(capture, channels, out);
    return out;
}

std::size_t CaptureChannels::frames(std::size_t i) const {
    if (i >= size()) throw std::out_of_range(fmt::format("index out of range: capture {} of {}", i, size()));
    return ready_ ? (*ready_)[i].frames : (*frames_)[i].size();
}

double CaptureChannels::mean(std::size_t i, std::size_t j, const double* values) const {
    if (ready_ && i < ready_->size() && j < (*ready_)[i].means.size()) return (*ready_)[i].means[j];
    return mean_of(values, frames(i));
}

const double* CaptureChannels::channel(std::size_t i, std::size_t j, std::vector<double>& buffer) const {
    if (i >= size()) throw std::out_of_range(fmt::format("index out of range: capture {} of {}", i, size()));
    if (ready_) {
        const ChannelMajor& capture = (*ready_)[i];
        if (j >= capture.channels)
            throw std::out_of_range(fmt::format(
                "index out of range: the index is {} but the row length is {}", j, capture.channels));
        return capture.channel(j);
    }
    if (j < first_ || j >= first_ + count_)
        throw std::out_of_range(
            fmt::format("index out of range: channel {} is not among {} from {}", j, count_, first_));
    const Capture& capture = (*frames_)[i];
    buffer.resize(capture.size());
    for (std::size_t k = 0; k < capture.size(); ++k) {
        const Frame& frame = capture[k];
        // The whole requested range must be there, as when the capture was laid out at once.
        if (frame.size() < first_ + count_)
            throw std::out_of_range(
                fmt::format("index out of range: the index is {} but the row length is {}",
                            first_ + count_ - 1, frame.size()));
        buffer[k] = frame[j];
    }
    return buffer.data();
}

}  // namespace analysis_detail

}  // namespace kelmo
