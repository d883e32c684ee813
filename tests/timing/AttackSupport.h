#ifndef YOX_TESTS_TIMING_ATTACKSUPPORT_H
#define YOX_TESTS_TIMING_ATTACKSUPPORT_H

// What the attacks on the real server share: a joined player who chats all
// along and times every echo, a socket that sends as fast as one local
// sender can, and the server's memory as the kernel counts it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/FloodPace.h"
#include "client/HeadlessClient.h"
#include "support/JoinSteps.h"
#include "support/RawWirePeer.h"
#include "support/ServerProcess.h"

using AttackClock = std::chrono::steady_clock;

inline long long MsSince(AttackClock::time_point from)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(AttackClock::now() - from).count();
}

inline void SleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A joined player on a thread of its own: a numbered chat line every 50 ms,
// each echo timed from its send. A line that never comes back counts with
// the time it was waited for.
class CChatWatcher
{
public:
	static constexpr int kChatEveryMs = 50;
	// How long Stop waits for the last lines' echoes.
	static constexpr int kLastEchoWaitMs = 1200;

	~CChatWatcher()
	{
		if (thread.joinable())
			Stop();
	}

	bool Join(unsigned short port, const std::string &password = "")
	{
		client.SetBindAddress("127.0.0.1");
		if (!client.Connect("127.0.0.1", port, password) || !client.WaitFor(CClientEvent::kConnected, 3000))
			return false;
		id = JoinedId(client, "Watcher");
		return id >= 0;
	}

	void Start()
	{
		thread = std::thread([this] { Run(); });
	}
	void Stop()
	{
		stop = true;
		thread.join();
	}

	// After Stop.
	size_t Sent() const { return sent.size(); }
	size_t Echoed() const { return echoed; }
	long long WorstEchoMs() const { return worstMs; }
	// How the connection ended, if it did: "lost" or "closed by the server".
	const std::string &Ended() const { return ended; }

private:
	void Run()
	{
		AttackClock::time_point last = AttackClock::now();
		const int kMaxRounds = 1000000;
		for (int i = 0; i < kMaxRounds && !stop; i++)
		{
			if (MsSince(last) >= kChatEveryMs)
			{
				SendLine();
				last = AttackClock::now();
			}
			Poll();
			SleepMs(1);
		}
		AttackClock::time_point end = AttackClock::now() + std::chrono::milliseconds(kLastEchoWaitMs);
		for (int i = 0; i < kMaxRounds && echoed < sent.size() && AttackClock::now() < end; i++)
		{
			Poll();
			SleepMs(1);
		}
		for (size_t i = 0; i < sent.size(); i++)
			if (!answered[i])
				worstMs = std::max(worstMs, MsSince(sent[i]));
	}

	void SendLine()
	{
		std::string text = "line" + std::to_string(sent.size());
		std::vector<unsigned char> chat = {uint8_t(id), uint8_t(text.size())};
		chat.insert(chat.end(), text.begin(), text.end());
		client.SendRpc("PlayerChat", BitSize_t(chat.size() * 8), chat);
		sent.push_back(AttackClock::now());
		answered.push_back(false);
	}

	void Poll()
	{
		for (const CClientEvent &e : client.Poll())
		{
			if (e.kind == CClientEvent::kLost)
				ended = "lost";
			else if (e.kind == CClientEvent::kDisconnected)
				ended = "closed by the server";
			const size_t kTextAt = 6; // id, length, "line"
			if (e.kind != CClientEvent::kRpc || e.rpcName != "PlayerChat" || e.bytes.size() <= kTextAt)
				continue;
			size_t number = std::strtoul(std::string(e.bytes.begin() + kTextAt, e.bytes.end()).c_str(), nullptr, 10);
			if (number >= sent.size() || answered[number])
				continue;
			answered[number] = true;
			echoed++;
			worstMs = std::max(
			    worstMs,
			    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(e.time - sent[number]).count());
		}
	}

	CHeadlessClient client;
	int id = -1;
	std::thread thread;
	std::atomic<bool> stop{false};
	std::vector<AttackClock::time_point> sent;
	std::vector<bool> answered;
	size_t echoed = 0;
	long long worstMs = 0;
	std::string ended;
};

// A UDP socket on a loopback address that sends to the server in batches of
// kBatch datagrams a call, as fast as the kernel takes them.
class CFloodSocket
{
public:
	static constexpr unsigned int kBatch = 64;

	CFloodSocket(const std::string &bindAddress, unsigned short serverPort)
	    : fd(BindUdpOn(bindAddress)), server(LoopbackServer(serverPort))
	{
	}
	~CFloodSocket()
	{
		if (fd >= 0)
			close(fd);
	}
	CFloodSocket(const CFloodSocket &) = delete;
	CFloodSocket &operator=(const CFloodSocket &) = delete;

