#pragma once
// The simulated room: how the sound that the simulated loudspeaker plays reaches each microphone of the
// simulated array. All its parameters live in `SimRoom`, so tests can assert against them.
//
// Each array microphone hears, in full-scale units (1.0 = the interface's full scale):
//   direct sound     gain direct_gain / r_d, delayed by r_d / c (a fractional delay)
//   floor reflection gain direct_gain * R / r_r, delayed by r_r / c (image source below z = 0), where R
//                    is the floor's reflection factor for that path (see `SimFloor`)
//   reverberant tail an exponentially decaying diffuse tail with the decay time `decay_time_s`, starting
//                    `tail_onset_s` after the direct sound reaches the floor under the array's centre:
//                    one room, the same in every capture, heard at each microphone's own place
//   noise            white Gaussian noise of RMS `noise_rms`
// where r_d and r_r are the distances from the loudspeaker and from its floor image to the microphone. The
// microphone at profile position (x, y) sits at (x, y, stage height + 5 mm): the runner sends each height
// minus that offset to the stage. The reference channel is an electrical loopback of the played signal (no
// acoustic delay), scaled by `loopback_gain`. Every path is also delayed by the output latency of the playing
// stream. What a microphone hears reaches its channel through that microphone's sensitivity
// (sim_microphones.hpp); the noise is the interface's own and comes after it.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "kelmo/core/air.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/porous_absorber.hpp"

namespace kelmo::hw {

// What the floor is made of. `Reflecting`: a constant pressure reflection factor (`floor_reflection`) on
// every path. `Rigid`: R = 1. `Absorber`: a porous layer on a rigid backing (`absorber`), locally reacting
// with the normalised impedance zeta(f) of Miki's model, so each path has
// R = (zeta cos(theta) - 1) / (zeta cos(theta) + 1) at its own angle of incidence theta.
enum class SimFloor { Reflecting, Rigid, Absorber };

// Height of the simulated microphones above the stage's position, in millimetres.
inline constexpr double kSimMicAboveStageMm = 5.0;

struct SimRoom {
    // At the temperature every result file states (290.75, read as kelvin).
    double speed_of_sound_m_s = kelmo::speed_of_sound_m_s(290.75);
    // Loudspeaker position in metres; the floor is the plane z = 0, the array's axis is x = y = 0. It stands
    // as a careful operator places it: about 0.5 m from the array's centre and 60 degrees above the floor.
    double speaker_x_m = 0.2;
    double speaker_y_m = 0.15;
    double speaker_z_m = 0.43;
    // Amplitude of the direct sound at 1 m for a full-scale played sample, in full-scale units. A rig is set
    // up with headroom: with the reverberant tail a sweep at 75 % volume (the interface's default) peaks
    // about 12 dB below full scale on the array channels, so no capture clips even at 100 %.
    double direct_gain = 0.04;
    SimFloor floor = SimFloor::Absorber;
    // Pressure reflection coefficient of a `Reflecting` floor.
    double floor_reflection = 0.6;
    // The layer of an `Absorber` floor.
    PorousLayer absorber{10000.0, 0.05};
    // Reverberation time (60 dB decay) of the tail, in seconds, the same in every band: an ordinary small
    // room that is furnished, as a living room or an office with soft furnishings, curtains and shelves is.
    double decay_time_s = 0.30;
    // Delay of the tail's start after the direct sound reaches the floor under the array's centre, in
    // seconds.
    double tail_onset_s = 0.008;
    // Initial RMS amplitude of the tail for a unit impulse, relative to the direct sound at 1 m: the room's
    // size, which the decay time leaves as it is. With the decay time above the critical distance is about
    // 0.55 m at 24 kHz (a room of about 28 m3 by Sabine's r_c = 0.057 sqrt(V / T)): the default loudspeaker
    // stands just within it, a loudspeaker 1.13 m away well beyond it.
    double tail_gain = 0.08;
    // RMS of the white noise on every input channel, in full-scale units.
    double noise_rms = 2e-5;
    // Gain of the electrical loopback on the reference channel: about 12 dB of headroom at 75 % volume, as
    // for the microphones.
    double loopback_gain = 0.33;
    // Latency from the output stream's cursor to the loudspeaker (and to the loopback), in seconds.
    double output_latency_s = 0.004;
    // Extra output latency in frames of the output stream, one entry per opened output stream in turn
    // (cycling); lets tests give successive captures different offsets.
    std::vector<double> latency_jitter_frames{0.0};
    std::uint64_t noise_seed = 0x6b656c6d6fULL;
    // The room's reverberant reflections are drawn from this seed once for the rig (sim_tail_reflections).
    std::uint64_t room_seed = 0x726f6f6dULL;
};

struct SimPoint {
    double x_m = 0.0;
    double y_m = 0.0;
    double z_m = 0.0;
};

// Where the microphone at profile position (x, y) is at a stage height in millimetres.
SimPoint sim_mic_point(std::pair<double, double> position_m, double stage_height_mm);
// Propagation delay of the direct sound from the loudspeaker to a point, in seconds.
double sim_direct_delay_s(const SimRoom& room, const SimPoint& mic);
// Propagation delay of the floor reflection to a point, in seconds.
double sim_reflection_delay_s(const SimRoom& room, const SimPoint& mic);
// Amplitude gains of the two paths at a point; for an `Absorber` floor the reflection's gain leaves out R,
// which its filter (sim_floor_filter) applies.
double sim_direct_gain(const SimRoom& room, const SimPoint& mic);
double sim_reflection_gain(const SimRoom& room, const SimPoint& mic);
// The floor's pressure reflection factor for the reflection that reaches a point, at a frequency.
std::complex<double> sim_floor_reflection(const SimRoom& room, const SimPoint& mic, double frequency_hz);

// An FIR filter of kTaps taps designed by frequency sampling: `response` holds the wanted response at the
// frequencies k * rate / kTaps for k = 0 ... kTaps / 2 (the value at 0 Hz is taken as its magnitude). The
// filter delays by kLead samples, which the caller takes off the path's delay. Feed it one sample at a time.
class SimConvolver;

class SimResponseFilter {
  public:
    static constexpr std::size_t kTaps = 512;
    static constexpr std::size_t kLead = 48;
    explicit SimResponseFilter(const std::vector<std::complex<double>>& response);
    ~SimResponseFilter();
    SimResponseFilter(SimResponseFilter&&) noexcept;
    SimResponseFilter& operator=(SimResponseFilter&&) noexcept;
    double process(double input);
    const std::vector<double>& taps() const { return taps_; }
    // What the filter does at a frequency, its lead taken off.
    std::complex<double> response(double frequency_hz, double sample_rate_hz) const;

