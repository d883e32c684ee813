#ifndef YOX_TOOLS_LINK_LINKSOCKETS_H
#define YOX_TOOLS_LINK_LINKSOCKETS_H

// The loopback sockets of the link emulator (and of those who measure it):
// each datagram read with the time the kernel received it.

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// 127.0.0.1:port.
sockaddr_in LoopbackAddress(unsigned short port);
// A non-blocking UDP socket bound to 127.0.0.1:port (0: any free one), with
// large buffers; -1 when it cannot be had.
int OpenStampedSocket(unsigned short port);
// The port a socket is bound to; 0 when unknown.
unsigned short PortOf(int socket);
// The clock of the kernel's arrival times: CLOCK_REALTIME in nanoseconds.
int64_t RealNowNs();
// The next datagram: its length, or -1 when none waits; its source (when
// from is given) and its arrival time (0 when the kernel did not tell).
ssize_t ReceiveStamped(int socket, unsigned char *buffer, size_t size, sockaddr_in *from, int64_t &arrivedRealNs);

#endif
