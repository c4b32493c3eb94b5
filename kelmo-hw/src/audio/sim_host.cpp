// The simulated measurement rig: devices, streams and the timeline that carries what the output streams
// play through the simulated room into the input streams.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "audio/backends.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/hw/sim_audio.hpp"

namespace kelmo::hw {
namespace {

using Nanos = std::int64_t;

// Emitted frames each output keeps for the inputs to look back on: 65536 is about 1.37 s at 48 kHz
// and 0.34 s at 192 kHz. Acoustic delay, output latency and one advance step must fit in it
// together, or OutputState::at() answers with silence.
constexpr std::size_t kRingFrames = std::size_t{1} << 16;

// The timeline is kept in whole nanoseconds since the clock's own epoch. Stream starts and the
// times to advance to both come from here, so their differences are meaningful whatever that epoch
// is.
Nanos clock_nanos(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
}

// Counts the frames completed after `elapsed`, rounded down, so a frame that is only partly due
// waits for a later call.
std::uint64_t frames_at(Nanos elapsed, std::uint32_t rate) {
    // A start that still lies ahead gives no frames; cast to unsigned, a negative time would turn
    // into a huge count.
    if (elapsed <= 0) return 0;
    // elapsed * rate / 1e9 without overflow for any realistic duration.
    const auto whole = static_cast<std::uint64_t>(elapsed / 1'000'000'000);
    const auto rest = static_cast<std::uint64_t>(elapsed % 1'000'000'000);
    // The remainder is below 1e9 and the rate below 2^32, so their product stays under 4.3e18 and
    // fits 64 bits. For 1.5 s at 44100 Hz this is 44100 + 22050 = 66150.
    return whole * rate + rest * rate / 1'000'000'000;
}

// Channel count and format must match exactly; the sample rate may lie anywhere in the range, both
// ends included.
bool range_serves(const SupportedConfigRange& range, const StreamParams& params) {
    return range.channels == params.channels && range.format == params.format &&
           range.min_sample_rate <= params.sample_rate && params.sample_rate <= range.max_sample_rate;
}

// The largest number of frames handed to a callback at once: the fixed size if one was asked for,
// otherwise 10 ms (480 at 48 kHz). It is at least 1, because a period of zero would keep the
// delivery loops from ever reaching their target.
std::size_t period_frames(const StreamParams& params) {
    if (params.buffer_size.fixed_frames) return std::max<std::uint32_t>(1, *params.buffer_size.fixed_frames);
    return std::max<std::uint32_t>(1, params.sample_rate / 100);
}

double clamp_unit(double v) {
    // std::clamp would pass a NaN through, and rounding a NaN to an integer has no defined value,
    // so it becomes silence.
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, -1.0, 1.0);
}

// Writes full-scale values (-1 ... 1) as samples of the stream's format.
void encode_samples(AudioSampleFormat format, const double* values, std::size_t count, void* out) {
    // `count` is in samples, not frames: a caller with interleaved channels passes frames times
    // channels.
    for (std::size_t i = 0; i < count; ++i) {
        const double v = clamp_unit(values[i]);
        switch (format) {
            case AudioSampleFormat::F32:
                static_cast<float*>(out)[i] = static_cast<float>(v);
                break;
            // The low eight bits stay zero: 1.0 becomes 8388607 * 256 = 2147483392 and -1.0 its
            // negative, so the product cannot overflow 32 bits.
            case AudioSampleFormat::I32:
                // A 24-bit converter's word in the top of a 32-bit sample.
                static_cast<std::int32_t*>(out)[i] =
                    static_cast<std::int32_t>(std::lround(v * 8388607.0)) * 256;
                break;
            case AudioSampleFormat::I16:
                static_cast<std::int16_t*>(out)[i] = static_cast<std::int16_t>(std::lround(v * 32767.0));
                break;
            // Unsigned samples have their zero at 32768, so 0.0 gives 32768, 1.0 gives 65535 and
            // -1.0 gives 1.
            case AudioSampleFormat::U16:
                static_cast<std::uint16_t*>(out)[i] =
                    static_cast<std::uint16_t>(static_cast<std::int32_t>(std::lround(v * 32767.0)) + 32768);
                break;
            // Any other format leaves the buffer as it was; capture_input() clears its buffer
            // first, so such a stream delivers zero bytes.
            default:
                break;
        }
    }
}

// Reads one sample of the stream's format as a full-scale value.
double decode_sample(AudioSampleFormat format, const void* data, std::size_t index) {
    switch (format) {
        // Float samples are taken as they are, without clamping, so an output callback that goes
        // beyond full scale is louder in the room as well.
        case AudioSampleFormat::F32:
            return static_cast<const float*>(data)[index];
        case AudioSampleFormat::I32:
            return static_cast<const std::int32_t*>(data)[index] / 2147483648.0;
        // Integers are divided by 32768 although encoding multiplies by 32767. The lowest value
        // thus maps to exactly -1.0 and the highest to about 0.99997.
        case AudioSampleFormat::I16:
            return static_cast<const std::int16_t*>(data)[index] / 32768.0;
        case AudioSampleFormat::U16:
            return (static_cast<double>(static_cast<const std::uint16_t*>(data)[index]) - 32768.0) / 32768.0;
        default:
            return 0.0;
    }
}

constexpr std::size_t kTapSteps = 1024;

// One row of interpolation taps per fractional delay in steps of 1/1024 sample. The table is built
// on first use, and the language makes that initialisation safe between threads.
const std::vector<std::array<double, 32>>& quantised_taps() {
    static const auto table = [] {
        // The extra row is for a fraction that rounds up to a whole sample: 0.9997 * 1024 = 1023.7
        // rounds to row 1024, which would otherwise lie past the end.
        std::vector<std::array<double, 32>> rows(kTapSteps + 1);
        for (std::size_t i = 0; i <= kTapSteps; ++i) {
            double taps[32];
            sim_fractional_delay_taps(static_cast<double>(i) / kTapSteps, taps);
            std::copy(std::begin(taps), std::end(taps), rows[i].begin());
        }
        return rows;
    }();
    return table;
}

// One output stream as the rig sees it, shared between the rig's list and the caller's SimStream
// and guarded by the rig's mutex. Frame numbers count from the stream's first frame and run on
// across pauses.
struct OutputState {
    std::size_t device = 0;
    std::string name;
    StreamParams params;
    OutputCallback data;
    StreamErrorCallback error;
    bool playing = false;
    bool dead = false;
    // The clock time at which frame 0 would have been played had the stream never paused; play()
    // moves it forward after a pause.
    Nanos start = 0;
    std::uint64_t rendered = 0;
    // How many output frames pass between a frame's place on the timeline and its being heard,
    // jitter included. It may be fractional, as add_path() interpolates.
    double latency_frames = 0.0;
    // A mono history with the output gain already applied, where frame n is stored at n %
    // kRingFrames.
    std::vector<double> ring = std::vector<double>(kRingFrames, 0.0);
    std::vector<unsigned char> scratch;

    // The emitted signal at a whole output frame; silence outside what was rendered and is still held.
    double at(std::int64_t frame) const {
        if (frame < 0 || static_cast<std::uint64_t>(frame) >= rendered) return 0.0;
        // With 70000 frames rendered the oldest one still held is 4464; frame 4463 shares its slot
        // with the newest, 69999, and has been overwritten.
        if (rendered - static_cast<std::uint64_t>(frame) > kRingFrames) return 0.0;
        return ring[static_cast<std::size_t>(frame) % kRingFrames];
    }
};

// One input stream and everything it carries from one period to the next. The tail, the floor
// filters and the microphones take the signal in sequence, so periods have to be rendered in
// order, each frame once.
struct InputState {
    std::size_t device = 0;
    std::string name;
    StreamParams params;
    InputCallback data;
    StreamErrorCallback error;
    bool playing = false;
    bool dead = false;
    Nanos start = 0;
    std::uint64_t delivered = 0;
    // The room's tail at each microphone, for the stage height it was made for (none in a free field).
    std::unique_ptr<SimDiffuseTail> tail;
    // NaN differs from every height, so the first comparison always leads to building the tail.
    double tail_height_mm = std::numeric_limits<double>::quiet_NaN();
    // One reflection filter per microphone for an absorbing floor, designed for the stage height they hold.
    std::vector<SimResponseFilter> floor_filters;
    // The microphones of an array whose microphones have a response.
    std::vector<SimMicrophone> microphones;
    // Kept apart from the tail's height because a room can have an absorbing floor without a tail,
    // or a tail without an absorbing floor.
    double floor_filters_height_mm = std::numeric_limits<double>::quiet_NaN();
    std::mt19937_64 rng;
    std::normal_distribution<double> normal{0.0, 1.0};
    // The period being rendered, as interleaved full-scale values, before it is encoded into
    // `scratch`.
    std::vector<double> values;
    std::vector<unsigned char> scratch;
};

// Holds the configuration, the open streams and the one timeline they share. Sound is rendered
// only when something advances the timeline: pump(), a stream's play, pause or release, or the
// pacer thread on a real clock. Methods ending in _locked expect the caller to hold mutex_;
// streams and devices lock it themselves and then work on the public members directly.
class SimRig : public std::enable_shared_from_this<SimRig> {
  public:
    SimRig(SimRigConfig config, Clock& clock, SimWorld& world)
        : config_(std::move(config)),
          clock_(clock),
          world_(world),
          virtual_time_(dynamic_cast<VirtualClock*>(&clock) != nullptr) {}

    ~SimRig() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // The pacer must retake the mutex to leave its wait, so the join happens after the lock
        // above is released. Setting the flag under the mutex keeps the wake-up from slipping in
        // between the pacer's test and its wait.
        wake_.notify_all();
        if (pacer_.joinable()) pacer_.join();
    }

    // Guards all mutable state and is also held while data and error callbacks run. It is not
    // recursive, so a callback must not call into the rig's host, devices or streams.
    std::mutex mutex_;
    SimRigConfig config_;
    // Clock and world are references only: both must outlive the rig, including its pacer thread.
    Clock& clock_;
    SimWorld& world_;
    // With a virtual clock no pacer is started, so time passes for the streams only inside calls
    // made by the user of the rig.
    const bool virtual_time_;
    std::vector<std::string> events_;
    unsigned enumerations_ = 0;
    // Grown when a device is first unplugged, so an index past its end means the device is still
    // there.
    std::vector<bool> unplugged_;
    std::vector<std::shared_ptr<OutputState>> outputs_;
    std::vector<std::shared_ptr<InputState>> inputs_;
    // Both counters grow only when a build succeeds. They choose the latency jitter of an output
    // and the noise seed of an input, so the order in which streams are opened decides what is
    // heard.
    std::uint64_t outputs_opened_ = 0;
    std::uint64_t inputs_opened_ = 0;
    // The room's reverberant reflections, drawn once for the rig when first heard: every capture hears the
    // same room. Drawn again only when a test gives the rig another room.
    std::vector<SimReflection> reflections_;
    std::uint64_t reflections_seed_ = 0;
    std::array<double, 8> reflections_room_{};

    const std::vector<SimReflection>& reflections_locked() {
        const SimRoom& room = config_.room;
        // These eight values and the seed form the key of the drawing. A further room setting that
        // sim_tail_reflections() comes to depend on must be added here, or a stale drawing would
        // be reused.
        const std::array<double, 8> drawn_for{room.decay_time_s, room.tail_gain,         room.direct_gain,
                                              room.tail_onset_s, room.speaker_x_m,       room.speaker_y_m,
                                              room.speaker_z_m,  room.speed_of_sound_m_s};
        if (reflections_.empty() || drawn_for != reflections_room_ || room.room_seed != reflections_seed_) {
            reflections_ = sim_tail_reflections(room);
            reflections_room_ = drawn_for;
            reflections_seed_ = room.room_seed;
        }
        return reflections_;
    }

    bool is_unplugged(std::size_t device) const { return device < unplugged_.size() && unplugged_[device]; }
    void unplug(std::size_t device) {
        if (unplugged_.size() <= device) unplugged_.resize(device + 1, false);
        unplugged_[device] = true;
    }
    // at() throws for an index outside the configuration, so the device list must not shrink while
    // handles or streams refer to it.
    const SimDeviceSpec& spec(std::size_t device) const { return config_.devices.at(device); }

    void event(std::string text) { events_.push_back(std::move(text)); }

    // Delivers every period that is due at `now`: outputs first, so the inputs hear what was played. Outputs
    // and inputs move on together in steps far shorter than the history an output keeps, so an input still
    // finds what it hears however far the clock jumped since the last call: a virtual clock jumps a whole
    // capture at once, and a pacer that was held up catches up the same way.
    void advance_locked(Nanos now) {
        // Starts from the stream furthest behind. If that one stands at 0 ms and `now` is 25 ms,
        // delivery runs to 10, 20 and finally 25 ms; if no playing stream is behind, the loop is
        // skipped.
        for (Nanos step = behind_locked(now) + kAdvanceStep; step < now; step += kAdvanceStep)
            deliver_locked(step);
        deliver_locked(now);
    }

    void pump() {
        std::lock_guard lock(mutex_);
        advance_locked(clock_nanos(clock_));
    }

    void start_pacer_locked() {
        // One pacer serves all streams, so later calls to play() find it running and return here.
        if (virtual_time_ || pacer_.joinable()) return;
        pacer_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                advance_locked(clock_nanos(clock_));
                // Between rounds the pacer waits about 5 ms, which is 240 frames at 48 kHz. A
                // callback may therefore get fewer frames than its period, which is an upper
                // limit. The predicate lets the destructor end the wait early.
                clock_.wait_until(wake_, lock, clock_.now() + std::chrono::milliseconds(5),
                                  [this] { return stopping_; });
            }
        });
    }

  private:
    // Must stay well below the time the ring covers: at 192 kHz a step is 1920 frames out of
    // 65536.
    static constexpr Nanos kAdvanceStep = 10'000'000;  // 10 ms

    std::thread pacer_;
    std::condition_variable wake_;
    bool stopping_ = false;

    // An error handler that throws is ignored: the exception would otherwise break off delivery to
    // the other streams, or end the process if it left the pacer thread.
    static void report(const StreamErrorCallback& callback, std::string_view text) {
        if (!callback) return;
        try {
            callback(Error(std::string(text)));
        } catch (...) {
        }
    }

    // Running time is counted in frames handled, so pauses do not count. It is tested between
    // periods: with 10 ms periods and a limit of 15 ms, two whole periods pass and the stream dies
    // at 20 ms.
    bool unplug_due(std::size_t device, double seconds_running) const {
        const auto& faults = spec(device).faults;
        return faults.unplug_after_s && seconds_running >= *faults.unplug_after_s;
    }

    void deliver_locked(Nanos now) {
        for (auto& out : outputs_)
            if (out->playing && !out->dead) render_output(*out, now);
        for (auto& in : inputs_)
            if (in->playing && !in->dead) capture_input(*in, now);
    }

    // The earliest time up to which a playing stream has delivered; `now` when none is behind it.
    Nanos behind_locked(Nanos now) const {
        Nanos earliest = now;
        // The time a stream has reached: a start at 2 s and 24000 frames at 48 kHz give 2.5 s. A
        // rate of zero is raised to 1 to avoid dividing by it.
        const auto done_at = [](Nanos start, std::uint64_t frames, std::uint32_t rate) {
            return start +
                   static_cast<Nanos>(static_cast<double>(frames) * 1e9 / std::max<std::uint32_t>(1, rate));
        };
        for (const auto& out : outputs_)
            if (out->playing && !out->dead)
                earliest = std::min(earliest, done_at(out->start, out->rendered, out->params.sample_rate));
        for (const auto& in : inputs_)
            if (in->playing && !in->dead)
                earliest = std::min(earliest, done_at(in->start, in->delivered, in->params.sample_rate));
        return earliest;
    }

    // Asks the callback for periods until the stream has caught up with `now`, and stores what it
    // supplies in the ring for add_path() to read.
    void render_output(OutputState& out, Nanos now) {
        const std::uint32_t rate = std::max<std::uint32_t>(1, out.params.sample_rate);
        const std::uint64_t target = frames_at(now - out.start, rate);
        const std::size_t channels = std::max<std::uint16_t>(1, out.params.channels);
        const std::size_t period = period_frames(out.params);
        // Read once per call and stored with the samples, so a change of gain affects later sound
        // but not what is already on its way to the microphones.
        const double gain = world_.output_gain.load();
        while (out.rendered < target) {
            if (unplug_due(out.device, static_cast<double>(out.rendered) / rate)) {
                out.dead = true;
                // The device is gone for the whole rig: devices() leaves it out, and its handles
                // refuse to open streams.
                unplug(out.device);
                report(out.error, audio_errors::kDeviceNotAvailable);
                return;
            }
            const std::size_t frames =
                static_cast<std::size_t>(std::min<std::uint64_t>(period, target - out.rendered));
            // Cleared for each period, so a callback that writes too little does not replay the
            // previous period.
            out.scratch.assign(frames * channels * sample_bytes(out.params.format), 0);
            // A callback that throws does not stop the stream: the error is reported, and whatever
            // was written to the buffer is played as this period.
            try {
                if (out.data) out.data(OutputPeriod{out.scratch.data(), frames * channels});
            } catch (...) {
                report(out.error, "output callback failed");
            }
            // Only the first channel of each frame enters the room: in a stereo stream frame f is
            // read from sample 2 * f, and the other channel is ignored.
            for (std::size_t f = 0; f < frames; ++f)
                out.ring[(out.rendered + f) % kRingFrames] =
                    gain * decode_sample(out.params.format, out.scratch.data(), f * channels);
            out.rendered += frames;
        }
    }

    // One acoustic path from every output to a channel: a delay in seconds and a gain.
    struct Path {
        std::size_t channel = 0;
        double delay_s = 0.0;
        double gain = 0.0;
    };

    // Adds gain * emission(t - delay) for the frames [first, first + count) of an input stream to `column`
    // (`stride` values apart), summed over every output stream.
    void add_path(const InputState& in, std::uint64_t first, std::size_t count, double delay_s, double gain,
                  double* column, std::size_t stride) const {
        const double in_rate = in.params.sample_rate;
        // Paused and dead outputs stay in this list, so sound they have already emitted still
        // reaches the inputs. Releasing an output takes its sound away with it.
        for (const auto& out : outputs_) {
            if (out->rendered == 0) continue;
            const double out_rate = out->params.sample_rate;
            // Output frame position heard at input frame n: ((in.start + n / in_rate - delay) - out.start) *
            // out_rate
            // - latency.
            const double base =
                (static_cast<double>(in.start - out->start) / 1e9 - delay_s) * out_rate - out->latency_frames;
            // Output frames that pass per input frame: 44100 / 48000 = 0.91875 for an output at
            // 44.1 kHz heard by an input at 48 kHz.
            const double step = out_rate / in_rate;
            double taps[32];
            // At equal rates the fractional part is the same for each frame, so one set of taps
            // serves the whole period.
            if (step == 1.0) {
                const double p0 = base + static_cast<double>(first);
                // Rounding down rather than towards zero keeps the fraction in 0 to 1 for
                // positions before the output's start: -500.25 splits into -501 and 0.75.
                const double whole = std::floor(p0);
                sim_fractional_delay_taps(p0 - whole, taps);
                const auto i0 = static_cast<std::int64_t>(whole);
                for (std::size_t j = 0; j < count; ++j) {
                    double sum = 0.0;
                    const std::int64_t centre = i0 + static_cast<std::int64_t>(j);
                    // The taps reach from 15 frames before the centre to 16 after it. Frames not
                    // yet rendered count as silence, so delay and latency together must put the
                    // centre far enough behind the newest output frame.
                    for (int k = 0; k < 32; ++k) sum += taps[k] * out->at(centre - 15 + k);
                    column[j * stride] += gain * sum;
                }
            } else {
                // Between different rates the fraction changes every frame: use taps at 1/1024-sample steps.
                const auto& table = quantised_taps();
                for (std::size_t j = 0; j < count; ++j) {
                    // Worked out afresh from the frame number instead of adding `step` each time,
                    // so rounding errors do not build up over a long capture.
                    const double p = base + static_cast<double>(first + j) * step;
                    const double whole = std::floor(p);
                    // A position of 100.3 has the fraction 0.3, and 0.3 * 1024 = 307.2 picks row
                    // 307.
                    const auto& row = table[static_cast<std::size_t>(std::lround((p - whole) * kTapSteps))];
                    const auto centre = static_cast<std::int64_t>(whole);
                    double sum = 0.0;
                    for (int k = 0; k < 32; ++k) sum += row[k] * out->at(centre - 15 + k);
                    column[j * stride] += gain * sum;
                }
            }
        }
    }

    // Fills in.values for one period: the microphones first, then the reference channel, then
    // noise and faults. Channels that neither of the first two writes, and all channels of a
    // device without an array, carry noise alone.
    void render_input_frames(InputState& in, std::uint64_t first, std::size_t frames) {
        const SimDeviceSpec& device = spec(in.device);
        const SimRoom& room = config_.room;
        const std::size_t channels = in.params.channels;
        in.values.assign(frames * channels, 0.0);
        if (device.array) {
            const SimArray& array = *device.array;
            // Read once per period, so all microphones hear the same stage height and a movement
            // takes effect at the next period.
            const double height = world_.stage_height_now_mm();
            const std::size_t mics = std::min<std::size_t>(array.mic_positions_m.size(), channels);
            const bool absorbing = room.floor == SimFloor::Absorber;
            // The filters depend on the angle and path at one height, so a new height replaces
            // them all, and the new ones start without the old ones' memory.
            if (absorbing && in.floor_filters_height_mm != height) {
                in.floor_filters.clear();
                for (std::size_t k = 0; k < mics; ++k)
                    in.floor_filters.push_back(sim_floor_filter(
                        room, sim_mic_point(array.mic_positions_m[k], height), in.params.sample_rate));
                in.floor_filters_height_mm = height;
            }
            // Each microphone's sensitivity turns the pressure it hears into its channel's signal: its delay
            // adds to every acoustic path, read its filter's lead early to make up for the filter's delay.
            // The diffuse tail, a random field, is not shifted by the microphones' sub-sample delays.
            const bool filtered = in.microphones.size() == mics;
            const double rate = in.params.sample_rate;
            const double mic_lead_s = filtered ? static_cast<double>(SimResponseFilter::kLead) / rate : 0.0;
            // The diffuse tail at the microphones' places for this height, fed the emitted sound, its own
            // lead early.
            std::vector<std::vector<double>> diffuse(mics, std::vector<double>(frames, 0.0));
            if (room.tail_gain != 0.0) {
                // Building a tail is kept to changes of height; in between, the same object must
                // go on from period to period to let earlier sound ring out.
                if (in.tail_height_mm != height) {
                    std::vector<SimPoint> points;
                    for (std::size_t k = 0; k < mics; ++k)
                        points.push_back(sim_mic_point(array.mic_positions_m[k], height));
                    in.tail = std::make_unique<SimDiffuseTail>(room, reflections_locked(), points, rate);
                    in.tail_height_mm = height;
                }
                // The emission is read once for all microphones; process() turns this single feed
                // into one signal per microphone.
                std::vector<double> feed(frames, 0.0);
                const double tail_lead_s = static_cast<double>(SimDiffuseTail::kLead) / rate;
                add_path(in, first, frames, in.tail->start_s() - mic_lead_s - tail_lead_s, 1.0, feed.data(),
                         1);
                in.tail->process(feed, diffuse);
            }
            // With an absorbing floor the reflection needs a buffer of its own, since the floor
            // filter may act on it alone and not on the direct sound or the tail.
            std::vector<double> heard(frames), reflected(absorbing ? frames : 0);
            for (std::size_t k = 0; k < mics; ++k) {
                const SimPoint mic = sim_mic_point(array.mic_positions_m[k], height);
                const double own_s = filtered ? in.microphones[k].delay_s() - mic_lead_s : 0.0;
                // Starts from the tail, or from silence when the room has none; the paths below
                // add to it.
                heard = diffuse[k];
                add_path(in, first, frames, sim_direct_delay_s(room, mic) + own_s, sim_direct_gain(room, mic),
                         heard.data(), 1);
                // Without an absorber the reflection is just a delayed and scaled copy, so it can
                // be added straight to what the microphone hears.
                if (!absorbing) {
                    add_path(in, first, frames, sim_reflection_delay_s(room, mic) + own_s,
                             sim_reflection_gain(room, mic), heard.data(), 1);
                } else {
                    // The floor filter's own lead comes off the path's delay too.
                    std::fill(reflected.begin(), reflected.end(), 0.0);
                    const double floor_lead_s = static_cast<double>(SimResponseFilter::kLead) / rate;
                    add_path(in, first, frames, sim_reflection_delay_s(room, mic) - floor_lead_s + own_s,
                             sim_reflection_gain(room, mic), reflected.data(), 1);
                    for (std::size_t j = 0; j < frames; ++j)
                        heard[j] += in.floor_filters[k].process(reflected[j]);
                }
                // Microphone k becomes channel k of the interleaved frame: with 18 channels, frame
                // 2 of microphone 3 goes to 2 * 18 + 3 = 39. Arrays without microphone responses
                // pass the pressure on unfiltered.
                for (std::size_t j = 0; j < frames; ++j)
                    in.values[j * channels + k] = filtered ? in.microphones[k].process(heard[j]) : heard[j];
            }
            // Reference channels are numbered from 1, and 0 means there is none. The path has no
            // acoustic delay, only the output's latency, and is written in place: for channel 10
            // of 10 it starts at value 9 and steps by 10.
            if (array.ref_channel >= 1 && array.ref_channel <= channels)
                add_path(in, first, frames, 0.0, room.loopback_gain * device.faults.reference_gain,
                         in.values.data() + (array.ref_channel - 1), channels);
        }
        add_noise_and_faults(in, device, first, frames);
    }

    // The interface's own noise on every channel, then the faults the device is set up with.
    void add_noise_and_faults(InputState& in, const SimDeviceSpec& device, std::uint64_t first,
                              std::size_t frames) {
        const std::size_t channels = in.params.channels;
        // Noise comes before the faults, so a channel's gain scales its noise too, and dead
        // channels and dropouts are exactly zero.
        for (auto& v : in.values) v += config_.room.noise_rms * in.normal(in.rng);
        // Channels are numbered from 1 here, and numbers the stream does not have are skipped. A
        // channel listed twice gets both factors.
        for (const auto& [channel, factor] : device.faults.channel_gains)
            if (channel >= 1 && channel <= channels)
                for (std::size_t j = 0; j < frames; ++j) in.values[j * channels + channel - 1] *= factor;
        for (auto channel : device.faults.dead_channels)
            if (channel >= 1 && channel <= channels)
                for (std::size_t j = 0; j < frames; ++j) in.values[j * channels + channel - 1] = 0.0;
        // Times are in the stream's own running time, with the end excluded: 0.5 to 0.6 s at 48
        // kHz silences frames 24000 to 28799 on all channels.
        for (const auto& [from_s, to_s] : device.faults.dropouts) {
            for (std::size_t j = 0; j < frames; ++j) {
                const double t = static_cast<double>(first + j) / in.params.sample_rate;
                if (t >= from_s && t < to_s)
                    std::fill_n(in.values.begin() + static_cast<std::ptrdiff_t>(j * channels), channels, 0.0);
            }
        }
    }

    // The counterpart of render_output(): renders, encodes and hands over periods until the stream
    // has caught up. It relies on the outputs having been advanced to the same time first.
    void capture_input(InputState& in, Nanos now) {
        const std::uint32_t rate = std::max<std::uint32_t>(1, in.params.sample_rate);
        const std::uint64_t target = frames_at(now - in.start, rate);
        const std::size_t channels = std::max<std::uint16_t>(1, in.params.channels);
        const std::size_t period = period_frames(in.params);
        while (in.delivered < target) {
            if (unplug_due(in.device, static_cast<double>(in.delivered) / rate)) {
                in.dead = true;
                unplug(in.device);
                report(in.error, audio_errors::kDeviceNotAvailable);
                return;
            }
            const std::size_t frames =
                static_cast<std::size_t>(std::min<std::uint64_t>(period, target - in.delivered));
            render_input_frames(in, in.delivered, frames);
            in.scratch.assign(frames * channels * sample_bytes(in.params.format), 0);
            encode_samples(in.params.format, in.values.data(), frames * channels, in.scratch.data());
            // A throwing callback is reported and its period still counts as delivered, so the
            // capture goes on with the next frames instead of repeating these.
            try {
                if (in.data) in.data(InputPeriod{in.scratch.data(), frames * channels});
            } catch (...) {
                report(in.error, "input callback failed");
            }
            in.delivered += frames;
        }
    }
};

