// Windows build: the POSIX socket header the shared sources include names Winsock's here.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
