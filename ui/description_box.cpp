#include "ui/description_box.h"
