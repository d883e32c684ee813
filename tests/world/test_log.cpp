// The console and file log: stamps, line endings, the length limit and a log
// file that cannot be opened for a while.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "log.h"

namespace
{

// The log reads this value through FakeNow, and SetLogTimeSource takes a plain function, so a test
// changes the time by assigning here, as the stamp test does for each case.
time_t g_fakeNow = 0;
time_t FakeNow()
{
	return g_fakeNow;
}

std::string ReadFile(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// Sends standard output to a temporary file. Text() reads what has reached
// the file so far, without flushing stdout itself.
class CStdoutCapture
{
public:
	CStdoutCapture()
	{
		// Flushes first so that text buffered before the capture still goes to the real stdout and
		// not into the temporary file.
		std::fflush(stdout);
		target = std::tmpfile();
		// Keeps a duplicate of the real descriptor so that the destructor can put it back on
		// STDOUT_FILENO after dup2 has replaced it.
		saved = dup(STDOUT_FILENO);
		dup2(fileno(target), STDOUT_FILENO);
	}
	~CStdoutCapture()
	{
		// Flushes before restoring so that text still in the stdio buffer lands in the temporary
		// file and not on the terminal.
		std::fflush(stdout);
		dup2(saved, STDOUT_FILENO);
		close(saved);
		std::fclose(target);
	}
	// Reads with pread at an explicit offset, which leaves the file position alone; it stops at
	// end of file or after 64 reads of 1024 bytes, so it returns at most 64 KiB.
	std::string Text() const
	{
		std::string text;
		char buffer[1024];
		off_t offset = 0;
		for (int i = 0; i < 64; i++)
		{
			ssize_t n = pread(fileno(target), buffer, sizeof(buffer), offset);
			if (n <= 0)
				break;
			text.append(buffer, size_t(n));
			offset += n;
		}
		return text;
	}

private:
	FILE *target;
	int saved;
};

// UTC and a clock the test sets, in a fresh working directory.
class LogTest : public WorldTest
{
protected:
	void SetUp() override
	{
		WorldTest::SetUp();
		// Records whether TZ was set at all, because TearDown must unset it, not set it to an
		// empty value, when it was absent.
		const char *tz = std::getenv("TZ");
		hadTz = tz != nullptr;
		if (tz)
			oldTz = tz;
		// UTC makes the stamps the same on any host, and tzset makes the C library read TZ again.
		setenv("TZ", "UTC", 1);
		tzset();
		g_fakeNow = 1797266623; // 14 December 2026 16:43:43
		SetLogTimeSource(FakeNow);
	}
	void TearDown() override
	{
		// Unhooks the fake clock before restoring TZ, the reverse of the order in SetUp.
		SetLogTimeSource(nullptr);
		if (hadTz)
			setenv("TZ", oldTz.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
		WorldTest::TearDown();
	}

	bool hadTz = false;
	std::string oldTz;
};

// The stamp GetTimestamp gives for the clock value SetUp installs: month name, two-digit day and
// year, then a 24-hour time.
const char kStamp[] = "Dec-14-26 16:43:43";

} // namespace

TEST_F(LogTest, StampShowsMonthNameAndZeroPaddedFields)
{
	struct Case
	{
		time_t when;
		const char *stamp;
	} cases[] = {
	    {1167987907, "Jan-05-07 09:05:07"},
	    {1797266623, "Dec-14-26 16:43:43"},
	    {962409599, "Jun-30-00 23:59:59"},
	    {1285891200, "Oct-01-10 00:00:00"},
	};
	// The first case has a single-digit day, hour, minute and second, and each must come out zero
	// padded.
	for (const Case &c : cases)
	{
		g_fakeNow = c.when;
		EXPECT_STREQ(GetTimestamp(), c.stamp);
	}
}

TEST_F(LogTest, ConsoleAndFileLines)
{
	struct Case
	{
		bool withTimestamp;
		const char *message;
		std::string console;
		std::string file;
	} cases[] = {
	    {true, "Intiating the server...\n", std::string("[") + kStamp + "] Intiating the server...\n\n",
	     std::string("[") + kStamp + "] Intiating the server...\n\r"},
	    {false, "plain", "plain\n", "plain\r"},
	    {false, "", "\n", "\r"},
	};
	// The console line always gains a "\n" and the file line a "\r", even when the message already
	// ends in "\n"; the file keeps that newline as "...\n\r".
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.message);
		// The log appends to its file, so the file is removed to give each case content of its
		// own.
		std::remove("server_log.txt");
		CStdoutCapture capture;
		// Passing the message through "%s" keeps it from being read as a format.
		LogPrintf(c.withTimestamp, "%s", c.message);
		// Each line reaches the console at once, even into a pipe or file.
		EXPECT_EQ(capture.Text(), c.console);
		EXPECT_EQ(ReadFile("server_log.txt"), c.file);
	}
}

