#pragma once

// The NF-e stack's exception family has one definition; this name is kept for
// the files that include it.
#include "nfe/base/dfe_exception.h"
