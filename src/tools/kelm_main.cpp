// kelm: the Kelm run-time.
#include "core/core.h"

int main(int argc, char** argv) { return kelm::core::KelmMain(argc, argv); }
