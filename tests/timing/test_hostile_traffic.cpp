// Hostile traffic against the real server. Three players stand together and
// relay their movement to each other while other loopback addresses throw
// junk at the server: random datagrams of every size (empty ones and large
// ones from the players' own address too), malformed messages and calls from
// a joined and from a connected-only client, bursts of bad joins, and
// connection churn from hand-driven peers that break the wire in every way
// we know of and from our own clients. The players must keep hearing each
// other, the server must keep answering pings and accept a late player, and
// it must exit cleanly with nothing on its error output.
#include <gtest/gtest.h>

#include <arpa/inet.h>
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
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/HeadlessClient.h"
#include "game/MessageIds.h"
#include "net/MessageIdentifiers.h"
#include "net/RakPeerInterface.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/Datagram.h"
#include "net/wire/NameCoding.h"
#include "net/wire/RpcWire.h"
#include "support/RawWirePeer.h"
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
	uint32_t Any() { return uint32_t(engine()); }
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

std::vector<unsigned char> MessageOf(uint8_t id, CRandom &random, size_t extraBytes)
{
	std::vector<unsigned char> m = random.Bytes(extraBytes);
	m.insert(m.begin(), id);
	return m;
}

// Not on channel 0, which the hand-driven peers keep in order for their own
// messages (a goodbye must not wait behind a lie).
uint8_t LieChannel(CRandom &random)
{
	return uint8_t(1 + random.Below(31));
}

// A message of any kind carrying bytes: every reliability, any ordering
// index, split fields of every sort, a bit count that need not fill the
// last byte.
CRawMessage RandomMessage(CRandom &random, uint32_t number, std::vector<unsigned char> bytes)
{
	static const uint32_t kSplitCounts[] = {0, 1, 2, 3, 0x80000000u, 0xFFFFFFFFu};
	CRawMessage m;
	m.header = Datagram::CMessageHeader();
	m.header.number = number;
	m.header.reliability = PacketReliability(random.Below(5));
	m.header.channel = LieChannel(random);
	m.header.orderingIndex = random.OneIn(2) ? random.Below(4) : random.Any();
	m.header.split = random.OneIn(3);
	m.header.splitId = uint16_t(random.Below(65536));
	m.header.splitCount = random.OneIn(2) ? kSplitCounts[random.Below(6)] : random.Any();
	m.header.splitIndex = random.OneIn(2) ? random.Below(4) : random.Any();
	m.header.bits = BitSize_t(bytes.size() * 8 - random.Below(8));
	m.bytes = std::move(bytes);
	return m;
}

// count messages numbered from first. None starts with 4 or 19: from a
// stranger a request would open a real connection, inside a connection a 19
// would end it.
std::vector<CRawMessage> RandomMessages(CRandom &random, uint32_t first, uint32_t count)
{
	std::vector<CRawMessage> messages;
	for (uint32_t i = 0; i < count; i++)
	{
		std::vector<unsigned char> bytes = random.Bytes(1 + random.Below(200));
		if (bytes[0] == ID_CONNECTION_REQUEST || bytes[0] == ID_DISCONNECTION_NOTIFICATION)
			bytes[0] = ID_ONFOOT_SYNC;
		messages.push_back(RandomMessage(random, first + i, std::move(bytes)));
	}
	return messages;
}

// A datagram that the reliability layer can read: random acknowledgements,
// then random messages.
std::vector<unsigned char> FramedDatagram(CRandom &random, Datagram::CDatagramWriter &writer)
{
	std::vector<Datagram::CAckRange> ranges;
	for (uint32_t i = random.OneIn(2) ? random.Below(6) : 0; i > 0; i--)
		ranges.push_back(Datagram::CAckRange{random.Any(), random.Any()});
	writer.Begin(random.Any(), random.Any(), ranges.data(), ranges.size());
	for (const CRawMessage &m : RandomMessages(random, random.Any(), 1 + random.Below(4)))
		writer.Add(m.header, m.bytes.data());
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	return std::vector<unsigned char>(bytes, bytes + length);
}

