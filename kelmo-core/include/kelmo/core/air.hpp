#pragma once
// Sound in the air above the measured surface.

namespace kelmo {

// Speed of sound in air at a temperature written as a result file writes it, without a unit: above 150 it
// is read as kelvin, else as degrees Celsius.
double speed_of_sound_m_s(double temperature);

}  // namespace kelmo
