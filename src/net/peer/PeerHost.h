#ifndef YOX_NET_PEERHOST_H
#define YOX_NET_PEERHOST_H

// The machinery behind RakPeerInterface: the UDP socket and its network
// thread, the connection handshake of the wire, one reliability layer per
// connection, the connection indices the program sees and the queue of
// received messages.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/BitStream.h"
#include "net/NetTypes.h"
#include "net/peer/AnswerBudget.h"
#include "net/peer/BanList.h"
#include "net/peer/PasswordGuard.h"
#include "net/peer/SourceCookies.h"
#include "net/peer/UdpSocket.h"
#include "net/reliability/ReliabilityLayer.h"
#include "net/wire/Datagram.h"

class RakPeerInterface;

class CPeerHost
{
public:
	explicit CPeerHost(RakPeerInterface *owner);
	~CPeerHost();

	bool Startup(unsigned short maxConnections, int threadSleepMs, const SocketDescriptor &socket);
	void Shutdown(unsigned int blockDuration);
	bool IsActive() const { return running; }

	void SetMaximumIncoming(unsigned short count);
	unsigned short GetMaximumIncoming() const;
	void SetPassword(const char *data, int length);
	void SetTimeout(RakNetTime ms);
	void SetPingResponse(const char *data, unsigned int length);
	void GetPingResponse(char **data, unsigned int *length);
	void Suspend(unsigned int ms);

	bool Connect(const char *hostName, unsigned short port, const char *password, int passwordLength);
	void Close(const SystemAddress &target, bool notify);
	void CloseLocked(const SystemAddress &target, bool notify);
	void CloseSlot(int slot, bool notify);

	Packet *Receive();
	bool WaitForMessage(unsigned int ms);
	static void Deallocate(Packet *packet);
	void Flush();
	// Lines for the server log (refused password guessers, connections cut
	// off), oldest first.
	void TakeLogLines(std::vector<std::string> &lines);
	bool Send(const unsigned char *data, size_t length, PacketReliability reliability, uint8_t channel,
	          const SystemAddress &target, bool broadcast);
	bool SendToIndices(const unsigned char *data, size_t length, PacketReliability reliability, uint8_t channel,
	                   const SystemIndex *targets, unsigned int count, unsigned int key = 0);
	bool SendRpc(const char *name, const unsigned char *payload, BitSize_t bits, PacketReliability reliability,
	             uint8_t channel, const SystemAddress &target, bool broadcast);

	void RegisterRpc(const char *name, RPCFunction function);
	void UnregisterRpc(const char *name);
	void SetUnhandledRpc(RPCFunction function) { unhandledRpc = function; }

	int IndexOf(const SystemAddress &address) const;
	SystemAddress AddressOf(int index) const;
	SystemAddress LocalAddress() const;
	unsigned short ConnectionCount() const;
	int LastPing(const SystemAddress &address) const;

	void Ban(const char *text, RakNetTime ms);
	void Unban(const char *text);
	void ClearBans();
	bool IsBanned(const char *text);

private:
	// Runs the host's handling of datagrams without the socket or the thread.
	friend class CPeerHostDriver;

	// A connection index as the program sees it. It stays taken until the
	// program is done with the connection: past the delivery of its end
	// (until that message is deallocated or the next Receive), so that
	// neither a queued message nor a call from a disconnect handler reaches a
	// newer connection.
	enum IndexState : uint8_t
	{
		kIndexFree,
		kIndexActive,
		kIndexLeaving,
	};
	struct IndexEntry
	{
		IndexState state = kIndexFree;
		bool incoming = false;
		int slot = -1;
		SystemAddress address = UNASSIGNED_SYSTEM_ADDRESS;
		uint32_t generation = 0;
		// Messages of this connection in the inbox.
		size_t queuedMessages = 0;
		size_t queuedBytes = 0;
	};