// The caller's handle on one stream of either direction. It shares the state with the rig, whose
// lists decide what is rendered, and keeps the rig alive. Each operation first brings the timeline
// up to date, so a change applies from the present moment.
template <class State>
class SimStream final : public AudioStream {
  public:
    SimStream(std::shared_ptr<SimRig> rig, std::shared_ptr<State> state, const char* direction)
        : rig_(std::move(rig)), state_(std::move(state)), direction_(direction) {}

    ~SimStream() override {
        std::lock_guard lock(rig_->mutex_);
        // On a virtual clock no pacer has delivered the periods due since the last call, so they
        // are handed over before the stream goes.
        if (state_->playing && rig_->virtual_time_) rig_->advance_locked(clock_nanos(rig_->clock_));
        state_->playing = false;
        // Callbacks run under the mutex held here, so once the destructor returns none of this
        // stream's callbacks can run any more.
        remove_locked();
        rig_->event(fmt::format("release {} {}", direction_, state_->name));
    }

    Status play() override {
        std::lock_guard lock(rig_->mutex_);
        const Nanos now = clock_nanos(rig_->clock_);
        rig_->advance_locked(now);
        rig_->event(fmt::format("play {} {}", direction_, state_->name));
        const auto& faults = rig_->spec(state_->device).faults;
        // Tested after advancing, because the advance itself may have reached the moment at which
        // the device is unplugged.
        if (state_->dead || rig_->is_unplugged(state_->device))
            return fail(std::string(audio_errors::kStreamDeviceNotAvailable));
        if (faults.play_error) return fail(*faults.play_error);
        // Playing a stream that already plays succeeds and changes nothing.
        if (state_->playing) return {};
        const std::uint32_t rate = std::max<std::uint32_t>(1, state_->params.sample_rate);
        // Continue the stream's own timeline where it stopped.
        state_->start = now - static_cast<Nanos>(static_cast<double>(frames_done()) * 1e9 / rate);
        state_->playing = true;
        rig_->start_pacer_locked();
        return {};
    }

