// The ban list: the game peer's list and server_bans.xml kept in step, the
// file's form, texts that must not reach it, writes that fail, files that
// cannot be read, wildcards, and the file across restarts and kills of the
// process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "LUA/ScriptHost.h"
#include "netgame/ServerFixture.h"
#include "support/ServerProcess.h"

namespace
{

const char *const kNoAnnounce = "announce(false)\n";
const char *const kEmptyRoot = "<BanInformation />\n";
const std::string kBannerEnd = std::string(45, '_') + "\n\n\n";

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

std::string BanFile(const std::vector<std::string> &addresses)
{
	if (addresses.empty())
		return kEmptyRoot;
	std::string text = "<BanInformation>\n";
	for (const std::string &a : addresses)
		text += "    <" + a + " />\n";
	return text + "</BanInformation>\n";
}

// The in-process server, with the script functions run as the game mode
// would run them.
class BanList : public ServerTest
{
protected:
	void RunLua(const std::string &code)
	{
		lua_State *L = g_scriptHost->GetState();
		ASSERT_EQ(luaL_loadstring(L, code.c_str()), 0) << code;
		ASSERT_TRUE(ScriptProtectedCall(L, 0)) << code;
	}

	bool Banned(const char *address) { return g_netGame->rakPeer->IsBanned(address); }

	std::string File() const { return ReadFile("server_bans.xml"); }

	// What a client from source hears when it connects.
	std::string Outcome(const std::string &source)
	{
		clients.emplace_back(new CTestClient);
		CTestClient &c = *clients.back();
		c.client.SetBindAddress(source);
		if (!c.client.Connect("127.0.0.1", port))
			return "cannot connect";
		auto answer = Await(c, [](const CClientEvent &e) {
			return e.kind == CClientEvent::kConnected || e.kind == CClientEvent::kRefused ||
			       e.kind == CClientEvent::kFailed;
		});
		if (!answer)
			return "no answer";
		if (answer->kind == CClientEvent::kRefused)
			return "refused " + std::to_string(answer->code);
		return answer->kind == CClientEvent::kConnected ? "connected" : "failed";
	}
};

TEST_F(BanList, FileAndPeerFollowBansAndUnbans)
{
	StartServer(kNoAnnounce);
	RunLua("addBanIP('127.0.0.2') addBanIP('127.0.0.1') removeBanIP('127.0.0.2')");
	EXPECT_EQ(File(), "<BanInformation>\n    <127.0.0.1 />\n</BanInformation>\n");
	RunLua("reloadBans()");
	EXPECT_TRUE(Banned("127.0.0.1"));
	EXPECT_FALSE(Banned("127.0.0.2"));

	RunLua("addBanIP('127.0.0.1')");
	EXPECT_EQ(File(), BanFile({"127.0.0.1"}));

	RunLua("removeBanIP('127.0.0.1')");
	EXPECT_EQ(File(), kEmptyRoot);
	EXPECT_FALSE(Banned("127.0.0.1"));
	// Written beside the file and renamed: nothing is left over.
	EXPECT_FALSE(std::ifstream("server_bans.xml.tmp").good());
}

TEST_F(BanList, TextsThatAreNoAddressesChangeNothing)
{
	const std::string before = BanFile({"10.1.1.1"});
	WriteFile("server_bans.xml", before);
	StartServer(kNoAnnounce);
	RunLua("reloadBans()");
	const char *const texts[] = {
	    "10.0.<.1",         // would break the file
	    "10.0.0 1",         // a blank
	    "1.2.3.",           // 6 characters
	    "1234567.90123456", // 16 characters
	    "*",                // would match every address
	    "ten.0.0.1",
	    "10.1.1.1 ", // the banned address with a blank after it
	    "",
	};
	for (const char *text : texts)
	{
		SCOPED_TRACE(std::string("text \"") + text + "\"");
		RunLua(std::string("addBanIP([[") + text + "]]) removeBanIP([[" + text + "]])");
		EXPECT_EQ(File(), before);
		EXPECT_TRUE(Banned("10.1.1.1"));
		EXPECT_FALSE(Banned("10.9.9.9"));
	}
	RunLua("addBanIP(nil) addBanIP({}) removeBanIP(nil) addBanIP() removeBanIP('10.1.1.1', 1)");
	EXPECT_EQ(File(), before);
	EXPECT_TRUE(Banned("10.1.1.1"));
	TiXmlDocument document("server_bans.xml");
	EXPECT_TRUE(document.LoadFile()) << document.ErrorDesc();
}

TEST_F(BanList, HandEditedFileLoadsAndKeepsItsForm)
{
	const std::string head = "<BanInformation>\n"
	                         "    <!-- banned by hand -->\n"
	                         "    <10.1.1.1 />\n"
	                         "    <admin />\n"
	                         "    <10.2.2.* />\n";
	WriteFile("server_bans.xml", head + "</BanInformation>\n");
	StartServer(kNoAnnounce);
	RunLua("reloadBans()");
	EXPECT_TRUE(Banned("10.1.1.1"));
	EXPECT_TRUE(Banned("10.2.2.9"));
	EXPECT_FALSE(Banned("admin"));
	EXPECT_FALSE(Banned("10.3.3.3"));

	RunLua("addBanIP('10.4.4.4')");
	EXPECT_EQ(File(), head + "    <10.4.4.4 />\n</BanInformation>\n");
	RunLua("removeBanIP('10.1.1.1')");
	EXPECT_EQ(File(), "<BanInformation>\n"
	                  "    <!-- banned by hand -->\n"
	                  "    <admin />\n"
	                  "    <10.2.2.* />\n"
	                  "    <10.4.4.4 />\n"
	                  "</BanInformation>\n");
}

size_t Count(const std::string &text, const std::string &part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		count++;
	return count;
}

const char *const kAsidePrefix = "server_bans.xml.unreadable-";

// The files moved aside, by name.
std::vector<std::string> AsideFiles()
{
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator("."))
	{
		std::string name = entry.path().filename().string();
		if (name.rfind(kAsidePrefix, 0) == 0)
			names.push_back(name);
	}
	std::sort(names.begin(), names.end());
	return names;
}

