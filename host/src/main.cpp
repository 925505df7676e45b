#include "run.h"

namespace {

void app_main()
{
    tolmi::run();
}

}

// The process arguments are never read: the program has no argument or variable of its own.
int main(int, char**)
{
    return tolmi::run_main_routine(app_main);
}