    Status pause() override {
        std::lock_guard lock(rig_->mutex_);
        rig_->advance_locked(clock_nanos(rig_->clock_));
        rig_->event(fmt::format("pause {} {}", direction_, state_->name));
        const auto& faults = rig_->spec(state_->device).faults;
        if (state_->dead || rig_->is_unplugged(state_->device)) {
            // The call fails, but the stream still stops.
            state_->playing = false;
            return fail(std::string(audio_errors::kStreamDeviceNotAvailable));
        }
        // A configured pause error, in contrast, leaves the stream playing.
        if (faults.pause_error) return fail(*faults.pause_error);
        state_->playing = false;
        return {};
    }

  private:
    std::shared_ptr<SimRig> rig_;
    std::shared_ptr<State> state_;
    const char* direction_;

    std::uint64_t frames_done() const {
        if constexpr (std::is_same_v<State, InputState>)
            return state_->delivered;
        else
            return state_->rendered;
    }

    void remove_locked() {
        if constexpr (std::is_same_v<State, InputState>)
            std::erase(rig_->inputs_, state_);
        else
            std::erase(rig_->outputs_, state_);
    }
};

// A light handle made of the rig and an index into its configuration. The spec is looked up on
// each call, so changes to the configuration show in handles given out earlier.
class SimDevice final : public AudioDevice {
  public:
    SimDevice(std::shared_ptr<SimRig> rig, std::size_t index) : rig_(std::move(rig)), index_(index) {}

