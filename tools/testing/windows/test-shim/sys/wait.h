#pragma once
// Windows builds of the tests: the exit-code macros are in posix_shim.h.
