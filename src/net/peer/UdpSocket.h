#ifndef YOX_NET_UDPSOCKET_H
#define YOX_NET_UDPSOCKET_H

// The peer's one non-blocking UDP socket, read and written in batches: a
// cycle drains everything waiting in one go (whatever the datagrams hold) and
// sends what it produced in one go.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetTypes.h"
#include "net/wire/DatagramBatch.h"

// Datagrams received in one call of ReceiveBatch.
struct CReceivedBatch
{
	// Longer datagrams are not the wire's: they are read truncated and
	// dropped.
	static constexpr size_t kMaxDatagram = 1500;
	static constexpr unsigned int kCapacity = 64;

	unsigned char data[kCapacity][kMaxDatagram];
	size_t lengths[kCapacity];
	SystemAddress from[kCapacity];
	bool truncated[kCapacity];
	unsigned int count = 0;
};

// Datagrams to send, back to back in one buffer, each with its receiver. A
// connection's layer writes its datagrams straight into it (as a
// CDatagramBatch); their receivers follow (AddReceiver).
struct COutgoingBatch : CDatagramBatch
{
	std::vector<SystemAddress> to;

	void Add(const unsigned char *data, size_t length, const SystemAddress &receiver);
	// The datagrams written since the last receiver was given go to receiver.
	void AddReceiver(const SystemAddress &receiver) { to.resize(lengths.size(), receiver); }
	bool Empty() const { return lengths.empty(); }
	void Clear();
};

class CUdpSocket
{
public:
	CUdpSocket() = default;
	~CUdpSocket();
	CUdpSocket(const CUdpSocket &) = delete;
	CUdpSocket &operator=(const CUdpSocket &) = delete;

	// Binds to address (dotted; empty for every address) and port (0: any
	// free one). False when it cannot, with errno telling why (EINVAL for an
	// address that is not dotted).
	bool Open(const char *address, unsigned short port);
	void Close();
	bool IsOpen() const { return fd >= 0; }
	// The bound address and port.
	SystemAddress LocalAddress() const;

	// Reads what is waiting, up to the batch's capacity; the count read (0
	// when nothing waits).
	unsigned int ReceiveBatch(CReceivedBatch &batch);
	// Sends every datagram of the batch and empties it. A datagram the kernel
	// refuses is dropped, as the wire may drop any.
	void SendBatch(COutgoingBatch &batch);
	void SendTo(const unsigned char *data, size_t length, const SystemAddress &receiver);
	// Waits up to ms for a datagram to read; true when one waits.
	bool WaitReadable(unsigned int ms);

private:
	int fd = -1;
};

#endif
