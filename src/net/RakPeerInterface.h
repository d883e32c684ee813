#ifndef YOX_NET_RAKPEERINTERFACE_H
#define YOX_NET_RAKPEERINTERFACE_H

#include <string>
#include <vector>

#include "net/BitStream.h"
#include "net/NetTypes.h"
#include "net/PluginInterface.h"

class CPeerHost;

// A peer: listens for connections, connects out, or both, on the library's
// 3.25 wire. One network thread per started peer services the socket and its
// connections; every call here may be made from the program's thread while
// that thread runs. A peer that was never started keeps the settings it is
// given, drops what it is asked to send and delivers nothing.
class RakPeerInterface
{
public:
	RakPeerInterface();
	~RakPeerInterface();
	RakPeerInterface(const RakPeerInterface &) = delete;
	RakPeerInterface &operator=(const RakPeerInterface &) = delete;

	// Opens the socket and starts the network thread, which sleeps
	// threadSleepTimer ms per cycle. maxConnections bounds the connection
	// indices (0 to maxConnections-1). False when already started or the
	// socket cannot be opened (errno then tells why).
	bool Startup(unsigned short maxConnections, int threadSleepTimer, SocketDescriptor *socketDescriptors,
	             unsigned socketDescriptorCount);
	// Closes every connection with a disconnection notification, gives the
	// notifications up to blockDuration ms to leave, and stops the thread.
	void Shutdown(unsigned int blockDuration, unsigned char orderingChannel = 0);
	bool IsActive() const;

	void SetMaximumIncomingConnections(unsigned short numberAllowed);
	unsigned short GetMaximumIncomingConnections() const;
	// Connections must present these bytes; null or length 0 clears it.
	void SetIncomingPassword(const char *passwordData, int passwordDataLength);
	// A connection that stays silent this long is lost. The address is
	// accepted for form's sake: the time-out applies to every connection.
	void SetTimeoutTime(RakNetTime timeMS, const SystemAddress target);

	// Starts a connection to host (dotted address or "localhost"); the result
	// arrives as ID_CONNECTION_REQUEST_ACCEPTED, a refusal or
	// ID_CONNECTION_ATTEMPT_FAILED.
	bool Connect(const char *host, unsigned short remotePort, const char *passwordData, int passwordDataLength,
	             unsigned connectionSocketIndex = 0);

	// Next message, or null. Runs the handler of every remote procedure call
	// it meets before that message, on the calling thread. When nothing is
	// left it flushes what the handlers queued.
	Packet *Receive();
	// Blocks until a message waits for Receive or ms have passed, so that an
	// idle caller need not poll. True when a message waits.
	bool WaitForMessage(unsigned int ms);
	void DeallocatePacket(Packet *packet);
	// Sends now what was queued since the last flush, rather than at the
	// network thread's next cycle: for a caller that stops taking messages
	// before Receive runs dry.
	void Flush();
	// Appends what the peer has to say for a server log since the last call
	// (address by address, guessers of the password it refused unchecked).
	void TakeLogLines(std::vector<std::string> &lines);

	// data starts with the message identifier. broadcast sends to every
	// connection but target (all of them when target is unassigned).
	bool Send(const RakNet::BitStream *bitStream, PacketPriority priority, PacketReliability reliability,
	          char orderingChannel, SystemAddress target, bool broadcast);
	bool Send(const char *data, int length, PacketPriority priority, PacketReliability reliability,
	          char orderingChannel, SystemAddress target, bool broadcast);
	// The same message to each listed connection index, under one lock and
	// without address look-ups: for a caller that picks the receivers itself.
	// Indices without a connection are skipped. True when any send was taken.
	// A replaceKey (1 to kReplaceKeys - 1) drops the message of that key
	// still waiting toward a receiver: for state of which only the newest
	// matters, so that a slow link carries that and no queue of old states.
	static const unsigned int kReplaceKeys = 4096;
	bool Send(const RakNet::BitStream *bitStream, PacketPriority priority, PacketReliability reliability,
	          char orderingChannel, const SystemIndex *targets, unsigned int count, unsigned int replaceKey = 0);

	bool RPC(const char *uniqueID, const char *data, BitSize_t bitLength, PacketPriority priority,
	         PacketReliability reliability, char orderingChannel, SystemAddress target, bool broadcast);
	bool RPC(const char *uniqueID, const RakNet::BitStream *bitStream, PacketPriority priority,
	         PacketReliability reliability, char orderingChannel, SystemAddress target, bool broadcast);
	void RegisterAsRemoteProcedureCall(const char *uniqueID, RPCFunction functionPointer);
	void UnregisterAsRemoteProcedureCall(const char *uniqueID);
	// Runs for every call whose name has no handler (the headless client
	// prints them); null drops them, as by default.
	void SetUnhandledRPCHandler(RPCFunction functionPointer);

	// Without notification the remote side sees the connection lost. Either
	// way the closing side hears nothing more of it and its index is free.
	void CloseConnection(const SystemAddress target, bool sendDisconnectionNotification,
	                     unsigned char orderingChannel = 0);

	int GetIndexFromSystemAddress(const SystemAddress systemAddress) const;
	SystemAddress GetSystemAddressFromIndex(int index) const;
	// This peer's own socket address (the bound port), unassigned when idle.
	SystemAddress GetInternalID() const;
	unsigned short NumberOfConnections() const;

	// Ban texts hold up to 15 characters; a '*' matches the rest of the
	// address from there. milliseconds 0 bans for good.
	void AddToBanList(const char *IP, RakNetTime milliseconds = 0);
	void RemoveFromBanList(const char *IP);
	void ClearBanList();
	bool IsBanned(const char *IP);

	// Round-trip time of the connection in ms, -1 for none.
	int GetLastPing(const SystemAddress systemAddress) const;

	// The reply to server-browser pings. Refused (kept as it was) at 400 bytes
	// or more.
	void SetOfflinePingResponse(const char *data, const unsigned int length);
	void GetOfflinePingResponse(char **data, unsigned int *length);

	// The plugin sends through this peer from now on, until it is detached
	// or the peer is destroyed.
	void AttachPlugin(PluginInterface *plugin);
	void DetachPlugin(PluginInterface *plugin);

	// For test tools: stop servicing every connection for ms milliseconds, so
	// that the other side sees this peer go silent.
	void SuspendNetworkThread(unsigned int ms);

private:
	CPeerHost *host;
	std::vector<PluginInterface *> plugins;
};

namespace RakNetworkFactory
{
RakPeerInterface *GetRakPeerInterface();
void DestroyRakPeerInterface(RakPeerInterface *peer);
} // namespace RakNetworkFactory

#endif
