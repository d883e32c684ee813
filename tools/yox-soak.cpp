// yox-soak: many headless players against a running server for a set time.
// They connect, join, move, chat, send commands, die, respawn and leave at
// random (cleanly, or by falling silent until the server loses them), and
// come back as new players. At the end it reports what happened and every
// reliable message (chat line, death) that did not reach a player who was
// there to receive it.
//
//   yox-soak [--clients N] [--rate HZ] [--seed N] [--stop COMMAND] HOST PORT SECONDS
//
// --stop sends the chat command COMMAND from a fresh player at the end (a
// script can end the server with it). Exit status: 0 when nothing was lost,
// no player was dropped by the server and every join succeeded; 1 otherwise;
// 2 for bad arguments.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "client/HeadlessClient.h"

namespace
{

using Clock = std::chrono::steady_clock;

// A message sent after a receiver joined and this long before it left must
// have reached it.
const int kReceiveGraceMs = 3000;
// A sender's messages this close to its own leaving may still sit unsent in
// its client; they are not counted.
const int kSendGraceMs = 1000;
const int kConnectTimeoutMs = 5000;
const int kJoinTimeoutMs = 10000;
const int kWorkers = 4;
const int kTickMs = 10;
const size_t kOnFootSize = 54;
const char *const kChatPrefix = "soak ";

struct COptions
{
	std::string host;
	unsigned short port = 0;
	int seconds = 0;
	int clients = 100;
	double rate = 10.0;
	uint32_t seed = 1;
	std::string stopCommand;
};

// A reliable message that every present player should receive.
enum EMessageKind
{
	kChat,
	kDeath
};

struct CSent
{
	EMessageKind kind;
	uint32_t key;
	int slot;
	Clock::time_point at;
	bool excluded;
};

// What one player saw between its download and its leaving.
struct CSession
{
	Clock::time_point joined;
	Clock::time_point ended;
	std::unordered_set<uint32_t> chats;
	std::unordered_set<uint32_t> deaths;
};

struct CCounts
{
	long connects = 0;
	long connectFailures = 0;
	long joins = 0;
	long joinFailures = 0;
	long wrongVersions = 0;
	long wrongVersionsAnswered = 0;
	long cleanLeaves = 0;
	long silentLeaves = 0;
	long droppedByServer = 0;
	long chats = 0;
	long deaths = 0;
	long commands = 0;
	long moves = 0;
	long relaysHeard = 0;
	int worstDownloadMs = 0;

	void Add(const CCounts &o)
	{
		connects += o.connects;
		connectFailures += o.connectFailures;
		joins += o.joins;
		joinFailures += o.joinFailures;
		wrongVersions += o.wrongVersions;
		wrongVersionsAnswered += o.wrongVersionsAnswered;
		cleanLeaves += o.cleanLeaves;
		silentLeaves += o.silentLeaves;
		droppedByServer += o.droppedByServer;
		chats += o.chats;
		deaths += o.deaths;
		commands += o.commands;
		moves += o.moves;
		relaysHeard += o.relaysHeard;
		worstDownloadMs = std::max(worstDownloadMs, o.worstDownloadMs);
	}
};

// Everything the workers share, behind one lock.
class CLedger
{
public:
	uint32_t Sent(EMessageKind kind, int slot, Clock::time_point at)
	{
		std::lock_guard<std::mutex> guard(lock);
		uint32_t key = kind == kChat ? ++lastChat : ++lastDeath & 0xFFFF;
		sent.push_back(CSent{kind, key, slot, at, false});
		return key;
	}

	// The slot's last messages may not have left its client.
	void SenderLeft(int slot, Clock::time_point at)
	{
		std::lock_guard<std::mutex> guard(lock);
		for (auto it = sent.rbegin(); it != sent.rend(); ++it)
		{
			int age = int(std::chrono::duration_cast<std::chrono::milliseconds>(at - it->at).count());
			if (age > 2 * kSendGraceMs)
				break;
			if (it->slot == slot && age < kSendGraceMs)
				it->excluded = true;
		}
	}

	void Closed(CSession &&session)
	{
		std::lock_guard<std::mutex> guard(lock);
		sessions.push_back(std::move(session));
	}

	void Counted(const CCounts &c)
	{
		std::lock_guard<std::mutex> guard(lock);
		counts.Add(c);
	}

