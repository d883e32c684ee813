// Hostile traffic against the real server. Three players stand together and
// relay their movement to each other while other loopback addresses throw
// junk at the server: random datagrams, malformed messages and calls from a
// joined and from a connected-only client, bursts of bad joins, and
// connection churn from raw ENet peers and from our own. The players must
// keep hearing each other, the server must keep answering pings and accept a
// late player, and it must exit cleanly with nothing on its error output.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MessageIds.h"
#include "client/HeadlessClient.h"
#include "net/Framing.h"
#include "net/MessageIdentifiers.h"
#include "support/ServerProcess.h"

#if defined(__SANITIZE_ADDRESS__)
#define YOX_HOSTILE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YOX_HOSTILE_SANITIZED 1
#endif
#endif

namespace
{

using Clock = std::chrono::steady_clock;

// How long the junk flies; the players move before, during and after it.
const int kFloodMs = 9000;
// The longest silence a player may hear from another while all three move.
const int kMaxRelayGapMs = 500;
const int kMoveIntervalMs = 50;
const size_t kOnFootSize = 54;
// The resident set of an optimised server under this flood stays below it
// (about 8 MB when measured; a sanitized server needs far more).
const long kMaxResidentKb = 24 * 1024;

const char *const kScript = "function onStopCommand(id)\n"
                            "  exitServer()\n"
                            "end\n"
                            "addCommand(\"/stop-hostile-test\", \"onStopCommand\")\n"
                            "function onMemoryCommand(id)\n"
                            "  local status = io.open(\"/proc/self/status\", \"r\")\n"
                            "  if status then\n"
                            "    local text = status:read(\"*a\")\n"
                            "    status:close()\n"
                            "    outputConsole(\"memory \" .. (string.match(text, \"VmRSS:%s*(%d+)\") or \"0\") ..\n"
                            "                  \" \" .. (string.match(text, \"VmHWM:%s*(%d+)\") or \"0\"))\n"
                            "  end\n"
                            "end\n"
                            "addCommand(\"/memory\", \"onMemoryCommand\")\n";

int ElapsedMs(Clock::time_point since)
{
	return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void SleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Each thread draws from its own generator, seeded so that a failure can be
// replayed.
class CRandom
{
public:
	explicit CRandom(uint32_t seed) : engine(seed) {}
	uint32_t Below(uint32_t n) { return n ? uint32_t(engine() % n) : 0; }
	bool OneIn(uint32_t n) { return Below(n) == 0; }
	std::vector<unsigned char> Bytes(size_t n)
	{
		std::vector<unsigned char> bytes(n);
		for (unsigned char &b : bytes)
			b = static_cast<unsigned char>(engine());
		return bytes;
	}

private:
	std::mt19937 engine;
};

// The server inherits the test's standard error while this lives, and writes
// it to a file that the test reads at the end.
class CStderrToFile
{
public:
	explicit CStderrToFile(const std::string &path) : saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0))
	{
		int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (file >= 0)
		{
			dup2(file, STDERR_FILENO);
			close(file);
		}
	}
	~CStderrToFile()
	{
		if (saved >= 0)
		{
			dup2(saved, STDERR_FILENO);
			close(saved);
		}
	}

private:
	int saved;
};

// A fresh file for the server's standard error, removed at the end.
struct CErrorFile
{
	std::string path;

	CErrorFile()
	{
		char pattern[] = "/tmp/yox-hostile-stderr-XXXXXX";
		int file = mkstemp(pattern);
		if (file < 0)
			return;
		close(file);
		path = pattern;
	}
	~CErrorFile()
	{
		if (!path.empty())
			unlink(path.c_str());
	}
};

std::string ReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

int BindUdp(const std::string &address)
{
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	inet_pton(AF_INET, address.c_str(), &local.sin_addr);
	if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&local), sizeof(local)) == 0)
		return s;
	if (s >= 0)
		close(s);
	return -1;
}

std::string LoopbackAddress(int n)
{
	return "127.0.0." + std::to_string(n);
}

std::vector<unsigned char> OnFoot(float x, float y)
{
	std::vector<unsigned char> message(1 + kOnFootSize, 0);
	message[0] = ID_ONFOOT_SYNC;
	const float z = 5.0f;
	std::memcpy(&message[1 + 2], &x, sizeof(x));
	std::memcpy(&message[1 + 6], &y, sizeof(y));
	std::memcpy(&message[1 + 10], &z, sizeof(z));
	message[1 + 18] = 100; // health
	return message;
}

