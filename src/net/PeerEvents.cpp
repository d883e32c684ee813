// What the network thread does with ENet's events: the handshake, refusals,
// the ends of connections and the datagrams that arrive without one.
#include <arpa/inet.h>

#include <cstring>

#include "net/Framing.h"
#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/PeerHost.h"

// A connection that has not said hello by then is dropped.
static const RakNetTime kHandshakeLimit = 5000;

// No conversion is needed: ENet, like SystemAddress, keeps the host in network order and the port
// in host order.
static SystemAddress ToSystemAddress(const ENetAddress &address)
{
	SystemAddress result;
	result.binaryAddress = address.host;
	result.port = address.port;
	return result;
}

static void AddressText(const ENetAddress &address, char (&text)[INET_ADDRSTRLEN])
{
	in_addr a;
	a.s_addr = address.host;
	// An address that cannot be written leaves empty text rather than leftover bytes.
	if (!inet_ntop(AF_INET, &a, text, sizeof(text)))
		text[0] = 0;
}

static void SendTag(ENetPeer *peer, const unsigned char *data, size_t length)
{
	// enet_packet_create copies the data. If the send fails the packet is still ours and is
	// destroyed here; if it succeeds, ENet owns it.
	ENetPacket *packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
	if (enet_peer_send(peer, Framing::kReliableChannel, packet) != 0)
		enet_packet_destroy(packet);
}

static bool IsRefusalCode(uint32_t code)
{
	// These three codes are passed to the program with the code itself as the message identifier;
	// any other code from an attempt becomes ID_CONNECTION_ATTEMPT_FAILED.
	return code == Framing::kCodeFull || code == Framing::kCodeBanned || code == Framing::kCodeBadPassword;
}

// Only the layer itself produces these; from the wire they would be forgeries.
static bool IsConnectionNotice(unsigned char id)
{
	// Relies on the identifiers from ID_CONNECTION_REQUEST_ACCEPTED to ID_INVALID_PASSWORD being
	// numbered consecutively.
	return id >= ID_CONNECTION_REQUEST_ACCEPTED && id <= ID_INVALID_PASSWORD;
}

// Both directions arrive here. For our own attempt, the hello carrying our password goes out and
// the slot waits for the accept tag. An incoming peer must send the protocol magic as its connect
// data, or it is dropped at once.
void CPeerHost::OnConnect(ENetPeer *peer, uint32_t data)
{
	Slot &slot = SlotOf(peer);
	ConfigurePeer(peer);
	if (slot.state == kSlotConnecting)
	{
		std::vector<unsigned char> hello;
		Framing::EncodeHello(slot.password.data(), slot.password.size(), hello);
		SendTag(peer, hello.data(), hello.size());
		slot.state = kSlotAwaitAccept;
		return;
	}
	// Resets whatever the slot held before the incoming peer took it.
	slot = Slot();
	if (data != Framing::kProtocolMagic)
	{
		enet_peer_disconnect_now(peer, 0);
		return;
	}
	slot.state = kSlotHandshaking;
	// since starts the kHandshakeLimit clock that ExpireHandshakes checks.
	slot.since = Now();
}

void CPeerHost::OnReceive(ENetPeer *peer, ENetPacket *packet, uint8_t channel)
{
	Slot &slot = SlotOf(peer);
	const unsigned char *data = packet->data;
	size_t length = packet->dataLength;
	// A hello or an accept is recognised only on the reliable channel.
	bool handshake = channel == Framing::kReliableChannel;
	Framing::HelloFrame hello;
	// A packet that matches no case falls through and is destroyed. This includes a malformed
	// hello and anything that arrives before the handshake ends.
	if (slot.state == kSlotHandshaking && handshake && Framing::ParseHello(data, length, hello))
		OnHello(peer, slot, hello);
	else if (slot.state == kSlotAwaitAccept && handshake && Framing::IsAccept(data, length))
		OnAccepted(peer, slot);
	else if (slot.state == kSlotAccepted && length >= 1 && !IsConnectionNotice(data[0]))
	{
		const IndexEntry &entry = indices[size_t(slot.index)];
		// The index's generation and address are stored with the packet as they are at this
		// moment.
		inbox.push_back(Inbound{packet, 0, slot.index, entry.generation, entry.address});
		return; // the inbox owns it now
	}
	enet_packet_destroy(packet);
}

