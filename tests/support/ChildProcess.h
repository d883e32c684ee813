#ifndef YOX_TESTS_TOOLS_CHILDPROCESS_H
#define YOX_TESTS_TOOLS_CHILDPROCESS_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A program run with pipes on its standard input and output; its standard
// error is the test's. Killed when dropped while still running.
class CChildProcess
{
public:
	// inChild, if given, runs in the child just before the exec: only calls
	// that are safe after a fork (such as setrlimit and signal).
	explicit CChildProcess(const std::vector<std::string> &argv, const std::function<void()> &inChild = nullptr);
	~CChildProcess();
	CChildProcess(const CChildProcess &) = delete;
	CChildProcess &operator=(const CChildProcess &) = delete;

	bool Started() const { return pid > 0; }
	pid_t Pid() const { return pid; }
	bool WriteLine(const std::string &line);
	void CloseInput();
	// The next line of output without its newline; nothing at end of output
	// or after timeoutMs.
	std::optional<std::string> ReadLine(int timeoutMs);
	// The exit status; -1 when it has not exited within timeoutMs, or died of
	// a signal.
	int Wait(int timeoutMs);

private:
	pid_t pid;
	int input;
	int output;
	int status;
	std::string buffered;
};

// Path of a program of this build.
std::string BuiltProgram(const char *name);

#endif
