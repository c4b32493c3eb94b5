/* A stand-in for the PortAudio shared library with a fixed device list, built in variants:
 *   FAKE_PA_MISSING_OPEN_STREAM  leaves out Pa_OpenStream
 *   FAKE_PA_INIT_FAILS           Pa_Initialize returns -9999
 *   FAKE_PA_COUNT_FAILS          Pa_GetDeviceCount returns -9996 and Pa_GetErrorText has no text for it
 * Pa_Terminate counts its calls in the environment variable FAKE_PA_TERMINATED so tests can see them. */
#include <portaudio.h>
#include <stdio.h>
#include <stdlib.h>

/* Set by Pa_Initialize and cleared by Pa_Terminate; only the device count depends on it. */
static int initialised = 0;

static const PaHostApiInfo host_apis[] = {
    {1, paInDevelopment, "Windows WDM-KS", 2, 0, 0},
    {1, paInDevelopment, "Windows WASAPI", 1, -1, -1},
};

/* Includes awkward entries on purpose: a name with a byte that is not UTF-8, a null name, a
   fractional sample rate, and host API index 7, for which Pa_GetHostApiInfo returns null. */
static PaDeviceInfo devices[] = {
    {2, "Mic WDM", 0, 2, 0, 0.01, 0.01, 0.1, 0.1, 48000.0},
    {2, "Speakers WASAPI", 1, 0, 2, 0.01, 0.01, 0.1, 0.1, 44100.0},
    {2, "Line \xff WDM", 0, 1, 1, 0.01, 0.01, 0.1, 0.1, 44100.5},
    {2, 0, 0, 0, 2, 0.01, 0.01, 0.1, 0.1, 96000.0},
    {2, "Orphan", 7, 1, 0, 0.01, 0.01, 0.1, 0.1, 8000.0},
};

/* The count lives in the process environment, so it outlasts the library being unloaded, which a
   static variable would not. An unset variable counts as zero, making the first call write 1. */
static void count_terminate(void) {
    const char* value = getenv("FAKE_PA_TERMINATED");
    char text[16];
    snprintf(text, sizeof text, "%d", value ? atoi(value) + 1 : 1);
    setenv("FAKE_PA_TERMINATED", text, 1);
}

PaError Pa_Initialize(void) {
#ifdef FAKE_PA_INIT_FAILS
    return -9999;
#else
    initialised = 1;
    return paNoError;
#endif
}

PaError Pa_Terminate(void) {
    initialised = 0;
    count_terminate();
    return paNoError;
}

PaDeviceIndex Pa_GetDeviceCount(void) {
#ifdef FAKE_PA_COUNT_FAILS
    return -9996;
#else
    /* Before initialisation the result is a negative error code, so callers must check the sign
       before looping. */
    return initialised ? (PaDeviceIndex)(sizeof devices / sizeof devices[0]) : paNotInitialized;
#endif
}

const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex device) {
    if (device < 0 || device >= (PaDeviceIndex)(sizeof devices / sizeof devices[0])) return 0;
    /* Points into static storage, so the caller must not free it. */
    return &devices[device];
}

const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex api) {
    if (api < 0 || api >= (PaHostApiIndex)(sizeof host_apis / sizeof host_apis[0])) return 0;
    return &host_apis[api];
}

const char* Pa_GetErrorText(PaError code) {
    if (code == -9999) return "fake initialisation failure";
    /* Every other code yields null, so callers need their own wording for those. */
    return 0;
}

#ifndef FAKE_PA_MISSING_OPEN_STREAM
PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* in, const PaStreamParameters* out,
                      double rate, unsigned long frames, PaStreamFlags flags, PaStreamCallback* callback,
                      void* user) {
    (void)stream;
    (void)in;
    (void)out;
    (void)rate;
    (void)frames;
    (void)flags;
    (void)callback;
    (void)user;
    /* Opening always fails and leaves *stream untouched, so no caller obtains a usable stream from
       it. */
    return paInternalError;
}
#endif

PaError Pa_StartStream(PaStream* stream) {
    (void)stream;
    return paInternalError;
}
PaError Pa_StopStream(PaStream* stream) {
    (void)stream;
    return paNoError;
}
PaError Pa_CloseStream(PaStream* stream) {
    (void)stream;
    return paNoError;
}
