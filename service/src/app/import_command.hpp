// `lumora-service import DIR`: brings the catalogue in step with a folder tree, on the same
// database the service uses (the data directory, or --database).
#pragma once

#include "app/clock.hpp"
#include "store/import.hpp"

namespace lumora::service {

// argv[0] is "import". Returns the exit status: 0 for a clean run, 1 when a file was
// skipped or the run failed, 2 for a wrong command line. `hooks` adds to the command's own
// (the test build stops at a batch through them).
int import_main(int argc, char** argv, const Clock& clock, const ImportHooks& hooks = {});

}  // namespace lumora::service
