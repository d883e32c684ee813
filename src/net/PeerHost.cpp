// Lifecycle, settings and the network thread of a peer.
#include "net/PeerHost.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>

#include "net/Framing.h"
#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"

// Peer slots beyond the connection limit, for handshakes and refusals.
static const size_t kSpareSlots = 32;
// Longest sleep of the network thread of a host without connections.
static const enet_uint32 kIdleWaitMs = 50;
// Our largest message is a few kilobytes; a bound keeps a hostile sender from
// making ENet reassemble megabytes.
static const size_t kMaxPacketSize = 256 * 1024;
// What ENet may hold for one connection before the program takes it, out of
// order messages included (its own default is 32 MB, for each of the peer
// slots). One service round reads at most 256 datagrams, far below this.
static const size_t kMaxWaitingData = 4 * kMaxPacketSize;

static void InitialiseEnetOnce()
{
	static const bool initialised = enet_initialize() == 0;
	(void)initialised;
}

CPeerHost::CPeerHost(RakPeerInterface *owner) : owner(owner) {}

CPeerHost::~CPeerHost()
{
	Shutdown(0);
}

bool CPeerHost::Startup(unsigned short maxConn, int threadSleepMs, const SocketDescriptor &socket)
{
	if (enet)
		return false;
	InitialiseEnetOnce();
	ENetAddress address;
	address.host = ENET_HOST_ANY;
	address.port = socket.port;
	if (socket.hostAddress[0] && inet_pton(AF_INET, socket.hostAddress, &address.host) != 1)
		return false;
	size_t peerCount = size_t(maxConn) + kSpareSlots;
	ENetHost *created = enet_host_create(&address, peerCount, Framing::kChannelCount, 0, 0);
	if (!created)
		return false;
	created->intercept = InterceptThunk;
	created->maximumPacketSize = kMaxPacketSize;
	created->maximumWaitingData = kMaxWaitingData;

	std::lock_guard<std::mutex> guard(lock);
	enet = created;
	maxConnections = maxConn;
	indices.assign(maxConn, IndexEntry());
	slots.assign(peerCount, Slot());
	byAddress.clear();
	sleepMs = threadSleepMs < 0 ? 0 : threadSleepMs;
	suspended = false;
	running = true;
	thread = std::thread(&CPeerHost::ThreadMain, this);
	return true;
}

void CPeerHost::Shutdown(unsigned int blockDuration)
{
	if (!enet)
		return;
	{
		std::lock_guard<std::mutex> guard(lock);
		for (IndexEntry &e : indices)
			if (e.state == kIndexActive && e.peer)
				enet_peer_disconnect(e.peer, Framing::kCodeQuit);
		enet_host_flush(enet);
	}
	// Let the network thread deliver the notifications and their answers.
	uint32_t start = Now();
	while (Now() - start < blockDuration)
	{
		{
			std::lock_guard<std::mutex> guard(lock);
			if (enet->connectedPeers == 0)
				break;
		}
		RakSleep(1);
	}
	running = false;
	thread.join();
	std::lock_guard<std::mutex> guard(lock);
	ClearLocked();
}

void CPeerHost::ClearLocked()
{
	for (Inbound &in : inbox)
		if (in.packet)
			enet_packet_destroy(in.packet);
	inbox.clear();
	ForgetSharedPacket();
	enet_host_destroy(enet);
	enet = nullptr;
	indices.clear();
	slots.clear();
	byAddress.clear();
	dirty = false;
}

void CPeerHost::SetMaximumIncoming(unsigned short count)
{
	std::lock_guard<std::mutex> guard(lock);
	maxIncoming = count;
}

unsigned short CPeerHost::GetMaximumIncoming() const
{
	std::lock_guard<std::mutex> guard(lock);
	return maxIncoming;
}

void CPeerHost::SetPassword(const char *data, int length)
{
	std::lock_guard<std::mutex> guard(lock);
	if (data && length > 0)
		password.assign(data, size_t(length));
	else
		password.clear();
}

void CPeerHost::SetTimeout(RakNetTime ms)
{
	std::lock_guard<std::mutex> guard(lock);
	timeoutMs = ms;
	if (!enet)
		return;
	for (size_t i = 0; i < enet->peerCount; i++)
		if (enet->peers[i].state != ENET_PEER_STATE_DISCONNECTED)
			ApplyTimeout(&enet->peers[i]);
}

// ENet's own time-out only runs at its resend times, which drift far past the
// setting; ExpireSilent keeps time instead, and ENet's is the backstop (and
// ends connection attempts that get no answer).
void CPeerHost::ApplyTimeout(ENetPeer *peer)
{
	static const RakNetTime kBackstop = 500;
	enet_peer_timeout(peer, 0, timeoutMs + kBackstop, timeoutMs + kBackstop);
}

