#pragma once

#include "nfe/base/dfe_exception.h"
#include "nfe/codes/dfe_codes.h"
#include "nfe/codes/dfe_services.h"
