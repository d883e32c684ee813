#ifndef YOX_TOOLS_LOAD_LOADCLIENT_H
#define YOX_TOOLS_LOAD_LOADCLIENT_H

// One player of the load generator on a UDP socket of its own: it opens the
// connection as a 3.25 client does, joins, spawns when the world download
// ends and then sends on-foot synchronisation on a fixed schedule. Relays of
// the others' messages come back with the time their datagram was read.
// No thread of its own: a worker drives many of these.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/BitStream.h"
#include "net/NetTypes.h"
#include "net/peer/UdpSocket.h"
#include "net/reliability/ReliabilityLayer.h"

inline uint64_t NowUs()
{
	using namespace std::chrono;
	return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// A relayed on-foot message as the receiver saw it.
struct CRelay
{
	uint64_t stampUs;   // the sender's send time, carried in the message
	uint64_t arrivalUs; // when the datagram holding it was read
	bool reliable;      // it came with a reliable type
};

class CLoadClient
{
public:
	enum EState
	{
		kIdle,
		kOpening,    // open-connection requests sent
		kRequesting, // connection request sent
		kJoining,    // accepted, "ClientJoin" sent, the world downloading
		kSpawned,    // "NewSpawn" sent, synchronising
		kLeaving,    // our notice sent, until it is acknowledged
		kGone,
	};

	// The size of the on-foot record, and where the load generator's own
	// fields sit in it (relays copy the record unchanged).
	static constexpr size_t kOnFootSize = 54;
	static constexpr size_t kStampOffset = 40;    // u64 send time, steady clock µs
	static constexpr size_t kSequenceOffset = 48; // u32 counter of the client

	CLoadClient() = default;
	CLoadClient(const CLoadClient &) = delete;
	CLoadClient &operator=(const CLoadClient &) = delete;

	// number names the client ("LoadN"), picks its grid point and, with
	// phaseUs and periodUs, its send schedule. False when no socket opens.
	bool Open(int number, const SystemAddress &server, uint64_t phaseUs, uint64_t periodUs);
	// Reads what waits on the socket (a bounded amount); relays are appended.
	void Receive(CReceivedBatch &batch, std::vector<CRelay> &relays);
	bool IsSendDue(uint64_t nowUs) const { return state == kSpawned && nowUs >= nextSendUs; }
	// Queues the next on-foot message; returns its stamp and, in lateUs, how
	// far behind its schedule it went.
	uint64_t SendOnFoot(uint64_t nowUs, uint64_t &lateUs);
	// Timers and time-outs, then sends what the connection has queued.
	void Service(uint64_t nowUs);
	// Closes with notice; the client is gone once that is acknowledged or
	// after a while.
	void Leave(uint64_t nowUs);

	EState State() const { return state; }
	// The identifier that ended the client (15, 18, 19, 20, 22, 23), or 0
	// when it left by itself.
	unsigned char EndCode() const { return endCode; }
	int Number() const { return number; }
	uint64_t NextSendUs() const { return nextSendUs; }

private:
	void OnDatagram(const unsigned char *data, size_t length, uint64_t arrivalUs, std::vector<CRelay> &relays);
	void OnOpenReply(RakNetTime now);
	void OnMessage(const CDeliveredMessage &message, uint64_t arrivalUs, std::vector<CRelay> &relays);
	void OnAccept(const CDeliveredMessage &message, RakNetTime now);
	void OnPing(const CDeliveredMessage &message, RakNetTime now);
	void OnCall(const CDeliveredMessage &message, RakNetTime now);
	void OnRelay(const CDeliveredMessage &message, uint64_t arrivalUs, std::vector<CRelay> &relays);
	void SendJoin(RakNetTime now);
	void Spawn(RakNetTime now);
	void KeepAlive(RakNetTime now);
	void Flush(RakNetTime now);
	void SendMessage(const RakNet::BitStream &message, PacketReliability reliability, RakNetTime now);
	void SendCall(const char *name, const RakNet::BitStream &payload, RakNetTime now);
	void End(unsigned char code);

	int number = 0;
	SystemAddress server = UNASSIGNED_SYSTEM_ADDRESS;
	CUdpSocket socket;
	std::unique_ptr<CReliabilityLayer> layer;
	EState state = kIdle;
	unsigned char endCode = 0;
	RakNetTime since = 0; // when the current state began
	RakNetTime lastAttempt = 0;
	unsigned int attempts = 0;
	float x = 0, y = 0;
	uint64_t phaseUs = 0;
	uint64_t periodUs = 0;
	uint64_t nextSendUs = 0;
	uint32_t sequence = 0;
	std::vector<CDeliveredMessage> delivered;
	CDatagramBatch datagrams;
	COutgoingBatch outgoing;
};

#endif
