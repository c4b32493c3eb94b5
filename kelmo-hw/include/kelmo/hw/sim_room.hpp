#pragma once
// The simulated room: how the sound that the simulated loudspeaker plays reaches each microphone of the
// simulated array. All its parameters live in `SimRoom`, so tests can assert against them.
//
// Each array microphone hears, in full-scale units (1.0 = the interface's full scale):
//   direct sound     gain direct_gain / r_d, delayed by r_d / c (a fractional delay)
//   floor reflection gain direct_gain * floor_reflection / r_r, delayed by r_r / c (image source below z = 0)
//   reverberant tail an exponentially decaying diffuse tail with the decay time `decay_time_s`, starting
//                    `tail_onset_s` after the direct sound at the array's centre
//   noise            white Gaussian noise of RMS `noise_rms`
// where r_d and r_r are the distances from the loudspeaker and from its floor image to the microphone. The
// microphone at profile position (x, y) sits at (x, y, stage height). The reference channel is an electrical
// loopback of the played signal (no acoustic delay), scaled by `loopback_gain`. Every path is also delayed by
// the output latency of the playing stream.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelmo::hw {

struct SimRoom {
    double speed_of_sound_m_s = 343.0;
    // Loudspeaker position in metres; the floor is the plane z = 0, the array's axis is x = y = 0.
    double speaker_x_m = 0.9;
    double speaker_y_m = 0.6;
    double speaker_z_m = 0.35;
    // Amplitude of the direct sound at 1 m for a full-scale played sample, in full-scale units. A rig is set
    // up with headroom: with the reverberant tail a sweep at 75 % volume (the interface's default) peaks
    // about 12 dB below full scale on the array channels, so no capture clips even at 100 %.
    double direct_gain = 0.04;
    // Pressure reflection coefficient of the floor.
    double floor_reflection = 0.6;
    // Reverberation time (60 dB decay) of the tail, in seconds, the same in every band.
    double decay_time_s = 0.50;
    // Delay of the tail's start after the direct sound, in seconds.
    double tail_onset_s = 0.008;
    // Initial RMS amplitude of the tail for a unit impulse, relative to the direct sound at 1 m. With the
    // decay time above this puts the array about 1.1 m from the loudspeaker well beyond the critical distance
    // of a small room: a direct-to-reverberant ratio of about -7 dB.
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
// Amplitude gains of the two paths at a point.
double sim_direct_gain(const SimRoom& room, const SimPoint& mic);
double sim_reflection_gain(const SimRoom& room, const SimPoint& mic);

// The diffuse tail as a sparse random filter ("velvet noise"): one impulse of random sign at a random place
// in every 0.5 ms slot, its amplitude falling by 60 dB per decay time, cut off 80 dB down. Its mean energy
// per sample at the start makes an RMS of tail_gain * direct_gain for a unit impulse. Feed it one sample at a
// time.
class SimReverbTail {
  public:
    SimReverbTail(const SimRoom& room, double sample_rate_hz);
    double process(double input);
    // The filter's taps: (delay in samples, gain).
    const std::vector<std::pair<std::size_t, double>>& taps() const { return taps_; }

  private:
    std::vector<std::pair<std::size_t, double>> taps_;
    std::vector<double> history_;
    std::size_t position_ = 0;
};

// 32-tap Hann-windowed sinc weights for reading a signal at a fractional position: taps for the samples
// floor(p) - 15 ... floor(p) + 16, where `fraction` = p - floor(p).
void sim_fractional_delay_taps(double fraction, double (&taps)[32]);

}  // namespace kelmo::hw