    bool supports_input() const override { return spec().input; }
    bool supports_output() const override { return spec().output; }

    // Does not look at whether the device is unplugged, so a handle can still tell the name of a
    // device that has gone.
    Result<std::string> name() const override {
        if (spec().faults.name_fails) return fail(std::string(audio_errors::kDeviceNotAvailable));
        return spec().name;
    }

    // An unplugged device is reported first, then a configured error, and only then a missing
    // direction; the other queries below keep the same order.
    Result<std::vector<SupportedConfigRange>> supported_input_configs() const override {
        std::lock_guard lock(rig_->mutex_);
        TRY(present_locked());
        if (spec().faults.input_configs_error) return fail(*spec().faults.input_configs_error);
        if (!spec().input) return fail(std::string(audio_errors::kInvalidArgumentConfigs));
        return spec().input_ranges;
    }

    Result<std::vector<SupportedConfigRange>> supported_output_configs() const override {
        std::lock_guard lock(rig_->mutex_);
        TRY(present_locked());
        if (spec().faults.output_configs_error) return fail(*spec().faults.output_configs_error);
        if (!spec().output) return fail(std::string(audio_errors::kInvalidArgumentConfigs));
        return spec().output_ranges;
    }

    Result<DefaultConfig> default_input_config() const override {
        std::lock_guard lock(rig_->mutex_);
        TRY(present_locked());
        if (spec().faults.default_input_error) return fail(*spec().faults.default_input_error);
        if (!spec().input || !spec().default_input)
            return fail(std::string(audio_errors::kStreamTypeNotSupported));
        return *spec().default_input;
    }