bool SendCommand(CHeadlessClient &client, const std::string &text)
{
	RakNet::BitStream payload;
	payload.Write(uint32_t(text.size()));
	payload.Write(text.data(), unsigned(text.size()));
	return client.SendRpc("CommandSend", payload);
}

bool ConnectFrom(CHeadlessClient &client, const std::string &address, unsigned short port, int timeoutMs)
{
	client.SetBindAddress(address);
	return client.Connect("127.0.0.1", port) && client.WaitFor(CClientEvent::kConnected, timeoutMs).has_value();
}

// The player id from "InitialConnection"; -1 when the download did not
// complete.
int JoinAndDownload(CHeadlessClient &client, const std::string &name, int timeoutMs)
{
	if (!client.Join(name))
		return -1;
	std::optional<CClientEvent> initial = client.WaitFor("InitialConnection", timeoutMs);
	if (!initial || initial->bytes.empty() || !client.WaitFor("DownloadComplete", timeoutMs))
		return -1;
	RakNet::BitStream in(initial->bytes.data(), unsigned(initial->bytes.size()), false);
	uint8_t id = 0;
	in.ReadCompressed(id);
	return id;
}

// A player who stands with the others and notes when it hears each of them.
struct CPlayer
{
	std::string name;
	float x, y;
	CHeadlessClient client;
	int id = -1;
	Clock::time_point lastHeard[256];
	bool heard[256] = {};
	int worstGapMs[256] = {};
};

class CPlayers
{
public:
	explicit CPlayers(unsigned short port) : port(port) {}

	bool Join()
	{
		const char *names[] = {"Alice", "Bob", "Carol"};
		for (int i = 0; i < 3; i++)
		{
			players.emplace_back(new CPlayer);
			CPlayer &p = *players.back();
			p.name = names[i];
			p.x = 100.0f + 3.0f * float(i);
			p.y = -50.0f;
			if (!ConnectFrom(p.client, "127.0.0.1", port, 3000))
				return false;
			p.id = JoinAndDownload(p.client, p.name, 5000);
			if (p.id < 0)
				return false;
		}
		return true;
	}

	// One movement from each, then whatever has arrived.
	void Tick()
	{
		for (auto &p : players)
			p->client.SendRaw(UNRELIABLE_SEQUENCED, OnFoot(p->x, p->y));
		for (auto &p : players)
			for (CClientEvent &e : p->client.Poll())
				Note(*p, e);
	}

	// Gaps count from the moment everyone has heard everyone.
	bool AllHeard() const
	{
		for (auto &receiver : players)
			for (auto &sender : players)
				if (receiver != sender && !receiver->heard[sender->id])
					return false;
		return true;
	}

	void ResetGaps()
	{
		for (auto &p : players)
			std::fill(std::begin(p->worstGapMs), std::end(p->worstGapMs), 0);
	}

	// The longest any player went without hearing another, up to now.
	int WorstGapMs(std::string &pair) const
	{
		int worst = 0;
		for (auto &receiver : players)
			for (auto &sender : players)
			{
				if (receiver == sender)
					continue;
				int gap = receiver->worstGapMs[sender->id];
				if (receiver->heard[sender->id])
					gap = std::max(gap, ElapsedMs(receiver->lastHeard[sender->id]));
				if (gap > worst)
				{
					worst = gap;
					pair = sender->name + " to " + receiver->name;
				}
			}
		return worst;
	}

	CPlayer &First() { return *players.front(); }

private:
	static void Note(CPlayer &p, const CClientEvent &e)
	{
		if (e.kind != CClientEvent::kRaw || e.code != ID_ONFOOT_SYNC || e.bytes.size() < 2)
			return;
		RakNet::BitStream in(const_cast<unsigned char *>(e.bytes.data()), unsigned(e.bytes.size()), false);
		in.IgnoreBits(8);
		uint8_t sender = 0;
		in.ReadCompressed(sender);
		if (p.heard[sender])
		{
			int gap = int(std::chrono::duration_cast<std::chrono::milliseconds>(e.time - p.lastHeard[sender]).count());
			p.worstGapMs[sender] = std::max(p.worstGapMs[sender], gap);
		}
		p.heard[sender] = true;
		p.lastHeard[sender] = e.time;
	}

