#pragma once
// What the estimate of one job is given. A job whose measurement has a synced result file is fitted on that
// file's whole 10 Hz grid with the room kept out (room_window.hpp): the stimulus divided out, the response
// windowed between the direct sound and the first later arrival, the folded tail the window leaves and the
// lowest frequency it resolves handed on. A job without one (no measurement, a measurement whose file is no
// result file, a bare body) is fitted from its body's own picks, and where the file is there but the room
// cannot be kept out (its stimulus cannot be rebuilt, no window fits) from the file's picks; the artifact's
// `room` member says which, and why. The job's freqMin and freqMax bound the reported bands either way.

#include <functional>
#include <string>

#include "job_store.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo::service {

struct JobSources {
    // The job body's lists as they were sent (empty for a bare job).
    std::string body;
    // The text of the job's measurement's synced result file, or why there is none.
    Result<std::string> measurement_file = fail("The job names no measurement.");
};

struct PreparedJob {
    ImpedanceJob input;
    // The artifact's `room`: {kept_out: true, direct_sound_ms, later_arrival_ms (null in a free field),
    // window_ms {rise_start, flat_start, flat_end, fall_end} from the direct sound, lowest_resolved_hz}, or
    // {kept_out: false, reason}.
    json::Value room;
};

// Fails with the reason when the job has nothing to fit, with "cancelled" when `stop_requested` says so.
Result<PreparedJob> prepare_job(const Job& job, const JobSources& sources,
                                const std::function<bool()>& stop_requested);

}  // namespace kelmo::service
