#pragma once
// The Windows API for test scaffolding, without the macros that clash with ordinary names
// (min, max, ERROR and the other GDI names).
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOGDI
#define NOGDI
#endif
#include <windows.h>
#endif
