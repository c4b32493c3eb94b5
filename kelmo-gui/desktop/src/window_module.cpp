#include "kelmo/gui/window_module.hpp"

#include <dlfcn.h>
#include <stdlib.h>

#include <system_error>

#include "render_node.hpp"
#include "session_bus.hpp"

namespace kelmo::gui {

std::filesystem::path window_module_path(const std::filesystem::path& exe) {
    return exe.parent_path() / "kelmo-desktop-window.so";
}

namespace {

// The GL driver (Mesa) writes its shader cache from a thread of the lowest priority (nice 19, SCHED_BATCH),
// which a process cannot raise again. Whichever thread of a process ends last frees its whole address space,
// and on a busy machine that starved thread is the last: the window's stop then took seconds where it takes
// tens of milliseconds. The window compiles a handful of shaders, so it goes without the cache, unless the
// user's own setting says otherwise. Set before the toolkit is loaded, while no other thread reads the
// environment.
void keep_the_stop_off_a_starved_thread() {
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}

// Without a GPU, WebKit's DMA-BUF renderer still draws each frame through the GL driver, in its software
// rasteriser, and kept the web process busy well after the page was painted: under Xvfb the sign-in view took
// 3.0 s to settle with it and 1.1 s with WebKit's renderer for that case, which draws into shared memory. A
// machine with a GPU keeps the DMA-BUF renderer, and the user's own setting stands.
void draw_in_shared_memory_without_a_gpu() {
    if (!has_gpu_render_node("/dev/dri")) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace

Status run_window_module(const AppConfig& config, const AppDefinition& definition) {
    keep_the_stop_off_a_starved_thread();
    draw_in_shared_memory_without_a_gpu();
    // Looks for the session bus while the module's libraries load; applied before the toolkit starts.
    SessionBusLookup session_bus;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("finding the running executable failed: " + error.message());
    const auto path = window_module_path(exe);
    // Every symbol bound now: a module that does not fit this executable fails here, with the loader's text,
    // instead of part way through the window's life. The module stays open for the process's life, since
    // the toolkit's threads and exit handlers still run its code after the window has gone.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) return fail("opening the window module failed: " + std::string(::dlerror()));
    auto* entry = reinterpret_cast<WindowEntry*>(::dlsym(module, kWindowEntryName));
    if (entry == nullptr) return fail("the window module " + path.string() + " has no entry point");
    session_bus.apply();
    Status outcome;
    entry(WindowRun{&config, &definition, &outcome});
    return outcome;
}

}  // namespace kelmo::gui