    Result<DefaultConfig> default_output_config() const override {
        std::lock_guard lock(rig_->mutex_);
        TRY(present_locked());
        if (spec().faults.default_output_error) return fail(*spec().faults.default_output_error);
        if (!spec().output || !spec().default_output)
            return fail(std::string(audio_errors::kStreamTypeNotSupported));
        return *spec().default_output;
    }

    Result<StreamHandle> build_input_stream(const StreamParams& params, InputCallback data,
                                            StreamErrorCallback error) override {
        std::lock_guard lock(rig_->mutex_);
        // Logged before the checks, so refused attempts appear among the events too.
        rig_->event(fmt::format("build input {}", spec().name));
        TRY(buildable_locked(params, spec().input, spec().input_ranges));
        auto state = std::make_shared<InputState>();
        state->device = index_;
        state->name = spec().name;
        state->params = params;
        state->data = std::move(data);
        state->error = std::move(error);
        const auto& room = rig_->config_.room;
        // Taken after the checks, so a refused build does not change the noise of later captures.
        const std::uint64_t capture = rig_->inputs_opened_++;
        if (const auto& array = spec().array; array && array->microphones)
            state->microphones = sim_microphones(
                *array->microphones, std::min<std::size_t>(array->mic_positions_m.size(), params.channels),
                params.sample_rate);
        // Each capture gets its own repeatable noise: with a seed of 5 the first input opened uses
        // 5 and the second 7924.
        state->rng.seed(room.noise_seed + 7919 * capture);
        // The rig takes its copy of the pointer before the stream takes the original. The state is
        // idle until play() is called.
        rig_->inputs_.push_back(state);
        return StreamHandle(std::make_unique<SimStream<InputState>>(rig_, std::move(state), "input"));
    }

