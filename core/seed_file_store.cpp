#include "core/seed_file_store.h"
