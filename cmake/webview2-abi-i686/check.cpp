// The declarations and their static_asserts, nothing else: the check is that this compiles.
#include "platform/windows/webview2_abi.hpp"

static_assert(sizeof(void*) == 4, "this check is meant for 32-bit x86");