    Result<StreamHandle> build_output_stream(const StreamParams& params, OutputCallback data,
                                             StreamErrorCallback error) override {
        std::lock_guard lock(rig_->mutex_);
        rig_->event(fmt::format("build output {}", spec().name));
        TRY(buildable_locked(params, spec().output, spec().output_ranges));
        auto state = std::make_shared<OutputState>();
        state->device = index_;
        state->name = spec().name;
        state->params = params;
        state->data = std::move(data);
        state->error = std::move(error);
        const auto& room = rig_->config_.room;
        // The jitter list is used in turn: with three entries, the fourth output opened gets the
        // first entry again.
        const double jitter =
            room.latency_jitter_frames.empty()
                ? 0.0
                : room.latency_jitter_frames[rig_->outputs_opened_ % room.latency_jitter_frames.size()];
        ++rig_->outputs_opened_;
        // The latency in seconds becomes frames at this stream's rate, while the jitter is already
        // in frames: 0.02 s at 48 kHz with a jitter of 3 gives 963.
        state->latency_frames = room.output_latency_s * params.sample_rate + jitter;
        rig_->outputs_.push_back(state);
        return StreamHandle(std::make_unique<SimStream<OutputState>>(rig_, std::move(state), "output"));
    }

    Clock& clock() const override { return rig_->clock_; }

