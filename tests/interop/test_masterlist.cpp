// The server's master-list announcer against the real library's database
// server and against our stand-in: the row the library stores, the same
// rows printed by both, and a port cell that follows the settings. Each
// master list listens on a loopback address of its own (the announcer always
// connects to port 3724).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/HeadlessClient.h"
#include "interop/InteropSupport.h"

namespace
{

const char kPassword[] = "h1dden-Pass";
const char kRestartCompleted[] = "[STAMP] [RESTART] Success!  Players can now re-connect to the server.";
const size_t kMaxListLines = 1000;

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
	return left.count() > 0 ? int(left.count()) : 0;
}

// A master list, the library's (refmaster, password kPassword) or ours
// (yox-masterlist), read line by line.
class CListProgram
{
public:
	CListProgram(bool library, const std::string &address) : library(library)
	{
		if (library)
			child.reset(new CChildProcess({ReferenceDirectory() + "/refmaster", address, kPassword}));
		else
			child.reset(new CChildProcess({BuiltProgram("yox-masterlist"), address}));
	}

	// Started and, for the library's, listening.
	bool Ready() { return child->Started() && (!library || ReadUntil("listening ", kLineTimeoutMs)); }
	bool WriteLine(const std::string &line) { return child->WriteLine(line); }
	int Quit()
	{
		child->WriteLine("quit");
		return child->Wait(3000);
	}

	// Lines until one starts with prefix; that line, or nothing after
	// timeoutMs or at the end of the output.
	std::optional<std::string> ReadUntil(const std::string &prefix, int timeoutMs)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		for (size_t i = 0; i < kMaxListLines; i++)
		{
			std::optional<std::string> line = child->ReadLine(RemainingMs(deadline));
			if (!line)
				return std::nullopt;
			lines.push_back(*line);
			if (line->compare(0, prefix.size(), prefix) == 0)
				return line;
		}
		return std::nullopt;
	}

	// The next row update as printed: its "row" line and the announcer's two
	// cell lines.
	std::vector<std::string> NextRow(int timeoutMs = kLineTimeoutMs)
	{
		std::vector<std::string> row;
		std::optional<std::string> first = ReadUntil("row ", timeoutMs);
		for (int i = 0; first && i < 2; i++)
		{
			std::optional<std::string> cell = child->ReadLine(1000);
			if (!cell)
				break;
			lines.push_back(*cell);
			row.push_back(*cell);
		}
		if (first)
			row.insert(row.begin(), *first);
		return row;
	}

	std::string Transcript() const { return Joined(lines); }

private:
	bool library;
	std::unique_ptr<CChildProcess> child;
	std::vector<std::string> lines;
};

// The announcer's settings for the servers started while it lives: the
// server reads them at its start.
class CAnnouncerEnvironment
{
public:
	explicit CAnnouncerEnvironment(const char *host)
	{
		setenv("YOX_MASTERLIST_HOST", host, 1);
		setenv("YOX_MASTERLIST_PASSWORD", kPassword, 1);
	}
	~CAnnouncerEnvironment()
	{
		unsetenv("YOX_MASTERLIST_HOST");
		unsetenv("YOX_MASTERLIST_PASSWORD");
	}
};

std::vector<std::string> Row(const std::string &ip, unsigned int port)
{
	return {"row YOX " + std::string(kPassword) + " 1", "IP=1:" + ip, "Port=0:" + std::to_string(port)};
}

// "stored ROWID IP=TEXT Port=NUMBER" without its row id, which the library
// picks.
std::string StoredCells(const std::optional<std::string> &line)
{
	size_t cells = line ? line->find(" IP=") : std::string::npos;
	return cells == std::string::npos ? "(nothing)" : line->substr(cells + 1);
}

using AnnouncerAgainstRefMaster = ReferenceTest;
using StandInAgainstRefAnnounce = ReferenceTest;

} // namespace

