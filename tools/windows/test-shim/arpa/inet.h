#pragma once
// Windows builds of the tests: the socket calls come from Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