// The name a file moved aside at `when` gets first.
std::string AsideName(time_t when)
{
	struct tm local;
	char stamp[32] = "";
	if (localtime_r(&when, &local))
		strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
	return std::string(kAsidePrefix) + stamp;
}

// Until a write succeeds, a ban or unban whose write failed is in force,
// through reloads too, and is told once per cause; the next write carries it.
TEST_F(BanList, FailedWritesStayInForceUntilAWriteSucceeds)
{
	const std::string before = BanFile({"10.1.1.1"});
	WriteFile("server_bans.xml", before);
	StartServer(kNoAnnounce);
	// The temporary file cannot be opened, whoever runs the test.
	ASSERT_EQ(mkdir("server_bans.xml.tmp", 0755), 0);
	RunLua("addBanIP('10.5.5.5') addBanIP('10.6.6.6') removeBanIP('10.1.1.1') reloadBans()");
	EXPECT_TRUE(Banned("10.5.5.5"));
	EXPECT_TRUE(Banned("10.6.6.6"));
	EXPECT_FALSE(Banned("10.1.1.1"));
	EXPECT_EQ(File(), before);
	const std::string failure = "server_bans.xml could not be written (open server_bans.xml.tmp: Is a directory); "
	                            "the ban is in force and kept for the next write.";
	EXPECT_EQ(Count(Log(), failure), 1u) << Log();
	EXPECT_EQ(Count(Log(), "could not be written"), 1u) << Log();

	ASSERT_EQ(rmdir("server_bans.xml.tmp"), 0);
	RunLua("addBanIP('10.7.7.7')");
	EXPECT_EQ(File(), BanFile({"10.5.5.5", "10.6.6.6", "10.7.7.7"}));
	EXPECT_EQ(Count(Log(), "server_bans.xml written again"), 1u) << Log();
	RunLua("reloadBans()");
	EXPECT_TRUE(Banned("10.5.5.5"));
	EXPECT_FALSE(Banned("10.1.1.1"));

	// A cause told before is told again once writes have worked meanwhile.
	ASSERT_EQ(mkdir("server_bans.xml.tmp", 0755), 0);
	RunLua("removeBanIP('10.7.7.7')");
	EXPECT_EQ(Count(Log(), "server_bans.xml could not be written (open server_bans.xml.tmp: Is a directory); the "
	                       "unban is in force and kept for the next write."),
	          1u)
	    << Log();
}