TEST_F(LogTest, FormatsArgumentsAndAppendsLinesSeparatedByCarriageReturns)
{
	CStdoutCapture capture;
	LogPrintf(false, "[JOIN] %s has joined the server. [%s]", "Ann", "127.0.0.1");
	LogPrintf(true, "%d players", 2);
	EXPECT_EQ(capture.Text(),
	          std::string("[JOIN] Ann has joined the server. [127.0.0.1]\n[") + kStamp + "] 2 players\n");
	EXPECT_EQ(ReadFile("server_log.txt"),
	          std::string("[JOIN] Ann has joined the server. [127.0.0.1]\r[") + kStamp + "] 2 players\r");
}

TEST_F(LogTest, LongMessagesAreCutToTheLimit)
{
	const std::string text(600, 'x');
	// The prefix is 21 characters: "[", the 18-character stamp and "] ". The stamped file line is
	// therefore 21 + 489 + 1 = 511 bytes, while the console still shows all 511 message characters
	// after the prefix.
	const std::string prefix = std::string("[") + kStamp + "] ";
	struct Case
	{
		bool withTimestamp;
		std::string console;
		std::string file;
	} cases[] = {
	    // The message holds 511 characters; the file line, "\r" included, too.
	    {false, std::string(511, 'x') + "\n", std::string(510, 'x') + "\r"},
	    {true, prefix + std::string(511, 'x') + "\n", prefix + std::string(511 - prefix.size() - 1, 'x') + "\r"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.withTimestamp);
		std::remove("server_log.txt");
		CStdoutCapture capture;
		LogPrintf(c.withTimestamp, "%s", text.c_str());
		EXPECT_EQ(capture.Text(), c.console);
		std::string file = ReadFile("server_log.txt");
		EXPECT_EQ(file.size(), 511u);
		EXPECT_EQ(file, c.file);
	}
}

// The console says once that the file is not written, and again when it is.
TEST_F(LogTest, UnopenableLogFileIsToldOnceAndTriedAgainAtEveryLine)
{
	// A directory with the log file's name makes opening the file fail, and the log neither
	// removes nor replaces it, as the stat check below shows.
	ASSERT_EQ(mkdir("server_log.txt", 0755), 0);
	CStdoutCapture capture;
	LogPrintf(true, "still %s", "here");
	// This line brings no second notice, because the failure is reported only once until the file
	// opens again.
	LogPrintf(false, "and again");
	const std::string stamp = std::string("[") + kStamp + "] ";
	EXPECT_EQ(capture.Text(), stamp + "still here\n" + stamp +
	                              "server_log.txt: Is a directory; console lines are no longer written there\n"
	                              "and again\n");
	struct stat info;
	ASSERT_EQ(stat("server_log.txt", &info), 0);
	EXPECT_TRUE(S_ISDIR(info.st_mode));

	// With the directory gone, the next line opens the file. "back" is written first and the
	// stamped recovery notice follows it in the file.
	ASSERT_EQ(rmdir("server_log.txt"), 0);
	LogPrintf(false, "back");
	LogPrintf(false, "and on");
	EXPECT_EQ(ReadFile("server_log.txt"), "back\r" + stamp + "server_log.txt written again\rand on\r");
}

// Control bytes, here \r, \n, ESC, tab and DEL, become '_'. Bytes above 0x7F pass unchanged. The
// copy keeps at most size - 1 bytes plus a terminator, so "abcdef" into 4 bytes gives "abc".
TEST(LogSafeCopy, ControlBytesBecomeUnderscoresAndTheCopyIsBounded)
{
	struct Case
	{
		const char *label;
		std::string text;
		size_t size;
		std::string expected;
	} cases[] = {
	    {"plain", "Ann: hello", 64, "Ann: hello"},
	    {"forged line", "hi\r[Jan-01-26 00:00:00] [JOIN] x\n", 64, "hi_[Jan-01-26 00:00:00] [JOIN] x_"},
	    {"terminal escape", "\x1b[2Jgone", 64, "_[2Jgone"},
	    {"tab and DEL", "a\tb\x7f", 64, "a_b_"},
	    {"bytes above 0x7F stay", "caf\xc3\xa9", 64, "caf\xc3\xa9"},
	    {"cut to the buffer", "abcdef", 4, "abc"},
	    {"empty", "", 8, ""},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		// Filling the buffer with 'X' makes a missing terminator show up in the compared string.
		std::vector<char> buffer(c.size, 'X');
		EXPECT_EQ(LogSafeCopy(buffer.data(), buffer.size(), c.text.c_str()), buffer.data());
		EXPECT_EQ(std::string(buffer.data()), c.expected);
	}
	// A one-byte buffer has room only for the terminator, so "abc", and a null source too, give
	// the empty string.
	char one[1] = {'X'};
	EXPECT_STREQ(LogSafeCopy(one, sizeof(one), "abc"), "");
	EXPECT_STREQ(LogSafeCopy(one, sizeof(one), nullptr), "");
}