	// What a connection slot is doing.
	enum SlotState : uint8_t
	{
		kSlotFree,
		kSlotOpening,    // outgoing: open-connection requests sent
		kSlotRequesting, // outgoing: connection request sent
		kSlotAnswering,  // incoming: its request is read and accepted (within one call)
		kSlotConnected,  // accepted (incoming: from our accept on)
		kSlotClosing,    // closed with notice by us: until it is acknowledged
		kSlotEnding,     // the other side said goodbye: until our ack leaves
	};
	struct Slot
	{
		SlotState state = kSlotFree;
		SystemAddress address = UNASSIGNED_SYSTEM_ADDRESS;
		int index = -1;
		RakNetTime since = 0;
		RakNetTime lastAttempt = 0;
		unsigned int attempts = 0;
		RakNetTime lastProbe = 0;
		bool dirty = false;    // queued to since the last update
		bool overfull = false; // its messages passed the inbox bounds
		std::string password;  // outgoing: what to present
		std::unique_ptr<CReliabilityLayer> layer;
		// The call indices the other side announced for its handlers; our own
		// announcements already made, by our registration index.
		std::unordered_map<std::string, uint8_t> remoteCallIndex;
		std::vector<bool> announced;
		// Latency samples from pongs, for rewriting time stamps.
		int lowestPing = -1;
		int32_t clockDifferential = 0;
	};

	// What one connection may have waiting for the program. From a client:
	// more than it sends at 30 Hz while the program spends half a minute in
	// one handler, and little enough that another connection's message
	// behind them waits at most that many handler runs. From a server we
	// connected to: its whole world download at once, many times over.
	struct CInboxBound
	{
		size_t messages;
		size_t bytes;
	};
	static constexpr CInboxBound kInboxFromClient = {1024, 256 * 1024};
	static constexpr CInboxBound kInboxFromServer = {65536, 16 * 1024 * 1024};

	// A received message or a notice, waiting for Receive.
	struct Inbound
	{
		std::vector<unsigned char> data; // empty for a notice
		BitSize_t bits;
		unsigned char notice;
		int index;
		uint32_t generation;
		SystemAddress address;
	};

	// The connection slots and indices of a start, empty.
	void PrepareSlots(unsigned short maxConnections);

	// Network thread.
	void ThreadMain();
	// Both true when datagrams were left in the socket for the next cycle.
	bool Cycle(RakNetTime now, COutgoingBatch &out);
	bool DrainSocket(RakNetTime now, COutgoingBatch &out);
	void OnDatagram(const unsigned char *data, size_t length, const SystemAddress &from, RakNetTime now,
	                COutgoingBatch &out);
	void OnOffline(const unsigned char *data, size_t length, const SystemAddress &from, int slot, RakNetTime now,
	               COutgoingBatch &out);
	void OnOpenRequest(const SystemAddress &from, COutgoingBatch &out);
	void OnStrangerDatagram(const unsigned char *data, size_t length, const SystemAddress &from, RakNetTime now,
	                        COutgoingBatch &out);
	void OnMessage(int slot, CDeliveredMessage &message, RakNetTime now);
	void OnAccept(int slot, const CDeliveredMessage &message, RakNetTime now);
	void OnRefused(int slot, unsigned char code);
	void OnPing(int slot, const CDeliveredMessage &message, RakNetTime now);
	void OnPong(int slot, const CDeliveredMessage &message, RakNetTime now);
	void OnRpcMapping(int slot, const CDeliveredMessage &message);
	// Takes the message's bytes.
	void Deliver(int slot, CDeliveredMessage &message);
	// What a connection request from an address without a slot offers.
	struct CStrangerRequest
	{
		uint32_t number = 0;
		RakNetTime sendTime = 0;
		const unsigned char *password = nullptr;
		size_t passwordLength = 0;
	};
	// The stateless exchange before a slot: the client's request is its
	// first message; our first answer (a challenge or a refusal at once)
	// takes our first number, an answer after the challenge the next.
	static constexpr uint32_t kClientRequestNumber = 0;
	static constexpr uint32_t kFirstAnswerNumber = 0;
	static constexpr uint32_t kAnswerAfterChallenge = 1;
	static bool FindConnectionRequest(const unsigned char *data, size_t length, CStrangerRequest &request);
	void OnProof(const SystemAddress &from, bool passwordRight, const unsigned char *data, size_t length,
	             RakNetTime now, COutgoingBatch &out);
	void Challenge(const SystemAddress &to, bool passwordRight, RakNetTime now, COutgoingBatch &out);
	void Refuse(const SystemAddress &to, unsigned char refusal, uint32_t requestNumber, uint32_t number,
	            uint32_t echoTime, RakNetTime now, COutgoingBatch &out);
	void SendAnswer(const SystemAddress &to, RakNetTime now, COutgoingBatch &out);
	bool Accept(int slot, RakNetTime now);
	unsigned char RefusalAtOnce(const SystemAddress &address, RakNetTime now);
	bool PasswordMatches(const unsigned char *offered, size_t length) const;
	void Dequeued(const Inbound &in);
	void ServiceSlots(RakNetTime now, COutgoingBatch &out);
	void ServiceSlot(int slot, RakNetTime now);
	void UpdateSlot(int slot, RakNetTime now, COutgoingBatch &out);
	void MarkDirty(int slot);
	RakNetTime ProbeAfter() const;

