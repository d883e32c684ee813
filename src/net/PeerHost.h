#ifndef YOX_NET_PEERHOST_H
#define YOX_NET_PEERHOST_H

// The machinery behind RakPeerInterface: the ENet host, its network thread,
// the handshake, connection indices and the queue of received messages.

#include <enet/enet.h>

#include <atomic>
#include <deque>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/BanList.h"
#include "net/Framing.h"
#include "net/NetTypes.h"

class RakPeerInterface;

class CPeerHost
{
public:
	explicit CPeerHost(RakPeerInterface *owner);
	~CPeerHost();

	bool Startup(unsigned short maxConnections, int threadSleepMs, const SocketDescriptor &socket);
	void Shutdown(unsigned int blockDuration);
	bool IsActive() const { return enet != nullptr; }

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
	void DropQueued(int index);
	bool Send(const unsigned char *data, size_t length, PacketReliability reliability, const SystemAddress &target,
	          bool broadcast);
	bool SendToIndices(const unsigned char *data, size_t length, PacketReliability reliability,
	                   const SystemIndex *targets, unsigned int count);
	bool SendRpc(const char *name, const unsigned char *payload, BitSize_t bits, PacketReliability reliability,
	             const SystemAddress &target, bool broadcast);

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
	// A connection index as the program sees it. It stays taken until the
	// program has received the notice of the connection's end, so that a
	// queued message never names a newer connection.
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
		ENetPeer *peer = nullptr;
		SystemAddress address = UNASSIGNED_SYSTEM_ADDRESS;
		uint32_t generation = 0;
	};

	// What an ENet peer slot is doing.
	enum SlotState : uint8_t
	{
		kSlotIdle,
		kSlotHandshaking, // incoming, waiting for the hello
		kSlotConnecting,  // outgoing, waiting for the ENet connect
		kSlotAwaitAccept, // outgoing, hello sent
		kSlotAccepted,
		kSlotClosing, // closed or refused by us; the rest is ignored
	};
	struct Slot
	{
		SlotState state = kSlotIdle;
		int index = -1;
		RakNetTime since = 0;
		std::string password; // outgoing: what to present
	};

	// A received message or a notice, waiting for Receive. Data messages keep
	// the ENet packet they came in.
	struct Inbound
	{
		ENetPacket *packet;
		unsigned char notice;
		int index;
		uint32_t generation;
		SystemAddress address;
	};

	void ThreadMain();
	void ServiceOnce();
	bool HasNoPeersLocked() const;
	template <class Deliver>
	bool SendShared(const unsigned char *data, size_t length, PacketReliability reliability, Deliver deliver);
	void OnEvent(const ENetEvent &event);
	void OnConnect(ENetPeer *peer, uint32_t data);
	void OnReceive(ENetPeer *peer, ENetPacket *packet, uint8_t channel);
	void OnDisconnect(ENetPeer *peer, uint32_t data);
	void OnHello(ENetPeer *peer, Slot &slot, const Framing::HelloFrame &hello);
	void OnAccepted(ENetPeer *peer, Slot &slot);
	void Refuse(ENetPeer *peer, Slot &slot, uint32_t code);
	void ExpireHandshakes(RakNetTime now);
	void ExpireSilent();
	static int InterceptThunk(ENetHost *host, ENetEvent *event);
	int Intercept();
	void AnswerPing(const uint8_t *request, const ENetAddress &from);
	void OnRefusalDatagram(const ENetAddress &from, uint8_t code);

	int TakeIndex(ENetPeer *peer, bool incoming);
	void FreeIndex(int index);
	int FindIndex(const SystemAddress &address) const;
	unsigned short IncomingCount() const;
	Slot &SlotOf(ENetPeer *peer) { return slots[size_t(peer - enet->peers)]; }
	void Notice(unsigned char id, int index, const SystemAddress &address);
	void ApplyTimeout(ENetPeer *peer);
	void ConfigurePeer(ENetPeer *peer);
	void FlushLocked();
	Packet *MakePacket(const Inbound &in);
	void RunRpc(const Inbound &in);
	bool SendLocked(ENetPacket *packet, uint8_t channel, const SystemAddress &target, bool broadcast);
	bool SendToEntry(const IndexEntry &entry, ENetPacket *packet, uint8_t channel);
	ENetPacket *SharedPacket(const unsigned char *data, size_t length, uint32_t flags);
	void ForgetSharedPacket();
	void ClearLocked();

	static constexpr enet_uint32 kPingInterval = 100;
	// The layer keeps its own deadlines on ENet's clock: tests replace the
	// program's clock and must not time out handshakes by doing so.
	static uint32_t Now() { return enet_time_get(); }

	RakPeerInterface *owner;
	mutable std::mutex lock;
	// Signalled when the inbox gets a message or the thread stops.
	std::condition_variable inboxReady;
	ENetHost *enet = nullptr;
	std::thread thread;
	std::atomic<bool> running{false};
	int sleepMs = 10;

	unsigned short maxConnections = 0;
	unsigned short maxIncoming = 0;
	std::string password;
	RakNetTime timeoutMs = 10000;
	std::vector<char> pingResponse;
	CBanList bans;
	RakNetTime suspendedUntil = 0;
	bool suspended = false;
	RakNetTime lastExpiry = 0;

	std::vector<IndexEntry> indices;
	std::unordered_map<uint64_t, int> byAddress; // address and port -> index
	std::vector<Slot> slots;
	std::deque<Inbound> inbox;
	bool dirty = false;
	// The last packet handed to ENet, reused while the same bytes go to more
	// connections (one relay fan-out shares one packet). Holds a reference.
	ENetPacket *shared = nullptr;

	std::unordered_map<std::string, RPCFunction> rpcs;
	RPCFunction unhandledRpc = nullptr;
};

#endif
