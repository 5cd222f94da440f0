#pragma once
// Windows builds of the tests: Winsock (see winsock_shim.h).
#include "../winsock_shim.h"
