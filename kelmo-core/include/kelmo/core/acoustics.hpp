#pragma once
// Impulse responses from sweep captures, one-third-octave band limiting, the reference channel's
// signal-to-noise rating and the room-acoustic figures (DRR, direct-peak time, EDT, T20, T30).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/alignment.hpp"
#include "kelmo/core/analysis_settings.hpp"
#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo {

// 2^(1/6): a one-third-octave band of centre fc reaches from fc / r to fc x r.
inline constexpr double kThirdOctaveBandFactor = 1.122462048309373;
// The nominal one-third-octave centres 50 Hz .. 10 kHz.
inline constexpr double kNominalThirdOctaveCenters[] = {50,   63,   80,   100,  125,  160,  200,  250,
                                                        315,  400,  500,  630,  800,  1000, 1250, 1600,
                                                        2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000};

// The nominal centres 50 Hz .. 10 kHz whose band lies inside the sweep's range [fmin, fmax] and below 95 % of
// its Nyquist frequency (the stimulus type is not read).
std::vector<double> one_third_octave_centers(const SweepSettings& sweep);

// Regularised division of the recording's spectrum by the stimulus's, restricted to the measurement range
// widened by 10 % (at least 1 Hz, at most 49 % of the sample rate). As long as the recording; empty when no
// response can be formed (fewer than 8 samples on either side, or no stimulus power in the band). The
// settings' stimulus type is not read: the stimulus is taken for a sweep.
std::vector<double> deconvolve_sweep_impulse_response(const std::vector<double>& recorded,
                                                      const std::vector<double>& stimulus,
                                                      const SweepSettings& sweep);

// Ideal zero-phase band-pass over next_pow2(len) points: bins whose folded frequency lies outside
// the band are cleared. As long as the input. The reference rating uses it; the decay times use a
// filter whose own ringing stays out of the decay (room_decay.hpp).
std::vector<double> bandpass_impulse_response(const std::vector<double>& response, double sample_rate_hz,
                                              const FrequencyBand& band);

// Reference-channel rating of one capture: one value in dB (or NaN) per band centre.
std::vector<double> estimate_reference_quality_snr(const std::vector<double>& reference,
                                                   const std::vector<double>& stimulus,
                                                   const SweepSettings& sweep,
                                                   const std::vector<double>& centers_hz);

// Level of the band-limited response around its peak against the noise before the direct sound (or, when
// there is none to measure, in the tail), in dB; NaN when either level is missing or zero.
double estimate_band_ir_snr(std::span<const double> band_response, std::uint64_t peak_index,
                            double sample_rate_hz, double center_hz);

// Median of the mean-removed RMS levels of half-overlapping windows of `window` samples; NaN when no
// window fits.
double windowed_rms_median(std::span<const double> signal, std::uint64_t window);

// Methods of a RoomAcoustics block.
inline constexpr const char* kRoomMethodSweep = "regularized_sweep_deconvolution";
inline constexpr const char* kRoomMethodSweepRtSkipped =
    "regularized_sweep_deconvolution_rt_skipped_large_capture";
inline constexpr const char* kRoomMethodNotSweep = "not_computed_non_sweep_stimulus";

// Above this many samples x bands x positions x channels the decay times are left out. The band filters and
// fits cost about 18 ns of processor time per unit where the whole capture is decay (a short sweep before a
// long silence), so up to here one result's decay work stays under 2 s on the worker pool of an 8-thread
// machine even while other work shares it (kelmo-bench-room-acoustics). The measurement tab's default batch
// (73,728,000) is inside, and so is the same batch at four heights.
inline constexpr std::uint64_t kRoomDecaySizeLimit = 150'000'000;

// The block and what the measurement log reports beside its method: how many decay times the noise rule
// left out.
struct RoomAcousticsAnalysis {
    RoomAcoustics room;
    std::uint64_t noise_limited_decay_times = 0;
};

namespace analysis_detail {
class SweepDeconvolver;
class CaptureChannels;
}  // namespace analysis_detail