	unsigned short port;
	std::vector<std::unique_ptr<CPlayer>> players;
};

// The parts of the flood run side by side, each on its own thread, each
// bounded in count and in time.
struct CFloodContext
{
	unsigned short port;
	Clock::time_point end;
	std::atomic<bool> stop{false};

	bool Over() const { return stop || Clock::now() >= end; }
};

// Server-browser pings all along; the longest wait for an answer.
struct CPingResult
{
	int sent = 0;
	int answered = 0;
	int worstSilenceMs = 0;
};

void PingAllAlong(CFloodContext &flood, CPingResult &result)
{
	Clock::time_point lastAnswer = Clock::now();
	for (int i = 0; i < 1000 && !flood.Over(); i++)
	{
		std::string response;
		result.sent++;
		if (CHeadlessClient::Ping("127.0.0.1", flood.port, 1, 500, response))
		{
			result.answered++;
			lastAnswer = Clock::now();
		}
		result.worstSilenceMs = std::max(result.worstSilenceMs, ElapsedMs(lastAnswer));
		SleepMs(50);
	}
}

// An ENet header for the given peer id (no session, no sent time), then one
// command byte.
void PutEnetHeader(std::vector<unsigned char> &d, uint16_t peerId, uint8_t command)
{
	d[0] = uint8_t(peerId >> 8);
	d[1] = uint8_t(peerId & 0xFF);
	d[2] = command;
}

// Datagrams without a connection: pure noise, near-misses of the
// server-browser ping and of the refusal datagram, and ENet headers with
// random commands, some of them connects.
std::vector<unsigned char> JunkDatagram(CRandom &random)
{
	switch (random.Below(6))
	{
	case 0:
		return random.Bytes(random.Below(1400));
	case 1:
	{
		std::vector<unsigned char> d = random.Bytes(random.OneIn(2) ? Framing::kPingSize : random.Below(40));
		if (!d.empty())
			d[0] = uint8_t(1 + random.Below(2));
		if (d.size() == Framing::kPingSize && random.OneIn(2))
			std::memcpy(&d[5], Framing::kPingMagic, sizeof(Framing::kPingMagic));
		return d;
	}
	case 2:
	{
		std::vector<unsigned char> d = random.Bytes(Framing::kRefusalSize);
		std::memcpy(d.data(), Framing::kRefusalMagic, sizeof(Framing::kRefusalMagic));
		return d;
	}
	case 3:
	{
		std::vector<unsigned char> d = random.Bytes(4 + random.Below(60));
		PutEnetHeader(d, ENET_PROTOCOL_MAXIMUM_PEER_ID,
		              ENET_PROTOCOL_COMMAND_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
		return d;
	}
	default:
	{
		std::vector<unsigned char> d = random.Bytes(4 + random.Below(200));
		PutEnetHeader(d, uint16_t(random.Below(128) | (random.Below(4) << ENET_PROTOCOL_HEADER_SESSION_SHIFT)),
		              uint8_t(random.Below(256)));
		return d;
	}
	}
}

struct CDatagramResult
{
	int sent = 0;
};

// Several thousand datagrams from eight addresses, paced over the flood.
void SendJunkDatagrams(CFloodContext &flood, CDatagramResult &result)
{
	const int kTotal = 6000;
	const int kPerBurst = 40;
	CRandom random(1);
	std::vector<int> sockets;
	for (int i = 2; i < 10; i++)
		sockets.push_back(BindUdp(LoopbackAddress(i)));
	sockaddr_in server = {};
	server.sin_family = AF_INET;
	server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	server.sin_port = htons(flood.port);
	while (result.sent < kTotal && !flood.Over())
	{
		for (int i = 0; i < kPerBurst; i++)
		{
			int s = sockets[random.Below(uint32_t(sockets.size()))];
			std::vector<unsigned char> d = JunkDatagram(random);
			if (s >= 0)
				sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&server), sizeof(server));
			result.sent++;
		}
		SleepMs(kFloodMs * kPerBurst / kTotal);
	}
	for (int s : sockets)
		if (s >= 0)
			close(s);
}

