// The program's side of a peer: connecting, receiving, sending, indices.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>

#include "net/Framing.h"
#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/PeerHost.h"

namespace
{
// A delivered Packet and what it keeps alive.
struct CPacketBox
{
	Packet packet;
	ENetPacket *owner;
	unsigned char notice;
};

// Packs an address into one map key, the address above a 16-bit port: binaryAddress 5 with port
// 7777 gives 5 * 65536 + 7777 = 335457.
uint64_t AddressKey(const SystemAddress &a)
{
	return uint64_t(a.binaryAddress) << 16 | a.port;
}

bool ResolveHost(const char *name, ENetAddress &address)
{
	if (!name)
		return false;
	// The loopback name is turned into its literal so it never needs a name lookup; inet_pton then
	// takes any dotted literal, and only other names go to ENet's resolver, which returns 0 on
	// success.
	if (std::strcmp(name, "localhost") == 0)
		name = "127.0.0.1";
	if (inet_pton(AF_INET, name, &address.host) == 1)
		return true;
	return enet_address_set_host(&address, name) == 0;
}
} // namespace

bool CPeerHost::Connect(const char *hostName, unsigned short port, const char *passwordData, int passwordLength)
{
	ENetAddress address;
	if (!enet || !ResolveHost(hostName, address))
		return false;
	address.port = port;
	std::lock_guard<std::mutex> guard(lock);
	// Refuses a second connection to the same address and port while one is connecting, awaiting
	// acceptance or accepted. Slots are indexed like enet->peers, so both arrays are walked with
	// the same i.
	for (size_t i = 0; i < slots.size(); i++)
	{
		const ENetPeer &p = enet->peers[i];
		bool busy = slots[i].state == kSlotConnecting || slots[i].state == kSlotAwaitAccept ||
		            slots[i].state == kSlotAccepted;
		if (busy && p.address.host == address.host && p.address.port == address.port)
			return false;
	}
	// The protocol magic travels as the connect data, and the connection uses the wire's full set
	// of channels.
	ENetPeer *peer = enet_host_connect(enet, &address, Framing::kChannelCount, Framing::kProtocolMagic);
	if (!peer)
		return false;
	// Only the time-out: the connect command already carries the throttle
	// settings, and changing them before the answer fails the handshake.
	ApplyTimeout(peer);
	Slot &slot = SlotOf(peer);
	// The slot is reset first, so nothing left from the peer's previous use survives (such as an
	// old password).
	slot = Slot();
	slot.state = kSlotConnecting;
	slot.since = Now();
	if (passwordData && passwordLength > 0)
		slot.password.assign(passwordData, size_t(passwordLength));
	// Marks queued output, so the connect command goes out at the next flush.
	dirty = true;
	return true;
}

void CPeerHost::Close(const SystemAddress &target, bool notify)
{
	std::lock_guard<std::mutex> guard(lock);
	int index = FindIndex(target);
	if (index < 0)
		return;
	IndexEntry &entry = indices[size_t(index)];
	if (entry.peer)
	{
		// Once closing, the slot's remaining events are ignored, and the index is freed at once.
		// Messages of this connection still in the inbox then fail the index check in Receive and
		// are dropped.
		SlotOf(entry.peer).state = kSlotClosing;
		// After what is queued: the other side reads the code as a clean quit
		// or as a lost connection.
		enet_peer_disconnect_later(entry.peer, notify ? Framing::kCodeQuit : Framing::kCodeLost);
		dirty = true;
	}
	FreeIndex(index);
}