// Datagrams without a connection: noise of every size, now and then past
// what the server reads; near-misses of the server-browser ping; offline
// messages of every meaning and length; pongs and advertisements with their
// magic; datagrams the reliability layer can read; and ones that begin like
// a client's first datagram.
std::vector<unsigned char> JunkDatagram(CRandom &random, Datagram::CDatagramWriter &writer)
{
	using namespace ConnectionWire;
	switch (random.Below(6))
	{
	case 0:
		return random.Bytes(random.OneIn(40) ? 1400 + random.Below(6000) : random.Below(1400));
	case 1:
	{
		std::vector<unsigned char> d = random.Bytes(random.OneIn(2) ? kPingSize : random.Below(40));
		if (!d.empty())
			d[0] = uint8_t(ID_PING + random.Below(2));
		if (d.size() == kPingSize && random.OneIn(2))
			std::memcpy(&d[5], kOfflineMagic, kMagicSize);
		return d;
	}
	case 2:
	{
		static const uint8_t kOfflineIds[] = {
		    ID_OPEN_CONNECTION_REQUEST, ID_OPEN_CONNECTION_REPLY,        ID_CONNECTION_ATTEMPT_FAILED,
		    ID_ALREADY_CONNECTED,       ID_NO_FREE_INCOMING_CONNECTIONS, ID_CONNECTION_BANNED,
		    ID_INVALID_PASSWORD,        ID_DISCONNECTION_NOTIFICATION,   ID_PONG};
		std::vector<unsigned char> d = random.Bytes(1 + random.Below(3));
		d[0] = kOfflineIds[random.Below(sizeof(kOfflineIds))];
		return d;
	}
	case 3:
	{
		static const uint8_t kMagicIds[] = {ID_PONG, kAdvertiseSystemId, kOutOfBandId};
		uint8_t id = kMagicIds[random.Below(3)];
		size_t at = id == ID_PONG ? 5 : 1;
		std::vector<unsigned char> d = random.Bytes(at + kMagicSize + random.Below(500));
		d[0] = id;
		std::memcpy(&d[at], kOfflineMagic, kMagicSize);
		return d;
	}
	case 4:
		return FramedDatagram(random, writer);
	default:
	{
		// No acknowledgements, messages present.
		std::vector<unsigned char> d = random.Bytes(11 + random.Below(60));
		d[0] = uint8_t(0x40 | (d[0] & 0x3F));
		return d;
	}
	}
}

struct CDatagramResult
{
	int sent = 0;
};

void SendTo(int s, const std::vector<unsigned char> &d, const sockaddr_in &server)
{
	if (s >= 0)
		sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&server), sizeof(server));
}

// Several thousand datagrams from eight addresses, paced over the flood. In
// every burst the players' own address sends an empty datagram and one over
// 512 bytes from other ports: neither may stop the server or cut the
// players off.
void SendJunkDatagrams(CFloodContext &flood, CDatagramResult &result)
{
	const int kTotal = 6000;
	const int kPerBurst = 40;
	CRandom random(1);
	Datagram::CDatagramWriter writer;
	std::vector<int> sockets;
	for (int i = 2; i < 10; i++)
		sockets.push_back(BindUdp(LoopbackAddress(i)));
	int playersAddress[] = {BindUdp("127.0.0.1"), BindUdp("127.0.0.1")};
	sockaddr_in server = LoopbackServer(flood.port);
	while (result.sent < kTotal && !flood.Over())
	{
		for (int i = 0; i < kPerBurst; i++)
		{
			SendTo(sockets[random.Below(uint32_t(sockets.size()))], JunkDatagram(random, writer), server);
			result.sent++;
		}
		SendTo(playersAddress[random.Below(2)], {}, server);
		SendTo(playersAddress[random.Below(2)], random.Bytes(513 + random.Below(1000)), server);
		result.sent += 2;
		SleepMs(kFloodMs * kPerBurst / kTotal);
	}
	for (int s : sockets)
		if (s >= 0)
			close(s);
	for (int s : playersAddress)
		if (s >= 0)
			close(s);
}

// A call whose header lies: a payload bit count beyond what follows, the
// reply or object flags that our clients never set, an index where a name
// should be, or the whole message cut short.
std::vector<unsigned char> LyingCall(CRandom &random, const std::string &name)
{
	std::vector<unsigned char> payload = random.Bytes(random.Below(40));
	BitSize_t bits = BitSize_t(payload.size() * 8);
	RakNet::BitStream call;
	call.Write(uint8_t(ID_RPC));
	bool byIndex = random.OneIn(4);
	call.WriteBit(!byIndex);
	if (byIndex)
		call.WriteCompressed(uint8_t(random.Below(256)));
	else
		NameCoding::Write(call, reinterpret_cast<const unsigned char *>(name.data()), name.size());
	call.WriteBit(random.OneIn(3));
	call.WriteCompressed(random.OneIn(2) ? random.Any() : uint32_t(bits + 1 + random.Below(64)));
	call.WriteBit(random.OneIn(3));
	if (bits)
		call.WriteBits(payload.data(), bits, false);
	std::vector<unsigned char> frame = CRawWirePeer::BytesOf(call);
	if (random.OneIn(3) && frame.size() > 1)
		frame.resize(1 + random.Below(uint32_t(frame.size() - 1)));
	return frame;
}