TEST_F(AnnouncerAgainstRefMaster, StoresTheRowOfEveryAddressReply)
{
	const char address[] = "127.0.0.9";
	CListProgram list(true, address);
	ASSERT_TRUE(list.Ready()) << list.Transcript();
	CAnnouncerEnvironment environment(address);
	std::unique_ptr<CServerProcess> server = StartedServer("announce(true)\n");
	ASSERT_TRUE(server);
	ASSERT_TRUE(list.ReadUntil("connected 127.0.0.1:", kLineTimeoutMs)) << list.Transcript();
	const unsigned int port = server->Port();

	// The list replies on its own at the connection, with the address it
	// sees, then at each `reply`; each reply reaches the server, whose next
	// row carries its text, and the library stores that row.
	EXPECT_EQ(list.NextRow(), Row("127.0.0.1", port)) << list.Transcript();
	EXPECT_EQ(StoredCells(list.ReadUntil("stored ", kLineTimeoutMs)), "IP=127.0.0.1 Port=" + std::to_string(port))
	    << list.Transcript();
	ASSERT_TRUE(list.WriteLine("reply 198.51.100.7"));
	EXPECT_EQ(list.NextRow(), Row("198.51.100.7", port)) << list.Transcript();
	EXPECT_EQ(StoredCells(list.ReadUntil("stored ", kLineTimeoutMs)), "IP=198.51.100.7 Port=" + std::to_string(port))
	    << list.Transcript();

	EXPECT_FALSE(list.ReadUntil("lost ", 1500)) << list.Transcript();
	std::string response;
	EXPECT_TRUE(CHeadlessClient::Ping("127.0.0.1", server->Port(), 1, 2000, response));
	EXPECT_EQ(server->Wait(0), -1);
}

// One announcer, first to our stand-in, then, at the same address, to the
// library's master list.
TEST_F(AnnouncerAgainstRefMaster, PrintsTheSameRowsAsTheStandIn)
{
	const char address[] = "127.0.0.10";
	CAnnouncerEnvironment environment(address);
	std::unique_ptr<CListProgram> ours(new CListProgram(false, address));
	ASSERT_TRUE(ours->Ready());
	std::unique_ptr<CServerProcess> server = StartedServer("announce(true)\n");
	ASSERT_TRUE(server);
	ASSERT_TRUE(ours->ReadUntil("connected", kLineTimeoutMs)) << ours->Transcript();
	const std::string replies[] = {"198.51.100.7", std::string(60, 'a')};
	std::vector<std::vector<std::string>> ourRows;
	for (const std::string &reply : replies)
	{
		ASSERT_TRUE(ours->WriteLine("reply " + reply));
		ourRows.push_back(ours->NextRow());
	}
	EXPECT_EQ(ourRows[0], Row("198.51.100.7", server->Port())) << ours->Transcript();
	EXPECT_EQ(ours->Quit(), 0);

	CListProgram library(true, address);
	ASSERT_TRUE(library.Ready()) << library.Transcript();
	ASSERT_TRUE(library.WriteLine("noreply"));
	// The announcer connects again once it has seen the stand-in go.
	ASSERT_TRUE(library.ReadUntil("connected 127.0.0.1:", 15000)) << library.Transcript();
	for (size_t i = 0; i < ourRows.size(); i++)
	{
		ASSERT_TRUE(library.WriteLine("reply " + replies[i]));
		EXPECT_EQ(library.NextRow(), ourRows[i]) << library.Transcript();
	}
}

// The stand-in reads the rows of the library's own announcer, and that
// announcer takes the stand-in's refusals for an unknown table and a wrong
// password.
TEST_F(StandInAgainstRefAnnounce, ReadsItsRowsAndRefusesThemAsTheLibraryDoes)
{
	const char address[] = "127.0.0.13";
	CListProgram ours(false, address);
	ASSERT_TRUE(ours.Ready());
	CReferenceProgram announcer("refannounce", {address, "7777", kPassword, "30"}, {{"REF_SLEEP", "20"}});
	ASSERT_TRUE(ours.ReadUntil("connected", kLineTimeoutMs)) << ours.Transcript();
	for (const char *refusal : {"72", "73"})
	{
		SCOPED_TRACE(refusal);
		ASSERT_TRUE(ours.WriteLine(std::string("refuse ") + refusal));
		ASSERT_TRUE(ours.WriteLine("reply 198.51.100.7"));
		EXPECT_EQ(ours.NextRow(), Row("198.51.100.7", 7777)) << ours.Transcript();
		EXPECT_EQ(announcer.ReadUntil("event ", kLineTimeoutMs).value_or("(nothing)"), std::string("event ") + refusal)
		    << announcer.Transcript();
	}
	ASSERT_TRUE(announcer.WriteLine("quit"));
	EXPECT_EQ(announcer.Wait(3000), 0);
}