Packet *CPeerHost::Receive()
{
	std::unique_lock<std::mutex> guard(lock);
	for (;;)
	{
		if (inbox.empty())
		{
			// The handlers have run: send what they queued now rather than at
			// the network thread's next cycle.
			FlushLocked();
			return nullptr;
		}
		Inbound in = inbox.front();
		inbox.pop_front();
		if (in.index >= 0)
		{
			IndexEntry &entry = indices[size_t(in.index)];
			// Drops messages of a connection that has gone away. For example, index 3 is closed by
			// the program while a message of generation 5 waits. If index 3 is free, or has since
			// been taken again and bumped to generation 6, the message is destroyed unread.
			if (entry.state == kIndexFree || entry.generation != in.generation)
			{
				if (in.packet)
					enet_packet_destroy(in.packet);
				continue; // closed by the program meanwhile
			}
			// The index stays taken until the program reads this notice, so it is freed here and
			// not when the network thread saw the end.
			if (in.notice == ID_DISCONNECTION_NOTIFICATION || in.notice == ID_CONNECTION_LOST)
				FreeIndex(in.index);
		}
		if (in.packet && in.packet->data[0] == ID_RPC)
		{
			// The lock is released while the handler runs: handlers send, sending takes this
			// non-recursive mutex, and holding it here would deadlock.
			guard.unlock();
			RunRpc(in);
			enet_packet_destroy(in.packet);
			guard.lock();
			continue;
		}
		return MakePacket(in);
	}
}

bool CPeerHost::WaitForMessage(unsigned int ms)
{
	std::unique_lock<std::mutex> guard(lock);
	// False when the time runs out, or when the thread stops with the inbox still empty.
	return inboxReady.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !inbox.empty() || !running; }) &&
	       !inbox.empty();
}

void CPeerHost::Flush()
{
	std::lock_guard<std::mutex> guard(lock);
	FlushLocked();
}

void CPeerHost::FlushLocked()
{
	if (!dirty || !enet)
		return;
	enet_host_flush(enet);
	// The shared packet is only reused between flushes. After a flush the next send builds a new
	// one.
	ForgetSharedPacket();
	dirty = false;
}

void CPeerHost::DropQueued(int index)
{
	std::lock_guard<std::mutex> guard(lock);
	if (index < 0 || size_t(index) >= indices.size())
		return;
	uint32_t generation = indices[size_t(index)].generation;
	for (auto it = inbox.begin(); it != inbox.end();)
	{
		// Only messages of this connection's current generation are considered.
		if (it->index != index || it->generation != generation)
		{
			++it;
			continue;
		}
		// Stops at the first notice or remote call of this connection, so that message and
		// everything after it stay queued. Only data messages before it are dropped.
		if (!it->packet || it->packet->data[0] == ID_RPC)
			return;
		enet_packet_destroy(it->packet);
		it = inbox.erase(it);
	}
}

Packet *CPeerHost::MakePacket(const Inbound &in)
{
	CPacketBox *box = new CPacketBox;
	box->owner = in.packet;
	box->notice = in.notice;
	Packet &p = box->packet;
	// A notice carries no ENet packet. Its single identifier byte lives in the box, and data
	// points at it with length 1.
	p.systemIndex = in.index >= 0 ? SystemIndex(in.index) : UNASSIGNED_SYSTEM_INDEX;
	p.systemAddress = in.address;
	p.data = in.packet ? in.packet->data : &box->notice;
	p.length = in.packet ? unsigned(in.packet->dataLength) : 1;
	p.bitSize = p.length * 8;
	return &box->packet;
}

void CPeerHost::Deallocate(Packet *packet)
{
	if (!packet)
		return;
	// This cast only works because packet is the first member of CPacketBox, so the Packet address
	// handed out by MakePacket is the box's address.
	CPacketBox *box = reinterpret_cast<CPacketBox *>(packet);
	if (box->owner)
		enet_packet_destroy(box->owner);
	delete box;
}

