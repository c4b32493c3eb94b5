#pragma once
// libcurl's process-wide set-up, shared by every part of the program that makes HTTP requests (the cloud
// client and the updater): libcurl wants it done once, before the first handle, from one place.

namespace kelmo::gui {

// Initialises libcurl on the first call; later calls do nothing. Safe from any thread.
void curl_global_init_once();

}  // namespace kelmo::gui