// A remote procedure call frame whose bit count does not match its bytes.
std::vector<unsigned char> LyingRpcFrame(CRandom &random, const std::string &name)
{
	std::vector<unsigned char> frame;
	std::vector<unsigned char> payload = random.Bytes(random.Below(40));
	Framing::EncodeRpc(name.c_str(), payload.data(), BitSize_t(payload.size() * 8), frame);
	uint32_t lie = random.OneIn(2) ? random.Below(0xFFFFFFFFu) : uint32_t(payload.size() * 8 + 1 + random.Below(64));
	size_t countAt = 2 + name.size();
	std::memcpy(&frame[countAt], &lie, sizeof(lie));
	if (random.OneIn(3) && frame.size() > 1)
		frame.resize(1 + random.Below(uint32_t(frame.size() - 1)));
	return frame;
}

// Without "ClientJoin": a bad one closes the connection that sends it, and
// the joins have a flood of their own.
const char *const kCallNames[] = {
    "NewSpawn", "CommandSend", "PlayerDeath", "PlayerChat", "OnPlayerEnterGlobalPickup",
    "OnPlayerEnterLocalPickup", "OnPlayerEnterGlobalMarker", "OnPlayerExitGlobalMarker",
    "OnPlayerEnterLocalMarker", "OnPlayerExitLocalMarker", "OnPlayerEnterVehicle", "OnPlayerExitVehicle",
    "OnPlayerKeyPress", "SendVehicleEntry", "VehicleDeath",
};
const uint32_t kCallCount = sizeof(kCallNames) / sizeof(kCallNames[0]);

// One malformed thing from a client: short, long and random raw messages,
// forged connection notices and stamps, lying call frames, calls with junk
// payloads and calls of names no one handles.
void SendOneMalformed(CHeadlessClient &client, CRandom &random)
{
	switch (random.Below(8))
	{
	case 0:
	{
		std::vector<unsigned char> m = random.Bytes(random.Below(kOnFootSize + 30));
		m.insert(m.begin(), uint8_t(ID_ONFOOT_SYNC + random.Below(8)));
		client.SendRaw(random.OneIn(2) ? UNRELIABLE_SEQUENCED : RELIABLE, m);
		break;
	}
	case 1:
	{
		std::vector<unsigned char> m = random.Bytes(random.Below(12));
		m.insert(m.begin(), uint8_t(ID_TIMESTAMP));
		// Stamped leave notices too: forged, they must not free a player.
		if (m.size() > 5 && random.OneIn(2))
			m[5] = random.OneIn(3) ? uint8_t(ID_DISCONNECTION_NOTIFICATION + random.Below(2))
			                       : uint8_t(ID_ONFOOT_SYNC + random.Below(8));
		client.SendRaw(RELIABLE, m);
		break;
	}
	case 2:
	{
		std::vector<unsigned char> m = random.Bytes(random.Below(8));
		m.insert(m.begin(), uint8_t(ID_CONNECTION_REQUEST_ACCEPTED + random.Below(10)));
		client.SendRaw(random.OneIn(2) ? UNRELIABLE : RELIABLE, m);
		break;
	}
	case 3:
		client.SendRaw(RELIABLE, LyingRpcFrame(random, kCallNames[random.Below(kCallCount)]));
		break;
	case 4:
	case 5:
	{
		std::vector<unsigned char> payload = random.Bytes(random.Below(300));
		BitSize_t bits = BitSize_t(random.Below(uint32_t(payload.size() * 8 + 1)));
		client.SendRpc(kCallNames[random.Below(kCallCount)], bits, payload);
		break;
	}
	case 6:
	{
		std::vector<unsigned char> name = random.Bytes(1 + random.Below(255));
		std::vector<unsigned char> payload = random.Bytes(random.Below(20));
		client.SendRpc(std::string(name.begin(), name.end()), BitSize_t(payload.size() * 8), payload);
		break;
	}
	default:
	{
		// Large, but within what ENet lets the client send.
		std::vector<unsigned char> m = random.Bytes(1000 + random.Below(60000));
		m[0] = uint8_t(ID_ONFOOT_SYNC + random.Below(8));
		client.SendRaw(RELIABLE, m);
		break;
	}
	}
}

struct CMalformedResult
{
	bool joined = false;
	bool connected = false;
	// Junk alone closes no connection and removes no player.
	bool stayed = false;
	bool stillPlayer = false;
	int sent = 0;
};