// A file that does not parse is not replaced by the part that did: the bans
// past the fault would be lost. It is moved aside, under a name no file has,
// and the bans in force are written.
TEST_F(BanList, BrokenFileIsMovedAsideAtTheFirstWrite)
{
	const std::string broken = "<BanInformation>\n    <10.1.1.1 />\n    <10.2.2.2 />\n    <10.3.3.3";
	WriteFile("server_bans.xml", broken);
	// Older files moved aside in the seconds to come stay as they are.
	time_t now = time(nullptr);
	for (time_t t = now; t < now + 5; t++)
		WriteFile(AsideName(t), "older");
	std::vector<std::string> older = AsideFiles();
	StartServer(kNoAnnounce);
	EXPECT_NE(Log().find("server_bans.xml could not be read (Error reading Element value.); the bans after that "
	                     "point are not in force"),
	          std::string::npos)
	    << Log();
	RunLua("reloadBans() addBanIP('10.5.5.5') removeBanIP('10.1.1.1')");
	EXPECT_EQ(File(), BanFile({"10.2.2.2", "10.3.3.3", "10.5.5.5"}));
	EXPECT_TRUE(Banned("10.2.2.2"));
	EXPECT_FALSE(Banned("10.1.1.1"));

	std::vector<std::string> aside = AsideFiles();
	ASSERT_EQ(aside.size(), older.size() + 1);
	for (const std::string &name : older)
		EXPECT_EQ(ReadFile(name), "older") << name;
	std::string moved;
	for (const std::string &name : aside)
		if (ReadFile(name) != "older")
			moved = name;
	EXPECT_EQ(ReadFile(moved), broken);
	EXPECT_EQ(moved.substr(moved.size() - 2), "-2");
	EXPECT_EQ(Count(Log(), "server_bans.xml could not be read (Error reading Element value.); it was moved to " +
	                           moved + " and the bans in force were written."),
	          1u)
	    << Log();
}

// TinyXML parses (and deletes) by recursion: a file nested 100000 deep ran
// the start-up out of stack. Such a file is refused whole, none of its bans
// is in force, and it is moved aside at the first write.
TEST_F(BanList, DeeplyNestedFileIsRefusedNotParsed)
{
	std::string deep = "<BanInformation>\n    <10.1.1.1 />\n";
	for (int i = 0; i < 100000; i++)
		deep += "<a>";
	WriteFile("server_bans.xml", deep);
	StartServer(kNoAnnounce);
	EXPECT_FALSE(Banned("10.1.1.1"));
	EXPECT_NE(Log().find("server_bans.xml could not be read (unreadable, too large, too deep or with too many "
	                     "attributes on one element); the bans after that point are not in force"),
	          std::string::npos)
	    << Log().substr(0, 2000);
	RunLua("addBanIP('10.5.5.5') reloadBans()");
	EXPECT_EQ(File(), BanFile({"10.5.5.5"}));
	EXPECT_TRUE(Banned("10.5.5.5"));
	std::vector<std::string> aside = AsideFiles();
	ASSERT_EQ(aside.size(), 1u);
	EXPECT_EQ(ReadFile(aside[0]), deep);

	// Within the bound the same entries load.
	std::string nested = "<BanInformation>\n    <10.1.1.1 />\n";
	for (int i = 0; i < 900; i++)
		nested += "<a>";
	for (int i = 0; i < 900; i++)
		nested += "</a>";
	WriteFile("server_bans.xml", nested + "</BanInformation>\n");
	RunLua("reloadBans()");
	EXPECT_TRUE(Banned("10.1.1.1"));
}

// TinyXML checks each new attribute against every earlier one of its element,
// so 100000 attributes on the root held the start-up for about a minute. Such
// a file is refused whole before TinyXML sees it, quickly.
TEST_F(BanList, FileWithTooManyAttributesIsRefusedQuickly)
{
	auto withAttributes = [](size_t count) {
		std::string text = "<BanInformation";
		for (size_t i = 0; i < count; i++)
			text += " a" + std::to_string(i) + "=\"x\"";
		return text + ">\n    <10.1.1.1 />\n</BanInformation>\n";
	};
	const std::string wide = withAttributes(100000);
	WriteFile("server_bans.xml", wide);
	auto start = std::chrono::steady_clock::now();
	StartServer(kNoAnnounce);
	RunLua("reloadBans()");
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_LT(seconds, 5.0) << "start-up and one reload";
	EXPECT_FALSE(Banned("10.1.1.1"));
	EXPECT_NE(Log().find("server_bans.xml could not be read (unreadable, too large, too deep or with too many "
	                     "attributes on one element)"),
	          std::string::npos)
	    << Log().substr(0, 2000);

	start = std::chrono::steady_clock::now();
	RunLua("addBanIP('10.5.5.5')");
	seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_LT(seconds, 1.0) << "one ban";
	EXPECT_EQ(File(), BanFile({"10.5.5.5"}));
	std::vector<std::string> aside = AsideFiles();
	ASSERT_EQ(aside.size(), 1u);
	EXPECT_EQ(ReadFile(aside[0]), wide);

	// At the bound the same entries load.
	WriteFile("server_bans.xml", withAttributes(1000));
	RunLua("reloadBans()");
	EXPECT_TRUE(Banned("10.1.1.1"));
}

