#ifndef YOX_TESTS_SUPPORT_RAWWIREPEER_H
#define YOX_TESTS_SUPPORT_RAWWIREPEER_H

// A peer driven by hand, for attacks on the real server: a plain UDP socket
// that speaks the connection handshake and the connection's datagrams
// through the wire codecs, and lets the test choose every field (message
// numbers, reliabilities, ordering, split fields, acknowledgements) or send
// bytes that are no datagram at all. It keeps no resend state: what it sends
// goes once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/BitStream.h"
#include "net/MessageIdentifiers.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/Datagram.h"

// One message of a crafted datagram: its header as it goes on the wire and
// the bytes it carries (at least the header's bits).
struct CRawMessage
{
	Datagram::CMessageHeader header;
	std::vector<unsigned char> bytes;
};

// A non-blocking UDP socket bound to address and a free port; -1 on failure.
inline int BindUdpOn(const std::string &address)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	inet_pton(AF_INET, address.c_str(), &local.sin_addr);
	if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0)
	{
		close(fd);
		fd = -1;
	}
	return fd;
}

// 127.0.0.1:port.
inline sockaddr_in LoopbackServer(unsigned short port)
{
	sockaddr_in server = {};
	server.sin_family = AF_INET;
	server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	server.sin_port = htons(port);
	return server;
}

class CRawWirePeer
{
public:
	CRawWirePeer(const std::string &bindAddress, unsigned short serverPort)
	    : fd(BindUdpOn(bindAddress)), server(LoopbackServer(serverPort))
	{
	}
	~CRawWirePeer()
	{
		if (fd >= 0)
			close(fd);
	}
	CRawWirePeer(const CRawWirePeer &) = delete;
	CRawWirePeer &operator=(const CRawWirePeer &) = delete;

	bool IsOpen() const { return fd >= 0; }

	// Any bytes as one datagram, none too.
	void SendBytes(const unsigned char *data, size_t length)
	{
		if (fd >= 0)
			sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&server), sizeof(server));
	}
	void SendBytes(const std::vector<unsigned char> &data) { SendBytes(data.data(), data.size()); }

	// [id][0], as the offline messages go.
	void SendOffline(uint8_t id)
	{
		const unsigned char message[ConnectionWire::kOfflineMessageSize] = {id, 0};
		SendBytes(message, sizeof(message));
	}

	// A message with this peer's next message number; ordered and sequenced
	// ones take the next index of channel 0.
	CRawMessage Next(const std::vector<unsigned char> &bytes, PacketReliability reliability)
	{
		CRawMessage m;
		m.header = Datagram::CMessageHeader();
		m.header.number = nextNumber++;
		m.header.reliability = reliability;
		if (reliability == RELIABLE_ORDERED)
			m.header.orderingIndex = nextOrdered++;
		else if (Datagram::HasOrdering(reliability))
			m.header.orderingIndex = nextSequenced++;
		m.header.bits = BitSize_t(bytes.size() * 8);
		m.bytes = bytes;
		return m;
	}
	// Takes count message numbers for messages the caller numbers itself.
	uint32_t TakeNumbers(uint32_t count)
	{
		uint32_t first = nextNumber;
		nextNumber += count;
		return first;
	}

	// One datagram: as many of the ranges and then of the messages as fit.
	// False when any was left out.
	bool SendDatagram(const std::vector<CRawMessage> &messages, const std::vector<Datagram::CAckRange> &acks = {})
	{
		bool all = writer.Begin(Now(), peerSendTime, acks.data(), acks.size()) == acks.size();
		for (const CRawMessage &m : messages)
			all = writer.Add(m.header, m.bytes.data()) && all;
		size_t length = 0;
		const unsigned char *bytes = writer.Finish(length);
		SendBytes(bytes, length);
		return all;
	}
	// One message in a datagram of its own; its message number.
	uint32_t SendMessage(const std::vector<unsigned char> &bytes, PacketReliability reliability)
	{
		CRawMessage m = Next(bytes, reliability);
		SendDatagram({m});
		return m.header.number;
	}

	// [9 0] every 500 ms until an offline answer comes, as a client asks for
	// a slot: the answer's identifier (10 is a slot), 0 for none in time.
	uint8_t AskForSlot(int timeoutMs)
	{
		Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
		for (int attempt = 0; attempt < 8 && Clock::now() < end; attempt++)
		{
			offlineAnswer = 0;
			SendOffline(ID_OPEN_CONNECTION_REQUEST);
			if (Pump(std::min(500, LeftMs(end)), kAnyOffline))
				return offlineAnswer;
		}
		return 0;
	}

	// [4][password], reliable, as the first message of the connection.
	uint32_t SendRequest(const std::string &password)
	{
		RakNet::BitStream request;
		ConnectionWire::WriteConnectionRequest(request, reinterpret_cast<const unsigned char *>(password.data()),
		                                       password.size());
		return SendMessage(BytesOf(request), RELIABLE);
	}

	// The accept that answers a request; [17] goes back at once, as a 3.25
	// client sends it.
	bool AwaitAccept(int timeoutMs)
	{
		std::vector<unsigned char> message;
		ConnectionWire::CAccept accept;
		if (!Pump(timeoutMs, ID_CONNECTION_REQUEST_ACCEPTED, &message) ||
		    !ConnectionWire::ReadAccept(message.data(), message.size(), accept))
			return false;
		RakNet::BitStream incoming;
		ConnectionWire::WriteNewIncoming(incoming, ConnectionWire::CNewIncoming{accept.server, accept.client});
		SendMessage(BytesOf(incoming), RELIABLE);
		return true;
	}

	// The whole handshake without a password; true once accepted.
	bool Connect(int timeoutMs)
	{
		Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
		if (AskForSlot(timeoutMs) != ID_OPEN_CONNECTION_REPLY)
			return false;
		SendRequest("");
		return AwaitAccept(LeftMs(end));
	}

	// Reads what the server sends for up to timeoutMs, acknowledging every
	// reliable message at once. Stops early at the first message (or offline
	// datagram, for kAnyOffline) whose first byte is stopAt; true then, and
	// the message is copied to found.
	static constexpr int kNoStop = -1;
	static constexpr int kAnyOffline = -2;
	// The accept or any refusal inside the connection.
	static constexpr int kAnyAnswer = -3;
	bool Pump(int timeoutMs, int stopAt = kNoStop, std::vector<unsigned char> *found = nullptr)
	{
		Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
		unsigned char buffer[2048];
		for (int i = 0; i < 100000 && fd >= 0; i++)
		{
			pollfd p = {fd, POLLIN, 0};
			if (poll(&p, 1, LeftMs(end)) <= 0)
				return false;
			ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
			if (n > 0 && Read(buffer, size_t(n), stopAt, found))
				return true;
		}
		return false;
	}

	// Pumps until the server has acknowledged the message number.
	bool AwaitAck(uint32_t number, int timeoutMs)
	{
		Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
		for (int i = 0; i < 1000 && !IsAcked(number); i++)
			if (!Pump(std::min(10, LeftMs(end))) && Clock::now() >= end)
				break;
		return IsAcked(number);
	}

	uint8_t OfflineAnswer() const { return offlineAnswer; }

	// The answer to a connection request: 14, or 18, 22 or 23; 0 for none in
	// time.
	uint8_t AwaitAnswer(int timeoutMs)
	{
		std::vector<unsigned char> message;
		return Pump(timeoutMs, kAnyAnswer, &message) ? message[0] : 0;
	}

	static std::vector<unsigned char> BytesOf(const RakNet::BitStream &stream)
	{
		return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
	}

