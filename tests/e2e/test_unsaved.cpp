// What the server cannot save, told to the owner and kept: a run directory it
// cannot write, a full disk, a ban file it cannot read. Each test has its own
// directory; as root the server runs as nobody so that permissions bind it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/HeadlessClient.h"
#include "support/ServerProcess.h"

namespace
{

const std::string kBannerEnd = std::string(45, '_') + "\n\n\n";

// Every player who joins is banned, then named on the console; a player
// named Filler fills the log with lines of one length instead.
const char *const kBanOnJoin = "function onPlayerConnect(id)\n"
                               "  local name = getPlayerName(id)\n"
                               "  if name == 'Filler' then\n"
                               "    for i = 1, 40 do outputConsole(string.rep('y', 480)) end\n"
                               "    outputConsole('filled' .. string.rep('y', 474))\n"
                               "  else\n"
                               "    banPlayer(id)\n"
                               "    outputConsole('banned ' .. name)\n"
                               "  end\n"
                               "end\n";

std::string ReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
	std::ofstream(path, std::ios::binary) << text;
}

size_t Count(const std::string &text, const std::string &part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		count++;
	return count;
}

bool EndsWith(const std::string &text, const std::string &end)
{
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string BanFile(const std::string &head, const std::vector<std::string> &addresses)
{
	std::string text = "<BanInformation>\n" + head;
	for (const std::string &a : addresses)
		text += "    <" + a + " />\n";
	return text + "</BanInformation>\n";
}

// As root, setpriv runs the server as nobody; anyone else runs it as
// themselves, whom the directory's mode binds already.
CServerProcess::CLaunch AsUnprivilegedUser()
{
	CServerProcess::CLaunch launch;
	if (geteuid() == 0)
		launch.prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
	return launch;
}

// The directory open to everyone again at the end of a test, so that it can
// be removed whatever failed.
struct COpenAtEnd
{
	std::string directory;
	~COpenAtEnd() { chmod(directory.c_str(), 0777); }
};

// Joins from the loopback address `from` and waits for the game mode's word
// that the player was banned.
void JoinAndBeBanned(CServerProcess &server, const std::string &from, const std::string &name, std::string &console)
{
	CHeadlessClient client;
	client.SetBindAddress(from);
	ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
	ASSERT_TRUE(client.WaitFor(CClientEvent::kConnected, 3000));
	ASSERT_TRUE(client.Join(name));
	const std::string said = "[CONSOLE] banned " + name + "\n";
	console += server.ReadUntil(said);
	ASSERT_TRUE(EndsWith(console, said)) << console;
}

// What a client from `from` hears when it connects: 22 while it is banned.
int RefusalFor(CServerProcess &server, const std::string &from)
{
	CHeadlessClient client;
	client.SetBindAddress(from);
	if (!client.Connect("127.0.0.1", server.Port()))
		return -1;
	auto answer = client.WaitFor(
	    [](const CClientEvent &e) { return e.kind == CClientEvent::kConnected || e.kind == CClientEvent::kRefused; },
	    3000);
	return answer && answer->kind == CClientEvent::kRefused ? answer->code : 0;
}

TEST(UnsavedFiles, BansInADirectoryTheServerCannotWrite)
{
	CServerProcess server(kBanOnJoin);
	const std::string dir = server.Directory();
	// The log file may be written, the directory not: the ban file's
	// temporary file cannot be made.
	WriteFile(dir + "/server_log.txt", "");
	ASSERT_EQ(chmod((dir + "/server_log.txt").c_str(), 0666), 0);
	ASSERT_EQ(chmod((dir + "/Main.lua").c_str(), 0644), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
	COpenAtEnd open{dir};
	ASSERT_TRUE(server.Start(AsUnprivilegedUser()));
	std::string console = server.ReadUntil(kBannerEnd);
	EXPECT_NE(console.find("The run directory " + dir + " cannot be written (Permission denied)"), std::string::npos)
	    << console;

	JoinAndBeBanned(server, "127.0.0.2", "Anna", console);
	JoinAndBeBanned(server, "127.0.0.3", "Bert", console);
	const std::string failure = "server_bans.xml could not be written (open server_bans.xml.tmp: Permission denied); "
	                            "the ban is in force and kept for the next write.";
	EXPECT_EQ(Count(console, failure), 1u) << console;
	EXPECT_EQ(Count(server.WaitForLog("", 0), failure), 1u);
	EXPECT_FALSE(std::filesystem::exists(dir + "/server_bans.xml"));
	EXPECT_EQ(RefusalFor(server, "127.0.0.2"), 22);

	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	JoinAndBeBanned(server, "127.0.0.4", "Cleo", console);
	EXPECT_EQ(Count(console, "server_bans.xml written again"), 1u) << console;
	EXPECT_EQ(ReadFile(dir + "/server_bans.xml"), BanFile("", {"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
	std::string log = server.WaitForLog("", 0);
	EXPECT_EQ(Count(log, failure), 1u) << log;
	EXPECT_EQ(Count(log, "server_bans.xml written again"), 1u) << log;
}

// Files of the server may not pass this size: writes past it fail with
// EFBIG, as on a full disk. A comment by hand makes the ban file larger, so
// that its writes fail while the log has room.
const rlim_t kFileSizeLimit = 16384;

void LimitFileSize()
{
	signal(SIGXFSZ, SIG_IGN);
	rlimit limit;
	if (getrlimit(RLIMIT_FSIZE, &limit) == 0)
	{
		limit.rlim_cur = kFileSizeLimit;
		setrlimit(RLIMIT_FSIZE, &limit);
	}
}

TEST(UnsavedFiles, BansAndLogOnAFullDisk)
{
	CServerProcess server(kBanOnJoin);
	const std::string dir = server.Directory();
	const std::string comment = "    <!-- " + std::string(20000, 'x') + " -->\n";
	WriteFile(dir + "/server_bans.xml", BanFile(comment, {}));
	CServerProcess::CLaunch launch;
	launch.inChild = LimitFileSize;
	ASSERT_TRUE(server.Start(launch));
	std::string console = server.ReadUntil(kBannerEnd);

	JoinAndBeBanned(server, "127.0.0.2", "Anna", console);
	JoinAndBeBanned(server, "127.0.0.3", "Bert", console);
	const std::string failure = "server_bans.xml could not be written (write server_bans.xml.tmp: File too large); "
	                            "the ban is in force and kept for the next write.";
	EXPECT_EQ(Count(console, failure), 1u) << console;
	EXPECT_EQ(Count(server.WaitForLog("", 0), failure), 1u);
	EXPECT_EQ(ReadFile(dir + "/server_bans.xml"), BanFile(comment, {}));

	// Lines of 510 characters and "\r" fill the log past the limit.
	CHeadlessClient filler;
	filler.SetBindAddress("127.0.0.5");
	ASSERT_TRUE(filler.Connect("127.0.0.1", server.Port()));
	ASSERT_TRUE(filler.WaitFor(CClientEvent::kConnected, 3000));
	ASSERT_TRUE(filler.Join("Filler"));
	console += server.ReadUntil("[CONSOLE] filled" + std::string(474, 'y') + "\n");
	const std::string stopped = "server_log.txt: File too large; console lines are no longer written there";
	EXPECT_EQ(Count(console, stopped), 1u) << console;

	// Room again.
	rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	rlimit old;
	ASSERT_EQ(prlimit(server.Pid(), RLIMIT_FSIZE, nullptr, &old), 0);
	unlimited.rlim_cur = unlimited.rlim_max = old.rlim_max;
	ASSERT_EQ(prlimit(server.Pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
	JoinAndBeBanned(server, "127.0.0.4", "Cleo", console);
	EXPECT_EQ(Count(console, "server_log.txt written again"), 1u) << console;
	EXPECT_EQ(Count(console, "server_bans.xml written again"), 1u) << console;
	EXPECT_EQ(ReadFile(dir + "/server_bans.xml"), BanFile(comment, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}));

	std::string log = ReadFile(dir + "/server_log.txt");
	EXPECT_EQ(Count(log, failure), 1u);
	EXPECT_EQ(Count(log, "server_log.txt written again"), 1u);
	EXPECT_EQ(Count(log, "server_bans.xml written again"), 1u);
	ASSERT_TRUE(EndsWith(log, "\r"));
	// Whole lines only: each of the long ones as the log cuts it, and the
	// line after the last that fitted begins where it ended.
	size_t longLines = 0;
	std::istringstream lines(log);
	for (std::string line; std::getline(lines, line, '\r');)
	{
		if (line.find("yyyy") == std::string::npos)
			continue;
		longLines++;
		EXPECT_EQ(line.size(), 510u) << line;
		EXPECT_EQ(MaskStamps(line).compare(0, 18, "[STAMP] [CONSOLE] "), 0) << line;
	}
	EXPECT_GT(longLines, 0u);
	EXPECT_LT(longLines, 41u);
	EXPECT_NE(log.find("[JOIN] Cleo has joined the server. [127.0.0.4]\r"), std::string::npos);
}

// The files that hold what was moved aside, by name.
std::vector<std::string> AsideFiles(const std::string &dir)
{
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(dir))
	{
		std::string name = entry.path().filename().string();
		if (name.rfind("server_bans.xml.unreadable-", 0) == 0)
			names.push_back(name);
	}
	return names;
}

// YYYYMMDD-HHMMSS after the prefix.
bool IsAsideName(const std::string &name)
{
	const std::string prefix = "server_bans.xml.unreadable-";
	std::string stamp = name.substr(prefix.size());
	if (stamp.size() != 15 || stamp[8] != '-')
		return false;
	for (size_t i = 0; i < stamp.size(); i++)
		if (i != 8 && !(stamp[i] >= '0' && stamp[i] <= '9'))
			return false;
	return true;
}

TEST(UnsavedFiles, UnreadableBanFileIsToldAtStartAndMovedAsideAtTheNextBan)
{
	struct Case
	{
		const char *label;
		std::string file;
		mode_t mode;
		const char *reason;
		std::vector<std::string> inForce;
	} cases[] = {
	    {"broken",
	     "<BanInformation>\n    <10.1.1.1 />\n    <!-- unfinished",
	     0644,
	     "Error reading Element value.",
	     {"10.1.1.1"}},
	    {"no permission to read", BanFile("", {"10.1.1.1"}), 0, "Permission denied", {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		CServerProcess server(kBanOnJoin);
		const std::string dir = server.Directory();
		const std::string path = dir + "/server_bans.xml";
		WriteFile(path, c.file);
		ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
		ASSERT_EQ(chmod((dir + "/Main.lua").c_str(), 0644), 0);
		ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
		ASSERT_TRUE(server.Start(AsUnprivilegedUser()));

		// Told before the server listens, which the banner follows.
		std::string console = server.ReadUntil(kBannerEnd);
		const std::string told = std::string("server_bans.xml could not be read (") + c.reason +
		                         "); the bans after that point are not in force\n";
		size_t toldAt = console.find(told);
		EXPECT_NE(toldAt, std::string::npos) << console;
		EXPECT_LT(toldAt, console.find("YOX Server [Linux] Started."));

		JoinAndBeBanned(server, "127.0.0.2", "Anna", console);
		JoinAndBeBanned(server, "127.0.0.3", "Bert", console);
		std::vector<std::string> aside = AsideFiles(dir);
		ASSERT_EQ(aside.size(), 1u);
		EXPECT_TRUE(IsAsideName(aside[0])) << aside[0];
		const std::string moved = std::string("server_bans.xml could not be read (") + c.reason +
		                          "); it was moved to " + aside[0] + " and the bans in force were written.";
		EXPECT_EQ(Count(console, moved), 1u) << console;
		EXPECT_EQ(Count(server.WaitForLog("", 0), moved), 1u);

		std::vector<std::string> bans = c.inForce;
		bans.push_back("127.0.0.2");
		bans.push_back("127.0.0.3");
		EXPECT_EQ(ReadFile(path), BanFile("", bans));
		ASSERT_EQ(chmod((dir + "/" + aside[0]).c_str(), 0644), 0);
		EXPECT_EQ(ReadFile(dir + "/" + aside[0]), c.file);
	}
}

} // namespace
