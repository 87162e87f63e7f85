#include "core/account_service.h"
