/*
 * Tests four small pieces of the networking layer. SuperFastHash must give fixed values for short
 * inputs and 0 for a null pointer or a length of zero or less. The GetTime hook that SetTimeSource
 * installs must stand in for the clock until it is cleared. SystemAddress text parsing and
 * formatting, and SocketDescriptor's host copying, are also checked. The TimeSourceTest fixture
 * clears the hook in TearDown, so a failed assertion cannot leave the fake clock in place for
 * later tests.
 */
#include "net/GetTime.h"
#include "net/NetTypes.h"
#include "net/SuperFastHash.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

TEST(SuperFastHash, MatchesKnownValues)
{
	struct Case
	{
		std::string input;
		uint32_t hash;
	};
	const Case cases[] = {
	    {"a", 0x115EA782u},
	    {"abc", 0xD2BE198Au},
	    {"hello", 0xB09DC87Bu},
	    {"YOX01", 0x5B57308Bu},
	    // Tail bytes count as signed: read unsigned, 0x80 would give 0x5D4C226B.
	    {std::string("\x80", 1), 0xF30533C4u},
	    {std::string("\x01\x02\x80", 3), 0xC1ABE9B5u},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.input);
		EXPECT_EQ(SuperFastHash(c.input.data(), static_cast<int>(c.input.size())), c.hash);
	}
	// A null pointer, a zero length and a negative length each hash to 0.
	EXPECT_EQ(SuperFastHash(nullptr, 4), 0u);
	EXPECT_EQ(SuperFastHash("abc", 0), 0u);
	EXPECT_EQ(SuperFastHash("abc", -3), 0u);
}

namespace
{

// FakeClock returns whatever this holds, so the test moves the clock just by assigning to it.
RakNetTime g_fakeNow = 0;

RakNetTime FakeClock()
{
	return g_fakeNow;
}

class TimeSourceTest : public ::testing::Test
{
protected:
	void TearDown() override { RakNet::SetTimeSource(nullptr); }
};

} // namespace

TEST_F(TimeSourceTest, HookReplacesClockUntilCleared)
{
	// A value near the top of the 32-bit range. Once the hook is cleared, a real reading below it
	// shows the fake clock is no longer used.
	g_fakeNow = 0xFFFFFFF0u;
	RakNet::SetTimeSource(FakeClock);
	EXPECT_EQ(RakNet::GetTime(), 0xFFFFFFF0u);
	// Going back from 0xFFFFFFF0 to 12 shows that GetTime returns the hook's value as it stands.
	g_fakeNow = 12;
	EXPECT_EQ(RakNet::GetTime(), 12u);

	RakNet::SetTimeSource(nullptr);
	RakNetTime before = RakNet::GetTime();
	EXPECT_LT(before, 0xFFFFFFF0u);
	RakSleep(20);
	RakNetTime after = RakNet::GetTime();
	// Unsigned subtraction, so the 20 ms sleep must show up as a difference of at least 20.
	EXPECT_GE(after - before, 20u);
}

TEST(SystemAddress, ParsesAndFormatsDottedQuads)
{
	SystemAddress a = {0, 1234};
	ASSERT_TRUE(a.SetBinaryAddress("127.0.0.1:7777"));
	// binaryAddress is held in network byte order, hence htonl.
	EXPECT_EQ(a.binaryAddress, htonl(0x7F000001u));
	EXPECT_EQ(a.port, 7777);
	EXPECT_STREQ(a.ToString(), "127.0.0.1:7777");
	EXPECT_STREQ(a.ToString(false), "127.0.0.1");

	// Without a port the old one stays.
	ASSERT_TRUE(a.SetBinaryAddress("10.1.2.254"));
	EXPECT_EQ(a.port, 7777);
	EXPECT_STREQ(a.ToString(), "10.1.2.254:7777");
	EXPECT_STREQ(UNASSIGNED_SYSTEM_ADDRESS.ToString(), "255.255.255.255:65535");

	// No host names, too few parts, an octet over 255, an empty, non-numeric, negative or
	// over-65535 port, or trailing text.
	const char *rejected[] = {nullptr,      "",         "localhost",     "1.2.3",
	                          "256.1.1.1",  "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:12a",
	                          "1.2.3.4:-1", "1.2.3.4 "};
	for (const char *text : rejected)
	{
		SCOPED_TRACE(text ? text : "(null)");
		EXPECT_FALSE(a.SetBinaryAddress(text));
		// A refused text leaves the earlier address and port untouched.
		EXPECT_STREQ(a.ToString(), "10.1.2.254:7777");
	}
}

TEST(SocketDescriptor, CopiesHostSafely)
{
	SocketDescriptor none(7777, nullptr);
	EXPECT_EQ(none.port, 7777);
	EXPECT_STREQ(none.hostAddress, "");

	SocketDescriptor local(0, "127.0.0.1");
	EXPECT_STREQ(local.hostAddress, "127.0.0.1");

	std::string longHost(100, '9');
	SocketDescriptor truncated(1, longHost.c_str());
	// A 100-character host is cut to the buffer's size less one, leaving room for the terminator.
	EXPECT_EQ(std::string(truncated.hostAddress), longHost.substr(0, sizeof(truncated.hostAddress) - 1));
}
