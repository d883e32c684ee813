// Every operation of RakPeerInterface without a network: see PeerStandIn.h.
#include "fuzz/support/PeerStandIn.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/peer/BanList.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/RpcWire.h"

// The stand-in's state behind a peer; the name is the real peer's, whose
// header only declares it.
class CPeerHost
{
public:
	// A connection the fuzzer declared. Lookups scan the list in order and no duplicate is
	// refused, so the first entry with a matching index or address wins.
	struct Connection
	{
		int index;
		SystemAddress address;
	};
	// A queued message and the index of the connection it came from. An index that names no
	// declared connection reaches Receive with the unassigned address and index.
	struct Message
	{
		int index;
		std::vector<unsigned char> bytes;
	};

	// Startup sets this and Shutdown clears it. While it is false, Deliver reports every send as
	// failed and GetInternalID gives the unassigned address.
	bool active = false;
	unsigned short maxConnections = 0;
	unsigned short maxIncoming = 0;
	std::vector<Connection> connections;
	std::deque<Message> inbox;
	// Unregistering erases a name here but leaves it in callNames. An index call that names it is
	// then dropped by RunCall and does not reach unhandledRpc.
	std::map<std::string, RPCFunction> rpcs;
	// The order of first registration: a call by index names one of these.
	std::vector<std::string> callNames;
	// Reached only by calls that carry a name; an index call needs a registered handler.
	RPCFunction unhandledRpc = nullptr;
	CBanList bans;
	std::vector<char> pingResponse;
	// Every byte sent is copied here: a read past a sender's buffer shows.
	std::vector<unsigned char> sent;

	const Connection *ByIndex(int index) const
	{
		for (const Connection &c : connections)
			if (c.index == index)
				return &c;
		return nullptr;
	}
	const Connection *ByAddress(const SystemAddress &address) const
	{
		for (const Connection &c : connections)
			if (c.address == address)
				return &c;
		return nullptr;
	}
	// The bytes are copied before anything is checked, so every byte a sender claims is read even
	// when the send fails. The result is true only while active, and then for a broadcast when any
	// connection exists, or else when the target address is declared.
	bool Deliver(const unsigned char *data, size_t length, const SystemAddress &target, bool broadcast)
	{
		sent.assign(data, data + length);
		return active && (broadcast ? !connections.empty() : ByAddress(target) != nullptr);
	}
};

namespace
{

// Lets the free functions of PeerStandIn find a peer's state from its pointer; the constructor
// adds the pair and the destructor removes it.
struct SRegistered
{
	const RakPeerInterface *peer;
	CPeerHost *host;
};
// Peers are made during static initialisation too (the master list's).
std::vector<SRegistered> &Hosts()
{
	// A function-local static is built on its first call, so a peer built during another unit's
	// static initialisation still finds the vector constructed.
	static std::vector<SRegistered> hosts;
	return hosts;
}

// Null for a peer that was never built or is already destroyed, so the PeerStandIn functions do
// nothing for it.
CPeerHost *HostOf(const RakPeerInterface *peer)
{
	for (const SRegistered &r : Hosts())
		if (r.peer == peer)
			return r.host;
	return nullptr;
}

// A delivered message: the Packet first, so that the Packet's address is the
// box's.
struct SPacketBox
{
	Packet packet;
	// A separate array of exactly the message's length, freed with delete[] in DeallocatePacket,
	// so a read past the packet's length runs off the allocation.
	unsigned char *bytes;
};

// A call, or a call behind a time stamp: where the call starts.
bool FindCall(const std::vector<unsigned char> &bytes, size_t &offset)
{
	RakNetTime time = 0;
	offset = 0;
	// When a timestamp prefix reads and a byte follows it, offset is left on that byte, and that
	// byte alone decides.
	if (RpcWire::ReadTimestamp(bytes.data(), bytes.size(), time, offset) && offset < bytes.size())
		return bytes[offset] == ID_RPC;
	// Without a readable prefix, only a message whose first byte is ID_RPC counts as a call.
	return !bytes.empty() && bytes[0] == ID_RPC;
}

// As the real peer runs a call: its own encoding, its handler (or the one
// for unknown names); a call that does not read, or an index that names no
// handler, is dropped.
void RunCall(CPeerHost *host, RakPeerInterface *peer, const std::vector<unsigned char> &bytes, size_t offset,
             const SystemAddress &sender)
{
	const unsigned char *message = bytes.data() + offset;
	// Everything from the offset to the end is offered to the decoder; ReadCall decides how much
	// of it the call uses.
	BitSize_t bits = BitSize_t((bytes.size() - offset) * 8);
	RpcWire::CRpcCall call;
	if (!RpcWire::ReadCall(message, bits, call))
		return;
	std::string name;
	if (call.byIndex)
	{
		// An index past the names ever registered, or one naming an unregistered handler, drops
		// the call.
		if (call.index >= host->callNames.size() || !host->rpcs.count(host->callNames[call.index]))
			return;
		name = host->callNames[call.index];
	}
	else
		name.assign(call.name, call.nameLength);
	auto found = host->rpcs.find(name);
	// A name with no handler falls back to the unhandled handler; when that is also null, the call
	// is dropped.
	RPCFunction function = found != host->rpcs.end() ? found->second : host->unhandledRpc;
	if (!function)
		return;
	// Exactly the payload's bytes: a handler's read past them shows.
	std::vector<unsigned char> payload(RpcWire::PayloadBytes(call.bits));
	if (!RpcWire::CopyPayload(message, bits, call, payload.data(), payload.size()))
		return;
	RPCParameters params;
	// A call of zero bits gets a null input rather than a pointer to an empty buffer.
	params.input = call.bits ? payload.data() : nullptr;
	params.numberOfBitsOfData = call.bits;
	params.sender = sender;
	params.recipient = peer;
	// Points into the local name, so it is valid only while the handler runs.
	params.functionName = name.c_str();
	function(&params);
}

} // namespace

