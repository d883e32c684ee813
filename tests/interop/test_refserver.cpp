// Our command-line client against the real library's echo server: it
// connects, its calls come back, the server's calls and its kick reach it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "client/Hex.h"
#include "interop/InteropSupport.h"

namespace
{

using YoxClientAgainstRefServer = ReferenceTest;

unsigned short FreePort()
{
	int s = BindLoopbackUdp(0);
	unsigned short port = s >= 0 ? BoundPort(s) : 0;
	if (s >= 0)
		close(s);
	return port;
}

} // namespace

TEST_F(YoxClientAgainstRefServer, ConnectsCallsIsCalledAndIsKicked)
{
	const std::string port = std::to_string(FreePort());
	CReferenceProgram server("refserver", {port});
	ASSERT_TRUE(server.ReadUntil("listening " + port, kLineTimeoutMs)) << server.Transcript();

	CChildProcess client({BuiltProgram("yox-client")});
	ASSERT_TRUE(client.WriteLine("connect 127.0.0.1 " + port));
	ASSERT_EQ(YoxClientLine(client, "connected"), "connected");
	// The library delivers the new-incoming notice only when it has the
	// exact length.
	EXPECT_TRUE(server.ReadUntil("new-incoming 17 from 127.0.0.1:", kLineTimeoutMs)) << server.Transcript();

	std::string big(8000, '0');
	for (size_t i = 0; i < 4000; i++)
		big.replace(2 * i, 2, Hex::Format({(unsigned char)i}));
	// Echoes come back RELIABLE_ORDERED and, after the first, by index.
	const std::vector<std::string> calls = {
	    "rpc Echo 20 abcde0",
	    "rpc Echo 20 abcde0",
	    "rpc Echo 1 80",
	    "rpc Big 32000 " + big,
	};
	for (const std::string &call : calls)
	{
		SCOPED_TRACE(call.substr(0, 40));
		ASSERT_TRUE(client.WriteLine(call));
		std::string echo = YoxClientLine(client, "rpc ");
		EXPECT_TRUE(echo == call) << echo.substr(0, 200) << "\n" << server.Transcript().substr(0, 4000);
	}

	ASSERT_TRUE(server.WriteLine("rpc Hello 12 abc0"));
	EXPECT_EQ(YoxClientLine(client, "rpc "), "rpc Hello 12 abc0");
	ASSERT_TRUE(server.WriteLine("rpc Empty 0 00"));
	EXPECT_EQ(YoxClientLine(client, "rpc "), "rpc Empty 0");

	ASSERT_TRUE(server.WriteLine("kick 0"));
	EXPECT_EQ(YoxClientLine(client, "disconnected"), "disconnected");
}
