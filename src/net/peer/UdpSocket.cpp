/*
 * Wraps one non-blocking IPv4 UDP socket. Open binds it, and the destructor closes it.
 * ReceiveBatch fills a CReceivedBatch with one recvmmsg call. SendBatch walks a COutgoingBatch's
 * packed bytes by their lengths in sendmmsg chunks, then empties the batch. Every call does
 * nothing, or returns empty, while no socket is open.
 */
#include "net/peer/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace
{

// Room for a burst of junk or a full world download without the kernel
// dropping the players' datagrams behind it.
const int kSocketBufferBytes = 4 * 1024 * 1024;
// Bounds the stack arrays built for each sendmmsg call.
const unsigned int kSendChunk = 64;

sockaddr_in ToSockaddr(const SystemAddress &address)
{
	sockaddr_in s = {};
	s.sin_family = AF_INET;
	// The address bytes are copied as they are, and only the port is byte-swapped; FromSockaddr
	// does the reverse, so the two round-trip.
	s.sin_addr.s_addr = address.binaryAddress;
	s.sin_port = htons(address.port);
	return s;
}

SystemAddress FromSockaddr(const sockaddr_in &s)
{
	SystemAddress a;
	a.binaryAddress = s.sin_addr.s_addr;
	a.port = ntohs(s.sin_port);
	return a;
}

} // namespace

void COutgoingBatch::Add(const unsigned char *data, size_t length, const SystemAddress &receiver)
{
	bytes.insert(bytes.end(), data, data + length);
	// Bytes, length and receiver are appended together, so to stays as long as lengths.
	lengths.push_back(uint16_t(length));
	to.push_back(receiver);
}

void COutgoingBatch::Clear()
{
	CDatagramBatch::Clear();
	to.clear();
}

CUdpSocket::~CUdpSocket()
{
	Close();
}

bool CUdpSocket::Open(const char *address, unsigned short port)
{
	// Closing first keeps a reopen from leaking the old descriptor.
	Close();
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	local.sin_port = htons(port);
	local.sin_addr.s_addr = htonl(INADDR_ANY);
	if (address && address[0] && inet_pton(AF_INET, address, &local.sin_addr) != 1)
	{
		errno = EINVAL;
		return false;
	}
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (s < 0)
		return false;
	int size = kSocketBufferBytes;
	// Results are ignored: the kernel may grant less, and on failure the default size stays.
	setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
	setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
	if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0)
	{
		// Saved across close so the caller sees bind's error.
		int error = errno;
		close(s);
		errno = error;
		return false;
	}
	fd = s;
	return true;
}

void CUdpSocket::Close()
{
	if (fd >= 0)
		close(fd);
	fd = -1;
}

SystemAddress CUdpSocket::LocalAddress() const
{
	sockaddr_in s = {};
	socklen_t length = sizeof(s);
	if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&s), &length) != 0)
		return UNASSIGNED_SYSTEM_ADDRESS;
	return FromSockaddr(s);
}

unsigned int CUdpSocket::ReceiveBatch(CReceivedBatch &batch)
{
	batch.count = 0;
	if (fd < 0)
		return 0;
	mmsghdr messages[CReceivedBatch::kCapacity];
	iovec buffers[CReceivedBatch::kCapacity];
	sockaddr_in sources[CReceivedBatch::kCapacity];
	for (unsigned int i = 0; i < CReceivedBatch::kCapacity; i++)
	{
		buffers[i] = {batch.data[i], CReceivedBatch::kMaxDatagram};
		messages[i] = {};
		messages[i].msg_hdr.msg_iov = &buffers[i];
		messages[i].msg_hdr.msg_iovlen = 1;
		messages[i].msg_hdr.msg_name = &sources[i];
		messages[i].msg_hdr.msg_namelen = sizeof(sources[i]);
	}
	// Nothing waiting gives -1 with EAGAIN, which reads as 0.
	int n = recvmmsg(fd, messages, CReceivedBatch::kCapacity, MSG_DONTWAIT, nullptr);
	if (n <= 0)
		return 0;
	for (int i = 0; i < n; i++)
	{
		batch.lengths[i] = messages[i].msg_len;
		// A datagram over kMaxDatagram is cut to it and flagged, so the caller can drop it.
		batch.truncated[i] = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
		batch.from[i] = FromSockaddr(sources[i]);
	}
	batch.count = unsigned(n);
	return batch.count;
}

void CUdpSocket::SendBatch(COutgoingBatch &batch)
{
	assert(batch.to.size() == batch.lengths.size());
	size_t total = batch.lengths.size();
	// Runs across chunks, because the bytes lie back to back in the order of lengths.
	size_t offset = 0;
	for (size_t first = 0; fd >= 0 && first < total; first += kSendChunk)
	{
		// 150 datagrams go as chunks of 64, 64 and 22.
		unsigned int count = unsigned(total - first < kSendChunk ? total - first : kSendChunk);
		mmsghdr messages[kSendChunk];
		iovec buffers[kSendChunk];
		sockaddr_in receivers[kSendChunk];
		for (unsigned int i = 0; i < count; i++)
		{
			size_t length = batch.lengths[first + i];
			buffers[i] = {batch.bytes.data() + offset, length};
			offset += length;
			receivers[i] = ToSockaddr(batch.to[first + i]);
			messages[i] = {};
			messages[i].msg_hdr.msg_iov = &buffers[i];
			messages[i].msg_hdr.msg_iovlen = 1;
			messages[i].msg_hdr.msg_name = &receivers[i];
			messages[i].msg_hdr.msg_namelen = sizeof(receivers[i]);
		}
		// A datagram the kernel refuses (a full buffer, an unreachable port
		// reported late) is skipped; the rest still go.
		unsigned int sent = 0;
		for (int round = 0; sent < count && round < int(count); round++)
		{
			int n = sendmmsg(fd, messages + sent, count - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
			// A failed call (n <= 0) skips the datagram at messages[sent]. With 5 queued, a call
			// that sends 2 and one that fails leave sent at 3, and the next call tries the last 2.
			// The round cap bounds the loop.
			sent += n > 0 ? unsigned(n) : 1;
		}
	}
	// Cleared even when no socket is open, so unsent datagrams are dropped.
	batch.Clear();
}

void CUdpSocket::SendTo(const unsigned char *data, size_t length, const SystemAddress &receiver)
{
	if (fd < 0)
		return;
	sockaddr_in to = ToSockaddr(receiver);
	sendto(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof(to));
}

bool CUdpSocket::WaitReadable(unsigned int ms)
{
	if (fd < 0)
		return false;
	pollfd p = {fd, POLLIN, 0};
	// Timeout (0), error or a signal (-1), and revents without POLLIN all give false.
	return poll(&p, 1, int(ms)) > 0 && (p.revents & POLLIN) != 0;
}