  private:
    std::shared_ptr<SimRig> rig_;
    std::size_t index_;

    const SimDeviceSpec& spec() const { return rig_->spec(index_); }

    Status present_locked() const {
        if (rig_->is_unplugged(index_)) return fail(std::string(audio_errors::kDeviceNotAvailable));
        return {};
    }

    // The order of the checks settles which error the caller sees when several apply. One matching
    // range is enough, and an empty list supports nothing; the buffer size is not checked.
    Status buildable_locked(const StreamParams& params, bool direction,
                            const std::vector<SupportedConfigRange>& ranges) {
        TRY(present_locked());
        if (spec().faults.build_error) return fail(*spec().faults.build_error);
        if (!direction) return fail(std::string(audio_errors::kInvalidArgumentBuild));
        for (const auto& range : ranges)
            if (range_serves(range, params)) return {};
        return fail(std::string(audio_errors::kStreamConfigNotSupported));
    }
};

class SimHostImpl final : public SimAudioHost {
  public:
    SimHostImpl(SimRigConfig config, Clock& clock, SimWorld& world)
        : rig_(std::make_shared<SimRig>(std::move(config), clock, world)) {}

    Result<std::vector<DeviceHandle>> devices() override {
        std::lock_guard lock(rig_->mutex_);
        // Calls are counted from 0, failed ones included. With enumeration_error_after at 2, the
        // first two calls succeed and the third and later ones fail.
        const unsigned call = rig_->enumerations_++;
        if (rig_->config_.enumeration_error && call >= rig_->config_.enumeration_error_after)
            return fail(*rig_->config_.enumeration_error);
        std::vector<DeviceHandle> list;
        // Each handle gets the position in the configuration, not in the returned list, so
        // skipping unplugged devices does not shift the others.
        for (std::size_t i = 0; i < rig_->config_.devices.size(); ++i)
            if (!rig_->is_unplugged(i)) list.push_back(std::make_shared<SimDevice>(rig_, i));
        return list;
    }

