/*
 * Support for the SQL tests. It reads a MySQL account from the environment and turns it into a
 * quoted SQL.connect line for a Lua game mode. RunGameMode runs the game mode in a server process
 * and collects its masked console, exit status and log, and from the console only the "[SQL]" and
 * "[CONSOLE]" messages after the "[STAMP] " mask are kept. ExpectLinesMatch compares them line by
 * line with '*' patterns. CFailedConnectLeakAllowed adds a LeakSanitizer suppression for the
 * connect leak during its lifetime and restores the earlier LSAN_OPTIONS in its destructor.
 */
#include "SqlTestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/ServerProcess.h"

namespace
{

// An unset variable and an empty one both count as missing.
bool Env(const char *name, std::string &value)
{
	const char *text = std::getenv(name);
	if (!text || !*text)
		return false;
	value = text;
	return true;
}

bool StartsWith(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

// '*' matches any run of characters, the empty run first, and every other character matches
// itself, so "a*c" matches "abbc" and "ac" but not "abd".
bool Matches(const char *pattern, const char *text)
{
	if (*pattern == '\0')
		return *text == '\0';
	if (*pattern == '*')
		return Matches(pattern + 1, text) || (*text != '\0' && Matches(pattern, text + 1));
	return *pattern == *text && Matches(pattern + 1, text + 1);
}

} // namespace

bool UnderCI()
{
	const char *ci = std::getenv("CI");
	return ci && std::string(ci) == "true";
}

bool SharedMysql(MysqlAccount &account)
{
	// The password may be empty; the other three must be set.
	const char *password = std::getenv("YOX_TEST_MYSQL_PASSWORD");
	account.password = password ? password : "";
	// The password variable must be present but may be empty, unlike the other three.
	return Env("YOX_TEST_MYSQL_HOST", account.host) && Env("YOX_TEST_MYSQL_USER", account.user) &&
	       Env("YOX_TEST_MYSQL_DB", account.database) && password;
}

// Only double quotes and backslashes are escaped, so a"b becomes "a\"b"; every other character is
// copied unchanged.
std::string LuaText(const std::string &text)
{
	std::string quoted = "\"";
	for (char c : text)
	{
		if (c == '"' || c == '\\')
			quoted += '\\';
		quoted += c;
	}
	return quoted + "\"";
}

std::string LuaConnect(const MysqlAccount &account)
{
	return "SQL.connect(" + LuaText(account.host) + ", " + LuaText(account.user) + ", " + LuaText(account.password) +
	       ", " + LuaText(account.database) + ")\n";
}

std::vector<std::string> TaggedLines(const std::string &maskedConsole)
{
	std::vector<std::string> lines;
	std::istringstream in(maskedConsole);
	const std::string stamp = "[STAMP] ";
	for (std::string line; std::getline(in, line);)
	{
		// Lines without the "[STAMP] " mask are dropped, and the mask is cut from the kept ones.
		if (!StartsWith(line, stamp))
			continue;
		std::string message = line.substr(stamp.size());
		if (StartsWith(message, "[SQL]") || StartsWith(message, "[CONSOLE]"))
			lines.push_back(message);
	}
	return lines;
}

CFailedConnectLeakAllowed::CFailedConnectLeakAllowed() : hadPrevious(false)
{
	char pattern[] = "/tmp/yox-sql-lsan-XXXXXX";
	// mkstemp fills in the XXXXXX and creates the file; if that fails, file stays empty and the
	// destructor changes nothing.
	int fd = mkstemp(pattern);
	if (fd < 0)
		return;
	close(fd);
	file = pattern;
	std::ofstream(file) << "leak:mysqlpp::DBDriver::connect\n";
	const char *options = std::getenv("LSAN_OPTIONS");
	hadPrevious = options != nullptr;
	previous = options ? options : "";
	// An existing value is kept, with ':' before the new suppressions entry.
	std::string value = previous.empty() ? "" : previous + ":";
	value += "suppressions=" + file;
	setenv("LSAN_OPTIONS", value.c_str(), 1);
}

CFailedConnectLeakAllowed::~CFailedConnectLeakAllowed()
{
	if (file.empty())
		return;
	if (hadPrevious)
		setenv("LSAN_OPTIONS", previous.c_str(), 1);
	else
		unsetenv("LSAN_OPTIONS");
	unlink(file.c_str());
}

GameModeRun RunGameMode(const std::string &body)
{
	GameModeRun run;
	CServerProcess server(body);
	if (!server.Start())
	{
		ADD_FAILURE() << "the server did not start";
		return run;
	}
	// The console is read to its end before waiting for the exit status and the log.
	run.console = MaskStamps(server.ReadToEnd(30000));
	run.status = server.Wait(5000);
	run.log = server.WaitForLog("", 0);
	run.lines = TaggedLines(run.console);
	return run;
}

void ExpectLinesMatch(const std::vector<std::string> &lines, const std::vector<std::string> &patterns)
{
	// Runs to the longer of the two lists, and the missing side reads "(no line)", so an extra or
	// a missing line fails as well.
	for (size_t i = 0; i < lines.size() || i < patterns.size(); i++)
	{
		const std::string line = i < lines.size() ? lines[i] : "(no line)";
		const std::string pattern = i < patterns.size() ? patterns[i] : "(no line)";
		EXPECT_TRUE(Matches(pattern.c_str(), line.c_str()))
		    << "line " << i << ": " << line << "\n expected: " << pattern;
	}
}
