/*
 * Lists the machine's kernel-streaming audio devices through a PortAudio library that is opened
 * with dlopen for the length of one call. list_wdmks_devices takes the process-wide lock, tries
 * the candidate paths until one loads, fills the function pointers, initialises the library,
 * copies its device table into summaries and formats those whose host API name matches. Cleanup
 * rests on destruction order: the session terminates the library, then PortAudio unloads it, then
 * the lock is released. Failures come back as Result errors carrying the loader's or PortAudio's
 * own text.
 */
#include "windows/portaudio_wdmks.hpp"

#include <dlfcn.h>
#include <portaudio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/utf8.hpp"

namespace kelmo::hw {
namespace {

// One lock for every use of the dynamically loaded library. A holder torn down by an exception marks it
// poisoned for the rest of the process.
struct PortAudioLock {
    std::mutex mutex;
    // Read and written with the mutex held; nothing here resets it.
    bool poisoned = false;
};

// The function-local static is built on first use, and the language makes that first use
// thread-safe.
PortAudioLock& portaudio_lock() {
    static PortAudioLock lock;
    return lock;
}

// Holds the mutex for its lifetime and notes whether it is being destroyed by a new exception. A
// failure returned as a Result does not poison the lock.
class LockHolder {
  public:
    explicit LockHolder(PortAudioLock& lock)
        : lock_(lock), guard_(lock.mutex), exceptions_(std::uncaught_exceptions()) {}
    ~LockHolder() {
        // Compares with the count taken at construction, so a holder created while another
        // exception is already unwinding (count 1, still 1 here) does not poison. The body runs
        // before guard_ is destroyed, so the flag is written under the mutex.
        if (std::uncaught_exceptions() > exceptions_) lock_.poisoned = true;
    }

