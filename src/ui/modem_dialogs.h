// The two modem windows, created at start in their place of the creation
// order; they come with the modem link.
#pragma once

#include "ui/modem_terminal_dialog.h"
#include "ui/phone_line_dialog.h"
