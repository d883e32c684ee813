// bare-relay: the least a relay over ENet can do, as the yardstick for the
// server's relay. One thread, a 5 ms cycle (one service call, every event
// drained, one flush); each on-foot message goes to every other client in one
// shared packet. It speaks just enough of the transport's framing (connect
// data word, hello and accept, RPC frames, channels) for yox-load's clients.
//
// Usage: bare-relay PORT [SECONDS] [ADDRESS]
//   Listens on ADDRESS (default 127.0.0.1) and stops after SECONDS (default
//   600), or at SIGINT or SIGTERM.
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// The transport's framing (docs/protocol.md).
const enet_uint32 kProtocolMagic = 0x594F5831; // "YOX1"
const size_t kChannelCount = 2;
const enet_uint8 kReliableChannel = 0;
const enet_uint8 kUnreliableChannel = 1;
const unsigned char kHelloTag = 0xF0;
const unsigned char kAcceptTag = 0xF1;
const unsigned char kRpcId = 11;
const enet_uint32 kCodeFull = 18;

const unsigned char kOnFootId = 92;
const size_t kOnFootSize = 54;
const size_t kMaxClients = 100;
const size_t kSpareSlots = 32;
const int kCycleMs = 5;
const enet_uint32 kPingInterval = 100;

std::atomic<bool> g_stop{false};

void OnSignal(int)
{
	g_stop = true;
}

// Bits most significant first within each byte, as the transport's bit stream.
class CBitWriter
{
public:
	explicit CBitWriter(unsigned char *out) : out(out), bits(0) {}

	void WriteBit(unsigned int bit)
	{
		if (bits % 8 == 0)
			out[bits / 8] = 0;
		if (bit)
			out[bits / 8] |= uint8_t(0x80 >> (bits % 8));
		bits++;
	}
	void WriteBits(unsigned int value, unsigned int count)
	{
		for (unsigned int i = count; i > 0; i--)
			WriteBit((value >> (i - 1)) & 1);
	}
	// The compressed u8: a zero high nibble is one bit and the low nibble.
	void WriteCompressed(uint8_t value)
	{
		if ((value & 0xF0) == 0)
		{
			WriteBit(1);
			WriteBits(value, 4);
		}
		else
		{
			WriteBit(0);
			WriteBits(value, 8);
		}
	}
	size_t Bytes() const { return (bits + 7) / 8; }

private:
	unsigned char *out;
	size_t bits;
};

enum EPeerState : uint8_t
{
	kIdle,
	kHandshaking,
	kAccepted,
};

struct CPeerState
{
	EPeerState state = kIdle;
	int index = -1;
};

class CBareRelay
{
public:
	bool Start(const char *address, enet_uint16 port)
	{
		ENetAddress bind;
		if (enet_address_set_host_ip(&bind, address) != 0)
			return false;
		bind.port = port;
		host = enet_host_create(&bind, kMaxClients + kSpareSlots, kChannelCount, 0, 0);
		if (!host)
			return false;
		peers.assign(host->peerCount, CPeerState());
		indexTaken.assign(kMaxClients, false);
		return true;
	}

	void Run(int seconds)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (!g_stop && std::chrono::steady_clock::now() < deadline)
		{
			ENetEvent event;
			if (enet_host_service(host, &event, 0) > 0)
			{
				do
					OnEvent(event);
				while (enet_host_check_events(host, &event) > 0);
			}
			enet_host_flush(host);
			std::this_thread::sleep_for(std::chrono::milliseconds(kCycleMs));
		}
	}

	void Stop()
	{
		if (!host)
			return;
		for (size_t i = 0; i < host->peerCount; i++)
			if (host->peers[i].state == ENET_PEER_STATE_CONNECTED)
				enet_peer_disconnect_now(&host->peers[i], 19);
		enet_host_destroy(host);
		host = nullptr;
	}

	unsigned long Relayed() const { return relayed; }