	bool IsOpen() const { return fd >= 0; }

	// Datagrams from the list, round robin from `first`; how many the kernel
	// took.
	unsigned int SendBatch(const std::vector<std::vector<unsigned char>> &datagrams, size_t first)
	{
		mmsghdr messages[kBatch] = {};
		iovec parts[kBatch];
		for (unsigned int i = 0; i < kBatch; i++)
		{
			const std::vector<unsigned char> &d = datagrams[(first + i) % datagrams.size()];
			parts[i].iov_base = const_cast<unsigned char *>(d.data());
			parts[i].iov_len = d.size();
			messages[i].msg_hdr.msg_iov = &parts[i];
			messages[i].msg_hdr.msg_iovlen = 1;
			messages[i].msg_hdr.msg_name = &server;
			messages[i].msg_hdr.msg_namelen = sizeof(server);
		}
		int sentCount = fd >= 0 ? sendmmsg(fd, messages, kBatch, 0) : -1;
		return sentCount > 0 ? unsigned(sentCount) : 0;
	}

	// Sends for ms milliseconds, at most perSecond a second (0: as fast as
	// it goes); how many datagrams went.
	unsigned long Flood(const std::vector<std::vector<unsigned char>> &datagrams, int ms, unsigned long perSecond = 0)
	{
		AttackClock::time_point start = AttackClock::now();
		unsigned long total = 0;
		const unsigned long kMaxBatches = 10000000;
		for (unsigned long i = 0; i < kMaxBatches && MsSince(start) < ms; i++)
		{
			unsigned int n = SendBatch(datagrams, size_t(total));
			total += n;
			if (n == 0)
				std::this_thread::yield();
			HoldToRate(total, perSecond, start);
		}
		return total;
	}

private:
	int fd;
	sockaddr_in server;
};

// The largest resident set the process has had, in kB (VmHWM); 0 when
// unknown.
inline long PeakResidentKb(int pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	for (int i = 0; i < 100 && std::getline(status, line); i++)
		if (line.rfind("VmHWM:", 0) == 0)
			return std::strtol(line.c_str() + 6, nullptr, 10);
	return 0;
}

// An attack on a fresh server of maxPlayers places (with the password when
// it says so): what it does while a joined player chats.
struct CAttackRun
{
	unsigned short port;
	CServerProcess &server;
};
struct CAttack
{
	const char *name;
	uint16_t maxPlayers;
	bool password;
	void (*run)(CAttackRun &);
};

inline void PrintTo(const CAttack &attack, std::ostream *out)
{
	*out << attack.name;
}

inline std::string AttackName(const ::testing::TestParamInfo<CAttack> &info)
{
	return info.param.name;
}

// Runs the attack with the player chatting all along: during it and 1 s
// after it every chat line comes back within 1 s, and the server goes on.
// The server's peak resident set in kB.
inline long RunAgainstAChattingPlayer(const CAttack &attack, const std::string &password)
{
	const char kBannerEnd[] = "_____________________________________________\n\n\n";
	const long long kMaxEchoMs = 1000;
	std::string main = "setMaxPlayers(" + std::to_string(attack.maxPlayers) + ")\n";
	if (attack.password)
		main += "setServerPassword(\"" + password + "\")\n";
	CServerProcess server(main);
	EXPECT_TRUE(server.Start());
	EXPECT_NE(server.ReadUntil(kBannerEnd).find(kBannerEnd), std::string::npos);
	CChatWatcher watcher;
	if (!watcher.Join(server.Port(), attack.password ? password : ""))
	{
		ADD_FAILURE() << "the player could not join";
		return 0;
	}
	watcher.Start();
	SleepMs(300);

	CAttackRun run = {server.Port(), server};
	attack.run(run);
	// After the attack too.
	SleepMs(1000);
	watcher.Stop();

	EXPECT_EQ(watcher.Ended(), "") << "the watcher's connection ended";
	EXPECT_GE(watcher.Sent(), 20u);
	EXPECT_EQ(watcher.Echoed(), watcher.Sent()) << "chat lines were lost";
	EXPECT_LE(watcher.WorstEchoMs(), kMaxEchoMs);
	long peakKb = PeakResidentKb(server.Pid());
	std::printf("%s: %zu lines, slowest echo %lld ms, server peak resident %ld kB\n", attack.name, watcher.Sent(),
	            watcher.WorstEchoMs(), peakKb);
	EXPECT_EQ(server.Wait(0), -1) << "the server stopped";
	return peakKb;
}

#endif
