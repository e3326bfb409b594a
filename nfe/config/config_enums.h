#pragma once

// The enumerations of the document model that the configuration holds live
// with the model's code tables.
#include "nfe/codes/dfe_codes.h"
#include "nfe/codes/dfe_services.h"
#include "nfe/codes/nfe_codes.h"