// A joined player and a connection that never joins send malformed traffic
// at a steady rate, and every second a burst of raw messages at once.
void SendMalformed(CFloodContext &flood, CMalformedResult &result)
{
	const int kTotal = 5000;
	const int kBurstSize = 2000;
	const int kMaxBursts = 8;
	int bursts = 0;
	CRandom random(2);
	CHeadlessClient mallory;
	CHeadlessClient nobody;
	int malloryId = -1;
	if (ConnectFrom(mallory, LoopbackAddress(10), flood.port, 3000))
		malloryId = JoinAndDownload(mallory, "Mallory", 5000);
	result.joined = malloryId >= 0;
	result.connected = ConnectFrom(nobody, LoopbackAddress(11), flood.port, 3000);
	// Mallory joins again, under her name and under another.
	mallory.Join("Mallory");
	mallory.Join("Eve");
	Clock::time_point lastBurst = Clock::now();
	for (int round = 0; round < 10000 && result.sent < kTotal + kMaxBursts * kBurstSize && !flood.Over(); round++)
	{
		for (int i = 0; i < 8; i++)
		{
			SendOneMalformed(random.OneIn(2) ? mallory : nobody, random);
			result.sent++;
		}
		// Far more at once than the server's main loop has cycles in a second.
		if (ElapsedMs(lastBurst) > 1000 && bursts < kMaxBursts)
		{
			for (int i = 0; i < kBurstSize; i++)
			{
				std::vector<unsigned char> m = random.Bytes(1 + random.Below(60));
				m[0] = uint8_t(ID_ONFOOT_SYNC + random.Below(8));
				if (i % 4 == 0)
					mallory.SendRaw(UNRELIABLE, m);
				else
					nobody.SendRaw(random.OneIn(2) ? UNRELIABLE_SEQUENCED : RELIABLE, m);
			}
			result.sent += kBurstSize;
			bursts++;
			lastBurst = Clock::now();
		}
		mallory.Poll();
		nobody.Poll();
		SleepMs(10);
	}
	result.stayed = mallory.IsConnected() && nobody.IsConnected();
	// A chat line goes to every player, its sender included.
	std::vector<unsigned char> line = {uint8_t(malloryId), 5, 'h', 'e', 'l', 'l', 'o'};
	mallory.SendRpc("PlayerChat", BitSize_t(line.size() * 8), line);
	auto echo = [&line](const CClientEvent &e) {
		return e.kind == CClientEvent::kRpc && e.rpcName == "PlayerChat" && e.bytes == line;
	};
	result.stillPlayer = mallory.WaitFor(echo, 3000).has_value();
}

struct CBadJoinResult
{
	int tried = 0;
	int connected = 0;
	int answered = 0;
	int closed = 0;
};

// A join the server must refuse: a wrong version, names of the wrong form or
// in use, or a payload whose name length lies.
void WriteBadJoin(CRandom &random, RakNet::BitStream &payload)
{
	static const char *const kBadNames[] = {"", "ab", "Ann-Lee", "Al\x01ice", "Bo\nb", "Carol\x7f",
	                                        "ThisNameIsTooLong", "alice", "BOB", "Name\x1b[2J"};
	int kind = int(random.Below(4));
	std::string name = kind == 0 ? "Version" : kBadNames[random.Below(10)];
	if (kind == 1)
		name = std::string(255, 'x');
	// A length beyond the bytes that follow.
	uint8_t length = kind == 2 ? uint8_t(name.size() + 1 + random.Below(100)) : uint8_t(name.size());
	payload.WriteCompressed(length);
	payload.Write(name.data(), unsigned(name.size()));
	payload.WriteCompressed(kind == 0 ? uint32_t(random.Below(0xFFFFFFFFu)) : CHeadlessClient::kDefaultVersion);
}

bool SendBadJoin(CHeadlessClient &client, CRandom &random)
{
	RakNet::BitStream payload;
	WriteBadJoin(random, payload);
	return client.SendRpc("ClientJoin", payload);
}

