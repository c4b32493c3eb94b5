#include "kelmo/gui/window_module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace kelmo::gui {

std::filesystem::path window_module_path(const std::filesystem::path& exe) {
    return exe.parent_path() / "kelmo-desktop-window.so";
}

Status run_window_module(const AppConfig& config, const AppDefinition& definition) {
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
    Status outcome;
    entry(WindowRun{&config, &definition, &outcome});
    return outcome;
}

}  // namespace kelmo::gui