void CPeerHost::OnHello(ENetPeer *peer, Slot &slot, const Framing::HelloFrame &hello)
{
	char ip[INET_ADDRSTRLEN];
	AddressText(peer->address, ip);
	// Lengths are compared first, so memcmp never reads past either password. An empty server
	// password accepts only an empty hello password.
	bool passwordOk = hello.passwordLength == password.size() &&
	                  std::memcmp(hello.password, password.data(), password.size()) == 0;
	// Checked in this order, so a banned client learns only that it is banned.
	uint32_t code = 0;
	if (bans.IsBanned(ip, RakNet::GetTime()))
		code = Framing::kCodeBanned;
	else if (!passwordOk)
		code = Framing::kCodeBadPassword;
	else if (IncomingCount() >= maxIncoming)
		code = Framing::kCodeFull;
	// TakeIndex runs only after every check has passed; if it finds no free index, the client is
	// told the server is full.
	int index = code ? -1 : TakeIndex(peer, true);
	if (!code && index < 0)
		code = Framing::kCodeFull;
	if (code)
	{
		Refuse(peer, slot, code);
		return;
	}
	slot.state = kSlotAccepted;
	slot.index = index;
	const unsigned char accept = Framing::kAcceptTag;
	SendTag(peer, &accept, 1);
	Notice(ID_NEW_INCOMING_CONNECTION, index, ToSystemAddress(peer->address));
}

void CPeerHost::OnAccepted(ENetPeer *peer, Slot &slot)
{
	// Our own connection takes an index only once the server accepts it, so incoming connections
	// accepted in the meantime may already hold the last one.
	int index = TakeIndex(peer, false);
	if (index < 0)
	{
		// Every index is taken by connections we accepted meanwhile.
		Notice(ID_NO_FREE_INCOMING_CONNECTIONS, -1, ToSystemAddress(peer->address));
		enet_peer_disconnect(peer, Framing::kCodeQuit);
		slot.state = kSlotClosing;
		return;
	}
	slot.state = kSlotAccepted;
	slot.index = index;
	Notice(ID_CONNECTION_REQUEST_ACCEPTED, index, ToSystemAddress(peer->address));
}

void CPeerHost::Refuse(ENetPeer *peer, Slot &slot, uint32_t code)
{
	// The code goes out as disconnect data. The slot stays kSlotClosing until ENet reports the
	// disconnect, and OnDisconnect queues no notice for that state.
	enet_peer_disconnect(peer, code);
	slot.state = kSlotClosing;
}

void CPeerHost::OnDisconnect(ENetPeer *peer, uint32_t data)
{
	Slot &slot = SlotOf(peer);
	SystemAddress address = ToSystemAddress(peer->address);
	// Only an accepted connection has an index. The index is marked leaving rather than freed, and
	// its peer pointer is cleared.
	if (slot.state == kSlotAccepted)
	{
		IndexEntry &entry = indices[size_t(slot.index)];
		entry.state = kIndexLeaving;
		entry.peer = nullptr;
		// kCodeQuit marks a deliberate close; any other data, a time-out included, reports the
		// connection as lost.
		Notice(data == Framing::kCodeQuit ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST, slot.index,
		       address);
	}
	else if (slot.state == kSlotConnecting || slot.state == kSlotAwaitAccept)
	{
		// The refusal code is cast to a message identifier, as IsRefusalCode requires.
		Notice(IsRefusalCode(data) ? (unsigned char)data : (unsigned char)ID_CONNECTION_ATTEMPT_FAILED, -1, address);
	}
	// Every disconnect, whatever the state, leaves the slot empty for the next peer.
	slot = Slot();
}

// Incoming connections get kHandshakeLimit to say hello; our own attempts end
// at the time-out (ENet's own would only notice at a resend, seconds later).
void CPeerHost::ExpireHandshakes(RakNetTime now)
{
	for (size_t i = 0; i < slots.size(); i++)
	{
		Slot &slot = slots[i];
		ENetPeer *peer = &enet->peers[i];
		bool outgoing = slot.state == kSlotConnecting || slot.state == kSlotAwaitAccept;
		// Unsigned differences keep working across the clock's wrap. ServiceOnce runs this only
		// when more than 100 ms have passed, so a limit can be overshot by about that much.
		if (slot.state == kSlotHandshaking && now - slot.since > kHandshakeLimit)
			enet_peer_disconnect_now(peer, 0);
		else if (outgoing && now - slot.since > timeoutMs)
		{
			Notice(ID_CONNECTION_ATTEMPT_FAILED, -1, ToSystemAddress(peer->address));
			// enet_peer_reset drops the peer without telling the other side, and no disconnect
			// event follows, so the notice is queued here.
			enet_peer_reset(peer);
		}
		else
			continue;
		slot = Slot();
	}
}

