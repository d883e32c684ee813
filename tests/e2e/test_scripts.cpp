// The owner's scripts as an owner runs them: scripts/setup installs for a
// plain run no service, scripts/run keeps its directory from one run to the
// next, and scripts/services leaves nothing running when a start fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/HeadlessClient.h"
#include "support/ChildProcess.h"
#include "support/ServerProcess.h"
#include "support/SourceTree.h"

namespace
{

// A fresh directory, removed at the end.
class CScratchDirectory
{
public:
	CScratchDirectory()
	{
		char pattern[] = "/tmp/yox-scripts-XXXXXX";
		if (mkdtemp(pattern))
			path = pattern;
	}
	~CScratchDirectory()
	{
		std::error_code ignored;
		if (!path.empty())
			std::filesystem::remove_all(path, ignored);
	}
	std::string path;
};

std::string ReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// scripts/run DIR on the server of this build (no install, no build).
CChildProcess *StartRunScript(const std::string &dir, const std::string &server = BuiltProgram("yox-server"))
{
	return new CChildProcess(
	    {"/usr/bin/env", "YOX_SERVER_BIN=" + server, "/bin/bash", SourceRoot() + "/scripts/run", dir});
}

// Console lines until one contains `end`, the output ends or 10 s pass.
std::string ReadUntil(CChildProcess &child, const std::string &end)
{
	std::string text;
	while (std::optional<std::string> line = child.ReadLine(10000))
	{
		text += *line + "\n";
		if (line->find(end) != std::string::npos)
			break;
	}
	return text;
}

// What a client from source hears first when it connects.
std::string Outcome(unsigned short port, const std::string &source)
{
	CHeadlessClient client;
	client.SetBindAddress(source);
	if (!client.Connect("127.0.0.1", port))
		return "cannot connect";
	std::optional<CClientEvent> answer = client.WaitFor(
	    [](const CClientEvent &e) {
		    return e.kind == CClientEvent::kConnected || e.kind == CClientEvent::kRefused ||
		           e.kind == CClientEvent::kFailed;
	    },
	    5000);
	if (!answer)
		return "no answer";
	if (answer->kind == CClientEvent::kRefused)
		return "refused " + std::to_string(answer->code);
	return answer->kind == CClientEvent::kConnected ? "connected" : "failed";
}

bool UnderCI()
{
	const char *ci = std::getenv("CI");
	return ci && std::string(ci) == "true";
}

// True while some process's command line contains text.
bool AnyProcessMentions(const std::string &text)
{
	std::error_code error;
	for (const auto &entry : std::filesystem::directory_iterator("/proc", error))
	{
		std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(getpid()))
			continue;
		if (ReadFile(entry.path().string() + "/cmdline").find(text) != std::string::npos)
			return true;
	}
	return false;
}

} // namespace

// The first run bans an address and is killed; the second run, on the same
// directory, refuses that address and still has the first run's log.
TEST(RunScript, TheDirectoryLastsFromOneRunToTheNext)
{
	CScratchDirectory dir;
	ASSERT_FALSE(dir.path.empty());
	int s = BindLoopbackUdp(0);
	ASSERT_GE(s, 0);
	unsigned short port = BoundPort(s);
	close(s);
	const std::string mainLua = "bindToIP('127.0.0.1') announce(false) setServerPort(" + std::to_string(port) +
	                            ")\n"
	                            "if XML.fileExists('server_bans.xml') == 0 then\n"
	                            "  addBanIP('127.0.0.9')\n"
	                            "  outputConsole('first run: 127.0.0.9 banned')\n"
	                            "end\n";
	std::ofstream(dir.path + "/Main.lua") << mainLua;
	const std::string running = "Running yox-server in " + dir.path + "\n";

	std::unique_ptr<CChildProcess> first(StartRunScript(dir.path));
	std::string console = ReadUntil(*first, "Started.");
	EXPECT_EQ(console.find(running), 0u) << console;
	EXPECT_NE(console.find("first run: 127.0.0.9 banned"), std::string::npos) << console;
	first.reset(); // killed by its pid: the ban was saved when it was made

	std::unique_ptr<CChildProcess> second(StartRunScript(dir.path));
	console = ReadUntil(*second, "Started.");
	ASSERT_EQ(console.find(running), 0u) << console;
	EXPECT_EQ(console.find("first run"), std::string::npos) << console;
	EXPECT_EQ(Outcome(port, "127.0.0.9"), "refused 22");
	EXPECT_EQ(Outcome(port, "127.0.0.1"), "connected");
	std::string log = ReadFile(dir.path + "/server_log.txt");
	EXPECT_NE(log.find("first run: 127.0.0.9 banned"), std::string::npos) << log;
	EXPECT_EQ(ReadFile(dir.path + "/Main.lua"), mainLua);
}