  private:
    std::vector<double> taps_;
    std::unique_ptr<SimConvolver> convolver_;
};

// The frequencies at which a SimResponseFilter takes its response, at a stream's rate.
std::vector<double> sim_filter_frequencies(double sample_rate_hz);

// The frequency-dependent reflection of an `Absorber` floor on one path: R(theta, f) of that path (full
// reflection at 0 Hz) as a SimResponseFilter at the stream's rate.
SimResponseFilter sim_floor_filter(const SimRoom& room, const SimPoint& mic, double sample_rate_hz);

// The rig's test settings of the room from the environment (`lookup` gives a variable's value or nullptr):
// KELMO_SIM_FLOOR = "absorber" (the default: 10 kPa s/m2, 50 mm), "absorber:<flow resistivity in Pa s/m2>:
// <thickness in m>", "reflecting" or "rigid"; KELMO_SIM_SOURCE = "<x>:<y>:<z>", the loudspeaker's place in
// metres (z above the floor); KELMO_SIM_TAIL = "on" (the default) or "off" (a free field: no diffuse tail);
// KELMO_SIM_ROOM_SEED = a whole number that draws another room's tail (the default room's is 1919905645).
// Fails on any other value.
Result<SimRoom> sim_room_with_settings(SimRoom room, const std::function<const char*(const char*)>& lookup);

// One reflection of the room's diffuse tail: a plane wave coming from `direction` (a unit vector pointing
// to where it comes from) that passes the room's reference point, the floor under the array's centre
// (x = y = z = 0), `arrival_s` after the loudspeaker emitted the sound it carries, with amplitude
// `gain` * sqrt(sample rate) in a stream of that rate.
struct SimReflection {
    double arrival_s = 0.0;
    double gain = 0.0;
    SimPoint direction{};
};

// The room's diffuse tail, drawn once from `room.room_seed`: reflections from directions spread evenly over
// the sphere, one in every 0.5 ms slot at a random time with a random sign, the first `tail_onset_s` after
// the direct sound reaches the reference point, their amplitude falling by 60 dB per decay time, cut off
// 80 dB down; its mean energy per sample at the start makes an RMS of tail_gain * direct_gain for a unit
// impulse. The room does not change from one capture to the next: every capture hears these reflections.
std::vector<SimReflection> sim_tail_reflections(const SimRoom& room);

// The room's tail at the microphones at `points`: each reflection heard at each microphone at its own
// time, early by u . x / c at a point x for a wave from direction u, so that the tails at two points a
// distance d apart, at one height or at two, correlate as sin(kd) / (kd), as in a diffuse field; and the
// same point hears the same tail in every capture. Fed the emitted sound, start_s() late.
class SimDiffuseTail {
  public:
    // Samples by which each response starts ahead of start_s(): half of sim_fractional_delay_taps, which
    // places each reflection.
    static constexpr std::size_t kLead = 16;

    SimDiffuseTail(const SimRoom& room, std::span<const SimReflection> reflections,
                   const std::vector<SimPoint>& points, double sample_rate_hz);
    ~SimDiffuseTail();
    SimDiffuseTail(const SimDiffuseTail&) = delete;
    SimDiffuseTail& operator=(const SimDiffuseTail&) = delete;

    // Feeds the next samples of the emitted sound, start_s() late, and adds each microphone's tail to
    // heard[microphone][sample] (as many samples as `feed` holds).
    void process(std::span<const double> feed, std::vector<std::vector<double>>& heard);
    std::size_t microphones() const { return responses_.size(); }
    // A microphone's impulse response: sample kLead + n holds what arrives n samples after start_s().
    const std::vector<double>& response(std::size_t mic) const { return responses_.at(mic); }
    // The time after the emission that the responses' sample kLead stands for: a whole number of samples,
    // no later than the earliest reflection at any of the points.
    double start_s() const { return start_s_; }

  private:
    std::vector<std::vector<double>> responses_;
    double start_s_ = 0.0;
    std::unique_ptr<SimConvolver> convolver_;
};

// 32-tap Hann-windowed sinc weights for reading a signal at a fractional position: taps for the samples
// floor(p) - 15 ... floor(p) + 16, where `fraction` = p - floor(p).
void sim_fractional_delay_taps(double fraction, double (&taps)[32]);

}  // namespace kelmo::hw