// TinyXML reads an unquoted value \xEA and prints it quoted, where its UTF-8
// reading takes the byte for the start of a character that swallows the
// quote: the saved file stopped parsing, or (in a second declaration) parsed
// with the whole root swallowed, and the next load lost every ban. Such a
// file is moved aside rather than rewritten, and the bans in force written.
TEST_F(BanList, ChangeThatWouldNotReadBackMovesTheFileAside)
{
	const std::string files[] = {
	    "<?xml version=\"1.0\"?>\n<BanInformation note=\xEA>\n    <10.1.1.1 />\n</BanInformation>\n",
	    "<?xml version=\"1.0\"?>\n<?xml version=\xEA?>\n<BanInformation>\n    <10.1.1.1 />\n</BanInformation>\n",
	};
	StartServer(kNoAnnounce);
	for (const std::string &file : files)
	{
		SCOPED_TRACE(file);
		for (const std::string &name : AsideFiles())
			std::remove(name.c_str());
		WriteFile("server_bans.xml", file);
		WriteFile("server_log.txt", "");
		RunLua("reloadBans()");
		EXPECT_TRUE(Banned("10.1.1.1"));
		RunLua("addBanIP('10.5.5.5')");
		EXPECT_TRUE(Banned("10.5.5.5"));
		EXPECT_EQ(File(), BanFile({"10.1.1.1", "10.5.5.5"}));
		EXPECT_FALSE(std::ifstream("server_bans.xml.tmp").good());
		std::vector<std::string> aside = AsideFiles();
		ASSERT_EQ(aside.size(), 1u);
		EXPECT_EQ(ReadFile(aside[0]), file);
		EXPECT_NE(Log().find("server_bans.xml would not read back after the change; it was moved to " + aside[0] +
		                     " and the bans in force were written."),
		          std::string::npos)
		    << Log();
		RunLua("reloadBans()");
		EXPECT_TRUE(Banned("10.1.1.1"));
		EXPECT_TRUE(Banned("10.5.5.5"));
	}
}