    std::string backend_name() const override { return "simulated rig"; }

    void pump() override { rig_->pump(); }

    std::vector<std::string> events() const override {
        std::lock_guard lock(rig_->mutex_);
        return rig_->events_;
    }

    // The live configuration, not a copy. No lock is held for the caller, so it should be changed
    // only while no other thread is using the rig.
    SimRigConfig& config() override { return rig_->config_; }

  private:
    std::shared_ptr<SimRig> rig_;
};

SimDeviceSpec output_spec(const char* name) {
    SimDeviceSpec spec;
    spec.name = name;
    spec.output = true;
    spec.output_ranges = {{2, 8000, 192000, AudioSampleFormat::F32}};
    spec.default_output = DefaultConfig{2, 48000, AudioSampleFormat::F32};
    return spec;
}

// Both ends of the rate range are the array's own rate, so it can be opened at that rate only.
SimDeviceSpec array_spec(const char* name, SimArray array) {
    SimDeviceSpec spec;
    spec.name = name;
    spec.input = true;
    spec.input_ranges = {{array.channels, array.sample_rate_hz, array.sample_rate_hz, array.format}};
    spec.default_input = DefaultConfig{array.channels, array.sample_rate_hz, array.format};
    // Moved last, because the lines above still read from it.
    spec.array = std::move(array);
    return spec;
}

}  // namespace

namespace {

// The array of a profile: its microphone positions and channel layout at its own rate, and the microphones of
// one of its built-in calibrations.
SimArray array_of(std::string_view profile_name, AudioSampleFormat format) {
    // The name must belong to a known profile, as no error is handled here.
    const MeasurementProfile profile = measurement_profile(profile_name).value();
    SimArray array;
    array.mic_positions_m = profile.mic_positions_m;
    array.channels = static_cast<std::uint16_t>(profile.num_input_channels);
    array.ref_channel = static_cast<std::uint32_t>(profile.ref_channel);
    array.sample_rate_hz = static_cast<std::uint32_t>(profile.sample_rate_hz);
    array.format = format;
    // Uses the first calibration listed, so the profile needs at least one serial suffix.
    array.microphones = SimMicSource::builtin(std::string(profile_name), profile.serial_suffixes.front());
    return array;
}

}  // namespace

SimArray sim_array_18() {
    return array_of("4x4_18mic", AudioSampleFormat::F32);
}

// This array delivers 32-bit integers where the larger one delivers floats, so a standard rig
// offers both kinds of capture.
SimArray sim_array_10() {
    return array_of("3x3_10mic", AudioSampleFormat::I32);
}

SimRigConfig standard_sim_rig() {
    SimRigConfig config;
    config.devices.push_back(array_spec(kSimArray18Name, sim_array_18()));
    config.devices.push_back(array_spec(kSimArray10Name, sim_array_10()));
    config.devices.push_back(output_spec(kSimHeadphonesName));
    config.devices.push_back(output_spec(kSimSpeakersName));
    return config;
}

// The host keeps references to the clock and the world, so both must outlive it and any device or
// stream obtained from it.
std::shared_ptr<SimAudioHost> make_sim_host(SimRigConfig config, Clock& clock, SimWorld& world) {
    return std::make_shared<SimHostImpl>(std::move(config), clock, world);
}

std::shared_ptr<AudioHost> process_sim_host() {
    // Built on the first call and shared by the whole process, so changes to the environment after
    // that have no effect on the room.
    static const std::shared_ptr<SimAudioHost> host = [] {
        SimRigConfig config = standard_sim_rig();
        auto room = sim_room_with_settings(config.room, [](const char* name) { return std::getenv(name); });
        if (room)
            config.room = *room;
        else
            fmt::print(stderr, "simulated rig: {}; using the default room\n", room.error().message());
        return make_sim_host(std::move(config), process_clock(), sim_world());
    }();
    return host;
}

}  // namespace kelmo::hw