// Bursts of eight connections that each send a bad join (and some a second
// one while their close is pending); each must get an answer and lose its
// connection.
void SendBadJoins(CFloodContext &flood, CBadJoinResult &result)
{
	const int kBursts = 12;
	const int kPerBurst = 8;
	CRandom random(3);
	for (int burst = 0; burst < kBursts && !flood.Over(); burst++)
	{
		std::vector<std::unique_ptr<CHeadlessClient>> clients;
		for (int i = 0; i < kPerBurst; i++)
		{
			clients.emplace_back(new CHeadlessClient);
			clients.back()->SetBindAddress(LoopbackAddress(20 + i));
			clients.back()->Connect("127.0.0.1", flood.port);
			result.tried++;
		}
		// Every wait of the burst shares one deadline.
		Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(4000);
		auto left = [&deadline]() { return std::max(0, -ElapsedMs(deadline)); };
		for (auto &c : clients)
		{
			if (!c->WaitFor(CClientEvent::kConnected, left()))
				continue;
			result.connected++;
			SendBadJoin(*c, random);
			if (random.OneIn(3))
				SendBadJoin(*c, random);
		}
		for (auto &c : clients)
		{
			if (!c->IsConnected())
				continue;
			auto answer = c->WaitFor(
			    [](const CClientEvent &e) {
				    return e.kind == CClientEvent::kRpc &&
				           (e.rpcName == "InvalidVersion" || e.rpcName == "InvalidName_Physical" ||
				            e.rpcName == "InvalidName");
			    },
			    left());
			result.answered += answer.has_value();
			result.closed += c->WaitFor(CClientEvent::kLost, left()).has_value();
		}
		SleepMs(300);
	}
}

// A raw ENet host that can lie: its own packet limit is far above the
// server's, and it speaks the handshake only when told to.
struct CRawHost
{
	ENetHost *host = nullptr;
	ENetPeer *peer = nullptr;

	CRawHost(const std::string &bind, unsigned short port, uint32_t data)
	{
		ENetAddress local;
		enet_address_set_host_ip(&local, bind.c_str());
		local.port = 0;
		host = enet_host_create(&local, 1, 2, 0, 0);
		if (!host)
			return;
		host->maximumPacketSize = 4 * 1024 * 1024;
		ENetAddress remote;
		enet_address_set_host_ip(&remote, "127.0.0.1");
		remote.port = port;
		peer = enet_host_connect(host, &remote, 2, data);
	}
	~CRawHost()
	{
		if (host)
			enet_host_destroy(host);
	}
	CRawHost(const CRawHost &) = delete;
	CRawHost &operator=(const CRawHost &) = delete;

	// Services the host until the event comes or ms pass.
	bool Await(ENetEventType type, int ms)
	{
		Clock::time_point start = Clock::now();
		ENetEvent event;
		while (host && ElapsedMs(start) < ms)
		{
			while (enet_host_service(host, &event, 5) > 0)
			{
				if (event.type == ENET_EVENT_TYPE_RECEIVE)
					enet_packet_destroy(event.packet);
				if (event.type == type)
					return true;
				if (event.type == ENET_EVENT_TYPE_DISCONNECT)
					return false;
			}
		}
		return false;
	}

	void Send(uint8_t channel, const std::vector<unsigned char> &bytes, uint32_t flags)
	{
		ENetPacket *packet = enet_packet_create(bytes.data(), bytes.size(), flags);
		if (enet_peer_send(peer, channel, packet) != 0)
			enet_packet_destroy(packet);
		enet_host_flush(host);
	}

	bool Hello()
	{
		Send(Framing::kReliableChannel, {Framing::kHelloTag}, ENET_PACKET_FLAG_RELIABLE);
		return Await(ENET_EVENT_TYPE_RECEIVE, 2000);
	}

	// Datagrams with this connection's own header and random commands, from
	// its own socket.
	void SendForgedCommands(CRandom &random, int count)
	{
		uint16_t header = uint16_t(peer->outgoingPeerID | (peer->outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT));
		for (int i = 0; i < count; i++)
		{
			std::vector<unsigned char> d = random.Bytes(4 + random.Below(120));
			uint8_t command = uint8_t(1 + random.Below(ENET_PROTOCOL_COMMAND_COUNT - 1));
			PutEnetHeader(d, header, uint8_t(command | random.Below(4) << 6));
			d[3] = uint8_t(random.Below(3));
			ENetBuffer buffer;
			buffer.data = d.data();
			buffer.dataLength = d.size();
			enet_socket_send(host->socket, &peer->address, &buffer, 1);
		}
	}
};

struct CChurnResult
{
	int rounds = 0;
};