private:
	CPeerState &StateOf(ENetPeer *peer) { return peers[size_t(peer - host->peers)]; }

	void OnEvent(const ENetEvent &event)
	{
		switch (event.type)
		{
		case ENET_EVENT_TYPE_CONNECT:
			OnConnect(event.peer, event.data);
			break;
		case ENET_EVENT_TYPE_RECEIVE:
			OnReceive(event.peer, event.packet, event.channelID);
			enet_packet_destroy(event.packet);
			break;
		case ENET_EVENT_TYPE_DISCONNECT:
			OnDisconnect(event.peer);
			break;
		default:
			break;
		}
	}

	void OnConnect(ENetPeer *peer, enet_uint32 data)
	{
		CPeerState &state = StateOf(peer);
		state = CPeerState();
		if (data != kProtocolMagic)
		{
			enet_peer_disconnect_now(peer, 0);
			return;
		}
		// As the transport does: ENet's throttle would otherwise drop
		// unreliable packets whenever the round trip wobbles.
		enet_peer_ping_interval(peer, kPingInterval);
		enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
		state.state = kHandshaking;
	}

	void OnReceive(ENetPeer *peer, const ENetPacket *packet, enet_uint8 channel)
	{
		CPeerState &state = StateOf(peer);
		const unsigned char *data = packet->data;
		size_t length = packet->dataLength;
		if (length == 0)
			return;
		if (state.state == kHandshaking && channel == kReliableChannel && data[0] == kHelloTag)
			OnHello(peer, state);
		else if (state.state == kAccepted && data[0] == kRpcId)
			OnRpc(peer, data, length);
		else if (state.state == kAccepted && data[0] == kOnFootId)
			Relay(peer, state, data, length);
	}

	// No password, no bans: the lowest free index or a refusal.
	void OnHello(ENetPeer *peer, CPeerState &state)
	{
		int index = -1;
		for (size_t i = 0; i < kMaxClients && index < 0; i++)
			if (!indexTaken[i])
				index = int(i);
		if (index < 0)
		{
			enet_peer_disconnect(peer, kCodeFull);
			state.state = kIdle;
			return;
		}
		indexTaken[size_t(index)] = true;
		state.state = kAccepted;
		state.index = index;
		SendReliable(peer, &kAcceptTag, 1);
	}

	// The join is answered with its end at once; every other call is ignored.
	void OnRpc(ENetPeer *peer, const unsigned char *data, size_t length)
	{
		static const char kJoin[] = "ClientJoin";
		static const char kDone[] = "DownloadComplete";
		size_t nameLength = length >= 2 ? data[1] : 0;
		if (nameLength != sizeof(kJoin) - 1 || length < 2 + nameLength ||
		    std::memcmp(data + 2, kJoin, nameLength) != 0)
			return;
		unsigned char frame[2 + sizeof(kDone) - 1 + 4];
		frame[0] = kRpcId;
		frame[1] = uint8_t(sizeof(kDone) - 1);
		std::memcpy(frame + 2, kDone, sizeof(kDone) - 1);
		std::memset(frame + 2 + sizeof(kDone) - 1, 0, 4); // 0 payload bits
		SendReliable(peer, frame, sizeof(frame));
	}

	// [92][cu8 sender index][the 54 bytes], one packet for every receiver.
	void Relay(ENetPeer *from, const CPeerState &sender, const unsigned char *data, size_t length)
	{
		unsigned char record[kOnFootSize] = {};
		std::memcpy(record, data + 1, std::min(length - 1, kOnFootSize));
		unsigned char out[2 + kOnFootSize + 1];
		CBitWriter writer(out);
		writer.WriteBits(kOnFootId, 8);
		writer.WriteCompressed(uint8_t(sender.index));
		for (unsigned char byte : record)
			writer.WriteBits(byte, 8);
		ENetPacket *packet = enet_packet_create(out, writer.Bytes(), 0);
		for (size_t i = 0; i < host->peerCount; i++)
		{
			ENetPeer *to = &host->peers[i];
			if (to != from && peers[i].state == kAccepted && enet_peer_send(to, kUnreliableChannel, packet) == 0)
				relayed++;
		}
		if (packet->referenceCount == 0)
			enet_packet_destroy(packet);
	}

	void OnDisconnect(ENetPeer *peer)
	{
		CPeerState &state = StateOf(peer);
		if (state.state == kAccepted)
			indexTaken[size_t(state.index)] = false;
		state = CPeerState();
	}

	static void SendReliable(ENetPeer *peer, const unsigned char *data, size_t length)
	{
		ENetPacket *packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
		if (enet_peer_send(peer, kReliableChannel, packet) != 0)
			enet_packet_destroy(packet);
	}

	ENetHost *host = nullptr;
	std::vector<CPeerState> peers;
	std::vector<bool> indexTaken;
	unsigned long relayed = 0;
};

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2)
	{
		std::fprintf(stderr, "usage: bare-relay PORT [SECONDS] [ADDRESS]\n");
		return 2;
	}
	int port = std::atoi(argv[1]);
	int seconds = argc > 2 ? std::atoi(argv[2]) : 600;
	const char *address = argc > 3 ? argv[3] : "127.0.0.1";
	if (port <= 0 || port > 65535 || seconds <= 0)
	{
		std::fprintf(stderr, "bare-relay: bad port or duration\n");
		return 2;
	}
	std::signal(SIGINT, OnSignal);
	std::signal(SIGTERM, OnSignal);
	if (enet_initialize() != 0)
		return 1;
	CBareRelay relay;
	if (!relay.Start(address, enet_uint16(port)))
	{
		std::fprintf(stderr, "bare-relay: cannot listen on %s port %d\n", address, port);
		return 1;
	}
	std::printf("bare-relay: listening on %s port %d\n", address, port);
	std::fflush(stdout);
	relay.Run(seconds);
	relay.Stop();
	std::printf("bare-relay: relayed %lu messages\n", relay.Relayed());
	enet_deinitialize();
	return 0;
}
