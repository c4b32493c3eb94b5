#include "kelmo/gui/setup.hpp"

#include <spng.h>

#include <memory>

#include "menu.hpp"

namespace kelmo::gui {

namespace {

Status run_hook(const std::function<Status(App&)>& hook, App& app) {
    if (!hook) return {};
    return hook(app);
}

}  // namespace

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    if (!ctx) return fail("png decoder could not be created");
    if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size()); rc != 0)
        return fail(std::string("png: ") + spng_strerror(rc));
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0)
        return fail(std::string("png: ") + spng_strerror(rc));
    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0)
        return fail(std::string("png: ") + spng_strerror(rc));
    RgbaImage image;
    image.width = ihdr.width;
    image.height = ihdr.height;
    image.pixels.resize(size);
    if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, 0); rc != 0)
        return fail(std::string("png: ") + spng_strerror(rc));
    return image;
}

Status setup_app(App& app, const SetupHooks& hooks) {
    MenuBar menu = build_app_menu(hooks.hardware_log_dir);
    TRY_CONTEXT(app.shell().set_app_menu(menu), "installing the application menu");
    TRY_CONTEXT(run_hook(hooks.start_hardware_monitor, app), "starting the hardware monitor");
    TRY(run_hook(hooks.open_local_store, app));
    TRY_CONTEXT(run_hook(hooks.create_motion_manager, app), "creating the motion controller manager");
    TRY_CONTEXT(run_hook(hooks.create_run_state, app), "creating the measurement run state");
    RgbaImage icon = TRY_CONTEXT(decode_png_rgba(hooks.icon_png), "decoding the window icon");
    if (Window* main = app.window("main")) TRY_CONTEXT(main->set_icon(icon), "setting the window icon");
    return {};
}

}  // namespace kelmo::gui