// The "Port" cell is the settings' port when the reply comes: after
// setServerPort at run time, and after a restart whose Main.lua sets another
// port than the one the server still listens on.
class PortCell : public ReferenceTest, public ::testing::WithParamInterface<bool>
{
protected:
	void SetUp() override
	{
		if (GetParam())
			ReferenceTest::SetUp();
	}
};

TEST_P(PortCell, FollowsTheSettingsAtRunTimeAndAfterARestart)
{
	const char *address = GetParam() ? "127.0.0.12" : "127.0.0.11";
	CListProgram list(GetParam(), address);
	ASSERT_TRUE(list.Ready()) << list.Transcript();
	if (GetParam())
	{
		ASSERT_TRUE(list.WriteLine("noreply"));
	}
	CAnnouncerEnvironment environment(address);
	std::unique_ptr<CServerProcess> server =
	    StartedServer("announce(true)\n"
	                  "local ran = io.open('ran', 'r')\n"
	                  "if ran then setServerPort(tonumber(ran:read('*l'))) ran:close() end\n"
	                  "function onPort(id, port) setServerPort(tonumber(port)) outputConsole('port ' .. port) end\n"
	                  "function onRestart(id, port)\n"
	                  "  local ran = io.open('ran', 'w') ran:write(port) ran:close()\n"
	                  "  restartGameMode()\n"
	                  "end\n"
	                  "addCommand('/port', 'onPort', 1)\n"
	                  "addCommand('/restart', 'onRestart', 1)\n");
	ASSERT_TRUE(server);
	ASSERT_TRUE(list.ReadUntil("connected", kLineTimeoutMs)) << list.Transcript();
	std::unique_ptr<CChildProcess> admin = JoinYoxClient(*server, "Admin");
	ASSERT_TRUE(admin);
	ASSERT_EQ(YoxClientLine(*admin, "rpc DownloadComplete"), "rpc DownloadComplete 0");

	const unsigned int listening = server->Port();
	const unsigned int atRunTime = listening + 1;
	const unsigned int afterRestart = listening + 2;
	ASSERT_TRUE(list.WriteLine("reply 198.51.100.7"));
	EXPECT_EQ(list.NextRow(), Row("198.51.100.7", listening)) << list.Transcript();

	ASSERT_TRUE(admin->WriteLine("command /port " + std::to_string(atRunTime)));
	const std::string changed = "[STAMP] [CONSOLE] port " + std::to_string(atRunTime);
	ASSERT_TRUE(Contains(ConsoleThrough(*server, changed), changed));
	ASSERT_TRUE(list.WriteLine("reply 198.51.100.7"));
	EXPECT_EQ(list.NextRow(), Row("198.51.100.7", atRunTime)) << list.Transcript();

	ASSERT_TRUE(admin->WriteLine("command /restart " + std::to_string(afterRestart)));
	ASSERT_TRUE(Contains(ConsoleThrough(*server, kRestartCompleted, 10000), kRestartCompleted));
	ASSERT_TRUE(list.WriteLine("reply 203.0.113.9"));
	EXPECT_EQ(list.NextRow(), Row("203.0.113.9", afterRestart)) << list.Transcript();
	// The game peer still listens where it started.
	std::string response;
	EXPECT_TRUE(CHeadlessClient::Ping("127.0.0.1", listening, 1, 2000, response));
}

INSTANTIATE_TEST_SUITE_P(BothMasterLists, PortCell, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &info) {
	return std::string(info.param ? "RefMaster" : "StandIn");
});
