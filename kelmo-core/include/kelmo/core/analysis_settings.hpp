#pragma once
// The settings the analysis steps share, each declared once as a record so that a call names every value
// (designated initialisers) and no two numbers of the same type can change places unseen.

#include <cstdint>
#include <string_view>

namespace kelmo {

// The sweep a result's captures answer: the recordings' sample rate, the measured range (which bounds the
// deconvolution and chooses the bands) and the stimulus type, of which only a sweep ("sweep", in any case)
// is deconvolved. The type is a view of the caller's text for the call.
struct SweepSettings {
    double sample_rate_hz = 0.0;
    double fmin_hz = 0.0;
    double fmax_hz = 0.0;
    std::string_view stimulus_type;
};

// How a result's captures are laid out: P positions x R repeats, capture r x P + p (position-minor), each
// with C array channels analysed (channels 1 .. C of a frame). A step that rates one channel of each capture
// reads only the positions and repeats.
struct CaptureLayout {
    std::uint64_t positions = 0;
    std::uint64_t repeats = 0;
    std::uint64_t channels = 0;
};

// A band of frequencies, its edges included.
struct FrequencyBand {
    double lower_hz = 0.0;
    double upper_hz = 0.0;
};

// The analysis frequencies of the pressure spectra: fmin, fmin + step, ... up to fmax.
struct FrequencyGrid {
    double fmin_hz = 0.0;
    double fmax_hz = 0.0;
    double step_hz = 0.0;
};

}  // namespace kelmo