// Without "ClientJoin": a bad one closes the connection that sends it, and
// the joins have a flood of their own.
const char *const kCallNames[] = {
    "NewSpawn",
    "CommandSend",
    "PlayerDeath",
    "PlayerChat",
    "OnPlayerEnterGlobalPickup",
    "OnPlayerEnterLocalPickup",
    "OnPlayerEnterGlobalMarker",
    "OnPlayerExitGlobalMarker",
    "OnPlayerEnterLocalMarker",
    "OnPlayerExitLocalMarker",
    "OnPlayerEnterVehicle",
    "OnPlayerExitVehicle",
    "OnPlayerKeyPress",
    "SendVehicleEntry",
    "VehicleDeath",
};
const uint32_t kCallCount = sizeof(kCallNames) / sizeof(kCallNames[0]);

// Any identifier of the connection layer's range but 19, which is how a
// client leaves.
uint8_t LayerIdButGoodbye(CRandom &random)
{
	uint8_t id = uint8_t(random.Below(31));
	return id >= ID_DISCONNECTION_NOTIFICATION ? uint8_t(id + 1) : id;
}

// One malformed thing from a client: short, long and random raw messages,
// forged connection-layer messages and stamps, lying call frames, calls with
// junk payloads, calls of names no one handles and of indices no one
// announced.
void SendOneMalformed(CHeadlessClient &client, CRandom &random)
{
	switch (random.Below(9))
	{
	case 0:
		client.SendRaw(random.OneIn(2) ? UNRELIABLE_SEQUENCED : RELIABLE,
		               MessageOf(uint8_t(ID_ONFOOT_SYNC + random.Below(8)), random, random.Below(kOnFootSize + 30)));
		break;
	case 1:
	{
		std::vector<unsigned char> m = MessageOf(ID_TIMESTAMP, random, random.Below(12));
		// Stamped leave notices too: forged, they must not free a player.
		if (m.size() > 5 && random.OneIn(2))
			m[5] = random.OneIn(3) ? uint8_t(ID_DISCONNECTION_NOTIFICATION + random.Below(2))
			                       : uint8_t(ID_ONFOOT_SYNC + random.Below(8));
		client.SendRaw(RELIABLE, m);
		break;
	}
	case 2:
		// Refusals, accepts, losses, pings and pongs, mappings, 15 and 24.
		client.SendRaw(random.OneIn(2) ? UNRELIABLE : RELIABLE,
		               MessageOf(LayerIdButGoodbye(random), random, random.Below(16)));
		break;
	case 3:
		client.SendRaw(RELIABLE, LyingCall(random, kCallNames[random.Below(kCallCount)]));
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
	case 7:
	{
		// Far past the server's few handlers.
		std::vector<unsigned char> payload = random.Bytes(random.Below(20));
		RakNet::BitStream call;
		RpcWire::WriteCallByIndex(call, uint8_t(200 + random.Below(RpcWire::kNoIndex - 200)), payload.data(),
		                          BitSize_t(payload.size() * 8));
		client.SendRaw(RELIABLE, CRawWirePeer::BytesOf(call));
		break;
	}
	default:
	{
		// Large: split by the client's layer.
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
	// Within what one connection may have waiting for the server's program
	// (a connection past that is cut off, as it should be).
	const int kBurstSize = 600;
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
	static const char *const kBadNames[] = {
	    "", "ab", "Ann-Lee", "Al\x01ice", "Bo\nb", "Carol\x7f", "ThisNameIsTooLong", "alice", "BOB", "Name\x1b[2J"};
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

class CShortTimeoutClient;
// Whose peer is being drained on this thread: call handlers get no user
// pointer.
thread_local CShortTimeoutClient *tDrainingJoiner = nullptr;

// Our own peer with a short time-out, for connections that the server
// closes without notice: nothing more comes, and the peer finds out by its
// own time-out.
class CShortTimeoutClient
{
public:
	static constexpr RakNetTime kTimeoutMs = 1000;

	explicit CShortTimeoutClient(const std::string &bindAddress) : peer(RakNetworkFactory::GetRakPeerInterface())
	{
		SocketDescriptor socket(0, bindAddress.c_str());
		started = peer->Startup(1, 5, &socket, 1);
		peer->SetTimeoutTime(kTimeoutMs, UNASSIGNED_SYSTEM_ADDRESS);
		peer->SetUnhandledRPCHandler(&CShortTimeoutClient::OnCall);
	}
	~CShortTimeoutClient()
	{
		peer->Shutdown(0);
		RakNetworkFactory::DestroyRakPeerInterface(peer);
	}
	CShortTimeoutClient(const CShortTimeoutClient &) = delete;
	CShortTimeoutClient &operator=(const CShortTimeoutClient &) = delete;

	bool Connect(unsigned short port) { return started && peer->Connect("127.0.0.1", port, nullptr, 0); }
	bool SendJoin(const RakNet::BitStream &payload)
	{
		return peer->RPC("ClientJoin", &payload, HIGH_PRIORITY, RELIABLE, 0, server, false);
	}

	bool Heard(unsigned char id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
	bool HeardCall(const std::string &name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }
	bool Accepted() const { return Heard(ID_CONNECTION_REQUEST_ACCEPTED); }

	// Takes what arrives until done() holds or ms pass.
	bool Await(const std::function<bool()> &done, int ms)
	{
		Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
		for (int i = 0; i < 100000 && !done() && Clock::now() < end; i++)
		{
			Drain();
			if (!done())
				SleepMs(1);
		}
		return done();
	}

private:
	static void OnCall(RPCParameters *params)
	{
		if (tDrainingJoiner)
			tDrainingJoiner->calls.push_back(params->functionName);
	}
	void Drain()
	{
		tDrainingJoiner = this;
		while (Packet *p = peer->Receive())
		{
			if (p->length > 0)
				ids.push_back(p->data[0]);
			if (p->length > 0 && p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED)
				server = p->systemAddress;
			peer->DeallocatePacket(p);
		}
		tDrainingJoiner = nullptr;
	}

	RakPeerInterface *peer;
	bool started = false;
	SystemAddress server = UNASSIGNED_SYSTEM_ADDRESS;
	std::vector<unsigned char> ids;
	std::vector<std::string> calls;
};

// Bursts of eight connections that each send a bad join (and some a second
// one while their close is pending); each must get an answer, and then hear
// nothing more until its own time-out ends the connection.
void SendBadJoins(CFloodContext &flood, CBadJoinResult &result)
{
	const int kBursts = 12;
	const int kPerBurst = 8;
	CRandom random(3);
	for (int burst = 0; burst < kBursts && !flood.Over(); burst++)
	{
		std::vector<std::unique_ptr<CShortTimeoutClient>> clients;
		for (int i = 0; i < kPerBurst; i++)
		{
			clients.emplace_back(new CShortTimeoutClient(LoopbackAddress(20 + i)));
			clients.back()->Connect(flood.port);
			result.tried++;
		}
		// Every wait of the burst shares one deadline.
		Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(5000);
		auto left = [&deadline]() { return std::max(0, -ElapsedMs(deadline)); };
		for (auto &c : clients)
		{
			CShortTimeoutClient &client = *c;
			if (!client.Await([&client]() { return client.Accepted(); }, left()))
				continue;
			result.connected++;
			for (int joins = random.OneIn(3) ? 2 : 1; joins > 0; joins--)
			{
				RakNet::BitStream payload;
				WriteBadJoin(random, payload);
				client.SendJoin(payload);
			}
		}
		for (auto &c : clients)
		{
			CShortTimeoutClient &client = *c;
			if (!client.Accepted())
				continue;
			auto answered = [&client]() {
				return client.HeardCall("InvalidVersion") || client.HeardCall("InvalidName_Physical") ||
				       client.HeardCall("InvalidName");
			};
			result.answered += client.Await(answered, left());
			result.closed += client.Await([&client]() { return client.Heard(ID_CONNECTION_LOST); }, left());
		}
		SleepMs(300);
	}
}

// A message of 1 MiB, four times what the server takes, sent whole: every
// fragment says so.
void SendHugeSplit(CRawWirePeer &liar, CRandom &random)
{
	const size_t kPiece = 1442;
	const uint32_t kCount = uint32_t((1024 * 1024 + kPiece - 1) / kPiece);
	CRawMessage fragment;
	fragment.header = Datagram::CMessageHeader();
	fragment.header.reliability = RELIABLE_ORDERED;
	fragment.header.channel = LieChannel(random);
	fragment.header.orderingIndex = random.Below(4);
	fragment.header.split = true;
	fragment.header.splitId = uint16_t(random.Below(65536));
	fragment.header.splitCount = kCount;
	fragment.bytes = random.Bytes(kPiece);
	fragment.header.bits = BitSize_t(kPiece * 8);
	uint32_t first = liar.TakeNumbers(kCount);
	for (uint32_t i = 0; i < kCount; i++)
	{
		fragment.header.number = first + i;
		fragment.header.splitIndex = i;
		liar.SendDatagram({fragment});
	}
}

// Fragments of messages that never complete: one of about 200 KB whose last
// fragment never comes, and hundreds of small ones each missing one,
// reliable (the server may not give them up) and unreliable.
void SendUnfinishedSplits(CRawWirePeer &liar, CRandom &random)
{
	const uint32_t kBigCount = 140;
	CRawMessage fragment;
	fragment.header = Datagram::CMessageHeader();
	fragment.header.reliability = RELIABLE;
	fragment.header.split = true;
	fragment.header.splitId = uint16_t(random.Below(65536));
	fragment.header.splitCount = kBigCount;
	fragment.bytes = random.Bytes(1442);
	fragment.header.bits = BitSize_t(fragment.bytes.size() * 8);
	uint32_t first = liar.TakeNumbers(kBigCount - 1);
	for (uint32_t i = 0; i + 1 < kBigCount; i++)
	{
		fragment.header.number = first + i;
		fragment.header.splitIndex = i;
		liar.SendDatagram({fragment});
	}

	const uint32_t kSmall = 300;
	const uint32_t kPerDatagram = 4;
	first = liar.TakeNumbers(kSmall);
	for (uint32_t i = 0; i < kSmall; i += kPerDatagram)
	{
		std::vector<CRawMessage> fragments;
		for (uint32_t j = i; j < i + kPerDatagram && j < kSmall; j++)
		{
			CRawMessage small;
			small.header = Datagram::CMessageHeader();
			small.header.number = first + j;
			small.header.reliability = random.OneIn(2) ? UNRELIABLE : RELIABLE;
			small.header.split = true;
			small.header.splitId = uint16_t(random.Below(65536));
			small.header.splitCount = 2 + random.Below(3);
			small.header.splitIndex = random.Below(small.header.splitCount);
			small.bytes = random.Bytes(100 + random.Below(200));
			small.header.bits = BitSize_t(small.bytes.size() * 8);
			fragments.push_back(small);
		}
		liar.SendDatagram(fragments);
	}
}

// Split counts of 2^31 and more, a count of 0, indices past their count.
void SendAbsurdSplitCounts(CRawWirePeer &liar, CRandom &random)
{
	struct CCountAndIndex
	{
		uint32_t count;
		uint32_t index;
	};
	const CCountAndIndex kCases[] = {
	    {0x80000000u, 0}, {0x80000000u, 0x7FFFFFFFu}, {0xFFFFFFFFu, 1}, {0, 0}, {3, 3}, {2, 0xFFFFFFFFu},
	};
	for (const CCountAndIndex &c : kCases)
	{
		CRawMessage fragment;
		fragment.header = Datagram::CMessageHeader();
		fragment.header.number = liar.TakeNumbers(1);
		fragment.header.reliability = random.OneIn(2) ? RELIABLE : UNRELIABLE;
		fragment.header.split = true;
		fragment.header.splitId = uint16_t(random.Below(65536));
		fragment.header.splitCount = c.count;
		fragment.header.splitIndex = c.index;
		fragment.bytes = random.Bytes(200);
		fragment.header.bits = BitSize_t(fragment.bytes.size() * 8);
		liar.SendDatagram({fragment});
	}
}

// The connection layer's own messages from the wrong side or at the wrong
// time (refusals and accepts to a server, a lost connection, a second
// request, open requests and replies, pings and pongs, mappings), each at
// the sizes the layer checks and at others; and stamped goodbyes, which are
// the program's messages, not notices.
void SendForgedNotices(CRawWirePeer &liar, CRandom &random)
{
	static const uint8_t kIds[] = {
	    ID_CONNECTION_LOST,
	    ID_CONNECTION_ATTEMPT_FAILED,
	    ID_ALREADY_CONNECTED,
	    ID_NO_FREE_INCOMING_CONNECTIONS,
	    ID_CONNECTION_BANNED,
	    ID_INVALID_PASSWORD,
	    ID_CONNECTION_REQUEST_ACCEPTED,
	    ID_NEW_INCOMING_CONNECTION,
	    ID_CONNECTION_REQUEST,
	    ID_OPEN_CONNECTION_REQUEST,
	    ID_OPEN_CONNECTION_REPLY,
	    ID_DETECT_LOST_CONNECTIONS,
	    ID_INTERNAL_PING,
	    ID_CONNECTED_PONG,
	    ID_RPC_MAPPING,
	    ID_PONG,
	    ID_DOWNLOAD_PROGRESS,
	    ConnectionWire::kAdvertiseSystemId,
	};
	static const size_t kSizes[] = {1,
	                                ConnectionWire::kOfflineMessageSize,
	                                ConnectionWire::kInternalPingSize,
	                                ConnectionWire::kConnectedPongSize,
	                                ConnectionWire::kNewIncomingSize,
	                                ConnectionWire::kAcceptSize,
	                                ConnectionWire::kPingSize,
	                                40};
	static const PacketReliability kReliabilities[] = {UNRELIABLE, UNRELIABLE_SEQUENCED, RELIABLE, RELIABLE_SEQUENCED};
	for (uint8_t id : kIds)
		for (int i = 0; i < 3; i++)
			liar.SendMessage(MessageOf(id, random, kSizes[random.Below(8)] - 1), kReliabilities[random.Below(4)]);
	for (uint8_t inner : {ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST})
	{
		std::vector<unsigned char> stamped = MessageOf(ID_TIMESTAMP, random, 4);
		stamped.push_back(inner);
		liar.SendMessage(stamped, RELIABLE);
	}
}

// Reliable messages starting with 15 or 24, of every length up to a few
// hundred bytes, unordered, ordered and sequenced.
void SendFifteensAndTwentyFours(CRawWirePeer &liar, CRandom &random)
{
	static const PacketReliability kReliabilities[] = {RELIABLE, RELIABLE_ORDERED, RELIABLE_SEQUENCED};
	for (int i = 0; i < 40; i++)
	{
		uint8_t id = i % 2 ? ID_MODIFIED_PACKET : ID_CONNECTION_ATTEMPT_FAILED;
		liar.SendMessage(MessageOf(id, random, random.Below(300)), kReliabilities[random.Below(3)]);
	}
}

// Acknowledgements of every number at once, as many as a datagram holds,
// alone and in front of a message; ranges upside down and of random numbers.
void SendWholeRangeAcks(CRawWirePeer &liar, CRandom &random)
{
	const std::vector<Datagram::CAckRange> everything(Datagram::kMaxDatagramBytes / 8, {0, 0xFFFFFFFFu});
	for (int i = 0; i < 5; i++)
		liar.SendDatagram({}, everything);
	liar.SendDatagram({liar.Next(MessageOf(ID_ONFOOT_SYNC, random, 20), RELIABLE)}, everything);
	std::vector<Datagram::CAckRange> odd = {{0xFFFFFFFFu, 0}, {0x80000000u, 0x7FFFFFFFu}};
	for (int i = 0; i < 50; i++)
		odd.push_back(Datagram::CAckRange{random.Any(), random.Any()});
	liar.SendDatagram({}, odd);
}

// Message numbers just inside and just past what the server keeps track of,
// far past it, half the number space away, and behind.
void SendNumbersFarAway(CRawWirePeer &liar, CRandom &random)
{
	const uint32_t kOffsets[] = {999999u,     1000001u,   1000000u + random.Below(1u << 30), 0x7FFFFFFFu, 0x80000000u,
	                             0xFFFF0000u, 0xFFFFFFFFu};
	static const PacketReliability kReliabilities[] = {UNRELIABLE, RELIABLE, RELIABLE_ORDERED, RELIABLE_SEQUENCED};
	uint32_t next = liar.TakeNumbers(0);
	for (uint32_t offset : kOffsets)
		for (PacketReliability reliability : kReliabilities)
		{
			CRawMessage m = RandomMessages(random, next + offset, 1)[0];
			m.header.reliability = reliability;
			m.header.split = false;
			liar.SendDatagram({m});
		}
}

void SendEmptyDatagrams(CRawWirePeer &liar, CRandom &)
{
	for (int i = 0; i < 5; i++)
		liar.SendBytes(nullptr, 0);
}

// Noise from the connection's own address: every size from none to past
// what the server reads, half of it with the head of a datagram that
// carries messages.
void SendJunkFromConnection(CRawWirePeer &liar, CRandom &random)
{
	for (int i = 0; i < 100; i++)
	{
		std::vector<unsigned char> d = random.Bytes(random.OneIn(10) ? 513 + random.Below(2000) : random.Below(600));
		if (!d.empty() && random.OneIn(2))
			d[0] = uint8_t(0x40 | (d[0] & 0x3F));
		liar.SendBytes(d);
	}
}

// Messages of every kind under the connection's own numbers.
void SendRandomMessages(CRawWirePeer &liar, CRandom &random)
{
	for (int i = 0; i < 50; i++)
	{
		uint32_t count = 1 + random.Below(5);
		liar.SendDatagram(RandomMessages(random, liar.TakeNumbers(count), count));
	}
}

// Calls from a connection that never joined: by name with junk payloads,
// by indices the server never announced, behind a time stamp, under the
// longest name; and index mappings of its own, which the server may keep
// but never needs.
void SendCalls(CRawWirePeer &liar, CRandom &random)
{
	for (int i = 0; i < 30; i++)
	{
		std::vector<unsigned char> payload = random.Bytes(random.Below(60));
		BitSize_t bits = BitSize_t(random.Below(uint32_t(payload.size() * 8 + 1)));
		RakNet::BitStream call;
		switch (i % 4)
		{
		case 0:
		{
			const char *name = kCallNames[random.Below(kCallCount)];
			RpcWire::WriteCallByName(call, name, std::strlen(name), payload.data(), bits);
			break;
		}
		case 1:
			RpcWire::WriteCallByIndex(call, uint8_t(random.Below(RpcWire::kNoIndex)), payload.data(), bits);
			break;
		case 2:
		{
			const char *name = kCallNames[random.Below(kCallCount)];
			RpcWire::WriteTimestamp(call, random.Any());
			RpcWire::WriteCallByName(call, name, std::strlen(name), payload.data(), bits);
			break;
		}
		default:
		{
			std::string name(RpcWire::kMaxNameLength, char('A' + random.Below(26)));
			RpcWire::WriteCallByName(call, name.data(), name.size(), payload.data(), bits);
			break;
		}
		}
		liar.SendMessage(CRawWirePeer::BytesOf(call), RELIABLE);
	}
	for (int i = 0; i < 5; i++)
	{
		const char *name = kCallNames[random.Below(kCallCount)];
		RakNet::BitStream mapping;
		RpcWire::WriteMapping(mapping, name, std::strlen(name), uint8_t(random.Below(RpcWire::kNoIndex)));
		liar.SendMessage(CRawWirePeer::BytesOf(mapping), RELIABLE);
	}
}

typedef void (*FLie)(CRawWirePeer &liar, CRandom &random);
// Lies the server must bear on a connection that it keeps.
const FLie kLies[] = {
    SendForgedNotices,  SendFifteensAndTwentyFours, SendWholeRangeAcks,
    SendNumbersFarAway, SendEmptyDatagrams,         SendCalls,
};
// Lies that may show the peer to be broken, so that the server cuts it off,
// or that fill what the server keeps for it: each liar tells one of them
// last, in turn, so that each meets a connection whose reassembly is still
// empty.
const FLie kLastLies[] = {
    SendAbsurdSplitCounts, SendHugeSplit, SendUnfinishedSplits, SendRandomMessages, SendJunkFromConnection,
};
const size_t kLastLieCount = sizeof(kLastLies) / sizeof(kLastLies[0]);

// Sends the request and is gone: before the accept comes, once the accept
// is acknowledged, or once it is answered too.
void Vanish(const std::string &bind, unsigned short port, CRandom &random)
{
	CRawWirePeer peer(bind, port);
	if (peer.AskForSlot(500) != ID_OPEN_CONNECTION_REPLY)
		return;
	peer.SendRequest("");
	switch (random.Below(3))
	{
	case 0:
		break;
	case 1:
		peer.Pump(500, ID_CONNECTION_REQUEST_ACCEPTED);
		break;
	default:
		peer.AwaitAccept(500);
		break;
	}
}

struct CChurnResult
{
	int rounds = 0;
	int askers = 0;
	int askersAnswered = 0;
	int wrongPasswords = 0;
	int refused = 0;
	int liars = 0;
};

// A stranger that offers a password the server does not have (refused
// inside the connection), or whose first message is no request at all,
// with or without asking for a slot first.
void TryAsStranger(const std::string &bind, unsigned short port, CRandom &random, CChurnResult &result)
{
	CRawWirePeer peer(bind, port);
	if (random.OneIn(2))
	{
		if (peer.AskForSlot(500) != ID_OPEN_CONNECTION_REPLY)
			return;
		peer.SendRequest(std::string(1 + random.Below(20), char('a' + random.Below(26))));
		result.wrongPasswords++;
		result.refused += peer.Pump(1000, ID_INVALID_PASSWORD);
		return;
	}
	static const uint8_t kFirst[] = {ID_RPC, ID_NEW_INCOMING_CONNECTION, ID_DISCONNECTION_NOTIFICATION,
	                                 ID_INTERNAL_PING, ID_ONFOOT_SYNC};
	if (random.OneIn(2))
		peer.AskForSlot(500);
	peer.SendMessage(MessageOf(kFirst[random.Below(sizeof(kFirst))], random, random.Below(30)), RELIABLE);
	peer.Pump(50);
}

// Connected, then every lie in turn; half the liars say goodbye after, the
// others vanish.
void Lie(const std::string &bind, unsigned short port, CRandom &random, CChurnResult &result)
{
	CRawWirePeer liar(bind, port);
	if (!liar.Connect(1000))
		return;
	for (FLie lie : kLies)
		lie(liar, random);
	kLastLies[size_t(result.liars) % kLastLieCount](liar, random);
	result.liars++;
	liar.Pump(100);
	if (random.OneIn(2))
		liar.AwaitAck(liar.SendMessage({ID_DISCONNECTION_NOTIFICATION}, RELIABLE_ORDERED), 300);
}

// Connections that come and go: hand-driven peers that ask for a slot and
// never request it, that request and vanish, that offer a wrong password or
// open with something else, that connect and then lie in every way the wire
// allows; and our own clients that connect and leave at once, join and
// leave, or fall silent.
void ChurnConnections(CFloodContext &flood, CChurnResult &result)
{
	CRandom random(4);
	std::vector<std::unique_ptr<CRawWirePeer>> askers;
	std::vector<std::unique_ptr<CHeadlessClient>> silent;
	for (int round = 0; round < 200 && !flood.Over(); round++)
	{
		result.rounds++;
		std::string bind = LoopbackAddress(40 + int(random.Below(20)));
		switch (round % 7)
		{
		case 0:
			if (askers.size() < 20)
			{
				askers.emplace_back(new CRawWirePeer(bind, flood.port));
				result.askers++;
				result.askersAnswered += askers.back()->AskForSlot(1000) == ID_OPEN_CONNECTION_REPLY;
			}
			break;
		case 1:
			Vanish(bind, flood.port, random);
			break;
		case 2:
			TryAsStranger(bind, flood.port, random, result);
			break;
		case 3:
			Lie(bind, flood.port, random, result);
			break;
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
	// The askers ask once more, and still nothing follows.
	for (auto &asker : askers)
		asker->SendOffline(ID_OPEN_CONNECTION_REQUEST);
}

} // namespace

TEST(HostileTraffic, PlayersKeepHearingEachOtherThroughTheFlood)
{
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
	std::printf("hostile flood: %d datagrams, %d malformed messages, %d bad joins, %d churn rounds (%d liars); "
	            "longest relay gap %d ms, pings %d of %d answered\n",
	            datagrams.sent, malformed.sent, badJoins.connected, churn.rounds, churn.liars, worstGap, pings.answered,
	            pings.sent);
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
	// Every ask is answered, and the lies were told inside a connection.
	EXPECT_EQ(churn.askersAnswered, churn.askers);
	EXPECT_EQ(churn.refused, churn.wrongPasswords);
	EXPECT_GT(churn.liars, 0);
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
