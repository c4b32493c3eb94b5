#pragma once
// The job as the fit sees it: the microphones in the surface's own frame (the plane z = 0, the microphones
// above it), each frequency's wavenumber and pressures, checked once.

#include <complex>
#include <vector>

#include "kelmo/core/estimate/exact_field.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"

namespace kelmo::estimate {

// The surface's frame: origin at the vertices' centre, n the normal towards the microphones, u and v in the
// plane.
struct Frame {
    Point3 origin{}, u{}, v{}, n{};
    Point3 to_local(const Point3& p) const;
    Point3 to_job(const Point3& p) const;
};

// The frame of the plane through the job's surface vertices. Fails when they span no plane.
Result<Frame> surface_frame(const ImpedanceJob& job);

struct Problem {
    std::vector<Point3> mics;                          // in the surface's frame, z > 0
    std::vector<double> frequencies;                   // Hz
    std::vector<double> k;                             // wavenumber per frequency, 1/m
    std::vector<std::vector<std::complex<double>>> p;  // [frequency][microphone]
    std::vector<double> energy;                        // per frequency: the sum of |p|^2
    std::vector<double> disturbance;                   // per frequency: RMS at one microphone, or 0
    std::vector<double> arrival_s;                     // per microphone: the direct sound's, or empty
    double speed_of_sound = 343.0;                     // m/s
};

// Fails with a text that names what is wrong: fewer than 3 microphones, rows that do not match, a
// coordinate or pressure that is not a finite number, a microphone not above the surface, a frequency whose
// pressures are all zero, no speed of sound.
Result<Problem> prepare_problem(const ImpedanceJob& job, const Frame& frame);

// Where every microphone sits relative to a source, in the surface's frame.
std::vector<Placement> placements_for(const Problem& problem, const Point3& source);

}  // namespace kelmo::estimate