	// Slots and indices.
	int NewSlot(const SystemAddress &address, SlotState state, RakNetTime now);
	void FreeSlot(int slot);
	int FindSlot(const SystemAddress &address) const;
	void EndConnection(int slot, unsigned char notice);
	// A connection past a bound of what arrives: the program hears of it as
	// of a lost one, the peer gets the notice, the log the bound.
	void CutOff(int slot, RakNetTime now);
	void SendGoodbye(int slot, RakNetTime now);
	int TakeIndex(int slot, bool incoming);
	void ReleaseIndex(int index, uint32_t generation);
	void ReleaseDelivered();
	int FindIndex(const SystemAddress &address) const;
	unsigned short IncomingCount() const;
	bool HasNoConnectionsLocked() const;
	void Notice(unsigned char id, int index, const SystemAddress &address);
	void SendInternal(int slot, const RakNet::BitStream &message, PacketReliability reliability, RakNetTime now);
	void SendPing(int slot, PacketReliability reliability, RakNetTime now);
	SystemAddress ServerAddressFor(const SystemAddress &client) const;
	bool SendToIndex(int index, const unsigned char *data, size_t length, PacketReliability reliability,
	                 uint8_t channel, RakNetTime now, unsigned int key = 0);
	void FlushLocked(COutgoingBatch &out);
	void SendOut(COutgoingBatch &out);

	// Program side.
	Packet *MakePacket(Inbound &in);
	void RunRpc(const Inbound &in);
	void AnnounceCallIndex(int index, uint32_t generation, uint8_t callIndex, const std::string &name);
	void ClearLocked();

	// The layer's own deadlines run on a steady clock: tests replace the
	// program's clock and must not time connections out by doing so.
	static RakNetTime Now();

	RakPeerInterface *owner;
	mutable std::mutex lock;
	// Both threads send their batches outside the lock. This one is taken
	// before the lock is let go, so that batches leave in the order they
	// were built: a later datagram sent first would make the other side drop
	// an earlier one's sequenced messages as old.
	std::mutex sendLock;
	// Signalled when the inbox gets a message or the thread stops.
	std::condition_variable inboxReady;
	CUdpSocket socket;
	std::unique_ptr<CReceivedBatch> received;
	std::thread thread;
	std::atomic<bool> running{false};
	int sleepMs = 10;

	// The first local IPv4 address other than loopback, for accepts of a
	// socket bound to every address.
	uint32_t firstLocalAddress = 0;
	unsigned short maxIncoming = 0;
	std::string password;
	RakNetTime timeoutMs = 10000;
	std::vector<char> pingResponse;
	CBanList bans;
	CPasswordGuard passwordGuard;
	CAnswerBudget answerBudget;
	CSourceCookies cookies;
	RakNetTime suspendedUntil = 0;
	bool suspended = false;

	std::vector<IndexEntry> indices;
	std::vector<Slot> slots;
	std::unordered_map<uint64_t, int> slotByAddress; // address and port -> slot
	std::deque<Inbound> inbox;
	// Ends of connections delivered to the program and not yet released.
	std::vector<std::pair<int, uint32_t>> delivered;
	std::vector<int> dirtySlots;
	// Lines for TakeLogLines, at most kMaxLogLines (PeerSlots.cpp).
	std::vector<std::string> logLines;
	std::vector<CDeliveredMessage> scratch;
	CDatagramBatch datagrams;
	Datagram::CDatagramWriter answerWriter;
	// What the program's thread sends after its handlers (Receive, Flush).
	COutgoingBatch programOut;

	std::unordered_map<std::string, RPCFunction> rpcs;
	// Our call indices: the order of first registration, for the index form.
	std::vector<std::string> callNames;
	RPCFunction unhandledRpc = nullptr;
};

#endif
