#pragma once

namespace nerolan::shell {

// Starts Nerolan: builds the application and runs it until it ends; answers the exit code.
int run();

}  // namespace nerolan::shell