	// Deliveries expected and missing, per kind.
	void Check(long expected[2], long lost[2], std::string &examples) const
	{
		std::lock_guard<std::mutex> guard(lock);
		expected[0] = expected[1] = lost[0] = lost[1] = 0;
		for (const CSession &s : sessions)
		{
			for (const CSent &m : sent)
			{
				auto window = std::chrono::milliseconds(kReceiveGraceMs);
				if (m.excluded || m.at <= s.joined || m.at >= s.ended - window)
					continue;
				expected[m.kind]++;
				const std::unordered_set<uint32_t> &seen = m.kind == kChat ? s.chats : s.deaths;
				if (seen.count(m.key))
					continue;
				lost[m.kind]++;
				if (examples.size() < 400)
					examples += std::string(m.kind == kChat ? " chat " : " death ") + std::to_string(m.key) +
					            " from slot " + std::to_string(m.slot) + ";";
			}
		}
	}

	const CCounts &Totals() const { return counts; }
	size_t SessionCount() const { return sessions.size(); }

private:
	mutable std::mutex lock;
	uint32_t lastChat = 0;
	uint32_t lastDeath = 0;
	std::vector<CSent> sent;
	std::vector<CSession> sessions;
	CCounts counts;
};

int MsBetween(Clock::time_point from, Clock::time_point to)
{
	return int(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// One player place: a client that comes and goes, as a new player each time.
class CSoakSlot
{
public:
	CSoakSlot(int index, const COptions &options, CLedger &ledger, uint32_t seed)
	    : index(index), options(options), ledger(ledger), random(seed)
	{
		next = Clock::now() + std::chrono::milliseconds(Uniform(0, 5000));
	}

	void Tick(Clock::time_point now)
	{
		switch (state)
		{
		case kOffline:
			if (now >= next)
				StartConnecting(now);
			break;
		case kConnecting:
			TickConnecting(now);
			break;
		case kJoining:
			TickJoining(now);
			break;
		case kRejected:
			TickRejected(now);
			break;
		case kPlaying:
			TickPlaying(now);
			break;
		case kSilent:
			// The server has lost it by now; the client goes.
			if (now >= next)
			{
				client.reset();
				GoOffline(now);
			}
			break;
		}
	}

	// The run is over: a player still there ends its session now.
	void Finish(Clock::time_point now)
	{
		if (state == kPlaying)
		{
			Poll(now);
			EndSession(now);
		}
		ledger.Counted(counts);
	}

	void Close() { client.reset(); }

private:
	enum EState
	{
		kOffline,
		kConnecting,
		kJoining,
		kRejected,
		kPlaying,
		kSilent,
	};

	int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
	bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p; }
	// A random wait with the given mean, for events that come at a rate.
	Clock::time_point After(Clock::time_point now, double meanMs)
	{
		double ms = std::exponential_distribution<double>(1.0 / meanMs)(random);
		return now + std::chrono::milliseconds(int(std::min(ms, 20.0 * meanMs)));
	}

	void StartConnecting(Clock::time_point now)
	{
		generation++;
		client.reset(new CHeadlessClient);
		counts.connects++;
		if (!client->Connect(options.host, options.port))
		{
			counts.connectFailures++;
			client.reset();
			GoOffline(now);
			return;
		}
		state = kConnecting;
		deadline = now + std::chrono::milliseconds(kConnectTimeoutMs);
	}

	void GoOffline(Clock::time_point now)
	{
		state = kOffline;
		next = now + std::chrono::milliseconds(Uniform(500, 10000));
	}

	void TickConnecting(Clock::time_point now)
	{
		for (CClientEvent &e : client->Poll())
		{
			if (e.kind == CClientEvent::kConnected)
			{
				// Now and then an old client, which the server must turn away.
				if (Chance(0.02))
				{
					counts.wrongVersions++;
					client->JoinVersion(CHeadlessClient::kDefaultVersion ^ 1u, Name());
					state = kRejected;
				}
				else
				{
					client->Join(Name());
					state = kJoining;
				}
				joinStarted = now;
				deadline = now + std::chrono::milliseconds(kJoinTimeoutMs);
				return;
			}
			if (e.kind != CClientEvent::kRaw && e.kind != CClientEvent::kRpc)
			{
				counts.connectFailures++;
				client.reset();
				GoOffline(now);
				return;
			}
		}
		if (now >= deadline)
		{
			counts.connectFailures++;
			client.reset();
			GoOffline(now);
		}
	}

	void TickJoining(Clock::time_point now)
	{
		std::vector<CClientEvent> events = client->Poll();
		for (size_t i = 0; i < events.size(); i++)
		{
			CClientEvent &e = events[i];
			if (e.kind == CClientEvent::kRpc && e.rpcName == "InitialConnection" && !e.bytes.empty())
			{
				RakNet::BitStream in(e.bytes.data(), unsigned(e.bytes.size()), false);
				in.ReadCompressed(playerId);
			}
			else if (e.kind == CClientEvent::kRpc && e.rpcName == "DownloadComplete")
			{
				StartPlaying(now, e.time);
				// What came after the download is the player's.
				for (i++; i < events.size(); i++)
					if (!Handle(events[i], now))
						return;
				return;
			}
			else if (e.kind == CClientEvent::kLost || e.kind == CClientEvent::kDisconnected ||
			         (e.kind == CClientEvent::kRpc && e.rpcName.compare(0, 7, "Invalid") == 0))
			{
				counts.joinFailures++;
				client.reset();
				GoOffline(now);
				return;
			}
		}
		if (now >= deadline)
		{
			counts.joinFailures++;
			client.reset();
			GoOffline(now);
		}
	}

	void TickRejected(Clock::time_point now)
	{
		for (CClientEvent &e : client->Poll())
		{
			if (e.kind == CClientEvent::kRpc && e.rpcName == "InvalidVersion")
				counts.wrongVersionsAnswered++;
			if (e.kind == CClientEvent::kLost)
			{
				client.reset();
				GoOffline(now);
				return;
			}
		}
		if (now >= deadline)
		{
			client.reset();
			GoOffline(now);
		}
	}

	void StartPlaying(Clock::time_point now, Clock::time_point downloaded)
	{
		counts.joins++;
		counts.worstDownloadMs = std::max(counts.worstDownloadMs, MsBetween(joinStarted, downloaded));
		state = kPlaying;
		session = CSession();
		session.joined = downloaded;
		leaveAt = now + std::chrono::milliseconds(Uniform(5000, 120000));
		x = float(Uniform(-300, 300));
		y = float(Uniform(-300, 300));
		dead = false;
		nextMove = now;
		nextChat = After(now, 8000);
		nextCommand = After(now, 20000);
		nextDeath = After(now, 30000);
	}

	void TickPlaying(Clock::time_point now)
	{
		if (!Poll(now))
			return;
		// Before sending anything: a leaving client drops what it has not
		// sent yet.
		if (now >= leaveAt)
		{
			Leave(now);
			return;
		}
		if (dead && now >= respawnAt)
			Respawn();
		if (!dead && now >= nextMove)
		{
			Move();
			nextMove += std::chrono::milliseconds(int(1000.0 / options.rate));
			if (nextMove < now)
				nextMove = now;
		}
		if (now >= nextChat)
		{
			Chat(now);
			nextChat = After(now, 8000);
		}
		if (now >= nextCommand)
		{
			Command();
			nextCommand = After(now, 20000);
		}
		if (!dead && now >= nextDeath)
		{
			Die(now);
			nextDeath = After(now, 30000);
		}
	}

	// False when the server ended the connection.
	bool Poll(Clock::time_point now)
	{
		for (CClientEvent &e : client->Poll())
			if (!Handle(e, now))
				return false;
		return true;
	}

	// What a player hears; false when the server ended the connection.
	bool Handle(const CClientEvent &e, Clock::time_point now)
	{
		if (e.kind == CClientEvent::kRaw && e.code == 92)
			counts.relaysHeard++;
		else if (e.kind == CClientEvent::kRpc && e.rpcName == "PlayerChat")
			NoteChat(e);
		else if (e.kind == CClientEvent::kRpc && e.rpcName == "PlayerDeath" && e.bytes.size() >= 3)
			session.deaths.insert(uint32_t(e.bytes[1]) << 8 | e.bytes[2]);
		else if (e.kind == CClientEvent::kLost || e.kind == CClientEvent::kDisconnected)
		{
			counts.droppedByServer++;
			EndSession(e.time);
			ledger.SenderLeft(index, now);
			client.reset();
			GoOffline(now);
			return false;
		}
		return true;
	}

	void NoteChat(const CClientEvent &e)
	{
		// [u8 player][u8 length][text]
		if (e.bytes.size() < 2)
			return;
		size_t length = std::min<size_t>(e.bytes[1], e.bytes.size() - 2);
		std::string text(e.bytes.begin() + 2, e.bytes.begin() + 2 + std::ptrdiff_t(length));
		size_t prefix = std::strlen(kChatPrefix);
		if (text.compare(0, prefix, kChatPrefix) == 0)
			session.chats.insert(uint32_t(std::strtoul(text.c_str() + prefix, nullptr, 10)));
	}

	void Move()
	{
		x = std::max(-300.0f, std::min(300.0f, x + float(Uniform(-5, 5))));
		y = std::max(-300.0f, std::min(300.0f, y + float(Uniform(-5, 5))));
		std::vector<unsigned char> message(1 + kOnFootSize, 0);
		message[0] = 92;
		const float z = 10.0f;
		std::memcpy(&message[1 + 2], &x, sizeof(x));
		std::memcpy(&message[1 + 6], &y, sizeof(y));
		std::memcpy(&message[1 + 10], &z, sizeof(z));
		message[1 + 18] = 100;
		client->SendRaw(UNRELIABLE_SEQUENCED, message);
		counts.moves++;
	}

	void Chat(Clock::time_point now)
	{
		uint32_t key = ledger.Sent(kChat, index, now);
		std::string text = kChatPrefix + std::to_string(key);
		RakNet::BitStream payload;
		payload.Write(playerId);
		payload.Write(uint8_t(text.size()));
		payload.Write(text.data(), unsigned(text.size()));
		client->SendRpc("PlayerChat", payload);
		counts.chats++;
	}

	void Command()
	{
		std::string text = "/soak-cmd " + std::to_string(Uniform(0, 999)) + " and the rest";
		RakNet::BitStream payload;
		payload.Write(uint32_t(text.size()));
		payload.Write(text.data(), unsigned(text.size()));
		client->SendRpc("CommandSend", payload);
		counts.commands++;
	}

	// The death's two bytes carry its key.
	void Die(Clock::time_point now)
	{
		uint32_t key = ledger.Sent(kDeath, index, now);
		std::vector<unsigned char> payload = {playerId, uint8_t(key >> 8), uint8_t(key & 0xFF)};
		client->SendRpc("PlayerDeath", 24, payload);
		counts.deaths++;
		dead = true;
		respawnAt = now + std::chrono::milliseconds(Uniform(1000, 3000));
	}

	void Respawn()
	{
		RakNet::BitStream payload;
		payload.WriteCompressed(uint16_t(0));
		payload.WriteCompressed(uint16_t(Uniform(0, 5)));
		payload.Write(x);
		payload.Write(y);
		payload.Write(10.0f);
		payload.Write(0.0f);
		payload.WriteCompressed(uint8_t(Uniform(1, 200)));
		client->SendRpc("NewSpawn", payload);
		dead = false;
	}

	void Leave(Clock::time_point now)
	{
		EndSession(now);
		ledger.SenderLeft(index, now);
		if (Chance(0.75))
		{
			counts.cleanLeaves++;
			client.reset();
			GoOffline(now);
			return;
		}
		// Silent past the server's time-out, so that it loses the player.
		counts.silentLeaves++;
		client->Silent(6000);
		state = kSilent;
		next = now + std::chrono::milliseconds(5000);
	}

	void EndSession(Clock::time_point at)
	{
		session.ended = at;
		ledger.Closed(std::move(session));
		session = CSession();
	}

	std::string Name() const { return "S" + std::to_string(index) + "g" + std::to_string(generation % 10000); }

	int index;
	const COptions &options;
	CLedger &ledger;
	std::mt19937 random;
	CCounts counts;

	std::unique_ptr<CHeadlessClient> client;
	EState state = kOffline;
	int generation = 0;
	uint8_t playerId = 0;
	Clock::time_point next, deadline, joinStarted, leaveAt;
	Clock::time_point nextMove, nextChat, nextCommand, nextDeath, respawnAt;
	bool dead = false;
	float x = 0.0f, y = 0.0f;
	CSession session;
};

void RunWorker(std::vector<std::unique_ptr<CSoakSlot>> &slots, int worker, Clock::time_point end)
{
	// Bounded by time; the count only guards against a clock that stops.
	for (long tick = 0; tick < 100000000L && Clock::now() < end; tick++)
	{
		Clock::time_point now = Clock::now();
		for (size_t i = size_t(worker); i < slots.size(); i += kWorkers)
			slots[i]->Tick(now);
		std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
	}
	Clock::time_point now = Clock::now();
	for (size_t i = size_t(worker); i < slots.size(); i += kWorkers)
		slots[i]->Finish(now);
}

// A fresh player sends the command; false when it could not.
bool SendStopCommand(const COptions &options)
{
	CHeadlessClient stopper;
	if (!stopper.Connect(options.host, options.port) || !stopper.WaitFor(CClientEvent::kConnected, 5000) ||
	    !stopper.Join("SoakStopper") || !stopper.WaitFor("DownloadComplete", 10000))
		return false;
	RakNet::BitStream payload;
	payload.Write(uint32_t(options.stopCommand.size()));
	payload.Write(options.stopCommand.data(), unsigned(options.stopCommand.size()));
	bool sent = stopper.SendRpc("CommandSend", payload);
	// The server ends the connection as it goes.
	stopper.WaitFor(CClientEvent::kDisconnected, 5000);
	return sent;
}

bool ParseArguments(int argc, char **argv, COptions &o)
{
	std::vector<std::string> positional;
	for (int i = 1; i < argc; i++)
	{
		std::string arg = argv[i];
		bool hasValue = i + 1 < argc;
		if (arg == "--clients" && hasValue)
			o.clients = std::atoi(argv[++i]);
		else if (arg == "--rate" && hasValue)
			o.rate = std::atof(argv[++i]);
		else if (arg == "--seed" && hasValue)
			o.seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
		else if (arg == "--stop" && hasValue)
			o.stopCommand = argv[++i];
		else
			positional.push_back(arg);
	}
	if (positional.size() != 3)
		return false;
	o.host = positional[0];
	int port = std::atoi(positional[1].c_str());
	o.seconds = std::atoi(positional[2].c_str());
	o.port = (unsigned short)port;
	return port > 0 && port < 65536 && o.seconds > 0 && o.clients > 0 && o.clients <= 100 && o.rate > 0.0 &&
	       o.rate <= 100.0;
}

} // namespace

int main(int argc, char **argv)
{
	COptions options;
	if (!ParseArguments(argc, argv, options))
	{
		std::fprintf(stderr, "usage: yox-soak [--clients N] [--rate HZ] [--seed N] [--stop COMMAND] HOST PORT "
		                     "SECONDS\n");
		return 2;
	}
	CLedger ledger;
	std::vector<std::unique_ptr<CSoakSlot>> slots;
	slots.reserve(size_t(options.clients));
	for (int i = 0; i < options.clients; i++)
		slots.emplace_back(new CSoakSlot(i, options, ledger, options.seed * 1000u + uint32_t(i)));

	Clock::time_point start = Clock::now();
	Clock::time_point end = start + std::chrono::seconds(options.seconds);
	std::vector<std::thread> workers;
	workers.reserve(kWorkers);
	for (int w = 0; w < kWorkers; w++)
		workers.emplace_back(RunWorker, std::ref(slots), w, end);
	for (std::thread &t : workers)
		t.join();

	long expected[2], lost[2];
	std::string examples;
	ledger.Check(expected, lost, examples);
	const CCounts &c = ledger.Totals();
	// A place for the stopper; the other players see the server go.
	for (size_t i = 0; i < slots.size() && i < 10; i++)
		slots[i]->Close();
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	bool stopped = options.stopCommand.empty() || SendStopCommand(options);
	for (auto &slot : slots)
		slot->Close();

	double seconds = std::max(1, MsBetween(start, Clock::now()) / 1000);
	std::printf("soak: %d s, %d clients, %.0f moves/s each\n", options.seconds, options.clients, options.rate);
	std::printf("connections: %ld made, %ld failed\n", c.connects, c.connectFailures);
	std::printf("joins: %ld completed (longest download %d ms), %ld failed; %ld old clients, %ld told so\n", c.joins,
	            c.worstDownloadMs, c.joinFailures, c.wrongVersions, c.wrongVersionsAnswered);
	std::printf("leaves: %ld clean, %ld silent; %ld players dropped by the server\n", c.cleanLeaves, c.silentLeaves,
	            c.droppedByServer);
	std::printf("sent: %ld moves, %ld chat lines, %ld commands, %ld deaths; %.0f movement relays heard a second\n",
	            c.moves, c.chats, c.commands, c.deaths, double(c.relaysHeard) / seconds);
	std::printf("reliable: chat %ld deliveries expected, %ld lost; deaths %ld expected, %ld lost (%zu sessions)\n",
	            expected[kChat], lost[kChat], expected[kDeath], lost[kDeath], ledger.SessionCount());
	if (!examples.empty())
		std::printf("lost:%s\n", examples.c_str());
	if (!stopped)
		std::printf("the stop command could not be sent\n");
	std::fflush(stdout);
	bool clean = lost[kChat] == 0 && lost[kDeath] == 0 && c.droppedByServer == 0 && c.joinFailures == 0 &&
	             c.connectFailures == 0 && c.wrongVersionsAnswered == c.wrongVersions && stopped;
	return clean ? 0 : 1;
}