// Connections that come and go: raw ENet peers that connect and vanish, that
// never say hello, that use the wrong data word, that say hello and then lie
// (oversized packets, forged notices, forged ENet commands); and our own
// clients that connect and leave at once, join and leave, or fall silent.
void ChurnConnections(CFloodContext &flood, CChurnResult &result)
{
	CRandom random(4);
	std::vector<std::unique_ptr<CRawHost>> neverHello;
	std::vector<std::unique_ptr<CHeadlessClient>> silent;
	for (int round = 0; round < 200 && !flood.Over(); round++)
	{
		result.rounds++;
		std::string bind = LoopbackAddress(40 + int(random.Below(20)));
		switch (round % 7)
		{
		case 0:
			if (neverHello.size() < 20)
			{
				neverHello.emplace_back(new CRawHost(bind, flood.port, Framing::kProtocolMagic));
				neverHello.back()->Await(ENET_EVENT_TYPE_CONNECT, 500);
			}
			break;
		case 1:
		{
			// Gone before the connect is even answered, or right after it.
			CRawHost vanishing(bind, flood.port, Framing::kProtocolMagic);
			if (random.OneIn(2))
				vanishing.Await(ENET_EVENT_TYPE_CONNECT, 500);
			else
				enet_host_flush(vanishing.host);
			break;
		}
		case 2:
		{
			CRawHost stranger(bind, flood.port, random.Below(0xFFFFFFFFu));
			stranger.Await(ENET_EVENT_TYPE_DISCONNECT, 300);
			break;
		}
		case 3:
		{
			CRawHost liar(bind, flood.port, Framing::kProtocolMagic);
			if (!liar.Await(ENET_EVENT_TYPE_CONNECT, 500) || !liar.Hello())
				break;
			liar.Send(Framing::kReliableChannel, random.Bytes(1024 * 1024), ENET_PACKET_FLAG_RELIABLE);
			liar.Send(Framing::kUnreliableChannel, {uint8_t(ID_DISCONNECTION_NOTIFICATION)}, 0);
			liar.Send(Framing::kReliableChannel, {uint8_t(ID_CONNECTION_LOST)}, ENET_PACKET_FLAG_RELIABLE);
			liar.Send(Framing::kReliableChannel, {Framing::kHelloTag}, ENET_PACKET_FLAG_RELIABLE);
			liar.SendForgedCommands(random, 50);
			liar.Await(ENET_EVENT_TYPE_NONE, 100);
			if (random.OneIn(2))
			{
				enet_peer_disconnect(liar.peer, random.Below(30));
				liar.Await(ENET_EVENT_TYPE_DISCONNECT, 300);
			}
			break;
		}
		case 4:
		{
			// Our own client leaving before or just after its acceptance.
			CHeadlessClient quick;
			quick.SetBindAddress(bind);
			quick.Connect("127.0.0.1", flood.port);
			if (random.OneIn(2))
				quick.WaitFor(CClientEvent::kConnected, 1000);
			quick.Disconnect();
			break;
		}
		case 5:
		{
			CHeadlessClient visitor;
			if (ConnectFrom(visitor, bind, flood.port, 1000))
			{
				visitor.Join("Visitor" + std::to_string(round));
				visitor.WaitFor("InitialConnection", random.Below(200));
				if (random.OneIn(2))
					visitor.Disconnect();
			}
			break;
		}
		default:
			// Joined, then silent until the server loses it.
			if (silent.size() < 4)
			{
				silent.emplace_back(new CHeadlessClient);
				if (ConnectFrom(*silent.back(), bind, flood.port, 1000))
				{
					silent.back()->Join("Silent" + std::to_string(round));
					silent.back()->Silent(60000);
				}
			}
			break;
		}
		SleepMs(20);
	}
	for (auto &raw : neverHello)
		enet_host_flush(raw->host);
}

} // namespace