// No range or duplicate check: whatever the fuzzer declares is used as given.
void PeerStandIn::AddConnection(RakPeerInterface *peer, int index, const SystemAddress &address)
{
	if (CPeerHost *host = HostOf(peer))
		host->connections.push_back(CPeerHost::Connection{index, address});
}

// Only connections and queued messages go; the active state, handlers, call names, bans and ping
// response stay.
void PeerStandIn::Reset(RakPeerInterface *peer)
{
	if (CPeerHost *host = HostOf(peer))
	{
		host->connections.clear();
		host->inbox.clear();
	}
}

void PeerStandIn::QueueMessage(RakPeerInterface *peer, int index, const unsigned char *data, size_t length)
{
	CPeerHost *host = HostOf(peer);
	// The real peer delivers no empty message.
	if (host && length > 0)
		host->inbox.push_back(CPeerHost::Message{index, std::vector<unsigned char>(data, data + length)});
}

// Gives only handlers registered by name, never the unhandled-call handler.
RPCFunction PeerStandIn::FindHandler(RakPeerInterface *peer, const char *name)
{
	CPeerHost *host = HostOf(peer);
	if (!host)
		return nullptr;
	auto found = host->rpcs.find(name);
	return found != host->rpcs.end() ? found->second : nullptr;
}

RakPeerInterface::RakPeerInterface() : host(new CPeerHost)
{
	Hosts().push_back(SRegistered{this, host});
}

// Plugins still pointing at this peer are cleared first. The registration goes before the host is
// deleted, so HostOf can never return the freed host.
RakPeerInterface::~RakPeerInterface()
{
	for (PluginInterface *plugin : plugins)
		if (plugin->peer == this)
			plugin->peer = nullptr;
	std::vector<SRegistered> &hosts = Hosts();
	hosts.erase(std::remove_if(hosts.begin(), hosts.end(), [this](const SRegistered &r) { return r.peer == this; }),
	            hosts.end());
	delete host;
}

// A second Startup while active fails and keeps the first limit; the other arguments are ignored.
bool RakPeerInterface::Startup(unsigned short maxConnections, int, SocketDescriptor *, unsigned)
{
	if (host->active)
		return false;
	host->active = true;
	host->maxConnections = maxConnections;
	return true;
}

void RakPeerInterface::Shutdown(unsigned int, unsigned char)
{
	host->active = false;
	host->connections.clear();
	host->inbox.clear();
}

bool RakPeerInterface::IsActive() const
{
	return host->active;
}

void RakPeerInterface::SetMaximumIncomingConnections(unsigned short numberAllowed)
{
	host->maxIncoming = numberAllowed;
}

unsigned short RakPeerInterface::GetMaximumIncomingConnections() const
{
	return host->maxIncoming;
}

void RakPeerInterface::SetIncomingPassword(const char *, int) {}

void RakPeerInterface::SetTimeoutTime(RakNetTime, const SystemAddress) {}

// No outgoing connection exists here, so every attempt fails.
bool RakPeerInterface::Connect(const char *, unsigned short, const char *, int, unsigned)
{
	return false;
}

// Returns at once. It is true even when only calls are queued, and then Receive runs them and
// returns null.
bool RakPeerInterface::WaitForMessage(unsigned int)
{
	return !host->inbox.empty();
}

