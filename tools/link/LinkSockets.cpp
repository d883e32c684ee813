/*
 * Helpers for the link's UDP sockets on 127.0.0.1. They open a nonblocking socket bound to a port,
 * with kernel receive timestamps and large buffers, read its port back, and receive a datagram
 * with its arrival time. Those timestamps are on CLOCK_REALTIME, which RealNowNs reads for
 * converting them.
 */
#include "link/LinkSockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace
{

// Bursts wait in the kernel rather than being lost before the link sees them.
const int kSocketBufferBytes = 4 << 20;

} // namespace

sockaddr_in LoopbackAddress(unsigned short port)
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(port);
	return a;
}

int OpenStampedSocket(unsigned short port)
{
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (s < 0)
		return -1;
	sockaddr_in a = LoopbackAddress(port);
	// Port 0 binds any free port, which PortOf then reads back.
	if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
	{
		close(s);
		return -1;
	}
	int on = 1;
	// The results are not checked; without timestamps no control message comes and the arrival
	// time stays 0.
	setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
	int size = kSocketBufferBytes;
	setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
	setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
	return s;
}

unsigned short PortOf(int socket)
{
	sockaddr_in a = {};
	socklen_t length = sizeof(a);
	if (getsockname(socket, reinterpret_cast<sockaddr *>(&a), &length) != 0)
		return 0;
	return ntohs(a.sin_port);
}

int64_t RealNowNs()
{
	timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

ssize_t ReceiveStamped(int socket, unsigned char *buffer, size_t size, sockaddr_in *from, int64_t &arrivedRealNs)
{
	// Room for the timestamp control message.
	char control[128];
	iovec io = {buffer, size};
	msghdr m = {};
	m.msg_name = from;
	m.msg_namelen = from ? sizeof(*from) : 0;
	m.msg_iov = &io;
	m.msg_iovlen = 1;
	m.msg_control = control;
	m.msg_controllen = sizeof(control);
	ssize_t n = recvmsg(socket, &m, 0);
	// Left at 0 when no SCM_TIMESTAMPNS message came, which callers read as no kernel time.
	arrivedRealNs = 0;
	if (n < 0)
		return n;
	for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
		{
			timespec t;
			std::memcpy(&t, CMSG_DATA(c), sizeof(t));
			arrivedRealNs = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
		}
	return n;
}