void CPeerHost::ConfigurePeer(ENetPeer *peer)
{
	ApplyTimeout(peer);
	enet_peer_ping_interval(peer, kPingInterval);
	// No deceleration: ENet's throttle would otherwise drop unreliable
	// packets whenever the round trip wobbles, even on loopback.
	enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
}

void CPeerHost::SetPingResponse(const char *data, unsigned int length)
{
	if (length >= Framing::kMaxPingResponse || (length && !data))
		return;
	std::lock_guard<std::mutex> guard(lock);
	pingResponse.assign(data, data + length);
}

void CPeerHost::GetPingResponse(char **data, unsigned int *length)
{
	std::lock_guard<std::mutex> guard(lock);
	if (data)
		*data = pingResponse.empty() ? nullptr : pingResponse.data();
	if (length)
		*length = unsigned(pingResponse.size());
}

void CPeerHost::Suspend(unsigned int ms)
{
	std::lock_guard<std::mutex> guard(lock);
	suspended = true;
	suspendedUntil = Now() + ms;
}

void CPeerHost::Ban(const char *text, RakNetTime ms)
{
	std::lock_guard<std::mutex> guard(lock);
	bans.Add(text, ms, RakNet::GetTime());
}

void CPeerHost::Unban(const char *text)
{
	std::lock_guard<std::mutex> guard(lock);
	bans.Remove(text);
}

void CPeerHost::ClearBans()
{
	std::lock_guard<std::mutex> guard(lock);
	bans.Clear();
}

bool CPeerHost::IsBanned(const char *text)
{
	std::lock_guard<std::mutex> guard(lock);
	return bans.IsBanned(text, RakNet::GetTime());
}

// The intercept callback carries no user pointer; the host being serviced is
// always the one whose network thread is running.
static thread_local CPeerHost *t_servicing = nullptr;

int CPeerHost::InterceptThunk(ENetHost *, ENetEvent *)
{
	return t_servicing ? t_servicing->Intercept() : 0;
}

void CPeerHost::ThreadMain()
{
	t_servicing = this;
	while (running)
	{
		bool idle;
		{
			std::lock_guard<std::mutex> guard(lock);
			if (suspended && int32_t(Now() - suspendedUntil) >= 0)
				suspended = false;
			if (!suspended)
				ServiceOnce();
			idle = !suspended && HasNoPeersLocked();
		}
		if (idle)
		{
			// Nothing to resend or time out: sleep until a datagram comes,
			// so that an empty server does not wake up 200 times a second.
			enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
			enet_socket_wait(enet->socket, &condition, kIdleWaitMs);
		}
		else
			std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
	}
	t_servicing = nullptr;
	inboxReady.notify_all();
}

bool CPeerHost::HasNoPeersLocked() const
{
	for (size_t i = 0; i < enet->peerCount; i++)
		if (enet->peers[i].state != ENET_PEER_STATE_DISCONNECTED)
			return false;
	return true;
}

void CPeerHost::ServiceOnce()
{
	// One service call drains the socket unless a connect or disconnect cut
	// it short; only then go round again (boundedly). Going round while
	// datagrams keep coming would spread the cycle's sends out in time, and
	// every send that wakes a sleeping receiver costs far more than one in a
	// burst.
	static const int kMaxRounds = 64;
	ENetEvent event;
	for (int round = 0; round < kMaxRounds; round++)
	{
		if (enet_host_service(enet, &event, 0) <= 0)
			break;
		bool cutShort = false;
		do
		{
			cutShort |= event.type == ENET_EVENT_TYPE_CONNECT || event.type == ENET_EVENT_TYPE_DISCONNECT;
			OnEvent(event);
		} while (enet_host_check_events(enet, &event) > 0);
		if (!cutShort)
			break;
	}
	ExpireSilent();
	uint32_t now = Now();
	if (now - lastExpiry > 100)
	{
		ExpireHandshakes(now);
		lastExpiry = now;
	}
	enet_host_flush(enet);
	ForgetSharedPacket();
	dirty = false;
	// Once per cycle, after the socket is drained: the waiter takes the
	// whole batch.
	if (!inbox.empty())
		inboxReady.notify_all();
}

void CPeerHost::OnEvent(const ENetEvent &event)
{
	switch (event.type)
	{
	case ENET_EVENT_TYPE_CONNECT:
		OnConnect(event.peer, event.data);
		break;
	case ENET_EVENT_TYPE_RECEIVE:
		OnReceive(event.peer, event.packet, event.channelID);
		break;
	case ENET_EVENT_TYPE_DISCONNECT:
		OnDisconnect(event.peer, event.data);
		break;
	default:
		break;
	}
}

SystemAddress CPeerHost::LocalAddress() const
{
	std::lock_guard<std::mutex> guard(lock);
	SystemAddress result = UNASSIGNED_SYSTEM_ADDRESS;
	ENetAddress bound;
	if (enet && enet_socket_get_address(enet->socket, &bound) == 0)
	{
		result.binaryAddress = bound.host;
		result.port = bound.port;
	}
	return result;
}