// Calls are run and consumed in queue order until a plain message turns up. For example, an inbox
// holding a call and then a data message runs the call and returns the data. Null means the inbox
// is empty.
Packet *RakPeerInterface::Receive()
{
	while (!host->inbox.empty())
	{
		// Copied out before pop_front destroys the front entry, which is then read for the rest of
		// the loop.
		CPeerHost::Message message = host->inbox.front();
		host->inbox.pop_front();
		const CPeerHost::Connection *from = host->ByIndex(message.index);
		SystemAddress address = from ? from->address : UNASSIGNED_SYSTEM_ADDRESS;
		size_t callOffset = 0;
		if (FindCall(message.bytes, callOffset))
		{
			RunCall(host, this, message.bytes, callOffset, address);
			continue;
		}
		SPacketBox *box = new SPacketBox;
		box->bytes = new unsigned char[message.bytes.size()];
		std::memcpy(box->bytes, message.bytes.data(), message.bytes.size());
		box->packet.systemIndex = from ? SystemIndex(from->index) : UNASSIGNED_SYSTEM_INDEX;
		box->packet.systemAddress = address;
		box->packet.length = unsigned(message.bytes.size());
		// The whole-byte length in bits; queued messages carry no partial last byte.
		box->packet.bitSize = box->packet.length * 8;
		box->packet.data = box->bytes;
		return &box->packet;
	}
	return nullptr;
}

// Accepts only packets made by Receive, because the cast relies on the Packet sitting at the box's
// start.
void RakPeerInterface::DeallocatePacket(Packet *packet)
{
	if (!packet)
		return;
	SPacketBox *box = reinterpret_cast<SPacketBox *>(packet);
	delete[] box->bytes;
	delete box;
}

void RakPeerInterface::Flush() {}

void RakPeerInterface::TakeLogLines(std::vector<std::string> &) {}

bool RakPeerInterface::Send(const RakNet::BitStream *bitStream, PacketPriority, PacketReliability, char,
                            SystemAddress target, bool broadcast)
{
	// An empty stream is refused before Deliver, so nothing is copied for it.
	if (!bitStream || bitStream->GetNumberOfBytesUsed() == 0)
		return false;
	return host->Deliver(bitStream->GetData(), bitStream->GetNumberOfBytesUsed(), target, broadcast);
}

// Indices that name no connection are skipped. Each delivery overwrites the copy, and the result
// is true when at least one succeeded, so a count of 0 gives false.
bool RakPeerInterface::Send(const RakNet::BitStream *bitStream, PacketPriority, PacketReliability, char,
                            const SystemIndex *targets, unsigned int count, unsigned int)
{
	if (!bitStream || bitStream->GetNumberOfBytesUsed() == 0 || (count && !targets))
		return false;
	bool any = false;
	for (unsigned int i = 0; i < count; i++)
		if (const CPeerHost::Connection *c = host->ByIndex(targets[i]))
			any |= host->Deliver(bitStream->GetData(), bitStream->GetNumberOfBytesUsed(), c->address, false);
	return any;
}

bool RakPeerInterface::Send(const char *data, int length, PacketPriority, PacketReliability, char, SystemAddress target,
                            bool broadcast)
{
	if (!data || length <= 0)
		return false;
	return host->Deliver(reinterpret_cast<const unsigned char *>(data), size_t(length), target, broadcast);
}

bool RakPeerInterface::RPC(const char *uniqueID, const char *data, BitSize_t bitLength, PacketPriority,
                           PacketReliability, char, SystemAddress target, bool broadcast)
{
	// Encodes the call as the wire carries it and delivers the encoding; no local handler runs. A
	// null name, bits without data, or a failed encoding refuse the call.
	if (bitLength && !data)
		return false;
	RakNet::BitStream call;
	if (!uniqueID || !RpcWire::WriteCallByName(call, uniqueID, std::strlen(uniqueID),
	                                           reinterpret_cast<const unsigned char *>(data), bitLength))
		return false;
	return host->Deliver(call.GetData(), call.GetNumberOfBytesUsed(), target, broadcast);
}

bool RakPeerInterface::RPC(const char *uniqueID, const RakNet::BitStream *bitStream, PacketPriority priority,
                           PacketReliability reliability, char orderingChannel, SystemAddress target, bool broadcast)
{
	const char *data = bitStream ? reinterpret_cast<const char *>(bitStream->GetData()) : nullptr;
	// A null stream becomes a call of zero bits.
	BitSize_t bits = bitStream ? bitStream->GetNumberOfBitsUsed() : 0;
	return RPC(uniqueID, data, bits, priority, reliability, orderingChannel, target, broadcast);
}

