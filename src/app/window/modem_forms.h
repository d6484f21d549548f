// The two modem windows, created at start in their place of the creation
// order; they come with the modem link.
#pragma once

#include "modem/window/mod_config_form.h"
#include "modem/window/phone_form.h"
