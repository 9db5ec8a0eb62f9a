#pragma once
// One shell per user and data directory: a later launch hands over to the shell that runs.
#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "platform/app.hpp"

namespace malvek::platform {

enum class InstanceRole {
    first,        // this process is the shell; the claim lasts until it ends
    handed_over,  // another shell runs: it was asked to show itself (unless quiet); exit now
};

// Claims the shell's place for `data_dir`. `on_show_request` runs on the main thread of the first
// shell whenever a later launch asks it to show its main window. The claim dies with its process,
// so a killed shell never blocks the next start. Main thread; the toolkit need not be up.
Result<InstanceRole> claim_single_instance(App& app, const std::filesystem::path& data_dir, bool quiet,
                                           std::function<void()> on_show_request);

}  // namespace malvek::platform