  private:
    PortAudioLock& lock_;
    std::lock_guard<std::mutex> guard_;
    int exceptions_;
};

// dlerror hands over the pending message and clears it, so it is called once and the fallback
// covers a null answer.
std::string dl_error(const char* fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? lossy_utf8(text) : std::string(fallback);
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

// The loaded library and its ten entry points; unloads the library when it ends.
struct PortAudio {
    // Null means nothing was loaded, and the destructor then has nothing to close.
    void* handle = nullptr;
    decltype(&::Pa_Initialize) initialize = nullptr;
    decltype(&::Pa_Terminate) terminate = nullptr;
    decltype(&::Pa_GetDeviceCount) device_count = nullptr;
    decltype(&::Pa_GetDeviceInfo) device_info = nullptr;
    decltype(&::Pa_GetHostApiInfo) host_api_info = nullptr;
    decltype(&::Pa_GetErrorText) error_text_of = nullptr;
    decltype(&::Pa_OpenStream) open_stream = nullptr;
    decltype(&::Pa_StartStream) start_stream = nullptr;
    decltype(&::Pa_StopStream) stop_stream = nullptr;
    decltype(&::Pa_CloseStream) close_stream = nullptr;

    PortAudio() = default;
    // A copy would close the same handle twice.
    PortAudio(const PortAudio&) = delete;
    PortAudio& operator=(const PortAudio&) = delete;
    ~PortAudio() {
        if (handle != nullptr) ::dlclose(handle);
    }

    std::string error_text(PaError code) const {
        const char* text = error_text_of != nullptr ? error_text_of(code) : nullptr;
        if (text == nullptr) return fmt::format("PortAudio error {}", code);
        return lossy_utf8(text);
    }
};

// Looks up one symbol in the open library and stores it with the slot's own function type. The
// dlerror call before dlsym drops an older message, so the text reported belongs to this look-up.
template <class Fn>
Status resolve(PortAudio& pa, Fn& slot, const char* symbol) {
    ::dlerror();
    void* address = ::dlsym(pa.handle, symbol);
    if (address == nullptr) return fail(Error(dl_error(symbol)).context("dlsym failed"));
    slot = reinterpret_cast<Fn>(address);
    return {};
}

// Stops at the first symbol that is missing, so a library lacking one of them is refused before it
// is initialised.
Status resolve_all(PortAudio& pa) {
    TRY(resolve(pa, pa.initialize, "Pa_Initialize"));
    TRY(resolve(pa, pa.terminate, "Pa_Terminate"));
    TRY(resolve(pa, pa.device_count, "Pa_GetDeviceCount"));
    TRY(resolve(pa, pa.device_info, "Pa_GetDeviceInfo"));
    TRY(resolve(pa, pa.host_api_info, "Pa_GetHostApiInfo"));
    TRY(resolve(pa, pa.error_text_of, "Pa_GetErrorText"));
    TRY(resolve(pa, pa.open_stream, "Pa_OpenStream"));
    TRY(resolve(pa, pa.start_stream, "Pa_StartStream"));
    TRY(resolve(pa, pa.stop_stream, "Pa_StopStream"));
    TRY(resolve(pa, pa.close_stream, "Pa_CloseStream"));
    return {};
}

// Exists while the library is initialised; terminates it when it ends.
class PortAudioSession {
  public:
    explicit PortAudioSession(const PortAudio& pa) : pa_(pa) {}
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;
    // Calls through pa_, so the session must end before the PortAudio object it refers to unloads
    // the library.
    ~PortAudioSession() { (void)pa_.terminate(); }

  private:
    const PortAudio& pa_;
};

Result<std::vector<PaDeviceSummary>> read_devices(const PortAudio& pa) {
    const PaDeviceIndex count = pa.device_count();
    // PortAudio reports a failure here as a negative error code in place of a count; zero is valid
    // and gives an empty list.
    if (count < 0) return fail("querying PortAudio device count: " + pa.error_text(count));
    std::vector<PaDeviceSummary> devices;
    for (PaDeviceIndex j = 0; j < count; ++j) {
        const PaDeviceInfo* info = pa.device_info(j);
        if (info == nullptr) return fail(fmt::format("PortAudio device index {} is not available", j));
        const PaHostApiInfo* host = pa.host_api_info(info->hostApi);
        // The names are copied into strings because PortAudio owns the originals, and the
        // summaries outlive this call. A device without host API information gets a placeholder
        // that is_wdmks does not match, so it is left out of the listing.
        devices.push_back({j, c_string(info->name), host != nullptr ? c_string(host->name) : "<unknown host>",
                           info->maxInputChannels, info->maxOutputChannels, info->defaultSampleRate});
    }
    return devices;
}

}  // namespace

bool contains_ascii(std::string_view text, std::string_view pattern) {
    return ascii_ifind(text, pattern) != std::string_view::npos;
}

bool is_wdmks(std::string_view host_api_name) {
    // "Windows WDM-KS" and "windows wdm ks" match; "WDMKS" without a separator does not.
    return contains_ascii(host_api_name, "wdm-ks") || contains_ascii(host_api_name, "wdm ks");
}

std::string c_string(const char* text) {
    return text == nullptr ? std::string("<unknown>") : lossy_utf8(text);
}

std::string wdmks_device_line(const PaDeviceSummary& d) {
    return fmt::format("{}: {} ({} in, {} out, default {} Hz)", d.index, d.name, d.max_input_channels,
                       d.max_output_channels, shortest_decimal(d.default_sample_rate));
}

std::vector<std::filesystem::path> portaudio_library_candidates() {
    std::vector<std::filesystem::path> list;
    if (const char* env = std::getenv("KELMO_PORTAUDIO_DLL"); env != nullptr) list.emplace_back(env);
    if (auto exe = executable_path(); exe && exe->has_parent_path()) {
        list.push_back(exe->parent_path() / kPortAudioLibraryName);
        list.push_back(exe->parent_path() / "resources" / kPortAudioLibraryName);
    }
    std::vector<std::filesystem::path> unique;
    // Keeps the first of equal paths, so the environment's choice stays in front. Paths are
    // compared as written, without resolving links or "..".
    for (auto& p : list)
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(std::move(p));
    return unique;
}

Result<std::vector<std::string>> list_wdmks_devices() {
    PortAudioLock& lock = portaudio_lock();
    LockHolder holder(lock);
    if (lock.poisoned) return fail("PortAudio mutex poisoned");

    // Declared after the lock holder, so the library is unloaded while the lock is still held, on
    // early returns too.
    PortAudio pa;
    std::vector<std::string> failures;
    for (const auto& candidate : portaudio_library_candidates()) {
        // A path with a folder part never goes through the library search path.
        const std::string path = candidate.has_parent_path() ? candidate.string() : "./" + candidate.string();
        ::dlerror();
        pa.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (pa.handle != nullptr) break;
        // Each failed path keeps its own reason, so the final error can name every place tried.
        failures.push_back(candidate.string() + ": " +
                           Error(dl_error("unknown loader error")).context("dlopen failed").message());
    }
    if (pa.handle == nullptr) {
        std::string tried;
        for (const auto& f : failures) tried += (tried.empty() ? "" : "; ") + f;
        return fail(
            fmt::format("could not load {} for WDM-KS backend; tried {}", kPortAudioLibraryName, tried));
    }
    TRY(resolve_all(pa));
    // The session is created after this check because Pa_Terminate must be paired with a
    // successful Pa_Initialize.
    if (const PaError code = pa.initialize(); code != paNoError)
        return fail("initializing PortAudio: " + pa.error_text(code));
    std::vector<std::string> lines;
    {
        PortAudioSession session(pa);
        auto devices = TRY(read_devices(pa));
        for (const auto& d : devices)
            if (is_wdmks(d.host_api_name)) lines.push_back(wdmks_device_line(d));
    }
    return lines;
}

}  // namespace kelmo::hw
