#include "kelmo/hw/output_volume.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/hw/powershell.hpp"

namespace kelmo::hw {
namespace {

// Everything after the device pattern's closing quotation mark.
constexpr std::string_view kScriptRemainder = R"PS(
$ErrorActionPreference = 'Stop'
$Scalar = [Math]::Max(0.0, [Math]::Min(1.0, $Percent / 100.0))
$Source = @"
using System;
using System.Runtime.InteropServices;

namespace KelmoAudio {
    public enum EDataFlow { eRender, eCapture, eAll, EDataFlow_enum_count }
    public enum ERole { eConsole, eMultimedia, eCommunications, ERole_enum_count }

    [ComImport, Guid("BCDE0395-E52F-467C-8E3D-C4579291692E")]
    internal class MMDeviceEnumeratorComObject { }

    [Guid("A95664D2-9614-4F35-A746-DE8DB63617E6"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
    internal interface IMMDeviceEnumerator {
        int EnumAudioEndpoints(EDataFlow dataFlow, int dwStateMask, out IntPtr ppDevices);
        int GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, out IMMDevice ppEndpoint);
        int GetDevice([MarshalAs(UnmanagedType.LPWStr)] string pwstrId, out IMMDevice ppDevice);
        int RegisterEndpointNotificationCallback(IntPtr pClient);
        int UnregisterEndpointNotificationCallback(IntPtr pClient);
    }

    [Guid("D666063F-1587-4E43-81F1-B948E807363F"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
    internal interface IMMDevice {
        int Activate(ref Guid iid, int dwClsCtx, IntPtr pActivationParams,
                     [MarshalAs(UnmanagedType.IUnknown)] out object ppInterface);
        int OpenPropertyStore(int stgmAccess, out IntPtr ppProperties);
        int GetId([MarshalAs(UnmanagedType.LPWStr)] out string ppstrId);
        int GetState(out int pdwState);
    }

    [Guid("5CDF2C82-841E-4546-9722-0CF74078229A"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
    internal interface IAudioEndpointVolume {
        int RegisterControlChangeNotify(IntPtr pNotify);
        int UnregisterControlChangeNotify(IntPtr pNotify);
        int GetChannelCount(out uint pnChannelCount);
        int SetMasterVolumeLevel(float fLevelDB, ref Guid pguidEventContext);
        int SetMasterVolumeLevelScalar(float fLevel, ref Guid pguidEventContext);
        int GetMasterVolumeLevel(out float pfLevelDB);
        int GetMasterVolumeLevelScalar(out float pfLevel);
        int SetChannelVolumeLevel(uint nChannel, float fLevelDB, ref Guid pguidEventContext);
        int SetChannelVolumeLevelScalar(uint nChannel, float fLevel, ref Guid pguidEventContext);
        int GetChannelVolumeLevel(uint nChannel, out float pfLevelDB);
        int GetChannelVolumeLevelScalar(uint nChannel, out float pfLevel);
        int SetMute([MarshalAs(UnmanagedType.Bool)] bool bMute, ref Guid pguidEventContext);
        int GetMute([MarshalAs(UnmanagedType.Bool)] out bool pbMute);
        int GetVolumeStepInfo(out uint pnStep, out uint pnStepCount);
        int VolumeStepUp(ref Guid pguidEventContext);
        int VolumeStepDown(ref Guid pguidEventContext);
        int QueryHardwareSupport(out uint pdwHardwareSupportMask);
        int GetVolumeRange(out float pflVolumeMindB, out float pflVolumeMaxdB, out float pflVolumeIncrementdB);
    }

    public static class VolumeHelper {
        private static void Check(int hr) {
            if (hr != 0) { Marshal.ThrowExceptionForHR(hr); }
        }

        public static void SetRenderVolume(string deviceId, float volumeScalar, bool clearMute) {
            IMMDeviceEnumerator enumerator = (IMMDeviceEnumerator)(new MMDeviceEnumeratorComObject());
            IMMDevice device;
            if (String.IsNullOrWhiteSpace(deviceId)) {
                Check(enumerator.GetDefaultAudioEndpoint(EDataFlow.eRender, ERole.eMultimedia, out device));
            } else {
                Check(enumerator.GetDevice(deviceId, out device));
            }
            Guid iid = typeof(IAudioEndpointVolume).GUID;
            object activated;
            Check(device.Activate(ref iid, 23, IntPtr.Zero, out activated));
            IAudioEndpointVolume volume = (IAudioEndpointVolume)activated;
            Guid context = Guid.Empty;
            if (clearMute) { Check(volume.SetMute(false, ref context)); }
            Check(volume.SetMasterVolumeLevelScalar(volumeScalar, ref context));
        }
    }
}
"@

$EndpointId = ''
if (-not [string]::IsNullOrWhiteSpace($DevicePattern)) {
    $RenderRoot = 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render'
    $Endpoints = @(Get-ChildItem -LiteralPath $RenderRoot | ForEach-Object {
        $State = (Get-ItemProperty -LiteralPath $_.PSPath -Name DeviceState -ErrorAction SilentlyContinue).DeviceState
        $Properties = Get-ItemProperty -LiteralPath (Join-Path $_.PSPath 'Properties') -ErrorAction SilentlyContinue
        $Name = ''
        if ($Properties) { $Name = [string]$Properties.'{a45c254e-df1c-4efd-8020-67d146a850e0},2' }
        [pscustomobject]@{ Key = $_.PSChildName; State = $State; Name = $Name }
    })
    $Candidates = @($DevicePattern)
    $BasePattern = ($DevicePattern -replace '\s+\(.*$', '').Trim()
    if ($BasePattern -ne $DevicePattern -and -not [string]::IsNullOrWhiteSpace($BasePattern)) {
        $Candidates += $BasePattern
    }
    $Match = $null
    foreach ($Candidate in $Candidates) {
        $Like = '*' + $Candidate + '*'
        $Match = $Endpoints | Where-Object { $_.State -eq 1 -and $_.Name -like $Like } | Select-Object -First 1
        if (-not $Match) { $Match = $Endpoints | Where-Object { $_.Name -like $Like } | Select-Object -First 1 }
        if ($Match) { break }
    }
    if (-not $Match) { throw ('No render endpoint matched "' + $DevicePattern + '".') }
    $EndpointId = '{0.0.0.00000000}.' + $Match.Key
}

Add-Type -TypeDefinition $Source -Language CSharp
[KelmoAudio.VolumeHelper]::SetRenderVolume($EndpointId, [float]$Scalar, $true)
)PS";

// A generous limit for one pactl call; the helper answers in milliseconds.
constexpr std::chrono::seconds kPactlLimit{30};

// Matches a "[...]" set at pattern[p] against c; returns the index after the set, or npos when the set is not
// closed (then "[" is an ordinary character).
std::size_t match_set(std::string_view pattern, std::size_t p, char c, bool& matched) {
    std::size_t i = p + 1;
    matched = false;
    bool first = true;
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        char lo = ascii_lower(pattern[i]);
        char hi = lo;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            hi = ascii_lower(pattern[i + 2]);
            i += 2;
        }
        if (ascii_lower(c) >= lo && ascii_lower(c) <= hi) matched = true;
        ++i;
    }
    if (i >= pattern.size()) return std::string_view::npos;
    return i + 1;
}

bool like_from(std::string_view text, std::size_t t, std::string_view pattern, std::size_t p) {
    while (p < pattern.size()) {
        const char pc = pattern[p];
        if (pc == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            for (std::size_t k = t; k <= text.size(); ++k) {
                if (like_from(text, k, pattern, p)) return true;
            }
            return false;
        }
        if (t >= text.size()) return false;
        if (pc == '?') {
            ++t;
            ++p;
            continue;
        }
        if (pc == '[') {
            bool matched = false;
            const std::size_t next = match_set(pattern, p, text[t], matched);
            if (next != std::string_view::npos) {
                if (!matched) return false;
                ++t;
                p = next;
                continue;
            }
        }
        if (ascii_lower(pc) != ascii_lower(text[t])) return false;
        ++t;
        ++p;
    }
    return t == text.size();
}

struct PulseSink {
    std::string name;
    std::string description;
};

// The sinks of "pactl list sinks": each "Sink #n" block with its "Name:" and "Description:" lines.
std::vector<PulseSink> parse_pulse_sinks(std::string_view output) {
    std::vector<PulseSink> sinks;
    for (const auto& raw : split_output_lines(output)) {
        const std::string_view line = trim_ascii_space(raw);
        if (line.starts_with("Sink #")) {
            sinks.emplace_back();
        } else if (!sinks.empty() && line.starts_with("Name:")) {
            sinks.back().name = std::string(trim_ascii_space(line.substr(5)));
        } else if (!sinks.empty() && line.starts_with("Description:")) {
            sinks.back().description = std::string(trim_ascii_space(line.substr(12)));
        }
    }
    return sinks;
}

std::optional<std::string> match_pulse_sink(const std::vector<PulseSink>& sinks, std::string_view pattern) {
    std::vector<std::string> candidates{std::string(pattern)};
    const std::string base = volume_base_pattern(pattern);
    if (base != pattern && !trim_ascii_space(base).empty()) candidates.push_back(base);
    for (const auto& candidate : candidates) {
        const std::string like = "*" + candidate + "*";
        for (const auto& sink : sinks) {
            if (wildcard_like(sink.description, like) || wildcard_like(sink.name, like)) return sink.name;
        }
    }
    return std::nullopt;
}

// Runs one pactl call; on failure appends the log line and returns false.
bool run_pactl(CommandRunner& runner, std::vector<std::string> args, std::string_view pattern,
               std::vector<std::string>& log, std::string* out = nullptr) {
    auto result = runner.run(ChildCommand{"pactl", std::move(args), {}}, kPactlLimit);
    if (!result) {
        log.push_back("Could not run volume helper: " + result.error().message);
        return false;
    }
    if (result->exit_code != 0) {
        log.push_back(
            fmt::format("Volume helper failed for {}: {}", pattern, lossy_utf8(result->stderr_bytes)));
        return false;
    }
    if (out) *out = lossy_utf8(result->stdout_bytes);
    return true;
}

}  // namespace

double volume_scalar(double percent) {
    if (std::isnan(percent)) return 0.0;
    return std::clamp(percent / 100.0, 0.0, 1.0);
}

std::string volume_script(double percent, std::string_view device_pattern) {
    std::string script = "\n$Percent = [double]'";
    script += trim_float(percent);
    script += "'\n$DevicePattern = '";
    script += powershell_single_quoted(device_pattern);
    script += "'";
    script += kScriptRemainder;
    return script;
}

ChildCommand volume_command(double percent, std::string_view device_pattern) {
    return ChildCommand{
        "powershell",
        {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", volume_script(percent, device_pattern)},
        {}};
}

std::string volume_set_line(double percent, std::string_view device_pattern) {
    // fmt rounds a tie to the even neighbour, as the line promises (62.5 gives 62).
    return fmt::format("Set output volume to {:.0f}% for {}", percent, device_pattern);
}

std::string volume_base_pattern(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (!is_ascii_space(pattern[i])) continue;
        std::size_t j = i;
        while (j < pattern.size() && is_ascii_space(pattern[j])) ++j;
        if (j < pattern.size() && pattern[j] == '(')
            return std::string(trim_ascii_space(pattern.substr(0, i)));
        i = j - 1;
    }
    return std::string(trim_ascii_space(pattern));
}

bool wildcard_like(std::string_view text, std::string_view pattern) {
    return like_from(text, 0, pattern, 0);
}

void set_simulated_volume(double percent, std::string_view device_pattern, SimWorld& world,
                          std::vector<std::string>& log) {
    world.output_gain.store(volume_scalar(percent));
    log.push_back(volume_set_line(percent, device_pattern));
}

void set_pulse_volume(double percent, std::string_view device_pattern, CommandRunner& runner,
                      std::vector<std::string>& log) {
    std::string sink = "@DEFAULT_SINK@";
    if (!trim_ascii_space(device_pattern).empty()) {
        std::string listing;
        if (!run_pactl(runner, {"list", "sinks"}, device_pattern, log, &listing)) return;
        auto matched = match_pulse_sink(parse_pulse_sinks(listing), device_pattern);
        if (!matched) {
            log.push_back(fmt::format("Volume helper failed for {}: No render endpoint matched \"{}\".",
                                      device_pattern, device_pattern));
            return;
        }
        sink = *matched;
    }
    if (!run_pactl(runner, {"set-sink-mute", sink, "0"}, device_pattern, log)) return;
    const std::string level = trim_float(volume_scalar(percent) * 100.0) + "%";
    if (!run_pactl(runner, {"set-sink-volume", sink, level}, device_pattern, log)) return;
    log.push_back(volume_set_line(percent, device_pattern));
}

void set_system_volume(double percent, std::string_view device_pattern, std::vector<std::string>& log) {
    if (simulated_rig_enabled()) {
        set_simulated_volume(percent, device_pattern, sim_world(), log);
        return;
    }
    SystemCommandRunner runner(real_clock());
    set_pulse_volume(percent, device_pattern, runner, log);
}

}  // namespace kelmo::hw
