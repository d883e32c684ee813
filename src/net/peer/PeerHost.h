#ifndef YOX_NET_PEERHOST_H
#define YOX_NET_PEERHOST_H

// The machinery behind RakPeerInterface: the UDP socket and its network
// thread, and the dispatch of what arrives and of what the program calls.
// Beside it, guarded by its one lock: the connection table (slots, indices,
// each connection's reliability layer), the inbox of what waits for the
// program, the names of the remote procedure calls, and the fan-out of
// messages to many connections.
//
// Its methods live in files by topic: PeerHost.cpp (start, stop, settings),
// PeerThread.cpp (the network cycle, which the network thread runs, or the
// program while it waits for messages), PeerTimers.cpp (each
// connection's timers), PeerDatagrams.cpp (what is done with a datagram),
// PeerAdmission.cpp (who may connect), PeerConnect.cpp (our own attempts),
// PeerLinkMessages.cpp (the connection layer's own messages),
// PeerDelivery.cpp (into the inbox), PeerClose.cpp (ends of connections),
// PeerSend.cpp, PeerCalls.cpp and PeerProgram.cpp (the program's side). A
// message to many connections waits in the fan-out (FanOut.h) until each
// slot's update.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/BitStream.h"
#include "net/NetTypes.h"
#include "net/peer/AnswerBudget.h"
#include "net/peer/BanList.h"
#include "net/peer/CallNames.h"
#include "net/peer/ConnectionTable.h"
#include "net/peer/CycleTimer.h"
#include "net/peer/FanOut.h"
#include "net/peer/HostLock.h"
#include "net/peer/PasswordGuard.h"
#include "net/peer/PeerInbox.h"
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
	void SetUnhandledRpc(RPCFunction function);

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

	typedef CConnectionTable::CSlot CSlot;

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

	// The layer's own deadlines run on a steady clock: tests replace the
	// program's clock and must not time connections out by doing so.
	static RakNetTime Now();

	// Start and stop (PeerHost.cpp).
	// The connections of a start, none yet.
	void PrepareSlots(unsigned short maxConnections);
	void ClearLocked();

	// The network thread (PeerThread.cpp).
	using CycleClock = std::chrono::steady_clock;
	void ThreadMain();
	// When the network thread runs the next cycle.
	CycleClock::time_point CycleDue() const;
	// Runs a cycle (either thread, holding the lock) and sets when the next
	// is due; true when datagrams were left in the socket.
	bool RunCycle(CycleClock::time_point at, COutgoingBatch &out, bool byProgram);
	// What a cycle read of the socket: how many datagrams, and whether it
	// left some there for the next cycle.
	struct SDrain
	{
		unsigned int read;
		bool left;
	};
	// byProgram: the program's thread runs it, and flushes after it.
	SDrain Cycle(RakNetTime now, COutgoingBatch &out, bool byProgram = false);
	SDrain DrainSocket(RakNetTime now, COutgoingBatch &out);
	// When the cycle after one that ended at end, having read what drain
	// says, is due.
	CycleClock::time_point NextCycleAfter(const SDrain &drain, CycleClock::time_point end);
	// ackDelay: how long the acks of a connection may wait for data to go
	// with (Update).
	void UpdateSlot(int slot, RakNetTime now, COutgoingBatch &out, RakNetTime ackDelay = 0);
	void FlushLocked(COutgoingBatch &out);
	void SendOut(COutgoingBatch &out);
	// Sends out with the host's lock given up (the guard stays unlocked).
	void SendUnlocked(CHostGuard &guard, COutgoingBatch &out);

	// Each connection's timers (PeerTimers.cpp).
	void ServiceSlots(RakNetTime now, COutgoingBatch &out, bool leaveFanOut);
	void ServiceSlot(int slot, RakNetTime now);
	RakNetTime ProbeAfter() const;

	// What is done with a datagram (PeerDatagrams.cpp).
	void OnDatagram(const unsigned char *data, size_t length, const SystemAddress &from, RakNetTime now,
	                COutgoingBatch &out);
	void OnOffline(const unsigned char *data, size_t length, const SystemAddress &from, int slot, RakNetTime now,
	               COutgoingBatch &out);
	void OnOpenRequest(const SystemAddress &from, COutgoingBatch &out);

	// Who may connect: the exchange with a stranger (PeerAdmission.cpp).
	void OnStrangerDatagram(const unsigned char *data, size_t length, const SystemAddress &from, RakNetTime now,
	                        COutgoingBatch &out);
	static bool FindConnectionRequest(const unsigned char *data, size_t length, CStrangerRequest &request);
	unsigned char RefusalAtOnce(const SystemAddress &address, RakNetTime now);
	bool PasswordMatches(const unsigned char *offered, size_t length) const;
	void Challenge(const SystemAddress &to, bool passwordRight, RakNetTime now, COutgoingBatch &out);
	void OnProof(const SystemAddress &from, bool passwordRight, const unsigned char *data, size_t length,
	             RakNetTime now, COutgoingBatch &out);
	void Refuse(const SystemAddress &to, unsigned char refusal, uint32_t requestNumber, uint32_t number,
	            uint32_t echoTime, RakNetTime now, COutgoingBatch &out);
	void SendAnswer(const SystemAddress &to, RakNetTime now, COutgoingBatch &out);
	bool Accept(int slot, RakNetTime now);
	SystemAddress ServerAddressFor(const SystemAddress &client) const;

	// Our own attempts (PeerConnect.cpp).
	void RetryOpen(int slot, RakNetTime now);
	void OnOpenReply(int slot, RakNetTime now);
	void OnAccept(int slot, const CDeliveredMessage &message, RakNetTime now);
	void OnRefused(int slot, unsigned char code);

	// Inside a connection (PeerLinkMessages.cpp).
	void OnMessage(int slot, CDeliveredMessage &message, RakNetTime now);
	void OnPing(int slot, const CDeliveredMessage &message, RakNetTime now);
	void OnPong(int slot, const CDeliveredMessage &message, RakNetTime now);
	void SendInternal(int slot, const RakNet::BitStream &message, PacketReliability reliability, RakNetTime now);
	void SendPing(int slot, PacketReliability reliability, RakNetTime now);

	// Into the inbox (PeerDelivery.cpp).
	// A connection index for the slot, and its account in the inbox.
	int TakeIndex(int slot, bool incoming);
	// Takes the message's bytes.
	void Deliver(int slot, CDeliveredMessage &message);
	void Notice(unsigned char id, int index, const SystemAddress &address);

	// Ends of connections (PeerClose.cpp).
	void CloseSlot(int slot, bool notify);
	void SendGoodbye(int slot, RakNetTime now);
	void EndConnection(int slot, unsigned char notice);
	// A connection past a bound of what arrives: the program hears of it as
	// of a lost one, the peer gets the notice, the log the bound.
	void CutOff(int slot, RakNetTime now);
	void FreeSlot(int slot);

	// The program's side (PeerSend.cpp, PeerCalls.cpp, PeerProgram.cpp).
	int ConnectedSlotOf(int index) const;
	bool SendToIndex(int index, const unsigned char *data, size_t length, PacketReliability reliability,
	                 uint8_t channel, RakNetTime now, unsigned int key = 0);
	// Queues to the slot's layer what the fan-out holds for it: before
	// anything else is queued to that layer, and before its update.
	void TakeFanOut(int slot, RakNetTime now);
	// The same at the slot's update, writing what can go at once straight
	// into out.
	void TakeFanOutInto(int slot, RakNetTime now, CDatagramBatch &out);
	void TakeAllFanOut(RakNetTime now);
	void RunRpc(const CPeerInbox::CEntry &in);
	void AnnounceCallIndex(int index, uint32_t generation, uint8_t callIndex, const std::string &name);
	void OnRpcMapping(int slot, const CDeliveredMessage &message);
	Packet *MakePacket(CPeerInbox::CEntry &in);

	RakPeerInterface *owner;
	// Guards everything below but the socket's sends, and the objects beside
	// the host.
	mutable CHostLock lock;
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
	// When the next cycle is due, and whether the program is waiting for
	// messages (and so runs it).
	CycleClock::time_point nextCycle;
	bool programWaits = false;
	// When the network thread wakes to run a cycle.
	CCycleTimer cycleTimer;
	// The last cycle left datagrams in the socket, or read them at a rate
	// that brings the next cycle forward.
	bool lastCycleBehind = false;
	CycleClock::time_point lastCycleEnd;
	// A connection's reliable data waited on a short path at the end of the
	// last cycle (CReliabilityLayer::WaitsOnShortPath).
	bool heldOnShortPath = false;

	CConnectionTable table{lock};
	CPeerInbox inbox{lock};
	CCallNames calls{lock};
	// Messages to many connections, until each slot's layer takes them.
	CFanOut fanOut;
	// Lines for TakeLogLines, at most kMaxLogLines (PeerClose.cpp).
	std::vector<std::string> logLines;
	std::vector<CDeliveredMessage> scratch;
	Datagram::CDatagramWriter answerWriter;
	// What the program's thread sends after its handlers (Receive, Flush).
	COutgoingBatch programOut;
};

#endif