void RakPeerInterface::RegisterAsRemoteProcedureCall(const char *uniqueID, RPCFunction functionPointer)
{
	if (!uniqueID || !functionPointer)
		return;
	// Registering a name again replaces its handler and keeps its place among the call names.
	host->rpcs[uniqueID] = functionPointer;
	if (std::find(host->callNames.begin(), host->callNames.end(), uniqueID) == host->callNames.end())
		host->callNames.push_back(uniqueID);
}

void RakPeerInterface::UnregisterAsRemoteProcedureCall(const char *uniqueID)
{
	if (uniqueID)
		host->rpcs.erase(uniqueID);
}

void RakPeerInterface::SetUnhandledRPCHandler(RPCFunction functionPointer)
{
	host->unhandledRpc = functionPointer;
}

// Removes every entry with that address. Messages already queued under its index still arrive, but
// with the unassigned address.
void RakPeerInterface::CloseConnection(const SystemAddress target, bool, unsigned char)
{
	auto &c = host->connections;
	c.erase(std::remove_if(c.begin(), c.end(), [&](const CPeerHost::Connection &e) { return e.address == target; }),
	        c.end());
}

int RakPeerInterface::GetIndexFromSystemAddress(const SystemAddress systemAddress) const
{
	const CPeerHost::Connection *c = host->ByAddress(systemAddress);
	return c ? c->index : -1;
}

SystemAddress RakPeerInterface::GetSystemAddressFromIndex(int index) const
{
	const CPeerHost::Connection *c = host->ByIndex(index);
	return c ? c->address : UNASSIGNED_SYSTEM_ADDRESS;
}

SystemAddress RakPeerInterface::GetInternalID() const
{
	SystemAddress local = UNASSIGNED_SYSTEM_ADDRESS;
	if (host->active)
		local.SetBinaryAddress("127.0.0.1:4800");
	return local;
}

unsigned short RakPeerInterface::NumberOfConnections() const
{
	// The count is truncated to 16 bits.
	return (unsigned short)host->connections.size();
}

void RakPeerInterface::AddToBanList(const char *IP, RakNetTime milliseconds)
{
	// Ban times are measured from RakNet::GetTime, the same clock IsBanned checks against.
	host->bans.Add(IP, milliseconds, RakNet::GetTime());
}

void RakPeerInterface::RemoveFromBanList(const char *IP)
{
	host->bans.Remove(IP);
}

void RakPeerInterface::ClearBanList()
{
	host->bans.Clear();
}

bool RakPeerInterface::IsBanned(const char *IP)
{
	return host->bans.IsBanned(IP, RakNet::GetTime());
}

int RakPeerInterface::GetLastPing(const SystemAddress systemAddress) const
{
	// A fixed ping for any declared address, -1 for others.
	return host->ByAddress(systemAddress) ? 25 : -1;
}

void RakPeerInterface::SetOfflinePingResponse(const char *data, const unsigned int length)
{
	// A response that is too long, or a length with no data, is ignored and the previous response
	// stays; a length of 0 clears it.
	if (length > ConnectionWire::kMaxPingResponse || (length && !data))
		return;
	host->pingResponse.assign(data, data + length);
}

void RakPeerInterface::GetOfflinePingResponse(char **data, unsigned int *length)
{
	// An empty response is given as a null pointer with length 0.
	if (data)
		*data = host->pingResponse.empty() ? nullptr : host->pingResponse.data();
	if (length)
		*length = unsigned(host->pingResponse.size());
}

void RakPeerInterface::AttachPlugin(PluginInterface *plugin)
{
	if (!plugin)
		return;
	// The back-pointer is set even for a plugin already listed, but the list gets no duplicate.
	plugin->peer = this;
	if (std::find(plugins.begin(), plugins.end(), plugin) == plugins.end())
		plugins.push_back(plugin);
}

void RakPeerInterface::DetachPlugin(PluginInterface *plugin)
{
	auto found = std::find(plugins.begin(), plugins.end(), plugin);
	if (found == plugins.end())
		return;
	// Only a listed plugin is detached, and its back-pointer is cleared only when it still names
	// this peer.
	if (plugin->peer == this)
		plugin->peer = nullptr;
	plugins.erase(found);
}

void RakPeerInterface::SuspendNetworkThread(unsigned int) {}

RakPeerInterface *RakNetworkFactory::GetRakPeerInterface()
{
	// Pairs with DestroyRakPeerInterface, which deletes and so unregisters the peer.
	return new RakPeerInterface;
}

void RakNetworkFactory::DestroyRakPeerInterface(RakPeerInterface *peer)
{
	delete peer;
}