// Both sweep steps of one result on the same captures: the reference channel's rating and the room-acoustic
// figures, with the stimulus's transform and regularised inverse filter made once for both. Given a batch's
// workspace, the steps' buffers are its; it must outlive this. Each step spreads its rows over the pool's
// workers; the numbers are those of one worker, bit for bit.
class SweepAnalysis {
  public:
    SweepAnalysis(const std::vector<double>& stimulus, const SweepSettings& sweep,
                  AnalysisWorkspace* workspace = nullptr);
    ~SweepAnalysis();
    SweepAnalysis(const SweepAnalysis&) = delete;
    SweepAnalysis& operator=(const SweepAnalysis&) = delete;

    // The reference channel (1-based) of every capture rated in every band; rows position-major,
    // repeat-minor (capture r x P + p). Without a sweep stimulus every rating is NaN. A reference channel
    // outside a frame or fewer than P x R captures are broken invariants (std::out_of_range). The layout's
    // channels are not read.
    ReferenceQuality reference_quality(const std::vector<Capture>& aligned, std::uint64_t ref_channel,
                                       const std::vector<double>& centers_hz, const CaptureLayout& layout,
                                       WorkerPool& pool = serial_pool());
    // DRR, direct-peak time and one-third-octave EDT, T20 and T30 for every position and array channel
    // (rows position-major, channel-minor) from the impulse responses averaged over the repeats, and how
    // many decay times the noise rule left out. Only a sweep is analysed; other stimuli give the full shape
    // in NaN. A decay time whose fit range ends less than 10 dB above the band's noise is NaN (ISO 3382-1).
    // A frame with fewer than C values or fewer than P x R captures are broken invariants
    // (std::out_of_range).
    RoomAcousticsAnalysis room_acoustics(const std::vector<Capture>& aligned, const CaptureLayout& layout,
                                         WorkerPool& pool = serial_pool());
    // The same two from captures aligned by channel; the same numbers.
    ReferenceQuality reference_quality(const ChannelAlignment& aligned, std::uint64_t ref_channel,
                                       const std::vector<double>& centers_hz, const CaptureLayout& layout,
                                       WorkerPool& pool = serial_pool());
    RoomAcousticsAnalysis room_acoustics(const ChannelAlignment& aligned, const CaptureLayout& layout,
                                         WorkerPool& pool = serial_pool());

  private:
    ReferenceQuality reference_quality(const analysis_detail::CaptureChannels& captures,
                                       std::size_t ref_index, const std::vector<double>& centers_hz,
                                       const CaptureLayout& layout, WorkerPool& pool);
    RoomAcousticsAnalysis room_acoustics(const analysis_detail::CaptureChannels& captures,
                                         const CaptureLayout& layout, WorkerPool& pool);

    std::vector<double> stimulus_;
    std::string stimulus_type_;
    SweepSettings sweep_;  // its stimulus type views stimulus_type_
    std::shared_ptr<analysis_detail::SweepDeconvolver> deconvolver_;
    AnalysisWorkspace* workspace_;
};

// The method, followed by the count of decay times left out by the noise rule when there are any:
// "regularized_sweep_deconvolution; 3 decay time(s) left out: fit range ends less than 10 dB above the band
// noise".
std::string room_acoustics_summary(const RoomAcousticsAnalysis& analysis);

// One result's room figures, rows position-major and channel-minor, before their means are taken.
struct RoomFigures {
    std::vector<double> centers_hz;
    std::vector<double> drr_db;
    std::vector<double> peak_time_ms;
    Matrix edt_s;
    Matrix t20_s;
    Matrix t30_s;
};

// Assembles the block and its means (of the finite values; NaN where there is none).
RoomAcoustics package_room_acoustics(std::string_view method, std::string_view stimulus_type,
                                     RoomFigures figures);

// The smallest finite value, +infinity when there is none.
double finite_min(const std::vector<double>& values);
// The median of the finite values, NaN when there is none.
double finite_median(const std::vector<double>& values);

}  // namespace kelmo
