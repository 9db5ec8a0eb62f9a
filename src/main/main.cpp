// Entry point of the shell.
#include <cstdio>

#include "identity.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    if (auto status = malvek::platform::run_helper_mode_if_requested(argc, argv)) return *status;
    std::printf("%.*s %.*s\n", int(malvek::identity::product_name.size()), malvek::identity::product_name.data(),
                int(malvek::identity::version_text.size()), malvek::identity::version_text.data());
    return 0;
}