// Runs on the program's thread without the lock: handlers send.
void CPeerHost::RunRpc(const Inbound &in)
{
	Framing::RpcFrame frame;
	if (!Framing::ParseRpc(in.packet->data, in.packet->dataLength, frame))
		return;
	std::string name(frame.name, frame.nameLength);
	auto found = rpcs.find(name);
	// A name without a handler falls to the unhandled-call handler, and with neither the call is
	// dropped.
	RPCFunction function = found != rpcs.end() ? found->second : unhandledRpc;
	if (!function)
		return;
	RPCParameters params;
	// A call with no bits gets a null input rather than a pointer into the frame.
	params.input = frame.bits ? const_cast<unsigned char *>(frame.payload) : nullptr;
	params.numberOfBitsOfData = frame.bits;
	params.sender = in.address;
	params.recipient = owner;
	// This pointer is only valid during the call, because name is destroyed when RunRpc returns.
	params.functionName = name.c_str();
	function(&params);
}

void CPeerHost::RegisterRpc(const char *name, RPCFunction function)
{
	if (name && function)
		rpcs[name] = function;
}

void CPeerHost::UnregisterRpc(const char *name)
{
	if (name)
		rpcs.erase(name);
}

// ENet's packet flags and channel for a reliability. ENet's unreliable
// packets on one channel are sequenced: a late one is dropped, never
// delivered after a newer one.
static void KindOf(PacketReliability reliability, uint32_t &flags, uint8_t &channel)
{
	flags = 0;
	channel = Framing::kUnreliableChannel;
	// The three reliable kinds share the reliable channel. UNRELIABLE goes unsequenced, and any
	// other kind keeps flags 0, so it is sequenced on the unreliable channel.
	if (reliability == RELIABLE || reliability == RELIABLE_ORDERED || reliability == RELIABLE_SEQUENCED)
	{
		flags = ENET_PACKET_FLAG_RELIABLE;
		channel = Framing::kReliableChannel;
	}
	else if (reliability == UNRELIABLE)
		flags = ENET_PACKET_FLAG_UNSEQUENCED;
}

// Under the lock: the cycle's shared packet for data, handed to deliver with
// its channel.
template <class Deliver>
bool CPeerHost::SendShared(const unsigned char *data, size_t length, PacketReliability reliability, Deliver deliver)
{
	// Null or empty data is refused before the lock is taken, and so is any send while the host is
	// not started.
	if (!data || length == 0)
		return false;
	uint32_t flags;
	uint8_t channel;
	KindOf(reliability, flags, channel);
	std::lock_guard<std::mutex> guard(lock);
	if (!enet)
		return false;
	ENetPacket *packet = SharedPacket(data, length, flags);
	dirty = true;
	return deliver(packet, channel);
}

bool CPeerHost::Send(const unsigned char *data, size_t length, PacketReliability reliability,
                     const SystemAddress &target, bool broadcast)
{
	return SendShared(data, length, reliability,
	                  [&](ENetPacket *packet, uint8_t channel) { return SendLocked(packet, channel, target, broadcast); });
}

bool CPeerHost::SendToIndices(const unsigned char *data, size_t length, PacketReliability reliability,
                              const SystemIndex *targets, unsigned int count)
{
	return SendShared(data, length, reliability, [&](ENetPacket *packet, uint8_t channel) {
		bool any = false;
		for (unsigned int i = 0; i < count; i++)
			any |= targets[i] < indices.size() && SendToEntry(indices[targets[i]], packet, channel);
		return any;
	});
}

bool CPeerHost::SendRpc(const char *name, const unsigned char *payload, BitSize_t bits,
                        PacketReliability reliability, const SystemAddress &target, bool broadcast)
{
	// The buffer is per thread and keeps its capacity between calls. It is cleared first, so no
	// earlier frame's bytes remain.
	static thread_local std::vector<unsigned char> frame;
	frame.clear();
	if (!Framing::EncodeRpc(name, payload, bits, frame))
		return false;
	return Send(frame.data(), frame.size(), reliability, target, broadcast);
}

bool CPeerHost::SendLocked(ENetPacket *packet, uint8_t channel, const SystemAddress &target, bool broadcast)
{
	if (!broadcast)
	{
		int index = FindIndex(target);
		return index >= 0 && SendToEntry(indices[size_t(index)], packet, channel);
	}
	bool any = false;
	for (const IndexEntry &e : indices)
		if (e.address != target)
			any |= SendToEntry(e, packet, channel);
	return any;
}