private:
	using Clock = std::chrono::steady_clock;
	// The latest acknowledgement ranges the server sent, for AwaitAck.
	static constexpr size_t kMaxKeptAcks = 1024;

	static RakNetTime Now()
	{
		static const Clock::time_point start = Clock::now();
		return RakNetTime(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
	}
	static int LeftMs(Clock::time_point end)
	{
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
		return left > 0 ? int(left) : 0;
	}

	static bool Stops(int stopAt, unsigned char id)
	{
		if (stopAt == kAnyAnswer)
			return id == ID_CONNECTION_REQUEST_ACCEPTED || id == ID_NO_FREE_INCOMING_CONNECTIONS ||
			       id == ID_CONNECTION_BANNED || id == ID_INVALID_PASSWORD;
		return stopAt >= 0 && id == stopAt;
	}

	bool IsAcked(uint32_t number) const
	{
		for (const Datagram::CAckRange &r : acksSeen)
			if (r.min <= number && number <= r.max)
				return true;
		return false;
	}

	bool Read(const unsigned char *data, size_t length, int stopAt, std::vector<unsigned char> *found)
	{
		if (length <= ConnectionWire::kOfflineMessageSize)
		{
			offlineAnswer = data[0];
			return stopAt == kAnyOffline || stopAt == data[0];
		}
		Datagram::CDatagramReader reader(data, length);
		Datagram::CAckRange range;
		while (reader.NextRange(range))
		{
			if (acksSeen.size() >= kMaxKeptAcks)
				acksSeen.erase(acksSeen.begin());
			acksSeen.push_back(range);
		}
		if (!reader.HasMessages())
			return false;
		peerSendTime = reader.SendTime();
		std::vector<Datagram::CAckRange> toAck;
		bool stopped = false;
		Datagram::CMessageHeader header;
		const unsigned char *payload = nullptr;
		while (reader.NextMessage(header, payload))
		{
			if (Datagram::IsReliable(header.reliability))
				toAck.push_back(Datagram::CAckRange{header.number, header.number});
			if (!stopped && !header.split && Stops(stopAt, payload[0]))
			{
				stopped = true;
				if (found)
					found->assign(payload, payload + Datagram::BytesOfBits(header.bits));
			}
		}
		if (!toAck.empty())
		{
			std::sort(toAck.begin(), toAck.end(),
			          [](const Datagram::CAckRange &a, const Datagram::CAckRange &b) { return a.min < b.min; });
			SendDatagram({}, toAck);
		}
		return stopped;
	}

	int fd;
	sockaddr_in server;
	Datagram::CDatagramWriter writer;
	uint32_t nextNumber = 0;
	uint32_t nextOrdered = 0;
	uint32_t nextSequenced = 0;
	uint32_t peerSendTime = 0;
	uint8_t offlineAnswer = 0;
	std::vector<Datagram::CAckRange> acksSeen;
};

#endif
