/*
 * RakPeerInterface is a thin front over one CPeerHost, which it creates in its constructor and
 * deletes in its destructor. Nearly every call forwards to that host, after checking its arguments
 * (a null bitstream or a non-positive length fails early) and mapping the ordering channel.
 * Priority, the Shutdown ordering channel, the SetTimeoutTime address and the socket index are
 * accepted but ignored. The peer also keeps its list of attached plugins, so that destroying it
 * clears each plugin's pointer that still names it.
 */
#include "net/RakPeerInterface.h"

#include <algorithm>

#include "net/peer/PeerHost.h"
#include "net/reliability/OrderingChannels.h"

// A channel the wire does not have goes on the first.
static uint8_t Channel(char orderingChannel)
{
	// The cast through unsigned char maps a negative char such as -1 to 255, not to a huge
	// unsigned value. Any number the wire has no channel for then goes to channel 0.
	unsigned int channel = static_cast<unsigned char>(orderingChannel);
	return channel < COrderingChannels::kChannelCount ? uint8_t(channel) : 0;
}

RakPeerInterface::RakPeerInterface() : host(new CPeerHost(this)) {}

RakPeerInterface::~RakPeerInterface()
{
	// Only plugins that still point here are cleared. A plugin attached to another peer since then
	// keeps its pointer.
	for (PluginInterface *plugin : plugins)
		if (plugin->peer == this)
			plugin->peer = nullptr;
	// The host is deleted after the plugins are unhooked, so no plugin is left holding this peer's
	// pointer.
	delete host;
}

bool RakPeerInterface::Startup(unsigned short maxConnections, int threadSleepTimer, SocketDescriptor *socketDescriptors,
                               unsigned socketDescriptorCount)
{
	// Only the first descriptor is used. With none given, a default-constructed descriptor is used
	// instead.
	SocketDescriptor any;
	return host->Startup(maxConnections, threadSleepTimer,
	                     socketDescriptors && socketDescriptorCount ? socketDescriptors[0] : any);
}

void RakPeerInterface::Shutdown(unsigned int blockDuration, unsigned char)
{
	host->Shutdown(blockDuration);
}

bool RakPeerInterface::IsActive() const
{
	return host->IsActive();
}

void RakPeerInterface::SetMaximumIncomingConnections(unsigned short numberAllowed)
{
	host->SetMaximumIncoming(numberAllowed);
}

unsigned short RakPeerInterface::GetMaximumIncomingConnections() const
{
	return host->GetMaximumIncoming();
}

void RakPeerInterface::SetIncomingPassword(const char *passwordData, int passwordDataLength)
{
	host->SetPassword(passwordData, passwordDataLength);
}

void RakPeerInterface::SetTimeoutTime(RakNetTime timeMS, const SystemAddress)
{
	host->SetTimeout(timeMS);
}

bool RakPeerInterface::Connect(const char *hostName, unsigned short remotePort, const char *passwordData,
                               int passwordDataLength, unsigned)
{
	return host->Connect(hostName, remotePort, passwordData, passwordDataLength);
}

Packet *RakPeerInterface::Receive()
{
	return host->Receive();
}

bool RakPeerInterface::WaitForMessage(unsigned int ms)
{
	return host->WaitForMessage(ms);
}

void RakPeerInterface::DeallocatePacket(Packet *packet)
{
	CPeerHost::Deallocate(packet);
}

void RakPeerInterface::Flush()
{
	host->Flush();
}

void RakPeerInterface::TakeLogLines(std::vector<std::string> &lines)
{
	host->TakeLogLines(lines);
}

bool RakPeerInterface::Send(const RakNet::BitStream *bitStream, PacketPriority, PacketReliability reliability,
                            char orderingChannel, SystemAddress target, bool broadcast)
{
	if (!bitStream)
		return false;
	return host->Send(bitStream->GetData(), bitStream->GetNumberOfBytesUsed(), reliability, Channel(orderingChannel),
	                  target, broadcast);
}

bool RakPeerInterface::Send(const RakNet::BitStream *bitStream, PacketPriority, PacketReliability reliability,
                            char orderingChannel, const SystemIndex *targets, unsigned int count,
                            unsigned int replaceKey)
{
	// A count of zero with null targets passes the check and sends to nobody.
	if (!bitStream || (count && !targets))
		return false;
	return host->SendToIndices(bitStream->GetData(), bitStream->GetNumberOfBytesUsed(), reliability,
	                           Channel(orderingChannel), targets, count, replaceKey);
}

