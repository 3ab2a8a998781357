#pragma once

// The team pane lives in app/team/ui; this name is kept for code that still
// includes it from here.
#include "app/team/ui/TeamPane.h"