TEST(HostileTraffic, PlayersKeepHearingEachOtherThroughTheFlood)
{
	ASSERT_EQ(enet_initialize(), 0);
	Clock::time_point testStart = Clock::now();
	CServerProcess server(kScript);
	CErrorFile errors;
	ASSERT_FALSE(errors.path.empty());
	{
		CStderrToFile redirect(errors.path);
		ASSERT_TRUE(server.Start());
	}
	server.ReadUntil("_____________________________________________\n\n\n");

	CPlayers players(server.Port());
	ASSERT_TRUE(players.Join());
	for (int i = 0; i < 100 && !players.AllHeard(); i++)
	{
		players.Tick();
		SleepMs(kMoveIntervalMs);
	}
	ASSERT_TRUE(players.AllHeard());
	players.ResetGaps();

	// The server's console must not fill its pipe while the players talk.
	std::string console;
	auto drainConsole = [&server, &console]() {
		for (int i = 0; i < 1000; i++)
		{
			std::optional<std::string> line = server.ReadLine(0);
			if (!line)
				break;
			console += *line + "\n";
		}
	};

	CFloodContext flood;
	flood.port = server.Port();
	flood.end = Clock::now() + std::chrono::milliseconds(kFloodMs);
	CPingResult pings;
	CDatagramResult datagrams;
	CMalformedResult malformed;
	CBadJoinResult badJoins;
	CChurnResult churn;
	std::vector<std::thread> threads;
	threads.emplace_back(PingAllAlong, std::ref(flood), std::ref(pings));
	threads.emplace_back(SendJunkDatagrams, std::ref(flood), std::ref(datagrams));
	threads.emplace_back(SendMalformed, std::ref(flood), std::ref(malformed));
	threads.emplace_back(SendBadJoins, std::ref(flood), std::ref(badJoins));
	threads.emplace_back(ChurnConnections, std::ref(flood), std::ref(churn));

	// The players move throughout, and a little beyond the flood.
	Clock::time_point movingEnd = flood.end + std::chrono::milliseconds(1000);
	for (int i = 0; i < 1000 && Clock::now() < movingEnd; i++)
	{
		players.Tick();
		drainConsole();
		SleepMs(kMoveIntervalMs);
	}
	// Measured now: nobody moves while the flood's threads wind down.
	std::string pair;
	int worstGap = players.WorstGapMs(pair);
	flood.stop = true;
	for (std::thread &t : threads)
		t.join();

	EXPECT_LE(worstGap, kMaxRelayGapMs) << pair;
	std::printf("hostile flood: %d datagrams, %d malformed messages, %d bad joins, %d churn rounds; "
	            "longest relay gap %d ms, pings %d of %d answered\n",
	            datagrams.sent, malformed.sent, badJoins.connected, churn.rounds, worstGap, pings.answered, pings.sent);
	EXPECT_GE(datagrams.sent, 5000);
	EXPECT_TRUE(malformed.joined);
	EXPECT_TRUE(malformed.connected);
	EXPECT_TRUE(malformed.stayed);
	EXPECT_TRUE(malformed.stillPlayer);
	EXPECT_GE(malformed.sent, 2000);
	EXPECT_GE(badJoins.connected, badJoins.tried * 3 / 4);
	EXPECT_EQ(badJoins.answered, badJoins.connected);
	EXPECT_EQ(badJoins.closed, badJoins.connected);
	EXPECT_GE(churn.rounds, 50);
	EXPECT_GE(pings.answered, pings.sent * 9 / 10);
	EXPECT_LE(pings.worstSilenceMs, 1500);

	// A newcomer still gets in.
	CHeadlessClient late;
	ASSERT_TRUE(ConnectFrom(late, "127.0.0.1", server.Port(), 3000));
	EXPECT_GE(JoinAndDownload(late, "Latecomer", 5000), 0);

	ASSERT_TRUE(SendCommand(players.First().client, "/memory"));
	for (int i = 0; i < 100 && console.find("[CONSOLE] memory") == std::string::npos; i++)
	{
		players.Tick();
		drainConsole();
		SleepMs(20);
	}
	const std::string memoryTag = "[CONSOLE] memory ";
	size_t memoryAt = console.find(memoryTag);
	ASSERT_NE(memoryAt, std::string::npos);
	long residentKb = 0, peakKb = 0;
	std::istringstream(console.substr(memoryAt + memoryTag.size())) >> residentKb >> peakKb;
	std::printf("server resident memory: %ld kB now, %ld kB at most\n", residentKb, peakKb);
#ifndef YOX_HOSTILE_SANITIZED
	EXPECT_LT(peakKb, kMaxResidentKb);
#endif

	ASSERT_TRUE(SendCommand(players.First().client, "/stop-hostile-test"));
	server.ReadToEnd(10000);
	EXPECT_EQ(server.Wait(10000), 0);
	std::string report = ReadFile(errors.path);
	EXPECT_EQ(report.find("Sanitizer"), std::string::npos) << report;
	EXPECT_EQ(report.find("runtime error"), std::string::npos) << report;
	EXPECT_LT(ElapsedMs(testStart), 25000);
}
