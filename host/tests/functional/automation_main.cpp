#include "run.h"

// The test build of the host: as the shipped program, with automation allowed.
int main(int, char**)
{
    return tolmi::run_main_routine([] { tolmi::run(tolmi::default_run_seams({ tolmi::AutomationMode::On })); });
}
