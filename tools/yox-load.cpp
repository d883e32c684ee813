// yox-load: a load generator for the relay. It connects N clients to a
// running server, joins and spawns them close together (every one within 200
// units of every other), sends on-foot synchronisation from each at R Hz and
// measures what comes back: deliveries per second, loss against the relays
// expected (each message times the N-1 others) and relay latency.
//
// Usage: yox-load HOST PORT CLIENTS RATE_HZ SECONDS WARMUP_SECONDS
//                 [--cpu-pid PID] [--threads T]
//
// Each message carries its send time (u64 microseconds of the steady clock)
// in the opaque bytes at payload offset 40, which relays copy unchanged; the
// latency of a relay is its arrival time minus that stamp. Only messages sent
// inside the measured window (after the warm-up) count, and their relays are
// awaited for one more second after it. With --cpu-pid the CPU time of that
// process over the window is reported too.
//
// The clients speak the transport's framing over ENet directly, a few
// threads polling many ENet hosts: a peer of the transport layer brings a
// network thread of its own and a 5 ms cycle, which would cost a hundred
// threads and blur the arrival times of what is measured.
#include <enet/enet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/BitStream.h"
#include "net/Framing.h"
#include "net/MessageIdentifiers.h"

namespace
{

const unsigned char kOnFootId = 92;
const size_t kOnFootSize = 54;
const size_t kStampOffset = 40;    // u64 send time, microseconds
const size_t kSequenceOffset = 48; // u32 message number of the client
const uint32_t kVersion = 0x5B57308B;
const int kMaxClients = 100;
const int kMaxThreads = 16;
const enet_uint32 kPingInterval = 100;

// How long the clients get to join, and how long relays of the window's last
// messages are awaited.
const uint64_t kJoinLimitUs = 10000000;
const uint64_t kGraceUs = 1000000;
// Every host is serviced at least this often, traffic or not.
const uint64_t kHousekeepingUs = 5000;

// Latencies in 10 microsecond buckets up to one second.
const uint64_t kBucketUs = 10;
const size_t kBuckets = 100000;

uint64_t NowUs()
{
	using namespace std::chrono;
	return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

template <class T> void Put(unsigned char *record, size_t offset, T value)
{
	std::memcpy(record + offset, &value, sizeof(T));
}

template <class T> T Get(const unsigned char *record, size_t offset)
{
	T value;
	std::memcpy(&value, record + offset, sizeof(T));
	return value;
}

class CHistogram
{
public:
	CHistogram() : counts(kBuckets + 1, 0), total(0), maximum(0) {}

	void Add(uint64_t us)
	{
		size_t bucket = std::min<uint64_t>(us / kBucketUs, kBuckets);
		counts[bucket]++;
		total++;
		maximum = std::max(maximum, us);
	}
	void Merge(const CHistogram &other)
	{
		for (size_t i = 0; i < counts.size(); i++)
			counts[i] += other.counts[i];
		total += other.total;
		maximum = std::max(maximum, other.maximum);
	}
	// The upper edge of the bucket that holds the fraction p of all values.
	uint64_t Percentile(double p) const
	{
		if (total == 0)
			return 0;
		uint64_t rank = uint64_t(std::ceil(p * double(total)));
		uint64_t seen = 0;
		for (size_t i = 0; i < counts.size(); i++)
		{
			seen += counts[i];
			if (seen >= rank)
				return std::min<uint64_t>((i + 1) * kBucketUs, maximum);
		}
		return maximum;
	}
	uint64_t Total() const { return total; }
	uint64_t Maximum() const { return maximum; }

private:
	std::vector<uint64_t> counts;
	uint64_t total;
	uint64_t maximum;
};

// What the main thread tells the workers: the window's bounds, once the
// clients have joined (0 until then).
struct CSchedule
{
	std::atomic<uint64_t> windowStart{0};
	std::atomic<uint64_t> windowEnd{0};
	std::atomic<uint64_t> stop{0};
	std::atomic<bool> joinClosed{false};
};

enum EClientState
{
	kConnecting,
	kAwaitAccept,
	kJoining,
	kSpawned,
	kGone,
};

struct CLoadClient
{
	int number = 0;
	ENetHost *host = nullptr;
	ENetPeer *peer = nullptr;
	EClientState state = kConnecting;
	float x = 0, y = 0;
	uint64_t nextSend = 0;
	uint32_t sequence = 0;
};

struct CSettings
{
	std::string host;
	int port = 0;
	int clients = 0;
	int rate = 0;
	int seconds = 0;
	int warmup = 0;
	int cpuPid = 0;
	int threads = 0;
	uint64_t periodUs = 0;
	uint64_t base = 0; // the send grid's origin
};

class CLoadWorker
{
public:
	CLoadWorker(const CSettings &settings, CSchedule &schedule) : settings(settings), schedule(schedule) {}

	void AddClient(int number) { numbers.push_back(number); }
	void Start() { thread = std::thread(&CLoadWorker::Run, this); }
	void Join() { thread.join(); }

	// Read by the main thread while the worker runs.
	std::atomic<uint64_t> liveSent{0};
	std::atomic<uint64_t> liveReceived{0};
	std::atomic<int> spawned{0};
	std::atomic<int> lost{0};

	// Read after Join.
	CHistogram latency;
	CHistogram lateness; // how far behind its schedule each send went out
	uint64_t windowSent = 0;
	uint64_t windowReceived = 0;
	int failed = 0;

private:
	void Run()
	{
		if (!Open())
			return;
		std::vector<pollfd> fds(clients.size());
		for (size_t i = 0; i < clients.size(); i++)
			fds[i] = pollfd{clients[i].host->socket, POLLIN, 0};
		uint64_t nextHousekeeping = 0;
		bool dropped = false;
		// Bounded by the join limit and the window, whatever the server does.
		const uint64_t hardStop = NowUs() + kJoinLimitUs + uint64_t(settings.warmup + settings.seconds) * 1000000 +
		                          kGraceUs + 5000000;
		for (;;)
		{
			uint64_t now = NowUs();
			uint64_t stop = schedule.stop.load();
			if ((stop && now >= stop) || now >= hardStop)
				break;
			if (!dropped && schedule.joinClosed.load())
			{
				DropUnjoined();
				dropped = true;
			}
			uint64_t wake = now + kHousekeepingUs;
			for (CLoadClient &c : clients)
			{
				if (c.state != kSpawned)
					continue;
				if (now >= c.nextSend)
					SendOnFoot(c, now);
				wake = std::min(wake, c.nextSend);
			}
			if (now >= nextHousekeeping)
			{
				for (CLoadClient &c : clients)
					Service(c);
				nextHousekeeping = now + kHousekeepingUs;
			}
			wake = std::min(wake, nextHousekeeping);
			now = NowUs();
			uint64_t waitUs = wake > now ? wake - now : 0;
			timespec timeout{time_t(waitUs / 1000000), long(waitUs % 1000000) * 1000};
			if (ppoll(fds.data(), fds.size(), &timeout, nullptr) > 0)
				for (size_t i = 0; i < fds.size(); i++)
					if (fds[i].revents)
						Service(clients[i]);
		}
		Close();
	}

	bool Open()
	{
		ENetAddress server;
		if (enet_address_set_host(&server, settings.host.c_str()) != 0)
		{
			std::fprintf(stderr, "yox-load: cannot resolve %s\n", settings.host.c_str());
			failed = int(numbers.size());
			return false;
		}
		server.port = enet_uint16(settings.port);
		ENetAddress local;
		enet_address_set_host_ip(&local, "127.0.0.1");
		local.port = 0;
		clients.resize(numbers.size());
		for (size_t i = 0; i < numbers.size(); i++)
		{
			CLoadClient &c = clients[i];
			c.number = numbers[i];
			// Close together: a grid with 4 units between neighbours.
			c.x = float(c.number % 10) * 4.0f - 18.0f;
			c.y = float(c.number / 10) * 4.0f - 18.0f;
			c.host = enet_host_create(&local, 1, Framing::kChannelCount, 0, 0);
			c.peer = c.host ? enet_host_connect(c.host, &server, Framing::kChannelCount, Framing::kProtocolMagic)
			                : nullptr;
			if (!c.peer)
			{
				std::fprintf(stderr, "yox-load: client %d cannot start\n", c.number);
				c.state = kGone;
				failed++;
				continue;
			}
			enet_host_flush(c.host);
		}
		return true;
	}

	void Close()
	{
		for (CLoadClient &c : clients)
		{
			if (!c.host)
				continue;
			if (c.state != kGone)
			{
				enet_peer_disconnect_now(c.peer, Framing::kCodeQuit);
				enet_host_flush(c.host);
			}
			enet_host_destroy(c.host);
			c.host = nullptr;
		}
	}

	// The join window is over: whoever has not spawned takes no part.
	void DropUnjoined()
	{
		for (CLoadClient &c : clients)
			if (c.state != kSpawned && c.state != kGone)
			{
				enet_peer_disconnect_now(c.peer, Framing::kCodeQuit);
				c.state = kGone;
				failed++;
			}
	}

	void Service(CLoadClient &c)
	{
		if (!c.host)
			return;
		ENetEvent event;
		if (enet_host_service(c.host, &event, 0) <= 0)
			return;
		do
			OnEvent(c, event);
		while (enet_host_check_events(c.host, &event) > 0);
	}

	void OnEvent(CLoadClient &c, const ENetEvent &event)
	{
		switch (event.type)
		{
		case ENET_EVENT_TYPE_CONNECT:
		{
			// As the transport's peers do, once the connection stands.
			enet_peer_ping_interval(c.peer, kPingInterval);
			enet_peer_throttle_configure(c.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE,
			                             0);
			const unsigned char hello = Framing::kHelloTag;
			SendReliable(c, &hello, 1);
			c.state = kAwaitAccept;
			break;
		}
		case ENET_EVENT_TYPE_RECEIVE:
			OnReceive(c, event.packet, event.channelID);
			enet_packet_destroy(event.packet);
			break;
		case ENET_EVENT_TYPE_DISCONNECT:
			if (c.state == kSpawned)
			{
				lost++;
				spawned--;
			}
			else
				std::fprintf(stderr, "yox-load: client %d refused or lost before joining (code %u)\n", c.number,
				             unsigned(event.data));
			c.state = kGone;
			break;
		default:
			break;
		}
	}

	void OnReceive(CLoadClient &c, const ENetPacket *packet, enet_uint8 channel)
	{
		const unsigned char *data = packet->data;
		size_t length = packet->dataLength;
		if (length == 0)
			return;
		if (data[0] == kOnFootId)
		{
			OnRelay(data, length);
			return;
		}
		if (c.state == kAwaitAccept && channel == Framing::kReliableChannel && length == 1 &&
		    data[0] == Framing::kAcceptTag)
		{
			SendJoin(c);
			c.state = kJoining;
			return;
		}
		Framing::RpcFrame frame;
		if (c.state == kJoining && data[0] == ID_RPC && Framing::ParseRpc(data, length, frame) &&
		    std::string(frame.name, frame.nameLength) == "DownloadComplete")
			SendSpawn(c);
	}

	void OnRelay(const unsigned char *data, size_t length)
	{
		uint64_t now = NowUs();
		liveReceived.fetch_add(1, std::memory_order_relaxed);
		RakNet::BitStream in(const_cast<unsigned char *>(data), unsigned(length), false);
		uint8_t id = 0, from = 0;
		unsigned char record[kOnFootSize];
		in.Read(id);
		in.ReadCompressed(from);
		if (!in.Read(reinterpret_cast<char *>(record), unsigned(kOnFootSize)))
			return;
		uint64_t stamp = Get<uint64_t>(record, kStampOffset);
		if (InWindow(stamp))
		{
			windowReceived++;
			latency.Add(now >= stamp ? now - stamp : 0);
		}
	}

	bool InWindow(uint64_t stamp) const
	{
		uint64_t start = schedule.windowStart.load(std::memory_order_relaxed);
		return start && stamp >= start && stamp < schedule.windowEnd.load(std::memory_order_relaxed);
	}

	void SendJoin(CLoadClient &c)
	{
		char name[16];
		std::snprintf(name, sizeof(name), "Load%d", c.number);
		RakNet::BitStream payload;
		payload.WriteCompressed(uint8_t(std::strlen(name)));
		payload.Write(name, unsigned(std::strlen(name)));
		payload.WriteCompressed(kVersion);
		SendRpc(c, "ClientJoin", payload);
	}

	void SendSpawn(CLoadClient &c)
	{
		RakNet::BitStream payload;
		payload.WriteCompressed(uint16_t(0)); // class
		payload.WriteCompressed(uint16_t(0)); // member
		payload.Write(c.x);
		payload.Write(c.y);
		payload.Write(1.0f);
		payload.Write(0.0f);
		payload.WriteCompressed(uint8_t(0)); // skin
		SendRpc(c, "NewSpawn", payload);
		c.state = kSpawned;
		spawned++;
		// Each client keeps its own phase in the period, spread evenly.
		uint64_t now = NowUs();
		uint64_t phase = settings.base + settings.periodUs * uint64_t(c.number) / uint64_t(settings.clients);
		c.nextSend = phase + (now > phase ? (now - phase) / settings.periodUs + 1 : 0) * settings.periodUs;
	}

	void SendOnFoot(CLoadClient &c, uint64_t now)
	{
		unsigned char message[1 + kOnFootSize] = {};
		unsigned char *record = message + 1;
		message[0] = kOnFootId;
		uint64_t stamp = NowUs();
		Put(record, 0, uint16_t(c.number));
		Put(record, 2, c.x);
		Put(record, 6, c.y);
		Put(record, 10, 1.0f);
		Put(record, 14, 0.0f);
		record[18] = 100; // health
		Put(record, kStampOffset, stamp);
		Put(record, kSequenceOffset, c.sequence++);
		ENetPacket *packet = enet_packet_create(message, sizeof(message), 0);
		if (enet_peer_send(c.peer, Framing::kUnreliableChannel, packet) != 0)
			enet_packet_destroy(packet);
		enet_host_flush(c.host);
		liveSent.fetch_add(1, std::memory_order_relaxed);
		if (InWindow(stamp))
		{
			windowSent++;
			lateness.Add(now - c.nextSend);
		}
		c.nextSend += settings.periodUs;
		// A generator that fell a whole period behind skips rather than bursts.
		if (c.nextSend <= now)
			c.nextSend += ((now - c.nextSend) / settings.periodUs + 1) * settings.periodUs;
	}

	static void SendReliable(CLoadClient &c, const unsigned char *data, size_t length)
	{
		ENetPacket *packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
		if (enet_peer_send(c.peer, Framing::kReliableChannel, packet) != 0)
			enet_packet_destroy(packet);
		enet_host_flush(c.host);
	}

	static void SendRpc(CLoadClient &c, const char *name, const RakNet::BitStream &payload)
	{
		std::vector<unsigned char> frame;
		if (Framing::EncodeRpc(name, payload.GetData(), payload.GetNumberOfBitsUsed(), frame))
			SendReliable(c, frame.data(), frame.size());
	}

	const CSettings &settings;
	CSchedule &schedule;
	std::vector<int> numbers;
	std::vector<CLoadClient> clients;
	std::thread thread;
};

// utime + stime of a process, in clock ticks; -1 when it cannot be read.
long long CpuTicks(int pid)
{
	char path[64];
	if (pid > 0)
		std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
	else
		std::snprintf(path, sizeof(path), "/proc/self/stat");
	FILE *file = std::fopen(path, "r");
	if (!file)
		return -1;
	char text[1024];
	size_t length = std::fread(text, 1, sizeof(text) - 1, file);
	std::fclose(file);
	text[length] = 0;
	// The command name may hold spaces; the fields after it do not.
	const char *p = std::strrchr(text, ')');
	if (!p)
		return -1;
	unsigned long long utime = 0, stime = 0;
	if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
		return -1;
	return (long long)(utime + stime);
}

bool ParseArguments(int argc, char **argv, CSettings &s)
{
	if (argc < 7)
		return false;
	s.host = argv[1];
	s.port = std::atoi(argv[2]);
	s.clients = std::atoi(argv[3]);
	s.rate = std::atoi(argv[4]);
	s.seconds = std::atoi(argv[5]);
	s.warmup = std::atoi(argv[6]);
	for (int i = 7; i + 1 < argc; i += 2)
	{
		if (std::strcmp(argv[i], "--cpu-pid") == 0)
			s.cpuPid = std::atoi(argv[i + 1]);
		else if (std::strcmp(argv[i], "--threads") == 0)
			s.threads = std::atoi(argv[i + 1]);
		else
			return false;
	}
	if (s.threads == 0)
		s.threads = std::min(4, std::max(1, s.clients / 25));
	return s.port > 0 && s.port < 65536 && s.clients >= 2 && s.clients <= kMaxClients && s.rate >= 1 &&
	       s.rate <= 1000 && s.seconds >= 1 && s.seconds <= 3600 && s.warmup >= 0 && s.warmup <= 600 &&
	       s.threads >= 1 && s.threads <= kMaxThreads;
}

void SleepUntil(uint64_t us)
{
	uint64_t now = NowUs();
	if (us > now)
		std::this_thread::sleep_for(std::chrono::microseconds(us - now));
}

} // namespace

int main(int argc, char **argv)
{
	CSettings settings;
	if (!ParseArguments(argc, argv, settings))
	{
		std::fprintf(stderr,
		             "usage: yox-load HOST PORT CLIENTS RATE_HZ SECONDS WARMUP_SECONDS [--cpu-pid PID] [--threads T]\n"
		             "  CLIENTS 2 to %d, RATE_HZ 1 to 1000\n",
		             kMaxClients);
		return 2;
	}
	if (enet_initialize() != 0)
		return 1;
	setvbuf(stdout, nullptr, _IOLBF, 0);
	settings.periodUs = 1000000 / uint64_t(settings.rate);
	uint64_t start = NowUs();
	settings.base = start;

	CSchedule schedule;
	std::vector<CLoadWorker *> workers;
	for (int t = 0; t < settings.threads; t++)
		workers.push_back(new CLoadWorker(settings, schedule));
	for (int i = 0; i < settings.clients; i++)
		workers[size_t(i % settings.threads)]->AddClient(i);
	for (CLoadWorker *w : workers)
		w->Start();

	auto spawnedCount = [&] {
		int n = 0;
		for (CLoadWorker *w : workers)
			n += w->spawned.load();
		return n;
	};
	uint64_t lastSent = 0, lastReceived = 0;
	uint64_t nextReport = start + 1000000;
	int second = 0;
	auto report = [&](const char *phase) {
		uint64_t sent = 0, received = 0;
		for (CLoadWorker *w : workers)
		{
			sent += w->liveSent.load();
			received += w->liveReceived.load();
		}
		second++;
		std::printf("[%3ds] %-8s spawned %3d  sent %6" PRIu64 "/s  delivered %8" PRIu64 "/s\n", second, phase,
		            spawnedCount(), sent - lastSent, received - lastReceived);
		lastSent = sent;
		lastReceived = received;
		nextReport += 1000000;
	};

	// Join: until every client has spawned or the limit has passed.
	while (spawnedCount() < settings.clients && NowUs() - start < kJoinLimitUs)
	{
		if (NowUs() >= nextReport)
			report("joining");
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	uint64_t joinedAt = NowUs();
	int joined = spawnedCount();
	schedule.joinClosed = true;
	std::printf("yox-load: %d of %d clients joined and spawned in %.1f s\n", joined, settings.clients,
	            double(joinedAt - start) / 1e6);

	if (joined < 2)
	{
		// Nothing to relay between: no window, no figures.
		schedule.stop = NowUs();
		for (CLoadWorker *w : workers)
		{
			w->Join();
			delete w;
		}
		std::printf("RESULT clients=%d joined=%d error=too_few_joined\n", settings.clients, joined);
		enet_deinitialize();
		return 1;
	}

	uint64_t windowStart = joinedAt + uint64_t(settings.warmup) * 1000000;
	uint64_t windowEnd = windowStart + uint64_t(settings.seconds) * 1000000;
	uint64_t stop = windowEnd + kGraceUs;
	schedule.windowStart = windowStart;
	schedule.windowEnd = windowEnd;
	schedule.stop = stop;

	long long serverTicks0 = -1, serverTicks1 = -1, selfTicks0 = -1, selfTicks1 = -1;
	uint64_t cpuStart = 0, cpuEnd = 0;
	int participants = 0;
	bool startSampled = false, endSampled = false;
	while (NowUs() < stop)
	{
		uint64_t now = NowUs();
		if (!startSampled && now >= windowStart)
		{
			serverTicks0 = settings.cpuPid ? CpuTicks(settings.cpuPid) : -1;
			selfTicks0 = CpuTicks(0);
			cpuStart = NowUs();
			participants = spawnedCount();
			startSampled = true;
		}
		if (!endSampled && now >= windowEnd)
		{
			serverTicks1 = settings.cpuPid ? CpuTicks(settings.cpuPid) : -1;
			selfTicks1 = CpuTicks(0);
			cpuEnd = NowUs();
			endSampled = true;
		}
		if (now >= nextReport)
			report(now < windowStart ? "warm-up" : now < windowEnd ? "measure" : "grace");
		uint64_t next = std::min(nextReport, stop);
		if (!startSampled)
			next = std::min(next, windowStart);
		else if (!endSampled)
			next = std::min(next, windowEnd);
		SleepUntil(next);
	}
	for (CLoadWorker *w : workers)
		w->Join();

	CHistogram latency, lateness;
	uint64_t sent = 0, received = 0;
	int lost = 0, failed = 0;
	for (CLoadWorker *w : workers)
	{
		latency.Merge(w->latency);
		lateness.Merge(w->lateness);
		sent += w->windowSent;
		received += w->windowReceived;
		lost += w->lost.load();
		failed += w->failed;
		delete w;
	}
	uint64_t expected = participants > 1 ? sent * uint64_t(participants - 1) : 0;
	double lossPct = expected ? 100.0 * (double(expected) - double(received)) / double(expected) : 100.0;
	double window = cpuEnd > cpuStart ? double(cpuEnd - cpuStart) / 1e6 : double(settings.seconds);
	double ticks = double(sysconf(_SC_CLK_TCK));
	double serverCpu = serverTicks0 >= 0 && serverTicks1 >= 0 ? 100.0 * double(serverTicks1 - serverTicks0) / ticks / window
	                                                          : -1.0;
	double selfCpu =
	    selfTicks0 >= 0 && selfTicks1 >= 0 ? 100.0 * double(selfTicks1 - selfTicks0) / ticks / window : -1.0;

	std::printf("yox-load: window %.2f s, %d clients sending, %" PRIu64 " messages sent, %" PRIu64
	            " relays expected, %" PRIu64 " received (%.0f/s), loss %.4f %%\n",
	            window, participants, sent, expected, received, double(received) / window, lossPct);
	std::printf("yox-load: relay latency p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
	            double(latency.Percentile(0.50)) / 1000.0, double(latency.Percentile(0.90)) / 1000.0,
	            double(latency.Percentile(0.99)) / 1000.0, double(latency.Maximum()) / 1000.0);
	std::printf("yox-load: sends behind schedule p99 %.2f ms, max %.2f ms; generator CPU %.1f %% of a core\n",
	            double(lateness.Percentile(0.99)) / 1000.0, double(lateness.Maximum()) / 1000.0, selfCpu);
	if (lateness.Percentile(0.99) > settings.periodUs / 4)
		std::printf("yox-load: warning: the generator fell behind its schedule; its figures are suspect\n");
	if (settings.cpuPid)
		std::printf("yox-load: process %d used %.1f %% of a core over the window\n", settings.cpuPid, serverCpu);
	std::printf("RESULT clients=%d joined=%d sending=%d lost_clients=%d rate_hz=%d window_s=%.3f sent=%" PRIu64
	            " expected=%" PRIu64 " received=%" PRIu64 " loss_pct=%.4f p50_us=%" PRIu64 " p90_us=%" PRIu64
	            " p99_us=%" PRIu64 " max_us=%" PRIu64 " late_p99_us=%" PRIu64 " load_cpu_pct=%.1f server_cpu_pct=%.1f\n",
	            settings.clients, joined, participants, lost, settings.rate, window, sent, expected, received, lossPct,
	            latency.Percentile(0.50), latency.Percentile(0.90), latency.Percentile(0.99), latency.Maximum(),
	            lateness.Percentile(0.99), selfCpu, serverCpu);
	enet_deinitialize();
	return joined == settings.clients && failed == 0 ? 0 : 1;
}
