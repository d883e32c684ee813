/*
 * Starts the server and drives the reference client and our own client to a join, then gathers and
 * filters what each prints. CCallNamesFile writes the server's call names to a temporary file, and
 * StartRefClient hands that file to refclient through REF_RPCS. JoinRefClient then waits for the
 * accept, sends the join and waits for the end of the download. The readers all stop at a
 * deadline, after kMaxLines lines or at the end of the output. CallLines keeps only the call
 * lines, so the two clients' output can be compared line by line.
 */
#include "interop/InteropSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

// StartedServer reads through this line, so later console reads begin after the start banner.
const char kBannerEnd[] = "_____________________________________________\n\n\n";

namespace
{

const char kRefClient[] = "refclient";
// A client that never stops printing still ends a read loop after this many lines, even before its
// deadline.
const size_t kMaxLines = 20000;
const char kIndexMarker[] = " (index-form)";

// Clamped at zero, so a deadline that has passed gives a 0 ms timeout rather than a negative one.
int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
	return left.count() > 0 ? int(left.count()) : 0;
}

// The quoted names of the server's call-name table, in its order.
std::vector<std::string> ServerCallNames()
{
	// If the file cannot be opened, getline fails at once, so the list is empty and Count() is 0.
	std::ifstream in(std::string(YOX_SOURCE_DIR) + "/src/game/RPCNames.h");
	std::vector<std::string> names;
	std::string line;
	while (std::getline(in, line) && names.size() < 1000)
	{
		// A line counts when `= "` is followed by a closing quote; `A = "Foo",` yields Foo, and a
		// line with no closing quote is skipped.
		size_t open = line.find("= \"");
		size_t close = open == std::string::npos ? open : line.find('"', open + 3);
		if (close != std::string::npos)
			names.push_back(line.substr(open + 3, close - open - 3));
	}
	return names;
}

} // namespace

CCallNamesFile::CCallNamesFile() : count(0)
{
	// mkstemp fills in the Xs and creates the file; on failure path stays empty, so no names are
	// written and the destructor removes nothing.
	char pattern[] = "/tmp/yox-interop-names-XXXXXX";
	int fd = mkstemp(pattern);
	if (fd < 0)
		return;
	close(fd);
	path = pattern;
	std::ofstream out(path);
	for (const std::string &name : ServerCallNames())
	{
		out << name << "\n";
		count++;
	}
}

CCallNamesFile::~CCallNamesFile()
{
	if (!path.empty())
		std::remove(path.c_str());
}

std::unique_ptr<CServerProcess> StartedServer(const std::string &body)
{
	std::unique_ptr<CServerProcess> server(new CServerProcess(body));
	if (!server->Start())
		return nullptr;
	// A read that ends without the banner's last line means the server never started properly; the
	// process is dropped and null returned.
	std::string banner = server->ReadUntil(kBannerEnd);
	if (banner.find(kBannerEnd) == std::string::npos)
		return nullptr;
	return server;
}

std::unique_ptr<CReferenceProgram> StartRefClient(const CServerProcess &server, const CCallNamesFile &names,
                                                  const std::string &password)
{
	// The password goes in as a third argument only when it is not empty, so an empty one offers
	// no password.
	std::vector<std::string> args = {"127.0.0.1", std::to_string(server.Port())};
	if (!password.empty())
		args.push_back(password);
	return std::unique_ptr<CReferenceProgram>(new CReferenceProgram(kRefClient, args, {{"REF_RPCS", names.Path()}}));
}

int JoinRefClient(CReferenceProgram &client, const std::string &name)
{
	// The join is sent only after the accept, and the accept line is kept so its index can be
	// parsed once the download has ended.
	std::optional<std::string> accepted = client.ReadUntil("connected ", kLineTimeoutMs);
	if (!accepted || !client.WriteLine("join " + name) || !client.ReadUntil("rpc DownloadComplete 0", kLineTimeoutMs))
		return -1;
	int index = -1;
	// "connected 0 (accept ...)" gives 0; a line that does not parse gives -1.
	if (std::sscanf(accepted->c_str(), "connected %d", &index) != 1)
		return -1;
	return index;
}

std::unique_ptr<CChildProcess> JoinYoxClient(const CServerProcess &server, const std::string &name)
{
	std::unique_ptr<CChildProcess> client(new CChildProcess({BuiltProgram("yox-client")}));
	// YoxClientLine gives "(nothing)" on timeout, so a client that never connects fails this
	// comparison.
	if (!client->WriteLine("connect 127.0.0.1 " + std::to_string(server.Port())) ||
	    YoxClientLine(*client, "connected") != "connected" || !client->WriteLine("join " + name))
		return nullptr;
	return client;
}

std::vector<std::string> YoxClientLinesThrough(CChildProcess &client, const std::string &last, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	std::vector<std::string> lines;
	// The line equal to last is kept and ends the loop, so it is the final element when it
	// arrives.
	while ((lines.empty() || lines.back() != last) && lines.size() < kMaxLines && RemainingMs(deadline) > 0)
	{
		std::optional<std::string> line = client.ReadLine(RemainingMs(deadline));
		if (!line)
			break;
		lines.push_back(*line);
	}
	return lines;
}

std::string YoxClientLine(CChildProcess &client, const std::string &prefix, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	for (size_t i = 0; i < kMaxLines && RemainingMs(deadline) > 0; i++)
	{
		std::optional<std::string> line = client.ReadLine(RemainingMs(deadline));
		if (!line)
			break;
		if (line->compare(0, prefix.size(), prefix) == 0)
			return *line;
	}
	return "(nothing)";
}

std::vector<std::string> CallLines(const std::vector<std::string> &lines)
{
	std::vector<std::string> calls;
	const std::string marker = kIndexMarker;
	for (std::string line : lines)
	{
		if (line.compare(0, 4, "rpc ") != 0)
			continue;
		// "rpc Foo 8 ab (index-form)" becomes "rpc Foo 8 ab", so a call sent by index compares
		// equal to the same call sent by name; line is a copy, so the input is untouched.
		if (line.size() > marker.size() && line.compare(line.size() - marker.size(), marker.size(), marker) == 0)
			line.erase(line.size() - marker.size());
		calls.push_back(line);
	}
	return calls;
}

std::vector<std::string> ConsoleThrough(CServerProcess &server, const std::string &last, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	std::vector<std::string> lines;
	while ((lines.empty() || lines.back() != last) && lines.size() < kMaxLines && RemainingMs(deadline) > 0)
	{
		std::optional<std::string> line = server.ReadLine(RemainingMs(deadline));
		if (!line)
			break;
		// The match with last is made on the masked text, so callers write last with "[STAMP]" in
		// it.
		lines.push_back(MaskStamps(*line));
	}
	return lines;
}

bool Contains(const std::vector<std::string> &lines, const std::string &line)
{
	for (const std::string &candidate : lines)
	{
		if (candidate == line)
			return true;
	}
	return false;
}

std::string Joined(const std::vector<std::string> &lines)
{
	std::string text;
	for (const std::string &line : lines)
		text += "  " + line + "\n";
	return text;
}