// ENet's last receive time moves with every acknowledgement, and a live peer
// acknowledges a ping at least every ping interval; the margin makes sure a
// connection is lost only after the time-out has passed in silence.
void CPeerHost::ExpireSilent()
{
	// For example, with a 10000 ms time-out and a ping interval of 500 ms, a peer is dropped after
	// more than 10520 ms without receiving anything.
	const enet_uint32 limit = timeoutMs + kPingInterval + 20;
	enet_uint32 now = enet_time_get();
	for (size_t i = 0; i < slots.size(); i++)
	{
		ENetPeer *peer = &enet->peers[i];
		if (slots[i].state == kSlotAccepted && peer->state == ENET_PEER_STATE_CONNECTED &&
		    enet_uint32(now - peer->lastReceiveTime) > limit)
		{
			// OnDisconnect queues the notice; kCodeTimeout is not kCodeQuit, so it reports
			// ID_CONNECTION_LOST and empties the slot. The reset then frees the peer without a
			// further event.
			OnDisconnect(peer, Framing::kCodeTimeout);
			enet_peer_reset(peer);
		}
	}
}

void CPeerHost::Notice(unsigned char id, int index, const SystemAddress &address)
{
	// Notices without an index carry generation 0.
	uint32_t generation = index >= 0 ? indices[size_t(index)].generation : 0;
	// A null packet marks the entry as a notice whose message is id.
	inbox.push_back(Inbound{nullptr, id, index, generation, address});
}

static void SendDatagram(ENetHost *host, const ENetAddress &to, const void *data, size_t length)
{
	ENetBuffer buffer;
	buffer.data = const_cast<void *>(data);
	buffer.dataLength = length;
	// Sent straight on the host's socket outside any connection: no reliability applies, and a
	// failed send is ignored.
	enet_socket_send(host->socket, &to, &buffer, 1);
}

// Runs for each received datagram before ENet reads it. Returning 1 swallows the datagram;
// returning 0 lets ENet handle it as its own traffic.
int CPeerHost::Intercept()
{
	const uint8_t *data = enet->receivedData;
	size_t length = enet->receivedDataLength;
	const ENetAddress from = enet->receivedAddress;
	switch (Framing::ClassifyDatagram(data, length))
	{
	case Framing::kDatagramPing:
		// An ID_PING is always answered. Any other ping is answered only while incoming
		// connections are below maxIncoming.
		if (data[0] == ID_PING || IncomingCount() < maxIncoming)
			AnswerPing(data, from);
		return 1;
	case Framing::kDatagramIgnored:
		return 1;
	case Framing::kDatagramRefusal:
		OnRefusalDatagram(from, data[Framing::kRefusalSize - 1]);
		return 1;
	// ENet's connect datagrams from addresses that are not banned go on to ENet. A banned address
	// gets a refusal datagram instead and never takes a peer slot.
	case Framing::kDatagramEnetConnect:
	{
		char ip[INET_ADDRSTRLEN];
		AddressText(from, ip);
		if (!bans.IsBanned(ip, RakNet::GetTime()))
			return 0;
		const uint8_t refusal[Framing::kRefusalSize] = {'Y', 'O', 'X', 'R', Framing::kCodeBanned};
		SendDatagram(enet, from, refusal, sizeof(refusal));
		return 1;
	}
	case Framing::kDatagramEnet:
		break;
	}
	return 0;
}

void CPeerHost::AnswerPing(const uint8_t *request, const ENetAddress &from)
{
	uint8_t reply[Framing::kPingSize + Framing::kMaxPingResponse];
	reply[0] = ID_PONG;
	// The pong echoes every byte of the request after its identifier.
	std::memcpy(reply + 1, request + 1, Framing::kPingSize - 1);
	// SetPingResponse keeps the response below kMaxPingResponse.
	if (!pingResponse.empty())
		std::memcpy(reply + Framing::kPingSize, pingResponse.data(), pingResponse.size());
	// The reply is the ping size plus the response; with an empty response, only the echo is sent.
	SendDatagram(enet, from, reply, Framing::kPingSize + pingResponse.size());
}

void CPeerHost::OnRefusalDatagram(const ENetAddress &from, uint8_t code)
{
	for (size_t i = 0; i < slots.size(); i++)
	{
		ENetPeer *peer = &enet->peers[i];
		// Only our own attempts that are still waiting for ENet's connect match. A refusal from
		// another address, or one aimed at a slot already awaiting the accept, is ignored.
		if (slots[i].state != kSlotConnecting || peer->address.host != from.host || peer->address.port != from.port)
			continue;
		Notice(IsRefusalCode(code) ? code : (uint8_t)ID_CONNECTION_ATTEMPT_FAILED, -1, ToSystemAddress(from));
		enet_peer_reset(peer);
		// The loop goes on after a match, so several attempts to the same address all fail
		// together.
		slots[i] = Slot();
	}
}