bool RakPeerInterface::Send(const char *data, int length, PacketPriority, PacketReliability reliability,
                            char orderingChannel, SystemAddress target, bool broadcast)
{
	// Zero or negative lengths are refused before the cast, which would otherwise turn -1 into a
	// huge size_t.
	if (length <= 0)
		return false;
	return host->Send(reinterpret_cast<const unsigned char *>(data), size_t(length), reliability,
	                  Channel(orderingChannel), target, broadcast);
}

bool RakPeerInterface::RPC(const char *uniqueID, const char *data, BitSize_t bitLength, PacketPriority,
                           PacketReliability reliability, char orderingChannel, SystemAddress target, bool broadcast)
{
	// Zero bits with null data passes the check, as a call with no payload.
	if (bitLength && !data)
		return false;
	return host->SendRpc(uniqueID, reinterpret_cast<const unsigned char *>(data), bitLength, reliability,
	                     Channel(orderingChannel), target, broadcast);
}

bool RakPeerInterface::RPC(const char *uniqueID, const RakNet::BitStream *bitStream, PacketPriority,
                           PacketReliability reliability, char orderingChannel, SystemAddress target, bool broadcast)
{
	// A null bitstream sends the call with no payload rather than failing.
	const unsigned char *data = bitStream ? bitStream->GetData() : nullptr;
	BitSize_t bits = bitStream ? bitStream->GetNumberOfBitsUsed() : 0;
	return host->SendRpc(uniqueID, data, bits, reliability, Channel(orderingChannel), target, broadcast);
}

void RakPeerInterface::RegisterAsRemoteProcedureCall(const char *uniqueID, RPCFunction functionPointer)
{
	host->RegisterRpc(uniqueID, functionPointer);
}

void RakPeerInterface::UnregisterAsRemoteProcedureCall(const char *uniqueID)
{
	host->UnregisterRpc(uniqueID);
}

void RakPeerInterface::SetUnhandledRPCHandler(RPCFunction functionPointer)
{
	host->SetUnhandledRpc(functionPointer);
}

void RakPeerInterface::CloseConnection(const SystemAddress target, bool sendDisconnectionNotification, unsigned char)
{
	host->Close(target, sendDisconnectionNotification);
}

int RakPeerInterface::GetIndexFromSystemAddress(const SystemAddress systemAddress) const
{
	return host->IndexOf(systemAddress);
}

SystemAddress RakPeerInterface::GetSystemAddressFromIndex(int index) const
{
	return host->AddressOf(index);
}

SystemAddress RakPeerInterface::GetInternalID() const
{
	return host->LocalAddress();
}

unsigned short RakPeerInterface::NumberOfConnections() const
{
	return host->ConnectionCount();
}

void RakPeerInterface::AddToBanList(const char *IP, RakNetTime milliseconds)
{
	host->Ban(IP, milliseconds);
}

void RakPeerInterface::RemoveFromBanList(const char *IP)
{
	host->Unban(IP);
}

void RakPeerInterface::ClearBanList()
{
	host->ClearBans();
}

bool RakPeerInterface::IsBanned(const char *IP)
{
	return host->IsBanned(IP);
}

int RakPeerInterface::GetLastPing(const SystemAddress systemAddress) const
{
	return host->LastPing(systemAddress);
}

void RakPeerInterface::SetOfflinePingResponse(const char *data, const unsigned int length)
{
	host->SetPingResponse(data, length);
}

void RakPeerInterface::GetOfflinePingResponse(char **data, unsigned int *length)
{
	host->GetPingResponse(data, length);
}

void RakPeerInterface::AttachPlugin(PluginInterface *plugin)
{
	if (!plugin)
		return;
	// The plugin is re-pointed even if it is already listed by another peer. That peer's
	// destructor and DetachPlugin then leave the plugin's pointer alone, because they only clear a
	// pointer that names them.
	plugin->peer = this;
	// Attaching twice keeps a single list entry.
	if (std::find(plugins.begin(), plugins.end(), plugin) == plugins.end())
		plugins.push_back(plugin);
}

void RakPeerInterface::DetachPlugin(PluginInterface *plugin)
{
	auto found = std::find(plugins.begin(), plugins.end(), plugin);
	if (found == plugins.end())
		return;
	// Detaching always removes the plugin from the list, but its pointer is cleared only if it
	// still names this peer.
	if (plugin->peer == this)
		plugin->peer = nullptr;
	plugins.erase(found);
}

void RakPeerInterface::SuspendNetworkThread(unsigned int ms)
{
	host->Suspend(ms);
}

// A peer made here should be destroyed with DestroyRakPeerInterface, which deletes it.
RakPeerInterface *RakNetworkFactory::GetRakPeerInterface()
{
	return new RakPeerInterface;
}

void RakNetworkFactory::DestroyRakPeerInterface(RakPeerInterface *peer)
{
	delete peer;
}
