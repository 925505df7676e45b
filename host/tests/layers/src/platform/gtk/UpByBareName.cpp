#include "Beside.h"
#include "Generated.h"
#include "base/Plain.h"
#include "run.h"
