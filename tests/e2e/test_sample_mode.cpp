// The sample game mode on the real server: it loads without a script error,
// its world reaches a joining player, and its events and commands answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/HeadlessClient.h"
#include "game/calls/Calls.h"
#include "support/ChildProcess.h"
#include "support/JoinSteps.h"
#include "support/ServerProcess.h"

namespace
{

// The text of an "OutputChatBox" call.
std::string ChatText(const CClientEvent &e)
{
	Wire::SText text = Calls::ReadPayload<Calls::OutputChatBox>(e.bytes.data(), e.bits).text;
	return std::string(text.data, text.length);
}

// Waits for the next chat line; empty when none came.
std::string NextChat(CHeadlessClient &client)
{
	std::optional<CClientEvent> e = client.WaitFor(Calls::OutputChatBox::kName, 3000);
	return e ? ChatText(*e) : "";
}

void SendCommand(CHeadlessClient &client, const std::string &text)
{
	ASSERT_TRUE(client.SendCall(Calls::CommandSend{Wire::SText(text.data(), uint32_t(text.size()))}));
}

void Spawn(CHeadlessClient &client)
{
	ASSERT_TRUE(client.SendCall(Calls::NewSpawnRequest{0, 0, -657.1f, 762.5f, 11.6f, 90.0f, 1}));
}

} // namespace

TEST(SampleMode, LoadsAndAnswersAPlayer)
{
	CServerProcess server(SourceFile("examples/Main.lua"));
	ASSERT_TRUE(server.Start());
	std::string console = server.ReadUntil("Started.\n");
	ASSERT_NE(console.find("Sample game mode loaded."), std::string::npos) << console;

	CHeadlessClient ann;
	ASSERT_TRUE(ann.Connect("127.0.0.1", server.Port()));
	ASSERT_TRUE(ann.WaitFor(CClientEvent::kConnected, 3000));
	ASSERT_TRUE(ann.Join("Ann"));
	// The world comes with the download: classes, cars, pickups, marker,
	// icon and actor.
	int spawnData = 0, vehicles = 0, pickups = 0, others = 0;
	for (;;)
	{
		std::optional<CClientEvent> e = ann.WaitFor(CClientEvent::kRpc, 3000);
		ASSERT_TRUE(e.has_value()) << "no DownloadComplete";
		if (e->rpcName == "DownloadComplete")
			break;
		spawnData += e->rpcName == "SpawnData";
		vehicles += e->rpcName == "VehicleData";
		pickups += e->rpcName == "PickupData";
		others += e->rpcName == "MarkerData" || e->rpcName == "IconData" || e->rpcName == "ActorData";
	}
	EXPECT_EQ(spawnData, 2);
	EXPECT_GE(vehicles, 1);
	EXPECT_EQ(pickups, 3);
	EXPECT_EQ(others, 3);

	EXPECT_EQ(NextChat(ann), "Ann has joined the server.");
	EXPECT_EQ(NextChat(ann), "Welcome! Type /help for the commands.");

	Spawn(ann);
	EXPECT_TRUE(ann.WaitFor("GivePlayerCash", 3000).has_value());
	EXPECT_TRUE(ann.WaitFor("GameTextForPlayer", 3000).has_value());

	SendCommand(ann, "/help");
	EXPECT_EQ(NextChat(ann), "/pos  /car MODEL  /heal  /time  /weather 0-5");
	SendCommand(ann, "/car infernus");
	EXPECT_TRUE(ann.WaitFor("SpawnVehicle", 3000).has_value());
	EXPECT_EQ(NextChat(ann), "Here is your Infernus.");
	SendCommand(ann, "/car nothing");
	EXPECT_EQ(NextChat(ann), "There is no such car.");
	SendCommand(ann, "/time");
	EXPECT_EQ(NextChat(ann).substr(0, 6), "It is ");
	SendCommand(ann, "/weather 3");
	EXPECT_TRUE(ann.WaitFor("SetServerWeather", 3000).has_value());
	EXPECT_EQ(NextChat(ann), "Ann changed the weather.");

	// Nothing the script did failed: script errors name the file.
	ann.Disconnect();
	std::string log = server.WaitForLog("never", 500);
	EXPECT_EQ(log.find("Main.lua:"), std::string::npos) << log;
	EXPECT_NE(log.find("Sample game mode loaded."), std::string::npos) << log;
}

// yox-client's "decode on" shows a chat line of the game mode as its fields:
// the text in quotes and the colour bytes (the sample's yellow).
TEST(SampleMode, TheCommandLineClientDecodesItsChat)
{
	CServerProcess server(SourceFile("examples/Main.lua"));
	ASSERT_TRUE(server.Start());
	server.ReadUntil("Started.\n");
	CChildProcess client({BuiltProgram("yox-client")});
	ASSERT_TRUE(client.Started());
	for (const std::string &line : {std::string("decode on"), "connect 127.0.0.1 " + std::to_string(server.Port()),
	                                std::string("wait 500"), std::string("join Ann")})
		ASSERT_TRUE(client.WriteLine(line));

	const std::string welcome =
	    "rpc OutputChatBox text=\"Welcome! Type /help for the commands.\" colour=[255,220,0,255]";
	std::vector<std::string> seen;
	for (int i = 0; i < 200 && (seen.empty() || seen.back() != welcome); i++)
	{
		std::optional<std::string> line = client.ReadLine(3000);
		if (!line)
			break;
		seen.push_back(*line);
	}
	ASSERT_FALSE(seen.empty());
	EXPECT_EQ(seen.back(), welcome);
	EXPECT_NE(std::find(seen.begin(), seen.end(), "rpc DownloadComplete"), seen.end());
	client.CloseInput();
	EXPECT_EQ(client.Wait(5000), 0);
}
