// The output level on Windows: PowerShell compiles a small Core Audio helper class and sets the matching
// render endpoint's level.

#include "windows/output_volume_powershell.hpp"

#include "kelmo/core/numeric.hpp"
#include "kelmo/hw/windows/powershell.hpp"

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

}  // namespace

// The first two assignments are made here and the rest is fixed text. The script clamps the
// percent and scales it to 0..1 (35 gives 0.35, 150 gives 1.0, -5 gives 0.0), picks a render
// endpoint, then compiles the helper class, which clears the mute before it sets the level. A
// blank pattern skips the search and selects the default multimedia endpoint. A pattern that
// matches nothing throws, so the level of some other device is not changed instead.
std::string volume_script(double percent, std::string_view device_pattern) {
    std::string script = "\n$Percent = [double]'";
    // The number travels as a quoted string and is cast with [double], a conversion that reads "."
    // as the decimal point whatever the user's regional settings.
    script += trim_float(percent);
    script += "'\n$DevicePattern = '";
    // The pattern sits in a single-quoted literal, hence the quoting helper. The script looks for
    // it anywhere in an endpoint's name, ignoring case. "Speakers (USB Audio)" is tried whole
    // first and then as "Speakers", with the bracketed part cut off; for each form an endpoint
    // whose state is 1 wins over one in another state.
    script += powershell_single_quoted(device_pattern);
    // Closes the pattern's literal; kScriptRemainder begins with the line break that ends this
    // statement.
    script += "'";
    // The fixed text has rules of its own. Its C# source is an expandable here-string, so the
    // closing "@ must stay at the start of its line, and a $ or backtick added to the C# would be
    // interpreted by PowerShell. The interface methods stand for COM table slots in order, so the
    // ones the helper does not call must stay in place: removing one would shift the calls after
    // it to the wrong functions.
    script += kScriptRemainder;
    return script;
}

// The whole script is one argument, and its line breaks and double quotes have to reach PowerShell
// unchanged, because the here-string and the C# strings in it depend on them. -NoProfile keeps the
// user's profile scripts from running first and adding output or delay.
ChildCommand volume_command(double percent, std::string_view device_pattern) {
    return ChildCommand{
        "powershell",
        {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", volume_script(percent, device_pattern)},
        {}};
}

}  // namespace kelmo::hw