TEST_F(BanList, RefusesTheAddressesItMatches)
{
	StartServer(kNoAnnounce);
	struct Case
	{
		const char *ban;
		const char *source;
		const char *outcome;
	} cases[] = {
	    {"127.0.0.*", "127.0.0.1", "refused 22"},
	    // The wildcard covers the rest of the address: 127.0.0.2 too.
	    {"127.0.0.*", "127.0.0.2", "refused 22"},
	    {"127.0.0.*", "127.0.1.1", "connected"},
	    {"127.0.0.1", "127.0.0.1", "refused 22"},
	    {"127.0.0.1", "127.0.0.2", "connected"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(std::string(c.ban) + " from " + c.source);
		RunLua(std::string("addBanIP('") + c.ban + "')");
		EXPECT_EQ(Outcome(c.source), c.outcome);
		RunLua(std::string("removeBanIP('") + c.ban + "')");
		EXPECT_EQ(File(), kEmptyRoot);
	}
}

// The real server: Main.lua reports where it runs and its pid (through a
// shell, whose parent it is).
const char *const kWhereAmI = "local function shell(c) local p = io.popen(c) local l = p:read('*l') p:close() "
                              "return l end\n"
                              "outputConsole('DIR ' .. shell('pwd') .. ' PID ' .. shell('echo $PPID'))\n";

// Reads the line of kWhereAmI.
bool ReadWhere(CServerProcess &server, std::string &directory, pid_t &pid)
{
	for (int i = 0; i < 20; i++)
	{
		std::optional<std::string> line = server.ReadLine();
		if (!line)
			return false;
		size_t at = line->find("DIR ");
		size_t pidAt = line->find(" PID ");
		if (at == std::string::npos || pidAt == std::string::npos)
			continue;
		directory = line->substr(at + 4, pidAt - at - 4);
		pid = pid_t(std::stol(line->substr(pidAt + 5)));
		return true;
	}
	return false;
}

TEST(BanListProcess, BansSurviveARestartOfTheProcess)
{
	CServerProcess server(std::string(kWhereAmI) +
	                      "if not io.open('server_bans.xml') then\n"
	                      "  addBanIP('127.0.0.2') addBanIP('127.0.0.1') removeBanIP('127.0.0.2')\n"
	                      "end\n");
	ASSERT_TRUE(server.Start());
	std::string directory;
	pid_t pid = 0;
	ASSERT_TRUE(ReadWhere(server, directory, pid));
	server.ReadUntil(kBannerEnd);
	EXPECT_EQ(ReadFile(directory + "/server_bans.xml"), BanFile({"127.0.0.1"}));

	// Start again: the running one is killed first; the file stays.
	ASSERT_TRUE(server.Start());
	server.ReadUntil(kBannerEnd);
	EXPECT_EQ(ReadFile(directory + "/server_bans.xml"), BanFile({"127.0.0.1"}));

	CHeadlessClient banned;
	banned.SetBindAddress("127.0.0.1");
	ASSERT_TRUE(banned.Connect("127.0.0.1", server.Port()));
	auto refusal = banned.WaitFor(CClientEvent::kRefused, 3000);
	ASSERT_TRUE(refusal);
	EXPECT_EQ(refusal->code, 22);
	EXPECT_FALSE(banned.Join("Banned"));

	CHeadlessClient allowed;
	allowed.SetBindAddress("127.0.0.2");
	ASSERT_TRUE(allowed.Connect("127.0.0.1", server.Port()));
	ASSERT_TRUE(allowed.WaitFor(CClientEvent::kConnected, 3000));
	ASSERT_TRUE(allowed.Join("Allowed"));
	ASSERT_TRUE(allowed.WaitFor("DownloadComplete", 3000));
	std::string log = server.WaitForLog("", 0);
	EXPECT_NE(log.find("[JOIN] Allowed has joined the server. [127.0.0.2]"), std::string::npos) << log;
	EXPECT_EQ(log.find("[JOIN] Banned"), std::string::npos) << log;
	EXPECT_EQ(log.find("127.0.0.1]"), std::string::npos) << log;
}

bool IsBanEntryValue(const std::string &value)
{
	const std::string suffix = " /";
	if (value.size() < 7 + suffix.size() || value.compare(value.size() - 2, 2, suffix) != 0)
		return false;
	return value.find_first_not_of("0123456789.*") == value.size() - 2 && value.size() - 2 <= 15;
}

TEST(BanListProcess, KillDuringSavesNeverLeavesAFileThatFailsToLoad)
{
	// About forty saves per timer run, one run every 50 ms.
	CServerProcess server(std::string(kWhereAmI) + "local n = 0\n"
	                                               "function churn()\n"
	                                               "  for i = 1, 20 do\n"
	                                               "    n = n + 1\n"
	                                               "    addBanIP('10.0.0.' .. (100 + n % 50))\n"
	                                               "    removeBanIP('10.0.0.' .. (100 + (n + 25) % 50))\n"
	                                               "  end\n"
	                                               "  if n == 20 then outputConsole('saving') end\n"
	                                               "end\n"
	                                               "createTimer('churn', 50, 0)\n");
	const unsigned seed = std::random_device()();
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 random(seed);
	std::uniform_int_distribution<int> delayMs(0, 150);
	for (int round = 0; round < 8; round++)
	{
		SCOPED_TRACE("round " + std::to_string(round));
		ASSERT_TRUE(server.Start());
		std::string directory;
		pid_t pid = 0;
		ASSERT_TRUE(ReadWhere(server, directory, pid));
		const std::string saving = "[CONSOLE] saving\n";
		std::string console = server.ReadUntil(saving, 5000);
		ASSERT_GE(console.size(), saving.size()) << console;
		ASSERT_EQ(console.substr(console.size() - saving.size()), saving) << console;
		std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
		ASSERT_EQ(kill(pid, SIGKILL), 0);
		EXPECT_EQ(server.Wait(3000), -1);

		TiXmlDocument document(directory + "/server_bans.xml");
		ASSERT_TRUE(document.LoadFile()) << document.ErrorDesc();
		const TiXmlElement *root = document.FirstChildElement();
		ASSERT_TRUE(root);
		EXPECT_STREQ(root->Value(), "BanInformation");
		int entries = 0;
		for (const TiXmlNode *node = root->FirstChild(); node; node = node->NextSibling(), entries++)
			EXPECT_TRUE(IsBanEntryValue(node->ValueStr())) << node->ValueStr();
		EXPECT_GT(entries, 0);
	}
}

} // namespace
