#pragma once
// Windows builds of the tests: the socket calls of <arpa/inet.h>, <netinet/in.h> and
// <sys/socket.h> come from Winsock (without GDI, whose ERROR macro would clash with the
// project's enumerations).
#ifndef NOGDI
#define NOGDI
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