bool CPeerHost::SendToEntry(const IndexEntry &entry, ENetPacket *packet, uint8_t channel)
{
	return entry.state == kIndexActive && entry.peer && enet_peer_send(entry.peer, channel, packet) == 0;
}

ENetPacket *CPeerHost::SharedPacket(const unsigned char *data, size_t length, uint32_t flags)
{
	const uint32_t kKindFlags = ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED;
	// The packet is reused only for the same length, the same reliable and unsequenced bits, and
	// the same bytes. For example, one 40-byte message sent to three connections by three calls in
	// one cycle builds a single packet. Other flag bits are not compared.
	if (shared && shared->dataLength == length && (shared->flags & kKindFlags) == flags &&
	    std::memcmp(shared->data, data, length) == 0)
		return shared;
	ForgetSharedPacket();
	shared = enet_packet_create(data, length, flags);
	// This extra reference keeps the packet alive after ENet releases its own references, until
	// ForgetSharedPacket drops it.
	shared->referenceCount++;
	return shared;
}

void CPeerHost::ForgetSharedPacket()
{
	if (!shared)
		return;
	if (--shared->referenceCount == 0)
		enet_packet_destroy(shared);
	shared = nullptr;
}

int CPeerHost::TakeIndex(ENetPeer *peer, bool incoming)
{
	// The lowest free index is taken, and -1 means every index is in use, active or leaving.
	for (size_t i = 0; i < indices.size(); i++)
	{
		IndexEntry &e = indices[i];
		if (e.state != kIndexFree)
			continue;
		e.state = kIndexActive;
		e.incoming = incoming;
		e.peer = peer;
		e.address.binaryAddress = peer->address.host;
		e.address.port = peer->address.port;
		// Bumping the generation tells the new holder's messages apart from any still queued for
		// the previous one.
		e.generation++;
		byAddress[AddressKey(e.address)] = int(i);
		return int(i);
	}
	return -1;
}

void CPeerHost::FreeIndex(int index)
{
	IndexEntry &e = indices[size_t(index)];
	auto found = byAddress.find(AddressKey(e.address));
	// The map entry is removed only if it still names this index. Another index may have
	// registered the same address since then, for example a reconnect while the old index is
	// leaving.
	if (found != byAddress.end() && found->second == index)
		byAddress.erase(found);
	e.state = kIndexFree;
	e.peer = nullptr;
}

int CPeerHost::FindIndex(const SystemAddress &address) const
{
	auto found = byAddress.find(AddressKey(address));
	return found == byAddress.end() ? -1 : found->second;
}

unsigned short CPeerHost::IncomingCount() const
{
	unsigned short count = 0;
	for (const IndexEntry &e : indices)
		count += e.state == kIndexActive && e.incoming;
	return count;
}

int CPeerHost::IndexOf(const SystemAddress &address) const
{
	std::lock_guard<std::mutex> guard(lock);
	return FindIndex(address);
}

SystemAddress CPeerHost::AddressOf(int index) const
{
	std::lock_guard<std::mutex> guard(lock);
	// A leaving index still reports its address until the program has read its end notice.
	if (index < 0 || size_t(index) >= indices.size() || indices[size_t(index)].state == kIndexFree)
		return UNASSIGNED_SYSTEM_ADDRESS;
	return indices[size_t(index)].address;
}

unsigned short CPeerHost::ConnectionCount() const
{
	std::lock_guard<std::mutex> guard(lock);
	unsigned short count = 0;
	for (const IndexEntry &e : indices)
		count += e.state == kIndexActive;
	return count;
}

int CPeerHost::LastPing(const SystemAddress &address) const
{
	std::lock_guard<std::mutex> guard(lock);
	int index = FindIndex(address);
	const ENetPeer *peer = index >= 0 ? indices[size_t(index)].peer : nullptr;
	// -1 when the address has no index, or when its index has no peer any more.
	return peer ? int(peer->roundTripTime) : -1;
}
