/*
 * Runs a program as a child with pipes on its standard input and output: the constructor forks and
 * execs it, WriteLine and CloseInput feed it, ReadLine takes its output a line at a time under a
 * deadline, and Wait collects its exit status. Bytes read past a newline stay in buffered for the
 * next ReadLine. The destructor kills and reaps a child whose status Wait has not collected.
 * BuiltProgram joins a name to YOX_BIN_DIR.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace
{

// The status before the exit is collected; Wait returns -1, not this value, for a time-out or a
// death by signal.
const int kNotExited = -2;

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
	return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

CChildProcess::CChildProcess(const std::vector<std::string> &argv, const std::function<void()> &inChild)
    : pid(-1), input(-1), output(-1), status(kNotExited)
{
	// A child that dies early must fail the test, not kill it on the next write.
	signal(SIGPIPE, SIG_IGN);
	int toChild[2];
	int fromChild[2];
	// Close-on-exec keeps these ends out of other children; dup2 clears the flag on descriptors 0
	// and 1, so the exec'd program keeps them.
	if (pipe2(toChild, O_CLOEXEC) != 0)
		return;
	if (pipe2(fromChild, O_CLOEXEC) != 0)
	{
		close(toChild[0]);
		close(toChild[1]);
		return;
	}
	std::vector<char *> args;
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);
	pid = fork();
	if (pid == 0)
	{
		dup2(toChild[0], STDIN_FILENO);
		dup2(fromChild[1], STDOUT_FILENO);
		if (inChild)
			inChild();
		// execv takes a path and does no PATH search; exit status 127 reports an exec that failed.
		execv(args[0], args.data());
		_exit(127);
	}
	close(toChild[0]);
	close(fromChild[1]);
	input = toChild[1];
	output = fromChild[0];
}

CChildProcess::~CChildProcess()
{
	CloseInput();
	if (output >= 0)
		close(output);
	if (pid > 0 && status == kNotExited)
	{
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
}

bool CChildProcess::WriteLine(const std::string &line)
{
	if (input < 0)
		return false;
	std::string text = line + "\n";
	return write(input, text.data(), text.size()) == ssize_t(text.size());
}

void CChildProcess::CloseInput()
{
	if (input >= 0)
		close(input);
	input = -1;
}

std::optional<std::string> CChildProcess::ReadLine(int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	for (;;)
	{
		size_t newline = buffered.find('\n');
		if (newline != std::string::npos)
		{
			std::string line = buffered.substr(0, newline);
			buffered.erase(0, newline + 1);
			return line;
		}
		pollfd ready = {output, POLLIN, 0};
		// A time-out, a poll error or a closed pipe gives nullopt, and the bytes of an unfinished
		// line stay buffered.
		if (output < 0 || poll(&ready, 1, RemainingMs(deadline)) <= 0)
			return std::nullopt;
		char chunk[1024];
		ssize_t length = read(output, chunk, sizeof(chunk));
		if (length <= 0)
			return std::nullopt;
		buffered.append(chunk, size_t(length));
	}
}

int CChildProcess::Wait(int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (pid > 0 && status == kNotExited)
	{
		int raw = 0;
		if (waitpid(pid, &raw, WNOHANG) == pid)
			status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
		else if (RemainingMs(deadline) == 0)
			return -1;
		else
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return status == kNotExited ? -1 : status;
}

std::string BuiltProgram(const char *name)
{
	return std::string(YOX_BIN_DIR) + "/" + name;
}