// A directory without Main.lua gets the sample's files that it lacks; what
// it holds stays.
TEST(RunScript, FillsADirectoryWithoutMainLuaFromTheExamples)
{
	CScratchDirectory dir;
	ASSERT_FALSE(dir.path.empty());
	const std::string bans = "<BanInformation>\n    <10.1.1.1 />\n</BanInformation>\n";
	std::ofstream(dir.path + "/server_bans.xml") << bans;
	// A stand-in server that ends at once: only the filling is under test.
	std::unique_ptr<CChildProcess> run(StartRunScript(dir.path, "/bin/true"));
	std::string console = ReadUntil(*run, "Running yox-server in ");
	EXPECT_EQ(run->Wait(10000), 0);
	EXPECT_EQ(console, "Filled " + dir.path + " from examples/\nRunning yox-server in " + dir.path + "\n");
	EXPECT_EQ(ReadFile(dir.path + "/Main.lua"), SourceFile("examples/Main.lua"));
	EXPECT_EQ(ReadFile(dir.path + "/server_bans.xml"), bans);
}

// scripts/run installs what building and running need, and no service.
TEST(SetupScript, EachUseListsItsOwnPackages)
{
	const struct
	{
		const char *use;
		std::vector<std::string> with, without;
	} cases[] = {
	    {"run", {"cmake", "liblua5.1-0-dev", "libtinyxml-dev"}, {"ngircd", "mariadb-server", "gtest", "clang"}},
	    {"test", {"cmake", "liblua5.1-0-dev", "libgtest-dev", "mariadb-server-core", "ngircd"}, {"clang"}},
	    {"fuzz", {"cmake", "liblua5.1-0-dev", "clang"}, {"ngircd", "mariadb-server", "gtest"}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.use);
		CChildProcess setup({"/bin/bash", SourceRoot() + "/scripts/setup", "--list", c.use});
		std::string list = "\n";
		while (std::optional<std::string> line = setup.ReadLine(10000))
			list += *line + "\n";
		EXPECT_EQ(setup.Wait(10000), 0);
		for (const std::string &package : c.with)
			EXPECT_NE(list.find("\n" + package + "\n"), std::string::npos) << package << " in" << list;
		for (const std::string &part : c.without)
			EXPECT_EQ(list.find(part), std::string::npos) << part << " in" << list;
	}
}

// MariaDB starts first; an IRC server that will not start must not leave it
// running.
TEST(ServicesScript, AFailedStartStopsWhatItStarted)
{
	if (std::system("command -v mariadb-install-db >/dev/null 2>&1") != 0)
	{
		if (UnderCI())
			FAIL() << "MariaDB is not installed (scripts/setup test)";
		GTEST_SKIP() << "MariaDB is not installed";
	}
	CScratchDirectory fakes;
	ASSERT_FALSE(fakes.path.empty());
	std::ofstream(fakes.path + "/ngircd") << "#!/bin/sh\necho 'ngircd stand-in: refusing to start' >&2\nexit 1\n";
	ASSERT_EQ(chmod((fakes.path + "/ngircd").c_str(), 0755), 0);
	const char *path = std::getenv("PATH");

	CChildProcess services({"/usr/bin/env", "PATH=" + fakes.path + ":" + (path ? path : "/usr/bin:/bin"), "/bin/bash",
	                        SourceRoot() + "/scripts/services", "start"});
	std::string output;
	while (std::optional<std::string> line = services.ReadLine(60000))
		output += *line + "\n";
	EXPECT_EQ(services.Wait(10000), 1) << output;

	const std::string dirLine = "export YOX_TEST_SERVICES_DIR=";
	ASSERT_EQ(output.find(dirLine), 0u) << output;
	std::string dir = output.substr(dirLine.size(), output.find('\n') - dirLine.size());
	// MariaDB had answered before the IRC server was tried.
	EXPECT_NE(output.find("YOX_TEST_MYSQL_PORT="), std::string::npos) << output;
	EXPECT_EQ(output.find("YOX_TEST_IRC_PORT="), std::string::npos) << output;
	EXPECT_FALSE(AnyProcessMentions(dir)) << "a process of " << dir << " still runs";
	EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
}
