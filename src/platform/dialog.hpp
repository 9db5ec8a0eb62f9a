#pragma once
// A message that a person must see: a modal error dialog, and whether anyone reads standard error.
#include <string_view>

namespace malvek::platform {

// Shows `text` under `title` with one button and returns once the person has closed it. Main
// thread, after the toolkit is up.
void show_error_dialog(std::string_view title, std::string_view text);

// True when standard error goes somewhere a person or a program reads: a terminal, a file or a
// pipe (Windows: a valid standard error handle).
bool standard_error_is_attached();

}  // namespace malvek::platform
